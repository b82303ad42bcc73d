// giftopixtone: the spooler's filter from a GIF to pixtone's page.
//   giftopixtone job-id user title copies options [file]
// The GIF comes from the file or standard input, the page goes to standard output, messages
// go to standard error with the spooler's prefixes. Each copy is a run of pixtone itself, so
// that the page is byte for byte the one pixtone -q prints for the same file and options.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_options.h"
#include "message_relay.h"
#include "pixtone_runs.h"
#include "queue_options.h"

namespace {

namespace fs = std::filesystem;
using giftopixtone::writeMessage;

// Installed as PREFIX/lib/cups/filter/giftopixtone beside PREFIX/bin/pixtone: the program is
// found from where the filter itself is, whatever the prefix.
std::string pixtoneProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return "/usr/bin/pixtone";
    }
    return (self.parent_path() / "../../../bin/pixtone").lexically_normal().string();
}

// Standard input kept for every copy: read once into an unlinked file of the spooler's
// temporary folder. Returns the descriptor, or -1 with the job's message written.
int keepStandardInput() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/giftopixtone-XXXXXX";
    const int kept = mkostemp(pattern.data(), O_CLOEXEC);
    if (kept < 0) {
        writeMessage("ERROR: ",
                     "cannot keep the job's copies: " + pattern + ": " + std::strerror(errno));
        return -1;
    }
    unlink(pattern.c_str());
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::size_t written = 0;
        while (n > 0 && written < static_cast<std::size_t>(n)) {
            const ssize_t w =
                write(kept, buffer.data() + written, static_cast<std::size_t>(n) - written);
            if (w <= 0 && errno != EINTR) {
                break;
            }
            written += w > 0 ? static_cast<std::size_t>(w) : 0;
        }
        if (n < 0 || written < static_cast<std::size_t>(n)) {
            writeMessage("ERROR: ",
                         std::string("cannot keep the job's copies: ") + std::strerror(errno));
            close(kept);
            return -1;
        }
    }
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    giftopixtone::PixtoneRuns runs(pixtoneProgram());
    if (argc != 6 && argc != 7) {
        writeMessage("", "Usage: giftopixtone job-id user title copies options [file]");
        return 1;
    }
    const long asked = std::strtol(argv[4], nullptr, 10);
    const long copies = asked < 1 ? 1 : asked;

    std::vector<std::string> words{"-q"};
    {
        const giftopixtone::QueueOptions options(argv[5], std::getenv("PPD"));
        pixtone::JobArguments job = pixtone::pixtoneArguments(options.lookup());
        if (!job.problem.empty()) {
            writeMessage("ERROR: ", job.problem);
            return 1;
        }
        words.insert(words.end(), job.words.begin(), job.words.end());
    }

    int input = STDIN_FILENO;
    bool rewound = false;  // each copy reads the kept input from its start
    if (argc == 7) {
        // A file name that begins with '-' stays a name.
        words.emplace_back("--");
        words.emplace_back(argv[6]);
        input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else {
        words.emplace_back("-");
        if (copies > 1) {
            if ((input = keepStandardInput()) < 0) {
                return 1;
            }
            rewound = true;
        }
    }

    setenv("PIXTONE_PRINTER", "-", 1);
    for (long copy = 0; copy < copies; ++copy) {
        if (rewound && lseek(input, 0, SEEK_SET) < 0) {
            writeMessage("ERROR: ",
                         std::string("cannot read the job again: ") + std::strerror(errno));
            return 1;
        }
        switch (runs.run(words, input)) {
            case giftopixtone::RunEnd::Printed:
                writeMessage("PAGE: ", "1 1");
                break;
            case giftopixtone::RunEnd::Cancelled:
                return 0;
            case giftopixtone::RunEnd::Failed:
                return 1;
        }
    }
    return 0;
}
