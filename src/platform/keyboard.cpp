#include "platform/keyboard.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace pixtone {

bool DescriptorKeyboard::charWaiting() {
    if (pos_ < len_) {
        return true;
    }
    if (ended_ || fd_ < 0) {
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
