#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pixtone_app {

// What a run of pixtone came to, as the job reports it.
struct PixtoneOutcome {
    enum Kind {
        Printed,         // the page was sent whole
        RefusedFile,     // pixtone took the file as no GIF or as broken: a document format error
        Failed,          // pixtone ended otherwise (memory, a signal, a time limit)
        DeliveryFailed,  // the printer stopped taking the page
        Canceled,        // the job was cancelled; pixtone ended its page, if it had begun one
    };
    Kind kind = Failed;
    std::string message;  // pixtone's last line on standard error, or what ended it
};

// One run of the pixtone program on a spooled GIF, in a process of its own with limits on its
// memory and processor time, so that no file can crash or stall the server: its page, on its
// standard output, goes to `deliver` as it comes.
class PixtoneChild {
public:
    struct Limits {
        rlim_t addressSpaceBytes;  // 0: none
        rlim_t cpuSeconds;
    };
    // Takes the bytes; false when they could not be delivered.
    using Deliver = std::function<bool(const char* bytes, std::size_t size)>;
    using Canceled = std::function<bool()>;

    PixtoneChild(std::string program, Limits limits);

    // Runs `program -q words... -` with the GIF at gifPath on standard input.
    PixtoneOutcome run(const std::vector<std::string>& words, const std::string& gifPath,
                       const Deliver& deliver, const Canceled& canceled);

    // Where pixtone is: beside this program's own executable, else where it is installed.
    static std::string find(const std::string& installed);

private:
    pid_t start(const std::vector<std::string>& words, int input, int output, int errors);

    std::string program_;
    Limits limits_;
    std::vector<char> buffer_;
};

}  // namespace pixtone_app
