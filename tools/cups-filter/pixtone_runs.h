#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace giftopixtone {

// How one run of pixtone ended.
enum class RunEnd {
    Printed,    // the page went out whole
    Cancelled,  // the spooler cancelled the job: the page was ended cleanly or never begun
    Failed,     // pixtone refused the file or could not print; the job's message is written
};

// Runs pixtone once per copy, its page straight onto the filter's standard output and its
// messages through to the spooler. The spooler cancels a job with SIGTERM: it is blocked from
// the start and read from a descriptor, so that it can come at any moment and is handed to the
// pixtone that runs, which ends its page after the column in progress.
class PixtoneRuns {
public:
    // Made first thing, so that a cancel is never lost. program: pixtone's path.
    explicit PixtoneRuns(std::string program);
    ~PixtoneRuns();
    PixtoneRuns(const PixtoneRuns&) = delete;
    PixtoneRuns& operator=(const PixtoneRuns&) = delete;

    // One run with these words (options, then the file) and input as its standard input.
    RunEnd run(std::vector<std::string> words, int input);
    // Whether the spooler has asked to stop, also between runs.
    bool cancelled();

private:
    void noteCancel();

    std::string program_;
    sigset_t previousMask_{};
    int cancelSignal_ = -1;  // a signalfd for SIGTERM
    bool cancelled_ = false;
};

}  // namespace giftopixtone
