#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixtone {

// Keys on standard input. When it is a terminal, TerminalMode has made every key press arrive at
// once and unechoed; when it is a pipe or a file, the bytes that have arrived are the keys. Bytes
// are taken from the descriptor in small batches and handed out one at a time, so keys typed
// ahead stay waiting here just as in a keyboard buffer.
class Keyboard {
  public:
    explicit Keyboard(int fd) : fd_(fd) {}

    // Answers at once; never blocks. End of input is never a key.
    bool charWaiting();
    // One key, 0 to 255; only meaningful after charWaiting() said yes (-1 otherwise).
    int readChar();

  private:
    int fd_;
    bool ended_ = false;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::array<std::uint8_t, 64> pending_{};
};

}  // namespace pixtone
