#pragma once

#include <string>

#include <termios.h>

namespace testing_support {

// A pseudo-terminal with settings no program would choose by itself, so that a partial restore
// shows. A child given its slave as ProcessOptions::terminal has it as controlling terminal.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int slave() const { return slave_; }
    termios now() const;
    const termios& before() const { return before_; }
    // The settings are those it was made with.
    bool restored() const;
    // Waits until a running program has the terminal deliver keys at once and unechoed.
    bool waitForKeyMode() const;
    // Keys typed on the keyboard.
    void type(const std::string& keys) const;
    // The bytes waiting to be read from the terminal, taken from it.
    std::string waiting() const;

private:
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

}  // namespace testing_support
