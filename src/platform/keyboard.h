#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixtone {

// The keyboard as the run sees it: looked at once per decoded row and once per printed column.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Answers at once; never blocks. End of input is never a key.
    virtual bool charWaiting() = 0;
    // One key, 0 to 255 (Esc is 27); -1 when none is waiting.
    virtual int readChar() = 0;
};

// Keys on a descriptor, normally standard input. When it is a terminal, TerminalMode has made
// every key press arrive at once and unechoed; when it is a pipe or a file, the bytes that have
// arrived are the keys. Bytes are taken in small batches and handed out one at a time, so keys
// typed ahead stay waiting here just as in a keyboard buffer.
class DescriptorKeyboard final : public Keyboard {
public:
    explicit DescriptorKeyboard(int fd) : fd_(fd) {}

    bool charWaiting() override;
    int readChar() override;

private:
    int fd_;
    bool ended_ = false;
    std::int64_t quietUntilNs_ = 0;  // no look at the descriptor before this time
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::array<std::uint8_t, 64> pending_{};
};

}  // namespace pixtone
