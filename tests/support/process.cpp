/*
 * Starts a program with chosen streams, environment and limits, and gathers its output, exit
 * status and peak memory. The constructor sets up the streams and starts the child by spawn or
 * fork; after that a poll loop reads the output pipes and watches for the end, until the child is
 * reaped and the pipes are closed or the time limit passes. Whether the child has ended is shared
 * by all the methods: once its status has been collected, its process number must not be waited
 * for or signalled again.
 */
#include "support/process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Stands for no time limit. It is tested for before a remaining time is turned into milliseconds,
// as the difference would not fit an int.
constexpr Clock::time_point kNever = Clock::time_point::max();

// Cuts at the first equals sign, so "A=b=c" gives "A"; a setting without one is its own name.
std::string nameOf(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

// The test's environment with the options' settings in place of its own.
std::vector<std::string> environmentFor(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string name = nameOf(*e);
        bool replaced = false;
        for (const auto& s : options.environment) {
            replaced = replaced || nameOf(s) == name;
        }
        for (const auto& u : options.unset) {
            replaced = replaced || u == name;
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    // The settings are added after the filtering, so a name that is both unset and set ends up
    // set.
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

// The pointers borrow the strings' memory: the vector passed in must outlive them and stay
// unchanged. The null at the end is what exec needs to find the end of the list.
std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const auto& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child's streams come from descriptors at 3 or above, closed at exec, so that putting
// them in place at 0, 1 and 2 never overwrites one still to be used.
int copyAboveStandardStreams(int fd) {
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Takes over the descriptor: one below 3 is closed once it has been copied. A failed open passes
// through as -1 without a call to close, which leaves errno for the error message.
int moveAboveStandardStreams(int fd) {
    if (fd < 3) {
        const int moved = copyAboveStandardStreams(fd);
        if (fd >= 0) {
            close(fd);
        }
        return moved;
    }
    return fd;
}

// A signal's number is added to 128 as shells do, so an end by SIGKILL (9) gives 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void closeIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// What the child's standard streams are, opened by the test before the start; every
// descriptor here is the test's and is closed once the child has its copies.
class StreamSources {
public:
    // These copies have to go once the child is started: a write end kept here would hold a
    // collecting pipe open, and its reader would never see the end of the output.
    ~StreamSources() {
        for (int& fd : source_) {
            closeIfOpen(fd);
        }
    }
    // Sets up standard input; gives the test's end of a pipe, or -1.
    bool input(const Input& in, int terminal, int& testEnd, std::string& error) {
        switch (in.kind) {
            case Input::Null:
                return open(0, "/dev/null", O_RDONLY, error);
            case Input::File:
                return open(0, in.path, O_RDONLY, error);
            case Input::Terminal:
                source_[0] = copyAboveStandardStreams(terminal);
                return source_[0] >= 0 || failed("the terminal", error);
            case Input::Bytes:
            case Input::BytesHeldOpen:
            case Input::Writer: {
                int ends[2];
                if (pipe2(ends, O_CLOEXEC) != 0) {
                    return failed("a pipe", error);
                }
                source_[0] = moveAboveStandardStreams(ends[0]);
                testEnd = moveAboveStandardStreams(ends[1]);
                // All of it is on the pipe before the start, so every byte has arrived by the
                // time the program first reads.
                for (std::size_t done = 0; done < in.bytes.size();) {
                    // Nothing reads the pipe yet, so the bytes must fit in its buffer, or this
                    // write would wait for a reader that has not been started.
                    const ssize_t n =
                        ::write(testEnd, in.bytes.data() + done, in.bytes.size() - done);
                    if (n <= 0) {
                        return failed("the input pipe", error);
                    }
                    done += static_cast<std::size_t>(n);
                }
                return true;
            }
        }
        return false;
    }
    // Sets up standard output (stream 1) or error (2); gives the test's end of a collecting
    // pipe, or -1.
    bool output(int stream, const Output& out, int& testEnd, std::string& error) {
        switch (out.kind) {
            case Output::Null:
                return open(stream, "/dev/null", O_WRONLY, error);
            case Output::File:
                return open(stream, out.path, O_WRONLY | O_CREAT | O_TRUNC, error);
            case Output::Descriptor:
                // A copy is used, so the caller's descriptor stays open and remains the caller's
                // to close.
                source_[stream] = copyAboveStandardStreams(out.fd);
                return source_[stream] >= 0 || failed("a descriptor", error);
            case Output::Collect: {
                int ends[2];
                if (pipe2(ends, O_CLOEXEC) != 0) {
                    return failed("a pipe", error);
                }
                testEnd = moveAboveStandardStreams(ends[0]);
                source_[stream] = moveAboveStandardStreams(ends[1]);
                return true;
            }
        }
        return false;
    }
    int operator[](int stream) const { return source_[stream]; }

private:
    bool open(int stream, const std::string& path, int flags, std::string& error) {
        // The mode matters only when the file is created. The global open has to be named in full,
        // as this member hides it.
        source_[stream] = moveAboveStandardStreams(::open(path.c_str(), flags | O_CLOEXEC, 0644));
        return source_[stream] >= 0 || failed(path, error);
    }
    static bool failed(const std::string& what, std::string& error) {
        error = "cannot set up " + what + ": " + std::strerror(errno);
        return false;
    }

    std::array<int, 3> source_{-1, -1, -1};
};

// posix_spawn copies nothing of the test's memory, so that a start costs the same from a
// benchmark that holds large images; it cannot set resource limits, ignore a signal, ask
// for a signal at the parent's end or take a controlling terminal, which need a fork.
bool needsFork(const ProcessOptions& options) {
    return options.terminal >= 0 || options.fileSizeLimit != 0 || options.ignoreFileSizeSignal ||
           options.noCoreFile || options.endsWithTheTest;
}

// Returns 0 or an error number, which posix_spawn gives as its result and not in errno.
int spawn(const ProcessOptions& options, const StreamSources& streams, char* const argv[],
          char* const envp[], pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream < 3; ++stream) {
        // The file actions run in the order they are added. Each dup2 clears close-on-exec on its
        // copy, so 0, 1 and 2 survive the exec, and closing from 3 upwards has to come after them.
        posix_spawn_file_actions_adddup2(&actions, streams[stream], stream);
    }
    if (!options.workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test's own signal dispositions and mask are not the user's.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered after the child itself. Without this the child gets a
        // session of its own, which also puts it in a new group.
        posix_spawnattr_setpgroup(&attributes, 0);
    } else {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Returns an error number only when the fork itself fails. A later failure in the child, such as a
// program that cannot be executed, shows up as exit status 127.
int forkAndExec(const ProcessOptions& options, const StreamSources& streams, char* const argv[],
                char* const envp[], pid_t& pid) {
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const rlimit noCore{0, 0};
    const rlimit fileSize{static_cast<rlim_t>(options.fileSizeLimit),
                          static_cast<rlim_t>(options.fileSizeLimit)};
    pid = fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the test may have threads.
        if (options.ownProcessGroup) {
            setpgid(0, 0);
        } else {
            // Only a session leader without a controlling terminal can take one, so this comes
            // before the TIOCSCTTY request below.
            setsid();
        }
        if (options.terminal >= 0) {
            ioctl(options.terminal, TIOCSCTTY, 0);
        }
        if (options.endsWithTheTest) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The test may have ended before the death signal was asked for, and then no signal
            // would come; a changed parent shows that this happened.
            if (getppid() != parent) {
                _exit(127);
            }
        }
        for (int stream = 0; stream < 3; ++stream) {
            dup2(streams[stream], stream);
        }
        // The directory changes before the exec, so a relative program path is looked up from the
        // working directory.
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
            _exit(127);
        }
        if (options.noCoreFile) {
            setrlimit(RLIMIT_CORE, &noCore);
        }
        if (options.fileSizeLimit != 0) {
            setrlimit(RLIMIT_FSIZE, &fileSize);
        }
        struct sigaction disposition {};
        for (int sig = 1; sig < NSIG; ++sig) {
            // An ignored signal stays ignored across exec. With SIGXFSZ ignored, a write past the
            // size limit fails with an error instead of ending the program. The calls for SIGKILL
            // and SIGSTOP fail, which does no harm, as those are always at their defaults.
            disposition.sa_handler =
                sig == SIGXFSZ && options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL;
            sigaction(sig, &disposition, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        // A blocked mask would also be inherited across exec, so it is emptied here, after the
        // test's handlers have been removed.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closefrom(3);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    return 0;
}

}  // namespace

Process::Process(const ProcessOptions& options)
    : deadline_(options.timeLimit.count() == 0 ? kNever : Clock::now() + options.timeLimit),
      program_(options.argv.empty() ? std::string() : options.argv[0]) {
    ended_ = true;  // until it has started
    result_.status = 127;
    if (options.argv.empty()) {
        result_.err = "no program to run";
        return;
    }
    StreamSources streams;
    std::string error;
    if (!streams.input(options.in, options.terminal, input_, error) ||
        !streams.output(1, options.out, out_, error) ||
        !streams.output(2, options.err, err_, error)) {
        result_.err = error;
        return;
    }
    // These are named variables because the pointer arrays made from them must stay valid until
    // the program has been started.
    const std::vector<std::string> env = environmentFor(options);
    const std::vector<char*> argv = pointersTo(options.argv);
    const std::vector<char*> envp = pointersTo(env);
    const int failure = needsFork(options)
                            ? forkAndExec(options, streams, argv.data(), envp.data(), pid_)
                            : spawn(options, streams, argv.data(), envp.data(), pid_);
    // On failure the process stays marked as ended. That keeps -1 away from kill, where it would
    // mean every process the test may signal.
    if (failure != 0) {
        pid_ = -1;
        result_.err = "cannot start " + program_ + ": " + std::strerror(failure);
        return;
    }
    ended_ = false;
    result_.status = -1;
    holdInputToTheEnd_ = options.in.kind == Input::BytesHeldOpen;
    // Closing the pipe lets the program meet end of file after the bytes. Held-open input is
    // closed once the program has been reaped, and a writer's when the caller closes it or
    // finishes.
    if (options.in.kind == Input::Bytes) {
        closeIfOpen(input_);
    }
}

// A child still running is killed and then waited for, so that no zombie is left behind. One
// already reaped is not signalled, since its number may belong to another process by now.
Process::~Process() {
    closeIfOpen(input_);
    if (!ended_) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    closeIfOpen(out_);
    closeIfOpen(err_);
    closeIfOpen(pidFd_);
}

void Process::write(std::string_view bytes) {
    for (std::size_t done = 0; input_ >= 0 && done < bytes.size();) {
        const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        // Gives up silently when a write fails; a short write goes on from where it stopped.
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void Process::closeInput() {
    closeIfOpen(input_);
}

// With flags 0 this waits for the end; with WNOHANG it only looks, and a child still running
// leaves everything as it was. The status can be collected only once, so the result is recorded
// here at the same time.
void Process::reap(int flags) {
    int status = 0;
    rusage usage{};
    pid_t got;
    while ((got = wait4(pid_, &status, flags, &usage)) < 0 && errno == EINTR) {
    }
    if (got == pid_) {
        ended_ = true;
        result_.status = exitStatus(status);
        result_.maxRssKib = usage.ru_maxrss;
        closeIfOpen(pidFd_);
        if (holdInputToTheEnd_) {
            closeIfOpen(input_);
        }
    } else if (got < 0) {
        ended_ = true;  // not a child of this process any more: nothing to wait for
    }
}

// Makes one round: waits until the child ends, output arrives or the timeout passes, then takes in
// what is there. A negative timeout waits without limit.
void Process::waitSome(int timeoutMs) {
    std::array<pollfd, 3> fds{};
    std::size_t count = 0;
    if (!ended_ && !pidFdOpened_) {
        // The process descriptor becomes readable when the child ends, so one poll can watch for
        // that together with the pipes. It is asked for once; if the kernel refuses, the 2 ms
        // timeout below takes its place.
        pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pidFdOpened_ = true;
    }
    // Remembered because reaping changes both values, while the walk over the poll entries below
    // must match the way they were filled in.
    const bool watchEnd = !ended_ && pidFd_ >= 0;
    if (watchEnd) {
        fds[count++] = {pidFd_, POLLIN, 0};
    }
    int* const pipes[2] = {&out_, &err_};
    std::string* const sinks[2] = {&result_.out, &result_.err};
    for (int* p : pipes) {
        if (*p >= 0) {
            fds[count++] = {*p, POLLIN, 0};
        }
    }
    if (!ended_ && pidFd_ < 0 && (timeoutMs < 0 || timeoutMs > 2)) {
        timeoutMs = 2;  // no descriptor tells of the end: look every 2 ms
    }
    // An interrupted poll goes on: the entries' results are still 0, so nothing is read in this
    // round.
    if (poll(fds.data(), count, timeoutMs) < 0 && errno != EINTR) {
        return;
    }
    std::size_t next = 0;
    if (watchEnd && (fds[next++].revents & POLLIN) != 0) {
        reap(WNOHANG);
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (*pipes[i] < 0) {
            continue;
        }
        if ((fds[next++].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // A hang-up can come with output still in the pipe, so the pipe is closed only when a read
        // gives 0 or a real error.
        const ssize_t n = read(*pipes[i], buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            closeIfOpen(*pipes[i]);
        }
    }
    if (!ended_ && pidFd_ < 0) {
        reap(WNOHANG);
    }
}

// Searches all the output collected so far and removes nothing from it, so text that came before
// the call counts and is found at once even with a timeout of 0.
bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (result_.out.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Once the output pipe is closed no more text can come, so the rest of the timeout is not
        // waited out.
        if (left.count() <= 0 || out_ < 0) {
            return false;
        }
        waitSome(static_cast<int>(left.count()));
    }
    return true;
}

// Looks without waiting; if the child has just ended, its status is collected on the way.
bool Process::running() {
    if (!ended_) {
        reap(WNOHANG);
    }
    return !ended_;
}

bool Process::waitUntilStopped() {
    return waitForChange(WUNTRACED);
}

bool Process::waitUntilContinued() {
    return waitForChange(WCONTINUED);
}

// Waits without a time limit until the child stops or continues, as the flag asks. The same wait
// also reports an end, which is recorded here because the kernel will not report it again, and the
// answer is then false.
bool Process::waitForChange(int flag) {
    int status = 0;
    rusage usage{};
    if (ended_ || wait4(pid_, &status, flag, &usage) != pid_) {
        return false;
    }
    if (WIFSTOPPED(status) || WIFCONTINUED(status)) {
        return true;
    }
    ended_ = true;
    result_.status = exitStatus(status);
    result_.maxRssKib = usage.ru_maxrss;
    return false;
}

// The caller's function, when given, is run about once a millisecond until the end. Without it the
// loop sleeps until something happens or the deadline comes.
ProcessResult Process::finish(const std::function<void()>& meanwhile) {
    // A program that reads its input to the end would otherwise wait for more while this loop
    // waits for it.
    if (!holdInputToTheEnd_) {
        closeInput();
    }
    for (;;) {
        const auto now = Clock::now();
        if (!ended_ && now >= deadline_) {
            std::fprintf(stderr, "killed %s (process %d): it went on past its time limit\n",
                         program_.c_str(), static_cast<int>(pid_));
            kill(pid_, SIGKILL);
            reap(0);
            result_.timedOut = true;
        }
        const bool collecting = out_ >= 0 || err_ >= 0;
        // Output held open by a child of the child is read until the time limit at most.
        if (ended_ && (!collecting || now >= deadline_)) {
            break;
        }
        if (meanwhile) {
            meanwhile();
            waitSome(1);
        } else if (deadline_ == kNever && !collecting) {
            // With no deadline and nothing to collect, only the end is left to wait for, so a
            // blocking wait is enough.
            reap(0);
        } else {
            waitSome(
                deadline_ == kNever
                    ? -1
                    : static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count()));
        }
    }
    closeInput();
    closeIfOpen(out_);
    closeIfOpen(err_);
    return result_;
}

ProcessResult Process::stop(int signal, std::chrono::milliseconds grace) {
    if (!ended_) {
        kill(pid_, signal);
        // The deadline can only move closer. A child that outlives the grace is killed by the time
        // limit check in finish and reported as timed out.
        deadline_ = std::min(deadline_, Clock::now() + grace);
    }
    return finish();
}

ProcessResult runProcess(const ProcessOptions& options) {
    return Process(options).finish();
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    ProcessOptions options;
    options.argv = argv;
    options.environment = environment;
    return runProcess(options);
}

}  // namespace testing_support
