#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <chrono>
#include <string>

namespace pixtone_app {

// A network printer that takes raw PCL on a TCP port (socket://HOST[:PORT], port 9100 when not
// given), as the application's own device: a printer that cannot be reached ends its job with
// the reason instead of stopping the queue until it answers, a printer that stops taking bytes
// holds its job as "waiting for printer", and a cancelled job may still end its page.
class PrinterConnection {
public:
    // Registered before PAPPL's own schemes, these take their place.
    static void addSchemes();

    explicit PrinterConnection(const char* uri);
    ~PrinterConnection();
    PrinterConnection(const PrinterConnection&) = delete;
    PrinterConnection& operator=(const PrinterConnection&) = delete;

    // The connection of a device opened through this scheme; null for any other device.
    static PrinterConnection* of(pappl_job_t* job, pappl_device_t* device);

    // Empty, or why the printer could not be reached, for the job's message.
    const std::string& problem() const { return problem_; }
    // The job whose bytes go through, whose cancel and messages the writes follow.
    void serve(pappl_job_t* job) { job_ = job; }

    ssize_t write(const void* bytes, std::size_t size);

private:
    void connectTo(const char* uri);
    // Waits for the printer to take more; false when it is to be given up.
    bool waitForRoom();
    void finish();

    int fd_ = -1;
    std::string problem_;
    std::atomic<pappl_job_t*> job_{nullptr};
    bool waitingShown_ = false;
    std::chrono::steady_clock::time_point canceledAt_{};
};

}  // namespace pixtone_app
