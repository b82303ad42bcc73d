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

constexpr std::int64_t kProgressDelayNs = 10'000'000;
// The clock is looked at once in so many progress lines: a look costs more than a line, and
// eight lines come within a few milliseconds (at most eight rows of 65535 pixels, or the data
// of one read of the file, which looks itself).
constexpr int kLinesPerLook = 8;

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

// A label of at most kLongestLabel bytes, copied in words: a call to memcpy costs more than
// the copy. Reads and writes only the length's bytes.
void copyShort(char* to, const char* from, std::size_t length) {
    if (length >= 8) {
        for (std::size_t i = 0; i + 8 < length; i += 8) {
            std::memcpy(to + i, from + i, 8);
        }
        std::memcpy(to + length - 8, from + length - 8, 8);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        to[i] = from[i];
    }
}

// n in decimal at `at`, two digits at a time; gives the end.
char* writeDecimal(char* at, unsigned n) {
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    std::size_t digits = n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
    for (unsigned rest = n / 100000; rest != 0; rest /= 10) {
        ++digits;
    }
    char* const end = at + digits;
    char* p = end;
    while (n >= 100) {
        const unsigned pair = n % 100;
        n /= 100;
        p -= 2;
        std::memcpy(p, kPairs.data() + 2 * pair, 2);
    }
    if (n >= 10) {
        std::memcpy(p - 2, kPairs.data() + 2 * n, 2);
    } else {
        p[-1] = static_cast<char>('0' + n);
    }
    return end;
}

// The run's messages take few conversions: %s and %d, either with a width, %.3f and %%. They
// are formatted here, so that printf's large code is not paged in for them: its first use
// costs more than all the rest of a small run's messages. Gives the length written, or -1 for
// any other format, a null string, a value printf would write otherwise (a fraction of 2^52 or
// more, or not finite) and a text longer than capacity; printf then formats it.
class PlainFormat {
public:
    PlainFormat(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    int format(const char* format, va_list args) {
        for (const char* f = format; *f != '\0'; ++f) {
            if (*f != '%') {
                put(*f);
                continue;
            }
            ++f;
            if (*f == '0') {
                return -1;  // a zero-padded width: printf's
            }
            std::size_t width = 0;
            while (*f >= '0' && *f <= '9') {
                width = width * 10 + static_cast<std::size_t>(*f - '0');
                ++f;
            }
            if (*f == 's') {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) {
                    return -1;
                }
                padded(text, std::strlen(text), width);
            } else if (*f == 'd') {
                std::array<char, 12> digits;
                const int n = va_arg(args, int);
                char* end = digits.data() + digits.size();
                char* at =
                    decimal(end, n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n));
                if (n < 0) {
                    *--at = '-';
                }
                padded(at, static_cast<std::size_t>(end - at), width);
            } else if (width == 0 && f[0] == '.' && f[1] == '3' && f[2] == 'f') {
                f += 2;
                if (!thousandths(va_arg(args, double))) {
                    return -1;
                }
            } else if (width == 0 && *f == '%') {
                put('%');
            } else {
                return -1;
            }
        }
        return overflow_ ? -1 : static_cast<int>(used_);
    }

private:
    void put(char c) {
        if (used_ < capacity_) {
            out_[used_++] = c;
        } else {
            overflow_ = true;
        }
    }

    void padded(const char* text, std::size_t length, std::size_t width) {
        for (std::size_t i = length; i < width; ++i) {
            put(' ');
        }
        for (std::size_t i = 0; i < length; ++i) {
            put(text[i]);
        }
    }

    // The digits of n, ending at end; gives their start.
    template <typename Unsigned>
    static char* decimal(char* end, Unsigned n) {
        do {
            *--end = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        return end;
    }

    // As printf's %.3f: the exact binary value rounded to thousandths, a tie to even.
    bool thousandths(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const int biased = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
        if (biased == 0x7ff) {
            return false;
        }
        int shift = 1074;  // value = mantissa / 2^shift
        if (biased != 0) {
            mantissa |= std::uint64_t{1} << 52;
            shift = 1075 - biased;
        }
        if (shift <= 0) {
            return false;
        }
        const std::uint64_t scaled = mantissa * 1000;  // below 2^63
        std::uint64_t rounded = 0;
        if (shift < 64) {
            rounded = scaled >> shift;
            const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            if (rest > half || (rest == half && (rounded & 1) != 0)) {
                ++rounded;
            }
        }  // else below half a thousandth: 0
        std::array<char, 24> digits;
        char* end = digits.data() + digits.size();
        char* at = decimal(end, rounded % 1000);
        while (end - at < 3) {
            *--at = '0';
        }
        *--at = '.';
        at = decimal(at, rounded / 1000);
        if ((bits >> 63) != 0) {
            *--at = '-';
        }
        padded(at, static_cast<std::size_t>(end - at), 0);
        return true;
    }

    char* out_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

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
    va_list plain;
    va_copy(plain, args);
    int length = PlainFormat(local.data(), local.size() - 1).format(format, plain);
    va_end(plain);
    if (length < 0) {
        va_list once;
        va_copy(once, args);
        length = std::vsnprintf(local.data(), local.size(), format, once);
        va_end(once);
    }
    if (length >= 0 && static_cast<std::size_t>(length) < local.size()) {
        append(local.data(), static_cast<std::size_t>(length));
    } else if (length > 0) {
        // A long file name: format once more into a buffer that fits.
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        append(large.data(), static_cast<std::size_t>(length));
    }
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
    copyShort(at, label.data(), labelLength);
    at += labelLength;
    unsigned magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    if (n < 0) {
        *at++ = '-';
    }
    at = writeDecimal(at, magnitude);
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
    if (++linesUnlooked_ == kLinesPerLook) {
        linesUnlooked_ = 0;
        keepUp();
    }
}

void Console::keepUp() {
    if (mode_ == Mode::Descriptors && used_ > 0) {
        const std::int64_t now = monotonicNs();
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
