#include "platform/keyboard.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/monotonic_clock.h"

namespace pixtone {

namespace {

constexpr int kEsc = 27;

// After a look that found no key, the next look at the terminal waits this long: a key shows
// at most a few milliseconds late, while images of one-pixel rows, which ask after every
// pixel, are not slowed down by system calls per row. Keys already waiting are taken one per
// look, at once. Measured on the fine clock: on the coarse one the window lasted its step.
constexpr std::int64_t kQuietNs = 1'000'000;

}  // namespace

KeyboardTerminal::KeyboardTerminal() {
    if (isatty(0)) {
        fd_ = 0;
        return;
    }
    // Non-blocking, so that a byte someone else took between the look and the read cannot
    // hold up the run; this open is ours alone, so the flag touches nobody else.
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    if (tcgetpgrp(fd) != getpgrp()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    opened_ = true;
}

KeyboardTerminal::~KeyboardTerminal() {
    if (opened_) {
        ::close(fd_);
    }
}

bool TerminalKeyReader::inForeground() const {
    // Reading a terminal from the background would stop the run (SIGTTIN); a terminal that is
    // not the controlling one has no foreground here either.
    return tcgetpgrp(fd_) == getpgrp();
}

int TerminalKeyReader::takeWaitingByte() {
    if (ended_) {
        return -1;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            ended_ = true;
        }
        return -1;
    }
    if (ready == 0) {
        return -1;
    }
    if ((p.revents & POLLIN) == 0) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ended_ = true;  // a terminal that hung up has no more keys
        }
        return -1;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(fd_, &byte, 1);
    if (got == 1) {
        return byte;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true;
    }
    return -1;
}

bool TerminalKeyReader::charWaiting() {
    if (held_ >= 0) {
        return true;
    }
    if (ended_ || fd_ < 0) {
        return false;
    }
    const std::int64_t now = monotonicNs();
    if (now < quietUntilNs_) {
        return false;
    }
    if (inForeground()) {
        held_ = takeWaitingByte();
    }
    if (held_ < 0) {
        quietUntilNs_ = now + kQuietNs;
        return false;
    }
    return true;
}

int TerminalKeyReader::readChar() {
    if (!charWaiting()) {
        return -1;
    }
    const int key = held_;
    held_ = -1;
    if (key != kEsc) {
        return key;
    }
    // A terminal sends an arrow or function key as Esc and the rest of its sequence at once:
    // Esc with the next byte already waiting and opening a sequence is that key, not Esc.
    const int next = takeWaitingByte();
    if (next == 'O') {
        takeWaitingByte();  // SS3: one more byte
        return kKeySequence;
    }
    if (next != '[') {
        held_ = next;  // a lone Esc, or Esc and another key
        return kEsc;
    }
    // CSI: parameter and intermediate bytes, up to and including the final byte.
    for (;;) {
        const int b = takeWaitingByte();
        if (b >= 0x20 && b <= 0x3F) {
            continue;
        }
        if (b < 0x40 || b > 0x7E) {
            held_ = b;  // not part of the sequence: the next key (or nothing)
        }
        return kKeySequence;
    }
}

}  // namespace pixtone
