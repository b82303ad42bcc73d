#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

// A real spooler for the tests: a private cupsd and a network printer of the test's own, both on
// this machine only, each in a folder or port of its own and stopped however the test ends.
namespace testing_support {

// The path of a program on PATH or in sbin (the spooler's programs are in sbin, which is not on
// every user's PATH); empty when there is none.
std::string findProgram(const std::string& name);

// "N bytes, first different at byte K" for two pages that differ, empty when they are equal.
std::string difference(const std::string& got, const std::string& want);

// A network printer on 127.0.0.1 that takes raw data: every connection is one document, read
// to its end. It accepts only loopback peers and stops by itself after its lifetime. Its small
// receive buffer lets a printer that holds back hold up the sender within a short way.
class LoopbackPrinter {
public:
    // port 0: a free one.
    explicit LoopbackPrinter(std::chrono::seconds lifetime, int port = 0);
    ~LoopbackPrinter();
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // The next document received within the wait, if any.
    std::optional<std::string> nextDocument(std::chrono::seconds wait);
    // Stops reading once the document in progress holds this many bytes, as a busy printer
    // does; resume() reads on.
    void holdAfter(std::size_t bytes);
    // Whether the printer stopped reading so within the wait.
    bool waitUntilHeld(std::chrono::seconds wait);
    void resume();

private:
    bool running() const;
    void serve();
    void receive(int connection);

    const std::chrono::steady_clock::time_point deadline_;
    int listener_ = -1;
    int port_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> documents_;
    std::size_t taken_ = 0;
    std::size_t holdAfter_ = 0;  // 0: reads freely
    bool holding_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on, as far as anyone can tell: one just given up.
int unusedLoopbackPort();

// A cupsd of the test's own, for the test's duration: its configuration, spool, cache, state
// and logs in a folder of its own, its only listener a Unix socket there. Its programs folder
// (ServerBin) holds the system's backends and helpers, and in filter/ the filters given, laid
// out as a package installs them (PREFIX/lib/cups/filter beside PREFIX/bin) with the modes CUPS
// demands: owned by root when it runs as root, writable by no one else.
class PrivateSpooler {
public:
    struct Programs {
        std::vector<std::string> filters;   // copied into lib/cups/filter
        std::vector<std::string> binaries;  // copied into bin
    };
    PrivateSpooler(const std::string& cupsd, const std::filesystem::path& scratch,
                   const Programs& programs = {});
    ~PrivateSpooler();
    PrivateSpooler(const PrivateSpooler&) = delete;
    PrivateSpooler& operator=(const PrivateSpooler&) = delete;

    const std::string& error() const { return error_; }
    // For CUPS_SERVER.
    const std::string& socket() const { return socket_; }
    std::string log() const;

    // A client command of this spooler.
    ProcessResult client(const std::vector<std::string>& argv) const;

private:
    std::filesystem::path output() const { return dir_ / "log" / "cupsd.out"; }
    void writeConfiguration(bool asLp);
    bool layOutPrograms(const Programs& programs);
    void start(const std::string& cupsd);
    bool accepting() const;
    void stop();

    std::filesystem::path dir_;
    std::string socket_;
    std::string error_;
    std::optional<Process> cupsd_;
};

}  // namespace testing_support
