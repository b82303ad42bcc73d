#include "platform/keyboard.h"

#include <cerrno>

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace pixtone {

namespace {

// After a look that found no key, the next look at the descriptor waits this long: a key
// shows at most a few milliseconds late, while images of one-pixel rows, which ask after every
// pixel, are not slowed down by a system call per row. Bytes already waiting are always taken
// at once, so keys typed ahead on a pipe or in a file are seen exactly where they stand.
constexpr std::int64_t kQuietNs = 1'000'000;

std::int64_t coarseNowNs() {
    timespec t{};
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
#else
    clock_gettime(CLOCK_MONOTONIC, &t);
#endif
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool DescriptorKeyboard::charWaiting() {
    if (pos_ < len_) {
        return true;
    }
    if (ended_ || fd_ < 0) {
        return false;
    }
    const std::int64_t now = coarseNowNs();
    if (now < quietUntilNs_) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            ended_ = true;
        }
        return false;
    }
    if (ready == 0) {
        quietUntilNs_ = now + kQuietNs;
        return false;
    }
    if (p.revents & POLLNVAL) {
        ended_ = true;
        return false;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return false;
    }
    ssize_t got = read(fd_, pending_.data(), pending_.size());
    if (got > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true;
    }
    return false;
}

int DescriptorKeyboard::readChar() {
    if (pos_ < len_ || charWaiting()) {
        return pending_[pos_++];
    }
    return -1;
}

}  // namespace pixtone
