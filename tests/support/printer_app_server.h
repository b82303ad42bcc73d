#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

// pixtone-printer-app as the tests run it: a server of the test's own on a free port of
// 127.0.0.1, its state, spool, log and socket in a folder of the test's, stopped however the
// test ends; and the IPP requests the tests send it.
namespace testing_support {

struct JobStatus {
    std::string state;    // "pending", "processing", "completed", "aborted", "canceled", ...
    std::string message;  // job-state-message
    std::vector<std::string> reasons;
    bool ended() const { return state == "completed" || state == "aborted" || state == "canceled"; }
};

// A job's attributes, as a client sends them: name and value, the value typed as cupsEncodeOption
// takes it ("none", "iso_a4_210x297mm", "2", "600dpi").
using JobOptions = std::vector<std::pair<std::string, std::string>>;

class PrinterAppServer {
public:
    PrinterAppServer(std::string program, std::filesystem::path home);
    ~PrinterAppServer();
    PrinterAppServer(const PrinterAppServer&) = delete;
    PrinterAppServer& operator=(const PrinterAppServer&) = delete;

    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string printerUri(const std::string& printer) const;
    std::string log() const;
    pid_t pid() const { return server_ ? server_->pid() : -1; }
    bool running() { return server_ && server_->running(); }

    // The application's command line, as a user runs it beside this server.
    ProcessResult command(const std::vector<std::string>& words) const;
    // Empty, or why the printer was not added.
    std::string addPrinter(const std::string& name, const std::string& deviceUri) const;

    // Print-Job over IPP; the job's id, 0 when refused (the reason in `problem`).
    int print(const std::string& printer, const std::string& file, const std::string& format,
              const JobOptions& options = {}, std::string* problem = nullptr) const;
    std::optional<JobStatus> job(const std::string& printer, int id) const;
    // The job's status once it has ended, or as it is when the wait runs out.
    JobStatus waitForEnd(const std::string& printer, int id, std::chrono::seconds wait) const;
    bool cancel(const std::string& printer, int id) const;
    // Whether the server answers Get-Printer-Attributes for the printer.
    bool answers(const std::string& printer) const;

private:
    bool start(const std::string& program);

    std::filesystem::path home_;
    std::string program_;
    int port_ = 0;
    std::string error_;
    std::optional<Process> server_;
};

}  // namespace testing_support
