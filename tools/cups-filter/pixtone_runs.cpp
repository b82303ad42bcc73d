/*
 * Starts a child process for each run, relays its standard error and turns its exit status into a
 * RunEnd. The constructor routes SIGTERM to a descriptor, so run() can wait in one poll for both a
 * cancel and the child's messages. A cancel is remembered in cancelled_ and never cleared: the run
 * in progress gets the signal, and later calls return before starting anything.
 */
#include "pixtone_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "message_relay.h"

extern char** environ;

namespace giftopixtone {

namespace {

// A descriptor closed when this scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// sigdescr_np gives null for a number it does not know, hence the plain "signal N".
std::string signalName(int sig) {
    const char* name = sigdescr_np(sig);
    return name != nullptr ? name : "signal " + std::to_string(sig);
}

}  // namespace

PixtoneRuns::PixtoneRuns(std::string program) : program_(std::move(program)) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Blocked before the descriptor is made: a SIGTERM in between stays pending and can be read
    // later instead of ending the filter.
    sigprocmask(SIG_BLOCK, &term, &previousMask_);
    cancelSignal_ = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
}

PixtoneRuns::~PixtoneRuns() {
    if (cancelSignal_ >= 0) {
        close(cancelSignal_);
    }
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

// Drains the descriptor until a read comes up short. It is non-blocking, so with no signal pending
// this returns at once.
void PixtoneRuns::noteCancel() {
    signalfd_siginfo info{};
    while (read(cancelSignal_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        cancelled_ = true;
    }
}

bool PixtoneRuns::cancelled() {
    if (cancelSignal_ >= 0) {
        noteCancel();
    }
    return cancelled_;
}

RunEnd PixtoneRuns::run(std::vector<std::string> words, int input) {
    if (cancelled()) {
        return RunEnd::Cancelled;
    }
    std::array<int, 2> pipeEnds{};
    if (pipe2(pipeEnds.data(), O_CLOEXEC) != 0) {
        writeMessage("ERROR: ", std::string("cannot run pixtone: ") + std::strerror(errno));
        return RunEnd::Failed;
    }
    // From here both pipe ends close on every return.
    Descriptor messages(pipeEnds[0]);
    Descriptor messagesIn(pipeEnds[1]);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input, STDIN_FILENO);
    // The pipe's own descriptors close on exec; the copy made here is the only write end the child
    // keeps.
    posix_spawn_file_actions_adddup2(&files, messagesIn.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // pixtone ends its page on SIGTERM only when the signal reaches its own handler.
    sigset_t none;
    sigemptyset(&none);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked mask and an ignored signal both survive exec, so the child would inherit the
    // filter's block without this.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &term);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed =
        posix_spawn(&child, program_.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    // The filter's own write end must go, or the read below would never see the end of the
    // messages.
    messagesIn.reset();
    // posix_spawn returns the error number itself rather than setting errno.
    if (failed != 0) {
        writeMessage("ERROR: ", "cannot run " + program_ + ": " + std::strerror(failed));
        return RunEnd::Failed;
    }

    MessageRelay relay;
    bool forwarded = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        std::array<pollfd, 2> waits{{{messages.get(), POLLIN, 0}, {cancelSignal_, POLLIN, 0}}};
        // Once SIGTERM has been passed on, only the pipe is watched, so the child is signalled at
        // most once and its last messages are still read.
        const int count = cancelSignal_ >= 0 && !forwarded ? 2 : 1;
        if (poll(waits.data(), static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (count == 2 && waits[1].revents != 0) {
            noteCancel();
            if (cancelled_) {
                kill(child, SIGTERM);
                forwarded = true;
            }
        }
        if (waits[0].revents != 0) {
            const ssize_t n = read(messages.get(), buffer.data(), buffer.size());
            if (n > 0) {
                relay.take({buffer.data(), static_cast<std::size_t>(n)});
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the cancel: a child that exits with 0 after SIGTERM counts as printed, and the
    // next run() reports the cancel.
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (exitedWell) {
        relay.finish(false);
        return RunEnd::Printed;
    }
    // Death by SIGTERM is a cancel only if it was forwarded from here; otherwise it falls through
    // to the error below.
    if (forwarded && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) {
        relay.finish(false);
        return RunEnd::Cancelled;
    }
    // The last line held need not explain a death by signal, so it keeps its own level and the
    // signal becomes the job's message.
    if (WIFSIGNALED(status)) {
        relay.finish(false);
        writeMessage("ERROR: ", "pixtone was ended by " + signalName(WTERMSIG(status)));
        return RunEnd::Failed;
    }
    // A child that failed without a word still leaves the job one ERROR line.
    if (!relay.finish(true)) {
        writeMessage("ERROR: ", "pixtone ended with status " + std::to_string(WEXITSTATUS(status)));
    }
    return RunEnd::Failed;
}

}  // namespace giftopixtone
