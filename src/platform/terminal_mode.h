#pragma once

namespace pixtone {

// While it lives, a terminal on the given descriptor delivers every key at once and without
// echo. The terminal's own settings come back when it is destroyed, and also, through the
// handlers of SignalHandling, when the process is ended or stopped by a signal (raw mode returns
// on SIGCONT). Anything that is not a terminal is left alone. One instance per process.
class TerminalMode {
public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

private:
    void release();

    bool active_ = false;
};

}  // namespace pixtone
