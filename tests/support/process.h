#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program with extra environment settings ("NAME=value"), the given bytes on standard
// input (a pipe holding all of them from the start, then closed; or /dev/null when
// stdinFromNull), and collects both streams. The input must fit a pipe's buffer (64 KiB).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         const std::string& input = {}, bool stdinFromNull = true);

}  // namespace testing_support
