#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// What standard input is: /dev/null, or a pipe that holds all of the input from the start and
// is then closed, or one that stays open, with nothing more on it, until the program ends.
enum class Stdin { Null, Pipe, PipeHeldOpen };

// Runs a program with extra environment settings ("NAME=value") and the given bytes on
// standard input, and collects both streams. The input must fit a pipe's buffer (64 KiB).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         const std::string& input = {}, Stdin stdinKind = Stdin::Null);

}  // namespace testing_support
