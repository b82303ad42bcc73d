#include "run/run_driver.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gif/code_reader.h"
#include "gif/gif_block_reader.h"
#include "gif/pixel_sequencer.h"
#include "image/image_store.h"
#include "platform/console.h"
#include "platform/printer_route.h"
#include "platform/shown_name.h"
#include "platform/signals.h"
#include "print/print_job.h"
#include "print/shade_table.h"
#include "run/command_line.h"
#include "run/decode_phase.h"
#include "run/page_mode.h"
#include "run/phase_timer.h"
#include "run/run_settings.h"

namespace pixtone {
namespace {

// Thrown to end the run; runPixtone returns the status. The message has been written.
struct RunEnd {
    int status;
};

// "\n\npixtone abort: <message>\n\n" on standard error, exit status 255.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fatalError(Console& console,
                                                                   const char* format, ...) {
    // A message of ordinary length takes no memory: running out of it is one of the ends that
    // come here.
    static constexpr std::string_view kPrefix = "\n\npixtone abort: ";
    static constexpr std::string_view kSuffix = "\n\n";
    std::array<char, 1024> local;
    char* text = local.data();
    std::vector<char> large;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const std::size_t room = local.size() - kPrefix.size() - kSuffix.size();
    int length = std::vsnprintf(text + kPrefix.size(), room, format, args);
    va_end(args);
    if (length < 0) {
        length = 0;
    } else if (static_cast<std::size_t>(length) >= room) {
        large.resize(kPrefix.size() + static_cast<std::size_t>(length) + kSuffix.size() + 1);
        text = large.data();
        std::vsnprintf(text + kPrefix.size(), large.size() - kPrefix.size(), format, again);
    }
    va_end(again);
    const auto messageEnd = kPrefix.size() + static_cast<std::size_t>(length);
    kPrefix.copy(text, kPrefix.size());
    kSuffix.copy(text + messageEnd, kSuffix.size());
    console.error({text, messageEnd + kSuffix.size()});
    throw RunEnd{255};
}

// A message on standard output, no line feed, and the given exit status.
[[noreturn]] void endRun(Console& console, const char* message, int status) {
    console.print("%s", message);
    throw RunEnd{status};
}

constexpr std::string_view kUsageLine = "usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]\n";

constexpr std::string_view kUsageSummary =
    "usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]\n"
    "       pixtone --help | -h | --version\n"
    "\n"
    "Prints the GIF image FILE (the name as given, else FILE.gif) as a grey-scale halftone\n"
    "page on printer 0, a 300-dpi PCL printer; FILE - reads the GIF from standard input. Any\n"
    "second word, such as noprint, does all of the run but sends nothing to the printer.\n"
    "Options may stand before or after the words. After -- every word is a word, so a file\n"
    "named like an option is given as ./-x or -- -x.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet           no banner, file, settings, progress or timing lines: only\n"
    "                        warnings and the message that ends a run\n"
    "  --fit                 the whole picture as a viewer shows it (every image at its\n"
    "                        place, transparency, disposal), scaled to fill the area that\n"
    "                        prints on both Letter and A4, turned or upright\n"
    "  --fill                as --fit, but scaled to cover the whole area, the long side\n"
    "                        cropped equally at both ends (the later of --fit and --fill\n"
    "                        wins)\n"
    "  --paper letter|a4     the page asks for that paper; --fit and --fill use its whole\n"
    "                        printable area, e.g. --paper a4 --fill\n"
    "  --orientation auto|portrait|landscape\n"
    "                        with --fit or --fill: portrait prints the picture upright,\n"
    "                        landscape turned as the default page; auto the larger\n"
    "  --resolution 300|600  with --fit or --fill: 600 prints the same area at 600 dpi,\n"
    "                        with twice the cells each way\n"
    "  --frame N, --frame=N  only images 1 to N are decoded (N from 1; beyond the last\n"
    "                        image, the last): with --fit the picture after image N,\n"
    "                        else the default page of images 1 to N\n"
    "  -h, --help            this summary\n"
    "  --version             the version\n"
    "\n"
    "Printer 0 is named by PIXTONE_PRINTER, /dev/lp0 when it is unset or empty:\n"
    "  PATH                  a device, a FIFO or a file\n"
    "  -                     standard output; the progress lines go to standard error\n"
    "  socket://HOST[:PORT]  the raw port of a network printer (PORT 9100 if not given)\n"
    "\n"
    "Keys, from the terminal only (never from redirected input):\n"
    "  Esc                   at the end of a decoded row: aborts the run\n"
    "  any key               while printing: ends the page after the current column\n"
    "  Arrow and function keys are keys, never Esc.\n"
    "\n"
    "Exit status:\n"
    "  0    the run completed (also when a key ended the page early)\n"
    "  1    Invalid format, PrematureEOF\n"
    "  2    Premature end of data\n"
    "  255  a refused option, - with standard input a terminal, or an error reported as\n"
    "       \"pixtone abort: ...\" on standard error\n";

// Everything one run owns, alive from start to end. The pieces report how the run ends and
// which images they give up; the run writes what the user reads.
class Run final : public ImageWarnings {
public:
    Run(RunContext& context, const CommandLine& line)
        : context_(context),
          line_(line),
          console_(context.console),
          timer_(context.ticks),
          decoding_(store_, console_, context.keyboard, *this, context.decoderPath) {
        // Progress lines show what has been decoded while the file keeps the run waiting, and
        // are not held long while the decoder goes on through data that makes none.
        decoding_.file().setBeforeRead(
            [](void* console, bool mayWait) {
                if (mayWait) {
                    static_cast<Console*>(console)->flush();
                } else {
                    static_cast<Console*>(console)->keepUp();
                }
            },
            &console_);
    }

    // The run after the banner.
    void execute() {
        try {
            runSteps();
        } catch (const NotAGifFile&) {
            fatalError(console_, "%s is not a GIF file", fileName_.c_str());
        } catch (const InvalidFormat&) {
            endRun(console_, "Invalid format", 1);
        } catch (const DataEndedEarly&) {
            endRun(console_, "Premature end of data", 2);
        } catch (const FileEndedInSubBlock&) {
            endRun(console_, "PrematureEOF", 1);
        } catch (const AbortedByEsc&) {
            fatalError(console_, "aborted by Esc");
        }
    }

    void damaged(int image) override { warn(image, "is damaged; it is kept as far as it decoded"); }
    void codeSizeTooLarge(int image, int minCodeSize) override {
        warn(image, "has LZW code size " + std::to_string(minCodeSize) + "; it is left out");
    }

private:
    void runSteps() {
        const bool allocated = context_.memory != nullptr
                                   ? store_.allocateImageStore(*context_.memory)
                                   : store_.allocateImageStore();
        if (!allocated) {
            fatalError(console_, "image allocation failed");
        }
        if (line_.file == nullptr) {
            fatalError(console_, "usage> pixtone filenoext [noprint]");
        }
        openGifFile(line_.file);

        const ScreenDescriptor screen = decoding_.readScreenHeader();
        console_.report("\nfile %15s: %5d x %5d x %3d\n", fileName_.c_str(), screen.width,
                        screen.height, 1 << screen.tableBits);
        settings_ = settingsFor(screen, line_.noPrint);
        settings_.mode = line_.mode;
        settings_.fit = {line_.fitRule, line_.orientation};
        settings_.paper = line_.paper;
        settings_.resolution = line_.resolution;
        settings_.frameLimit = line_.frameLimit;
        if (settings_.mode != PrintMode::DefaultPage) {
            // The fitted picture is scaled as a whole: nothing is enlarged 2X.
            settings_.expand2x = false;
        }
        mode_ = makePageMode(settings_, store_);
        decoding_.readAspectRatio(mode_->aspectRule());
        console_.report("\nusing %dx%d matrix with %d shades ...", settings_.cells.lines,
                        settings_.cells.dotsAcross, settings_.cells.shades);
        if (settings_.expand2x) {
            console_.report("\nimage will be expanded 2X");
        }
        console_.report("\n");

        timer_.startTimer();
        const ShadedPage* page = decoding_.decode(screen, *mode_);
        if (context_.observer != nullptr) {
            context_.observer->decoded(store_, page);
        }
        const double decodeTime = timer_.elapsedSeconds();
        if (page == nullptr) {
            // A blank sheet would say nothing about why.
            fatalError(console_, "no image to print");
        }
        if (const std::string note = mode_->note(); !note.empty()) {
            console_.report("\n%s", note.c_str());
        }
        console_.report("\npixtone decode phase of %s took %.3f seconds ...\n", fileName_.c_str(),
                        decodeTime);

        timer_.startTimer();
        printPhase(*page);
        const double printTime = timer_.elapsedSeconds();
        console_.report("\n pixtone print phase of %s took %.3f seconds ...", fileName_.c_str(),
                        printTime);
        console_.report("\n       pixtone total of %s took %.3f seconds ...\n", fileName_.c_str(),
                        printTime + decodeTime);
    }

    void printPhase(const ShadedPage& page) {
        PrinterPort& port = port_.emplace(settings_.noPrint, context_.printer, console_,
                                          decoding_.file().identity());
        PrintJob job(page, port, console_, context_.keyboard);
        try {
            job.printImage();
        } catch (const PrinterFailed& failure) {
            // Once the run has been asked to end, it ends by the signal whatever else went
            // wrong. The port is still there: the page counts as in progress until it goes.
            endBySignalCaught();
            fatalError(console_, "cannot %s printer %s: %s",
                       failure.step == PrinterFailed::Step::Open ? "open" : "write to",
                       shownName(context_.printer.name()).c_str(), failure.reason.c_str());
        }
        endBySignalCaught();
    }

    // A signal that came while the page was on its way ends the run once the page is closed.
    static void endBySignalCaught() {
        if (const int sig = caughtEndingSignal(); sig != 0) {
            throw RunEnd{128 + sig};
        }
    }

    // "\n\npixtone warning: image N of NAME <what>\n\n" on standard error, after everything
    // written to standard output so far.
    void warn(int image, const std::string& what) {
        console_.error("\n\npixtone warning: image " + std::to_string(image) + " of " + fileName_ +
                       " " + what + "\n\n");
    }

    // fileName_ is the name that opened, as the console shows it. "-" is standard input.
    void openGifFile(const char* argument) {
        if (std::strcmp(argument, "-") == 0) {
            if (!decoding_.file().openStandardInput()) {
                fatalError(console_, "-: standard input is a terminal");
            }
            fileName_ = shownName(argument);
            return;
        }
        if (decoding_.file().openFile(argument)) {
            fileName_ = shownName(argument);
            return;
        }
        const std::string withExtension = std::string(argument) + ".gif";
        if (!decoding_.file().openFile(withExtension.c_str())) {
            fatalError(console_, "cannot open %s", shownName(withExtension).c_str());
        }
        fileName_ = shownName(withExtension);
    }

    RunContext& context_;
    const CommandLine& line_;
    Console& console_;
    RunSettings settings_;
    PhaseTimer timer_;
    std::string fileName_;
    ImageStore store_;
    std::unique_ptr<PageMode> mode_;
    // Here rather than on the print phase's stack, where its 64 KiB buffer, unused under
    // noprint, would put the phase's frames on pages of their own; and before the file's
    // buffer, so that the optional's flag behind it shares the page the file's bytes fill.
    std::optional<PrinterPort> port_;
    DecodePhase decoding_;
};

constexpr std::string_view kOutOfMemory = "\n\npixtone abort: image allocation failed\n\n";

// What a refused command line is told, after "pixtone: ".
std::string refusalOf(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::Unknown:
            return "unknown option " + shownName(line.word);
        case CommandLine::Action::FrameNumber:
            return "--frame needs a whole number from 1";
        case CommandLine::Action::PaperName:
            return "--paper needs letter or a4";
        case CommandLine::Action::OrientationName:
            return "--orientation needs auto, portrait or landscape";
        case CommandLine::Action::ResolutionNumber:
            return "--resolution needs 300 or 600";
        case CommandLine::Action::OrientationWithoutFit:
            return "--orientation needs --fit or --fill";
        case CommandLine::Action::ResolutionWithoutFit:
            return "--resolution needs --fit or --fill";
        default:
            return {};
    }
}

// --help, -h, --version, the refused options and - on a terminal, which are answered before
// anything else (no banner); true when the command line asked for one of them, and status is
// set.
bool answeredOption(const CommandLine& line, Console& console, int& status) {
    status = 0;
    switch (line.action) {
        case CommandLine::Action::Run:
            // Refused like an option: no GIF can come from a terminal, so no run begins.
            if (line.file == nullptr || std::strcmp(line.file, "-") != 0 ||
                !GifStream::standardInputIsTerminal()) {
                return false;
            }
            console.error("pixtone: -: standard input is a terminal\n");
            break;
        case CommandLine::Action::Help:
            console.write(kUsageSummary);
            return true;
        case CommandLine::Action::Version:
            console.write("pixtone " PIXTONE_VERSION "\n");
            return true;
        default: {
            std::string refusal = "pixtone: " + refusalOf(line);
            refusal.append("\n").append(kUsageLine);
            console.error(refusal);
            break;
        }
    }
    status = 255;
    return true;
}

}  // namespace

bool memoryToBeginRun(ColumnMemory& columns) {
    // The region (300 KiB) is more than the runtime's store and the heap it grew for it (some
    // 73 KiB and 128 KiB): had the store been refused at the start, this is refused now, as
    // memory only shrinks. A run short of it could not have its store either, and would end
    // just as it ends without memory.
    return columns.reserve();
}

int endWithoutMemory(int argc, const char* const* argv, Console& console) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (int status = 0; answeredOption(line, console, status)) {
        return status;
    }
    console.setQuiet(line.quiet);
    console.report("\n%s\n", kBanner);
    console.error(kOutOfMemory);
    console.flush();
    return 255;
}

int runPixtone(int argc, const char* const* argv, RunContext& context) {
    Console& console = context.console;
    const CommandLine line = parseCommandLine(argc, argv);
    if (int status = 0; answeredOption(line, console, status)) {
        return status;
    }
    console.setQuiet(line.quiet);
    // The banner needs no memory, so it comes first also when there is none.
    console.report("\n%s\n", kBanner);
    int status = 0;
    try {
        auto run = std::make_unique<Run>(context, line);
        run->execute();
    } catch (const RunEnd& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        // Memory is the one thing the run can run out of; this report takes none.
        console.error(kOutOfMemory);
        status = 255;
    }
    console.flush();
    return status;
}

}  // namespace pixtone
