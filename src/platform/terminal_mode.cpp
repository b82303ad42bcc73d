#include "platform/terminal_mode.h"

#include <csignal>

#include <termios.h>
#include <unistd.h>

#include "platform/signals.h"

namespace pixtone {
namespace {

// Plain data, because the signal handlers read it.
int gFd = -1;
termios gSaved{};
termios gRaw{};
volatile sig_atomic_t gActive = 0;

// Changing a terminal's mode from the background would stop the process (SIGTTOU).
bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

void restoreTerminal() {
    if (gActive) {
        // Also from the background: with SIGTTOU blocked the change goes through.
        sigset_t ttou, previous;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &previous);
        tcsetattr(gFd, TCSANOW, &gSaved);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
}

// After a stop: the run's settings again, unless the run went on in the background.
void resumeRawMode() {
    if (gActive && inForeground(gFd)) {
        tcsetattr(gFd, TCSANOW, &gRaw);
    }
}

}  // namespace

TerminalMode::TerminalMode(int fd) {
    if (gActive || fd < 0 || !isatty(fd) || !inForeground(fd) || tcgetattr(fd, &gSaved) != 0) {
        return;
    }
    gFd = fd;
    gRaw = gSaved;
    gRaw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gRaw.c_cc[VMIN] = 1;
    gRaw.c_cc[VTIME] = 0;

    gActive = 1;
    active_ = true;
    attachTerminal(restoreTerminal, resumeRawMode);
    if (tcsetattr(fd, TCSANOW, &gRaw) != 0) {
        release();
    }
}

TerminalMode::~TerminalMode() {
    release();
}

void TerminalMode::release() {
    if (!active_) {
        return;
    }
    active_ = false;
    // No signal may come between: neither an end that finds no terminal to restore nor a
    // continue that puts the run's settings back.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    detachTerminal();
    restoreTerminal();
    gActive = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace pixtone
