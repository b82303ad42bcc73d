#pragma once

#include <string>
#include <string_view>

namespace giftopixtone {

// Turns what pixtone writes on standard error into the spooler's message lines: a warning
// becomes WARNING:, the message that ends a failed run ERROR: (the job's message), anything
// else INFO:. pixtone's own prefixes go, and its blank lines around a message. A line is held
// until the next one comes or the run's end says whether it was the one that ended the run.
class MessageRelay {
public:
    // Bytes as they come, in any pieces.
    void take(std::string_view bytes);
    // The run is over: the held line is the ending message when the run failed. Returns whether
    // an ERROR: line was written.
    bool finish(bool failed);

private:
    void takeLine(std::string_view line);
    void release(bool ending);

    std::string partial_;
    std::string held_;
};

// Writes one whole line to standard error at once, so that the scheduler never reads half.
void writeMessage(std::string_view prefix, std::string_view text);

}  // namespace giftopixtone
