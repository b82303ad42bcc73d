/*
 * Takes raw print data on a loopback TCP socket and keeps each connection's bytes as one document
 * for the test to fetch. One thread accepts connections in turn and reads them; the test's threads
 * take documents or hold the reading back. The queue and the hold share mutex_, and changed_
 * signals both ways. The thread's waits last at most about 100 ms each, so a stop or the end of
 * the lifetime is soon noticed.
 */
#include "support/loopback_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

namespace {

// Port 0 lets the system choose, so getsockname reads the real number back into *bound. The chain
// stops at the first call that fails, which leaves errno describing that call.
int listenOn(int port, int* bound, std::string* error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        // Closed only after the message is built, as close may change errno.
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

LoopbackPrinter::LoopbackPrinter(std::chrono::seconds lifetime, int port)
    : deadline_(Clock::now() + lifetime) {
    // The thread starts last, because it reads listener_ without a lock. When listening fails
    // there is no thread, and error_ says why.
    listener_ = listenOn(port, &port_, &error_);
    if (listener_ >= 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

LoopbackPrinter::~LoopbackPrinter() {
    // stop_ is set before resume() wakes a held receive(), which then finds running() false and
    // leaves its loop. The listener is closed after the join, so the thread never polls a closed
    // descriptor.
    stop_ = true;
    resume();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

std::optional<std::string> LoopbackPrinter::nextDocument(std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a document that came earlier is returned at once.
    // Taken documents stay in the vector; only taken_ moves on.
    if (!changed_.wait_for(lock, wait, [this] { return documents_.size() > taken_; })) {
        return std::nullopt;
    }
    return documents_[taken_++];
}

bool LoopbackPrinter::holdAfter(std::size_t bytes, std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    // The hold outlasts a wait that times out: only resume() lifts it.
    holdAt_ = bytes;
    return changed_.wait_for(lock, wait, [this] { return holding_; });
}

void LoopbackPrinter::resume() {
    std::lock_guard lock(mutex_);
    holdAt_ = 0;
    holding_ = false;
    changed_.notify_all();
}

void LoopbackPrinter::serve() {
    while (running()) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection =
            accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127) {
            receive(connection);
        }
        close(connection);
    }
}

// Reads to the end of the data; closing afterwards tells the sender it was all taken.
void LoopbackPrinter::receive(int connection) {
    std::string document;
    char buffer[65536];
    while (running()) {
        {
            std::unique_lock lock(mutex_);
            if (holdAt_ != 0 && document.size() >= holdAt_) {
                holding_ = true;
                changed_.notify_all();
                // resume() ends this wait at once; otherwise it ends after 100 ms so that
                // running() is looked at again.
                changed_.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
        }
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) {
            continue;
        }
        std::size_t want = sizeof buffer;
        {
            std::lock_guard lock(mutex_);
            if (holdAt_ != 0) {
                // With holdAt_ 1000 and 600 bytes read, at most 400 more are asked for; the rest
                // stays in the socket.
                want = std::min(want, holdAt_ - document.size());
            }
        }
        const ssize_t n = read(connection, buffer, want);
        if (n > 0) {
            document.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    std::lock_guard lock(mutex_);
    // Whatever arrived is queued, even when a read error or a stop cut it short, or when the peer
    // sent nothing.
    documents_.push_back(std::move(document));
    changed_.notify_all();
}

int unusedLoopbackPort() {
    int port = 0;
    std::string ignored;
    const int fd = listenOn(0, &port, &ignored);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

std::string difference(const std::string& got, const std::string& want) {
    if (got == want) {
        return {};
    }
    // When one text begins the other, this ends at the shorter one's length.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    return "the printer got " + std::to_string(got.size()) + " bytes instead of " +
           std::to_string(want.size()) + ", the first different at byte " + std::to_string(at);
}

}  // namespace testing_support
