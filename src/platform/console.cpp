#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "platform/monotonic_clock.h"

namespace pixtone {
namespace {

// Measured on the coarse clock, whose step of up to 10 ms comes on top.
constexpr std::int64_t kProgressDelayNs = 8'000'000;

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(fd, text, length);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;  // nowhere left to report a broken console
        }
        text += done;
        length -= static_cast<std::size_t>(done);
    }
}

}  // namespace

void Console::append(const char* text, std::size_t length) {
    switch (mode_) {
        case Mode::Capture:
            out_.append(text, length);
            return;
        case Mode::Discard:
            return;
        case Mode::Descriptors:
            break;
    }
    if (used_ + length > buffer_.size()) {
        flush();
        if (length > buffer_.size()) {
            writeAll(outFd_, text, length);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, text, length);
    used_ += length;
}

void Console::printList(const char* format, va_list args) {
    std::array<char, 512> local;
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(local.data(), local.size(), format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < local.size()) {
        append(local.data(), static_cast<std::size_t>(length));
    } else if (length > 0) {
        // A long file name: format once more into a buffer that fits.
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        append(large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    flush();
}

void Console::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printList(format, args);
    va_end(args);
}

void Console::report(const char* format, ...) {
    if (quiet_) {
        return;
    }
    va_list args;
    va_start(args, format);
    printList(format, args);
    va_end(args);
}

void Console::progress(std::string_view label, int n) {
    if (quiet_) {
        return;
    }
    // One line per decoded row and printed column: written straight into the buffer where
    // there is one, no formatting, no copy of the line.
    constexpr std::size_t kLongest = 1 + kLongestLabel + 11 + 1;
    std::array<char, kLongest> local;
    char* at = local.data();
    if (mode_ == Mode::Descriptors) {
        if (buffer_.size() - used_ < kLongest) {
            flush();
        }
        at = buffer_.data() + used_;
    }
    char* const start = at;
    *at++ = '\r';
    const std::size_t labelLength = std::min(label.size(), kLongestLabel);
    std::memcpy(at, label.data(), labelLength);
    at += labelLength;
    unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    if (n < 0) {
        *at++ = '-';
    }
    std::size_t digits = 1;
    for (unsigned rest = magnitude; rest >= 10; rest /= 10) {
        ++digits;
    }
    at += digits;
    char* digit = at;
    do {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    *at++ = ' ';
    const auto length = static_cast<std::size_t>(at - start);
    switch (mode_) {
        case Mode::Capture:
            out_.append(start, length);
            return;
        case Mode::Discard:
            return;
        case Mode::Descriptors:
            break;
    }
    used_ += length;
    const std::int64_t now = coarseMonotonicNs();
    if (now - lastFlushNs_ >= kProgressDelayNs) {
        flush();
        lastFlushNs_ = now;
    }
}

void Console::keepUp() {
    if (mode_ == Mode::Descriptors && used_ > 0) {
        const std::int64_t now = coarseMonotonicNs();
        if (now - lastFlushNs_ >= kProgressDelayNs) {
            flush();
            lastFlushNs_ = now;
        }
    }
}

void Console::write(std::string_view text) {
    append(text.data(), text.size());
    flush();
}

void Console::error(std::string_view text) {
    flush();
    switch (mode_) {
        case Mode::Capture:
            err_.append(text);
            break;
        case Mode::Discard:
            break;
        case Mode::Descriptors:
            writeAll(errFd_, text.data(), text.size());
            break;
    }
}

void Console::flush() {
    if (mode_ == Mode::Descriptors && used_ > 0) {
        writeAll(outFd_, buffer_.data(), used_);
        used_ = 0;
    }
}

}  // namespace pixtone
