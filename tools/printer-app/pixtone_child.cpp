/*
 * Runs an external program on a spooled file and turns the way it ended into an outcome for the
 * job. run() opens the file and two pipes, start() forks the child and executes it under its
 * limits, and run() then polls both pipes on the calling thread, handing standard output to the
 * caller as it comes and keeping the start of standard error. The child is reaped and its status
 * judged after both pipes have ended. buffer_ is shared by an object's runs, so an object can
 * serve one run at a time.
 */
#include "pixtone_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

extern char** environ;

namespace pixtone_app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kChunk = 65536;        // a pipe's worth
constexpr std::size_t kMessageBytes = 4096;  // of pixtone's standard error kept
constexpr auto kCancelGrace = 10s;           // for pixtone to end its page once told
constexpr std::string_view kAbortPrefix = "pixtone abort: ";
constexpr std::string_view kNotAGif = " is not a GIF file";
constexpr std::string_view kNoImage = "no image to print";

// pixtone's exit statuses for a file it does not take: Invalid format and PrematureEOF (1),
// Premature end of data (2); 255 also ends a run for a file that is no GIF, or one with no
// image for --fit to print, told apart from the other ends by their messages.
bool refusesTheFile(int status, const std::string& message) {
    // The message has been through lastLine(), so the abort prefix is already gone: that is why
    // kNoImage is compared whole, and kNotAGif as an ending that other text may precede.
    return status == 1 || status == 2 ||
           (status == 255 && (message.ends_with(kNotAGif) || message == kNoImage));
}

std::string lastLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    // With "a\nb\n" the loop leaves end at 3, the search back from index 2 finds the newline at 1,
    // and the line is the one character from index 2, "b".
    const std::size_t newline = text.rfind('\n', end == 0 ? 0 : end - 1);
    std::string line = text.substr(newline == std::string::npos ? 0 : newline + 1,
                                   end - (newline == std::string::npos ? 0 : newline + 1));
    if (line.starts_with(kAbortPrefix)) {
        line.erase(0, kAbortPrefix.size());
    }
    return line;
}

}  // namespace

PixtoneChild::PixtoneChild(std::string program, Limits limits)
    : program_(std::move(program)), limits_(limits), buffer_(kChunk) {}

std::string PixtoneChild::find(const std::string& installed) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<std::size_t>(n));
        // readlink() adds no terminating null, so the string is built from the count. Cutting
        // after the last slash turns /usr/bin/app into /usr/bin/, to which the name is added.
        beside.erase(beside.rfind('/') + 1);
        beside += "pixtone";
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return installed;
}

// Returns in the parent alone: the child's pid, or -1 when the fork failed. The child either
// becomes the program or leaves with status 127. The caller keeps its own copies of the three
// descriptors and must close them.
pid_t PixtoneChild::start(const std::vector<std::string>& words, int input, int output,
                          int errors) {
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in the child of a threaded process.
    std::vector<std::string> argStrings{program_, "-q"};
    argStrings.insert(argStrings.end(), words.begin(), words.end());
    argStrings.emplace_back("-");
    std::vector<char*> argv;
    for (std::string& word : argStrings) {
        // These pointers reach into argStrings, which must not change or go away before execve().
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::string printer = "PIXTONE_PRINTER=-";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited setting is dropped, by the 16 characters of its name and equals sign, so
        // that the one added below is the only one.
        if (std::strncmp(*e, "PIXTONE_PRINTER=", 16) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(printer.data());
    envp.push_back(nullptr);
    const rlimit memory{limits_.addressSpaceBytes, limits_.addressSpaceBytes};
    // The soft limit's SIGXCPU lets pixtone end its page; the hard one kills it.
    const rlimit cpu{limits_.cpuSeconds, limits_.cpuSeconds + 5};
    const rlimit noCore{0, 0};

    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // A session of its own keeps a Ctrl-C in the server's terminal from reaching the child.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive execve(). Left as a server thread had them, they
    // could keep run()'s SIGTERM or the processor limit's SIGXCPU from having effect.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXCPU}) {
        signal(sig, SIG_DFL);
    }
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0) {
        _exit(127);
    }
    close_range(3, ~0U, 0);
    if ((limits_.addressSpaceBytes != 0 && setrlimit(RLIMIT_AS, &memory) != 0) ||
        setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
        // _exit() runs none of the exit handlers and flushes none of the buffers copied from the
        // server. With nothing on standard error, run() reports this as "pixtone ended with status
        // 127".
        _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

PixtoneOutcome PixtoneChild::run(const std::vector<std::string>& words, const std::string& gifPath,
                                 const Deliver& deliver, const Canceled& canceled) {
    PixtoneOutcome outcome;
    const int input = open(gifPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        outcome.message = "cannot read the spooled file: " + std::string(std::strerror(errno));
        return outcome;
    }
    int page[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (pipe2(page, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        outcome.message = "cannot make a pipe: " + std::string(std::strerror(errno));
        for (int fd : {input, page[0], page[1], errors[0], errors[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return outcome;
    }
    const pid_t pid = start(words, input, page[1], errors[1]);
    close(input);
    // The parent's write ends must go, or the reads below would never see the end of either pipe.
    close(page[1]);
    close(errors[1]);
    if (pid < 0) {
        outcome.message = "cannot start pixtone: " + std::string(std::strerror(errno));
        close(page[0]);
        close(errors[0]);
        return outcome;
    }

    std::string said;
    bool told = false;
    bool undelivered = false;
    Clock::time_point killAt = Clock::time_point::max();
    pollfd reading[2] = {{page[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    // Ends when both pipes have ended, not when the child exits, so bytes still in a pipe after
    // the exit are delivered too.
    while (reading[0].fd >= 0 || reading[1].fd >= 0) {
        if (!told && canceled()) {
            kill(pid, SIGTERM);
            told = true;
            killAt = Clock::now() + kCancelGrace;
        }
        if (Clock::now() > killAt) {
            kill(pid, SIGKILL);
            killAt = Clock::time_point::max();
        }
        // The 100 ms limit brings the loop back to the cancel and kill checks while the child is
        // silent.
        if (poll(reading, 2, 100) <= 0) {
            continue;
        }
        for (pollfd& r : reading) {
            if (r.fd < 0 || r.revents == 0) {
                continue;
            }
            const ssize_t n = read(r.fd, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                close(r.fd);
                // poll() passes over a negative descriptor, so the other pipe can go on alone.
                r.fd = -1;
            } else if (r.fd == page[0]) {
                // After a failed delivery the page is still read to its end but no longer passed
                // on.
                if (!undelivered && !deliver(buffer_.data(), static_cast<std::size_t>(n))) {
                    undelivered = true;
                    kill(pid, SIGKILL);
                }
            } else if (said.size() < kMessageBytes) {
                // Bytes past the limit are read and dropped, so a talkative child does not block
                // on a full pipe.
                said.append(buffer_.data(),
                            std::min(static_cast<std::size_t>(n), kMessageBytes - said.size()));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    outcome.message = lastLine(said);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What the loop did outranks the status: a child killed for a failed delivery has code 128 + 9
    // = 137, which would otherwise be reported as a time limit.
    if (undelivered) {
        outcome.kind = PixtoneOutcome::DeliveryFailed;
    } else if (told) {
        outcome.kind = PixtoneOutcome::Canceled;
    } else if (code == 0) {
        outcome.kind = PixtoneOutcome::Printed;
    } else if (refusesTheFile(code, outcome.message)) {
        outcome.kind = PixtoneOutcome::RefusedFile;
    } else {
        outcome.kind = PixtoneOutcome::Failed;
        if (WIFSIGNALED(status)) {
            const char* what = WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL
                                   ? "pixtone was stopped at its time limit"
                                   : "pixtone ended by a signal";
            outcome.message = outcome.message.empty() ? what : outcome.message + " (" + what + ")";
        } else if (outcome.message.empty()) {
            outcome.message = "pixtone ended with status " + std::to_string(code);
        }
    }
    return outcome;
}

}  // namespace pixtone_app
