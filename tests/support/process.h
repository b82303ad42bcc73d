#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// What standard input is: /dev/null, or a pipe that holds all of the input from the start and
// is then closed, or one that stays open, with nothing more on it, until the program ends.
enum class Stdin { Null, Pipe, PipeHeldOpen };

// Every program these start runs in a session of its own, without a controlling terminal, so
// that nothing a test runs can reach the terminal of whoever runs the tests.

// Runs a program with extra environment settings ("NAME=value") and the given bytes on
// standard input, and collects both streams. The input must fit a pipe's buffer (64 KiB).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         const std::string& input = {}, Stdin stdinKind = Stdin::Null);

// A program whose standard input is a pipe the test writes as it goes, and whose standard
// output the test can watch while it runs. Killed if it is still running at destruction.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const std::vector<std::uint8_t>& bytes);
    // Reads standard output until it holds text; false if it does not within the timeout.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Closes standard input, reads both streams to their end and waits for the program.
    ProcessResult finish();

private:
    // One read from each stream that has something, waiting at most timeoutMs; false at the
    // end of both.
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    ProcessResult result_;
};

}  // namespace testing_support
