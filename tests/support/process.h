#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// How the tests and the benchmarks run a program: the built pixtone, a shell, the spooler's
// commands and daemon. Nothing here reports to the test framework, so that the benchmarks can
// use it too; a child killed at its time limit is named on the test's standard error.
namespace testing_support {

// What the child's standard input is.
struct Input {
    enum Kind {
        Null,           // /dev/null
        Bytes,          // a pipe that holds `bytes` from the start and is then closed
        BytesHeldOpen,  // a pipe that holds `bytes` and stays open, with nothing more, to the end
        Writer,         // a pipe the test writes as it goes (Process::write), closed by finish()
        Terminal,       // the pseudo-terminal given as the controlling terminal
        File,           // the file at `path`
    };
    Kind kind = Null;
    std::string bytes;  // at most what a pipe holds (64 KiB): it is all there before the start
    std::string path;
};

// Where the child's standard output or standard error goes.
struct Output {
    enum Kind {
        Collect,     // into the result, through a pipe read while the test waits for the child
        Null,        // /dev/null
        File,        // the file at `path`, created or emptied
        Descriptor,  // a descriptor of the test's: a file opened its own way, a terminal
    };
    Kind kind = Collect;
    std::string path;
    int fd = -1;
};

struct ProcessOptions {
    std::vector<std::string> argv;         // argv[0] is the program's path
    std::vector<std::string> environment;  // "NAME=value", in place of the test's own setting
    std::vector<std::string> unset;        // names taken out of the environment
    Input in;
    Output out;
    Output err;
    std::string workingDir;  // empty: the test's
    // The child runs in a session of its own, so that nothing a test runs can reach the
    // terminal of whoever runs the tests; with a terminal (a pseudo-terminal's slave) that
    // session has it as its controlling terminal. In a process group of its own instead, the
    // child stays in the test's session, so that a stop signal stops it.
    int terminal = -1;
    bool ownProcessGroup = false;
    long fileSizeLimit = 0;             // bytes; 0: none
    bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored, so that a write past the limit fails
    bool noCoreFile = false;            // for runs that a signal such as SIGQUIT ends
    bool endsWithTheTest = false;       // SIGTERM when the test ends, even when it is killed
    // A child that has not ended this long after its start is killed when the test waits
    // for it: a bound that catches a hang, not a measure of speed. 0: none, for runs that are
    // timed, which are then waited for without polling.
    std::chrono::milliseconds timeLimit = std::chrono::minutes(2);
};

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal; 127 when the program could not be started
    std::string out;  // what was collected
    std::string err;
    bool timedOut = false;  // killed at the time limit
    long maxRssKib = 0;     // peak resident memory, which counts what the test had at the start
};

// A running child. Its end is waited for in finish(); destruction kills a child still running.
class Process {
public:
    explicit Process(const ProcessOptions& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Onto an Input::Writer pipe.
    void write(std::string_view bytes);
    // Reads collected standard output until it holds text; false if it does not in time.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // False once the child has ended (its status is kept for finish).
    bool running();
    // After a stop or continue signal: true once the child is stopped or going on again,
    // false if it ended instead.
    bool waitUntilStopped();
    bool waitUntilContinued();
    // Closes a Writer input and waits for the end, reading what is collected; `meanwhile`, if
    // any, is called every millisecond or so while it waits.
    ProcessResult finish(const std::function<void()>& meanwhile = {});
    // Sends the signal, waits up to `grace` for the end, then kills the child.
    ProcessResult stop(int signal, std::chrono::milliseconds grace);

private:
    // Waits up to timeoutMs (-1: without end) for the child to end or collected output to
    // come, and reads what came.
    void waitSome(int timeoutMs);
    void reap(int flags);
    // Waits for the stop (WUNTRACED) or the continuing (WCONTINUED) or the end.
    bool waitForChange(int flag);
    void closeInput();

    std::chrono::steady_clock::time_point deadline_;
    std::string program_;
    pid_t pid_ = -1;
    int pidFd_ = -1;  // readable once the child has ended; -1 where the kernel has none
    bool pidFdOpened_ = false;
    bool ended_ = false;
    bool holdInputToTheEnd_ = false;
    int input_ = -1;  // the test's end of a pipe on standard input
    int out_ = -1;    // the test's ends of the collecting pipes
    int err_ = -1;
    ProcessResult result_;
};

// Runs the child to its end.
ProcessResult runProcess(const ProcessOptions& options);
// The same with extra environment settings, standard input /dev/null, both outputs collected.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {});

}  // namespace testing_support
