#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace testing_support {

// How the built program is started: everything is prepared before the fork, so that a test
// with threads of its own (a listener) can start it safely.
struct ChildSetup {
    std::vector<std::string> args;         // after the program's name
    std::vector<std::string> environment;  // "NAME=value", replacing the test's own setting
    std::vector<std::string> unset;        // names taken out of the environment
    int stdinFd = -1;                      // -1: /dev/null
    int stdoutFd = -1;
    int stderrFd = -1;
    std::string workingDir;        // empty: the test's
    long fileSizeLimit = 0;        // bytes; 0: none
    int terminal = -1;             // a pseudo-terminal's slave: the child's controlling terminal
    bool ownProcessGroup = false;  // so that a stop signal stops it (ignored with a terminal)
};

// Starts the program (PIXTONE_BIN) with no core dumps; returns its process id.
pid_t startChild(const ChildSetup& setup);

// Exit status, or 128 + signal; kills a child that goes on past the guard.
int finishChild(pid_t pid, std::chrono::milliseconds guard = std::chrono::seconds(120));

// A pseudo-terminal with settings no program would choose by itself, so that a partial restore
// shows. The child runs in a session of its own, the slave its controlling terminal.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int slave() const { return slave_; }
    int master() const { return master_; }
    termios now() const;
    const termios& before() const { return before_; }
    bool restored() const;
    // Waits until a running program has the terminal deliver keys at once and unechoed.
    bool waitForKeyMode() const;
    void type(const std::string& keys) const;

private:
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

std::string readWholeFile(const std::string& path);

}  // namespace testing_support
