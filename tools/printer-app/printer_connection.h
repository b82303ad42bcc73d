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

    // Takes the job whose bytes go through next, whose cancel and messages the writes follow.
    // PAPPL keeps a device open from job to job while jobs are waiting: a printer that could
    // not be reached, or that failed, is tried again for each job. False, with the reason in
    // the job's message, when it cannot be reached.
    bool serve(pappl_job_t* job);

    ssize_t write(const void* bytes, std::size_t size);

private:
    void connectTo(const char* uri);
    // Waits for the printer to take more; false when it is to be given up.
    bool waitForRoom();
    void finish();

    std::string uri_;
    int fd_ = -1;
    std::string problem_;
    std::atomic<pappl_job_t*> job_{nullptr};
    bool justOpened_ = true;  // the first job takes the connection the device's open made
    bool waitingShown_ = false;
    std::chrono::steady_clock::time_point canceledAt_{};
};

}  // namespace pixtone_app
