#include "platform/terminal_mode.h"

#include <array>
#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace pixtone {
namespace {

// Plain data, because the signal handlers read it.
int gFd = -1;
termios gSaved{};
termios gRaw{};
volatile sig_atomic_t gActive = 0;

constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kEndingSignals.size()> gPrevious{};
struct sigaction gPreviousTstp {};
struct sigaction gPreviousCont {};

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

void onEndingSignal(int sig) {
    restoreTerminal();
    gActive = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

void onStop(int) {
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
}

void onContinue(int) {
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    if (gActive && inForeground(gFd)) {
        tcsetattr(gFd, TCSANOW, &gRaw);
    }
}

}  // namespace

TerminalMode::TerminalMode(int fd) {
    if (gActive || !isatty(fd) || !inForeground(fd) || tcgetattr(fd, &gSaved) != 0) {
        return;
    }
    gFd = fd;
    gRaw = gSaved;
    gRaw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gRaw.c_cc[VMIN] = 1;
    gRaw.c_cc[VTIME] = 0;

    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        sigaction(kEndingSignals[i], &action, &gPrevious[i]);
    }
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &gPreviousTstp);
    struct sigaction cont {};
    cont.sa_handler = onContinue;
    sigemptyset(&cont.sa_mask);
    sigaction(SIGCONT, &cont, &gPreviousCont);

    gActive = 1;
    active_ = true;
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
    restoreTerminal();
    gActive = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
    }
    sigaction(SIGTSTP, &gPreviousTstp, nullptr);
    sigaction(SIGCONT, &gPreviousCont, nullptr);
}

}  // namespace pixtone
