#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A network printer of the tests' own on 127.0.0.1 that takes raw data, the way a printer takes
// PCL on TCP port 9100: every connection is one document, read to its end. It accepts only
// loopback peers and stops by itself after its lifetime.
namespace testing_support {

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
    // A printer that stops taking bytes once it holds `bytes` of the document it is reading,
    // until resume(); true once it holds them, within the wait.
    bool holdAfter(std::size_t bytes, std::chrono::seconds wait);
    void resume();

private:
    bool running() const { return !stop_ && Clock::now() < deadline_; }
    void serve();
    void receive(int connection);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline_;
    int listener_ = -1;
    int port_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> documents_;
    std::size_t taken_ = 0;
    std::size_t holdAt_ = 0;  // 0: takes everything
    bool holding_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on, as far as anyone can tell: one just given up.
int unusedLoopbackPort();

// "N bytes, first different at byte K" for two pages that differ, empty when they are equal.
std::string difference(const std::string& got, const std::string& want);

}  // namespace testing_support
