/*
 * Opens a pseudo-terminal pair and lets a test act as the person at the keyboard: keys go in at
 * the master end, while the settings are read and changed through the slave end, which a child can
 * share. The constructor records its settings in before_, and restored() compares the present ones
 * with them. Call waitForKeyMode() before type() where the keys must meet a program already in key
 * mode.
 */
#include "support/pseudo_terminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

PseudoTerminal::PseudoTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    termios t{};
    tcgetattr(slave_, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_lflag &= static_cast<tcflag_t>(~ECHOCTL);
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    tcsetattr(slave_, TCSANOW, &t);
    // Read back rather than copied from t, so that before_ holds what the terminal really took.
    tcgetattr(slave_, &before_);
}

PseudoTerminal::~PseudoTerminal() {
    close(master_);
    close(slave_);
}

termios PseudoTerminal::now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

bool PseudoTerminal::restored() const {
    const termios a = now();
    const termios& b = before_;
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool PseudoTerminal::waitForKeyMode() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((now().c_lflag & (ECHO | ICANON)) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void PseudoTerminal::type(const std::string& keys) const {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string PseudoTerminal::waiting() const {
    termios t = now();
    const termios kept = t;
    // Without ICANON an unfinished line can be read too; with VMIN and VTIME at 0, read() returns
    // 0 on an empty queue, which ends the loop instead of blocking.
    t.c_lflag &= static_cast<tcflag_t>(~ICANON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &t);
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = read(slave_, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    tcsetattr(slave_, TCSANOW, &kept);
    return bytes;
}

}  // namespace testing_support
