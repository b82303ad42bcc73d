#pragma once

#include <cstdint>

namespace pixtone {

// The keyboard as the run sees it: looked at once per decoded row and once per printed column.
class Keyboard {
public:
    // What readChar gives for a terminal key sequence (an arrow or function key): one key, and
    // never Esc.
    static constexpr int kKeySequence = 256;

    virtual ~Keyboard() = default;
    // Answers at once; never blocks. End of input is never a key.
    virtual bool charWaiting() = 0;
    // One key: 0 to 255 (Esc is 27) or kKeySequence; -1 when none is waiting.
    virtual int readChar() = 0;
};

// The terminal that is the keyboard: standard input when it is a terminal; otherwise the
// controlling terminal when the process has one and is in its foreground, as pagers do;
// otherwise none. A standard input that is a file or a pipe is never the keyboard: it may be
// the GIF itself, or the names a shell loop reads.
class KeyboardTerminal {
public:
    KeyboardTerminal();
    ~KeyboardTerminal();
    KeyboardTerminal(const KeyboardTerminal&) = delete;
    KeyboardTerminal& operator=(const KeyboardTerminal&) = delete;

    // The terminal's descriptor, or -1 when there is none.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool opened_ = false;
};

// Keys from a terminal (or none, for descriptor -1). TerminalMode has made every key press
// arrive at once and unechoed. A look takes at most one byte, so keys typed ahead and not
// taken stay on the terminal for the shell. While the run is in the background the terminal
// is neither read nor polled, and no key is waiting.
class TerminalKeyReader final : public Keyboard {
public:
    explicit TerminalKeyReader(int fd) : fd_(fd) {}

    bool charWaiting() override;
    int readChar() override;

private:
    bool inForeground() const;
    // The next byte when one is already waiting, else -1.
    int takeWaitingByte();

    int fd_;
    bool ended_ = false;
    std::int64_t quietUntilNs_ = 0;  // no look at the terminal before this time
    int held_ = -1;                  // a byte taken from the terminal, not yet handed out
};

}  // namespace pixtone
