// pixtone-preview [--paper NAME] PAGE.pcl OUT.png: shows the page pixtone would print, as a
// PNG of its paper at its resolution.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/shown_name.h"
#include "platform/standard_stream.h"
#include "preview/output_file.h"
#include "preview/patient_open.h"
#include "preview/pcl_page.h"
#include "preview/png_output.h"

namespace {

using namespace pixtone::preview;

constexpr const char* kProgram = "pixtone-preview";
// The page's name for standard input.
constexpr const char* kStandardInput = "-";
// A pixtone page is under 1 MB; this only stops a wrong file (a device, say) from filling memory.
constexpr std::size_t kMaxInputBytes = 64u << 20;
constexpr std::size_t kReadBytes = 64 * 1024;
// Read errors of our own beside the system's error numbers.
constexpr int kTooLarge = -1;

constexpr const char* kUsage =
    "usage: pixtone-preview PAGE.pcl OUT.png\n"
    "       pixtone-preview --paper letter|a4 PAGE.pcl OUT.png\n"
    "Renders one PCL page as pixtone writes it into a 1-bit PNG of its paper (the one its\n"
    "ESC &l#A names, else US Letter) at its resolution (300 or 600 dpi).\n"
    "With --paper, the PNG is of that paper, with where a printer puts no toner in grey.\n"
    "With - as PAGE.pcl, the page is read from standard input; with - as OUT.png, the PNG\n"
    "goes to standard output.\n";

// Memory set aside at the start for the way out when memory runs out: throwing std::bad_alloc
// takes a little, and the runtime's own emergency store for it may have found none at the start.
// Static, as the handler that operator new calls takes no argument.
class MemoryReserve {
public:
    // False when not even that much is there.
    static bool take() {
        block_ = std::malloc(kBytes);
        if (block_ == nullptr) {
            return false;
        }
        std::set_new_handler(release);
        return true;
    }
    // Gives the reserve back for the exception that ends the run.
    [[noreturn]] static void release() {
        std::free(block_);
        block_ = nullptr;
        std::set_new_handler(nullptr);
        throw std::bad_alloc();
    }

private:
    static constexpr std::size_t kBytes = 16 * 1024;
    static inline void* block_ = nullptr;
};

struct Input {
    int fd = -1;
    pixtone::FileIdentity id;
    ~Input() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Reads the rest of the file, expected bytes long if it says; returns 0, an error number or
// kTooLarge. The room is made before the reads, so that a page read whole was never copied.
int readAll(int fd, std::size_t expected, std::vector<std::uint8_t>& bytes) {
    bytes.reserve(std::max(std::min(expected, kMaxInputBytes) + 1, kReadBytes));
    std::size_t have = 0;
    for (;;) {
        if (have > kMaxInputBytes) {
            return kTooLarge;
        }
        if (have == bytes.capacity()) {
            bytes.reserve(std::min(2 * have, kMaxInputBytes + 1));
        }
        bytes.resize(bytes.capacity());
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            continue;
        }
        const int error = got == 0 ? 0 : errno;
        if (error == EINTR) {
            continue;
        }
        bytes.resize(have);
        return error;
    }
}

void say(const std::string& line) {
    const std::string text = std::string(kProgram) + ": " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

std::string outputReason(const OutputFailure& failure) {
    const char* what = "cannot write";
    if (failure.step == OutputFailure::Step::Open) {
        what = "cannot open";
    } else if (failure.step == OutputFailure::Step::CreateTemporary) {
        what = "cannot create a temporary file beside it";
    }
    return std::string(what) + ": " +
           (failure.error != 0 ? std::strerror(failure.error) : "PNG error");
}

int run(const Paper& paper, bool paperChosen, const char* inputPath, const char* outputPath,
        const std::array<bool, 3>& closedAtStart) {
    const std::string input = pixtone::shownName(inputPath);
    const std::string output = pixtone::shownName(outputPath);
    // A stream closed at the start is /dev/null now: the image would be lost.
    const int stream = std::string_view(outputPath) == kStandardOutput
                           ? STDOUT_FILENO
                           : pixtone::standardStreamNamed(outputPath);
    if (stream >= 0 && closedAtStart[static_cast<std::size_t>(stream)]) {
        constexpr std::array<const char*, 3> kNames = {"input", "output", "error"};
        say(output + ": standard " + kNames[static_cast<std::size_t>(stream)] + " is closed");
        return 1;
    }
    // Refused before any work: a PNG on the screen is only noise.
    if (std::string_view(outputPath) == kStandardOutput && isatty(STDOUT_FILENO)) {
        say(output + ": standard output is a terminal");
        return 1;
    }

    Input page;
    if (std::string_view(inputPath) == kStandardInput) {
        // The page piped from pixtone; a terminal cannot bring one.
        if (closedAtStart[STDIN_FILENO]) {
            say(input + ": standard input is closed");
            return 1;
        }
        if (isatty(STDIN_FILENO)) {
            say(input + ": standard input is a terminal");
            return 1;
        }
        page.fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        page.fd = openPatiently(inputPath, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0,
                                [&] { say("waiting for " + input + " to be opened by a writer"); });
    }
    struct stat info {};
    if (page.fd < 0 || fstat(page.fd, &info) != 0) {
        const int error = errno;
        say(input + ": " + std::strerror(error));
        return 1;
    }
    page.id = pixtone::FileIdentity::of(info);

    OutputFile out(outputPath, page.id);
    if (out.check()) {
        say(output + ": the same file as " + input);
        return 1;
    }

    std::vector<std::uint8_t> pcl;
    const std::size_t expected = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    if (const int error = readAll(page.fd, expected, pcl); error != 0) {
        say(input + ": " +
            (error == kTooLarge ? "larger than 64 MiB, not a pixtone page" : std::strerror(error)));
        return 1;
    }

    // The page's own paper unless --paper chose one, at the page's resolution.
    const PageRequest request = pageRequest(pcl);
    const Paper& sheet = paperChosen || request.paper == nullptr ? paper : *request.paper;
    PageBitmap bitmap(sheet.atResolution(request.resolution));
    if (const auto error = renderPage(pcl, bitmap)) {
        say(input + ": byte " + std::to_string(error->offset) + ": " + error->message);
        return 1;
    }

    auto failure = out.open([&] { say("waiting for " + output + " to be opened by a reader"); });
    if (!failure) {
        switch (writePng(out, bitmap, paperChosen ? PngStyle::Printable : PngStyle::Plain)) {
            case PngResult::Written:
                failure = out.finish();
                break;
            case PngResult::WriteFailed:
                failure = OutputFailure{OutputFailure::Step::Write, out.writeError()};
                break;
            case PngResult::Failed:
                failure = OutputFailure{OutputFailure::Step::Write, 0};
                break;
            case PngResult::OutOfMemory:
                MemoryReserve::release();
        }
    }
    if (failure) {
        say(output + ": " +
            (failure->step == OutputFailure::Step::IsSpared     ? "the same file as " + input
             : failure->step == OutputFailure::Step::IsTerminal ? std::string("it is a terminal")
                                                                : outputReason(*failure)));
        return 1;
    }

    if (paperChosen) {
        if (const long lost = bitmap.blackOutside(bitmap.paper().printableArea()); lost > 0) {
            say(input + ": " + std::to_string(lost) + (lost == 1 ? " dot falls" : " dots fall") +
                " outside the printable area");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard streams left closed are taken as /dev/null, so that the page or the image never
    // opens on one and is taken for it. Which were closed is kept: an image sent to one would
    // be lost.
    std::array<bool, 3> closedAtStart{};
    for (int fd = 0; fd <= 2; ++fd) {
        closedAtStart[static_cast<std::size_t>(fd)] = fcntl(fd, F_GETFD) == -1;
        if (closedAtStart[static_cast<std::size_t>(fd)] && open("/dev/null", O_RDWR) != fd) {
            return 1;
        }
    }
    constexpr const char* kOutOfMemory = "pixtone-preview: out of memory\n";
    if (!MemoryReserve::take()) {
        std::fputs(kOutOfMemory, stderr);
        return 1;
    }
    try {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const Paper* paper = &kLetter;
        bool paperChosen = false;
        if (args.size() == 4 && args[0] == "--paper") {
            paper = paperNamed(args[1]);
            if (paper == nullptr) {
                say("unknown paper " + pixtone::shownName(args[1]) + " (letter or a4)");
                return 2;
            }
            paperChosen = true;
            args.erase(args.begin(), args.begin() + 2);
        }
        if (args.size() != 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return run(*paper, paperChosen, args[0].data(), args[1].data(), closedAtStart);
    } catch (const std::bad_alloc&) {
        // Nothing that needs memory: there may be none.
        std::fputs(kOutOfMemory, stderr);
        return 1;
    }
}
