/*
 * Runs the program under test as a child process and gives tests a pseudo-terminal to drive it
 * through. startChild prepares the environment, argument list and descriptors in the parent, then
 * forks, and the child only rearranges descriptors, limits and signals before exec. The returned
 * id goes to finishChild, which reaps the child and turns its end into one number. For keyboard
 * tests, a PseudoTerminal's slave is passed in the setup, and the settings recorded at
 * construction are later compared with the current ones.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::string nameOf(const std::string& setting) {
    // Without an '=' find gives npos, so the whole string counts as the name.
    return setting.substr(0, setting.find('='));
}

}  // namespace

pid_t startChild(const ChildSetup& setup) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string name = nameOf(*e);
        bool replaced = false;
        for (const auto& s : setup.environment) {
            replaced = replaced || nameOf(s) == name;
        }
        for (const auto& u : setup.unset) {
            replaced = replaced || u == name;
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> argv{const_cast<char*>(PIXTONE_BIN)};
    for (const auto& a : setup.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // These pointers refer to the strings in env, so env must not change from here until the exec.
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // A terminal takes precedence over stdinFd, but output goes to it only if its descriptor is
    // also given as stdoutFd or stderrFd.
    const int in = setup.terminal >= 0 ? setup.terminal : setup.stdinFd >= 0 ? setup.stdinFd : null;
    const int out = setup.stdoutFd >= 0 ? setup.stdoutFd : null;
    const int err = setup.stderrFd >= 0 ? setup.stderrFd : null;
    const rlimit noCore{0, 0};
    const rlimit fileSize{static_cast<rlim_t>(setup.fileSizeLimit),
                          static_cast<rlim_t>(setup.fileSizeLimit)};

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (setup.terminal >= 0) {
            // Only a session leader can acquire a controlling terminal, so setsid must come before
            // the ioctl.
            setsid();
            ioctl(setup.terminal, TIOCSCTTY, 0);
        } else if (setup.ownProcessGroup) {
            setpgid(0, 0);
        }
        // Through high descriptors, so that no dup2 overwrites a source still to be used.
        const int inHigh = fcntl(in, F_DUPFD, 10);
        const int outHigh = fcntl(out, F_DUPFD, 10);
        const int errHigh = fcntl(err, F_DUPFD, 10);
        dup2(inHigh, 0);
        dup2(outHigh, 1);
        dup2(errHigh, 2);
        // Drops the high copies and everything else inherited; a leftover pipe end, for instance,
        // could keep a reader from seeing end of file.
        closefrom(3);
        if (!setup.workingDir.empty() && chdir(setup.workingDir.c_str()) != 0) {
            _exit(126);
        }
        setrlimit(RLIMIT_CORE, &noCore);
        if (setup.fileSizeLimit != 0) {
            setrlimit(RLIMIT_FSIZE, &fileSize);
        }
        // The test's own dispositions and mask are not the user's.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        // Exec keeps ignored signals ignored and the mask as it is, so both are reset here. The
        // calls for SIGKILL and SIGSTOP fail harmlessly.
        for (int sig = 1; sig < NSIG; ++sig) {
            sigaction(sig, &byDefault, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(PIXTONE_BIN, argv.data(), envp.data());
        _exit(127);
    }
    close(null);
    return pid;
}

// Polls every 2 ms. A stopped child still counts as running, since waitpid is not asked to report
// stops. The id is reaped here, so call this once per child.
int finishChild(pid_t pid, std::chrono::milliseconds guard) {
    const auto deadline = Clock::now() + guard;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child ended by SIGTERM (15) gives 143, and one killed at the guard normally gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
    // Read back rather than copied from t, so that restored() compares with what the terminal
    // really holds.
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

// Relies on the constructor having set both flags: seeing both cleared means that the program
// changed them. Gives false after 30 seconds.
bool PseudoTerminal::waitForKeyMode() const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if ((now().c_lflag & (ECHO | ICANON)) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void PseudoTerminal::type(const std::string& keys) const {
    // Bytes written to the master arrive as the slave's input; in line mode a reader would not get
    // them before a newline.
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string readWholeFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
