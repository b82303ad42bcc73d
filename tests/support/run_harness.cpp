/*
 * Runs the whole application inside the test process, with its surroundings replaced: a capturing
 * console, scripted keys and ticks, a printer that keeps its page in memory and, on request,
 * memory that fails. runArgs() wires these into a RunContext, calls runPixtone and gathers the
 * outputs, together with what the StoreCopy observer saw after decoding. runGif() puts a GIF into
 * a temporary folder first and then goes the same way. completedTranscript() builds the console
 * text to compare with a run that reached its end.
 */
#include "support/run_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>

#include <stdlib.h>

#include "image/image_store.h"
#include "platform/console.h"
#include "platform/tick_counter.h"
#include "print/shaded_page.h"
#include "run/run_driver.h"
#include "run/run_settings.h"

namespace testing_support {

pixtone::PrinterOutcome MemoryPrinter::open(const pixtone::FileIdentity&, pixtone::PrinterWatch&) {
    // Counted before the outcome is chosen, so refused attempts show in the count too.
    ++opens;
    return openError != 0 ? pixtone::PrinterOutcome::systemError(openError)
                          : pixtone::PrinterOutcome{};
}

pixtone::PrinterOutcome MemoryPrinter::write(const std::uint8_t* bytes, std::size_t count,
                                             pixtone::PrinterWatch&) {
    ++writes;
    // With writeError set and takesAtMost at SIZE_MAX, each write fails and takes nothing.
    // Otherwise writes succeed up to the limit: with 100 allowed and 80 held, 20 more bytes pass,
    // while 30 store 20, report delivered = 20 and fail. The page thus never outgrows the limit,
    // and the subtraction cannot wrap.
    if (writeError != 0 && (takesAtMost == SIZE_MAX || page.size() + count > takesAtMost)) {
        // Like a file at its size limit: what fits is taken, then the write fails.
        const std::size_t taken = takesAtMost == SIZE_MAX ? 0 : takesAtMost - page.size();
        page.insert(page.end(), bytes, bytes + taken);
        pixtone::PrinterOutcome failed = pixtone::PrinterOutcome::systemError(writeError);
        failed.delivered = taken;
        return failed;
    }
    page.insert(page.end(), bytes, bytes + count);
    return {};
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixtone-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        // Without the folder no test using it could mean anything, so the whole program ends here.
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::string full = file(name);
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(full, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return full;
}

namespace {

struct StoreCopy final : pixtone::RunObserver {
    void decoded(const pixtone::ImageStore& store, const pixtone::ShadedPage* page) override {
        // Column by column, the layout of reference::Outcome: position (x, y) lands at x * kRows +
        // y in both vectors, so the same index in written tells whether an image set that colour.
        for (int x = 0; x < pixtone::ImageStore::kColumns; ++x) {
            const std::uint8_t* column = store.columnOf(x);
            copy.insert(copy.end(), column, column + pixtone::ImageStore::kRows);
            for (int y = 0; y < pixtone::ImageStore::kRows; ++y) {
                written.push_back(store.written(x, y) ? 1 : 0);
            }
        }
        // Without a page there are no shades to look up, and shades stays empty.
        if (page == nullptr) {
            return;
        }
        pixtone::ColumnShades column{};
        // The shades buffer can be longer than this format needs; just the first cellsAcross()
        // entries of each column are kept.
        const int across = page->format().cellsAcross();
        for (int x = 0; x < page->format().columns; ++x) {
            page->lookUpShades(x, column);
            shades.insert(shades.end(), column.begin(), column.begin() + across);
        }
    }
    std::vector<std::uint8_t> copy;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> shades;
};

class ScriptedTicks final : public pixtone::TickCounter {
public:
    explicit ScriptedTicks(const std::vector<std::uint32_t>& reads) : reads_(reads) {}
    std::uint32_t readTicks() override {
        // With no script the clock stands still, so every phase takes 0 ticks, as
        // completedTranscript() expects.
        if (reads_.empty()) {
            return 1000;
        }
        const std::uint32_t ticks = reads_[next_];
        // The last value repeats once the script is used up: {5, 9} reads as 5, 9, 9, and so on.
        next_ += next_ + 1 < reads_.size() ? 1 : 0;
        return ticks;
    }

private:
    // A reference, so the script must outlive this object; in runArgs() it belongs to the caller's
    // options.
    const std::vector<std::uint32_t>& reads_;
    std::size_t next_ = 0;
};

// Memory that refuses every block, and memory that throws instead.
class RefusingMemory final : public pixtone::BlockSource {
public:
    std::uint8_t* allocate(std::size_t) override { return nullptr; }
    void release(std::uint8_t*) override {}
};
class ThrowingMemory final : public pixtone::BlockSource {
public:
    std::uint8_t* allocate(std::size_t) override { throw std::bad_alloc(); }
    void release(std::uint8_t*) override {}
};

}  // namespace

RunResult runArgs(const std::vector<std::string>& args, const RunOptions& options) {
    pixtone::Console console(pixtone::Console::Mode::Capture);
    ScriptedKeyboard keyboard(options.keys, options.keysFromLook);
    MemoryPrinter printer;
    printer.name_ = options.printerName;
    printer.openError = options.printerOpenError;
    printer.writeError = options.printerWriteError;
    ScriptedTicks ticks(options.ticks);
    pixtone::RunContext context{console, keyboard, printer, ticks};
    StoreCopy storeCopy;
    context.observer = &storeCopy;
    context.decoderPath = options.decoderPath;
    RefusingMemory refusing;
    ThrowingMemory throwing;
    // With neither option the context keeps its own memory source; with both, the throwing one
    // wins.
    if (options.refuseMemory) {
        context.memory = &refusing;
    }
    if (options.memoryThrows) {
        context.memory = &throwing;
    }
    // The pointers refer to the strings in args, which must stay unchanged during the run. No null
    // pointer follows the last one; the count alone marks the end.
    std::vector<const char*> argv{"pixtone"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    RunResult result;
    result.status = pixtone::runPixtone(static_cast<int>(argv.size()), argv.data(), context);
    result.out = console.capturedOut();
    result.err = console.capturedErr();
    result.page = printer.page;
    result.printerOpens = printer.opens;
    // Moved, since the observer is local and ends with this call.
    result.store = std::move(storeCopy.copy);
    result.written = std::move(storeCopy.written);
    result.shades = std::move(storeCopy.shades);
    return result;
}

RunResult runGif(const TempDir& dir, const std::vector<std::uint8_t>& gif,
                 const RunOptions& options, const std::string& name) {
    // The GIF's path comes first on the command line, before the extra arguments.
    std::vector<std::string> args{dir.write(name, gif)};
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    return runArgs(args, options);
}

std::string completedTranscript(const std::string& fileName, int width, int height, int tableSize,
                                const std::vector<int>& rows, int lastColumn) {
    char buffer[1024];
    std::string t = "\npixtone v1.03x 20OCT90 - Tarquell ...\n";
    // The name is padded on the left to 15 characters, so "test.gif" gets seven spaces before it;
    // a longer name is printed whole and shifts the rest.
    std::snprintf(buffer, sizeof buffer, "\nfile %15s: %5d x %5d x %3d\n", fileName.c_str(), width,
                  height, tableSize);
    t += buffer;
    pixtone::ScreenDescriptor screen;
    screen.width = static_cast<std::uint16_t>(width);
    screen.height = static_cast<std::uint16_t>(height);
    // Matrix and expansion come from the program's own settingsFor, so this text follows that
    // choice and does not check it independently.
    const pixtone::RunSettings settings = pixtone::settingsFor(screen, false);
    t += settings.cells == pixtone::kCells5x6 ? "\nusing 5x6 matrix with 31 shades ..."
                                              : "\nusing 5x5 matrix with 26 shades ...";
    if (settings.expand2x) {
        t += "\nimage will be expanded 2X";
    }
    t += "\n";
    // Rows appear in the order the caller gives, each rewriting the same screen line through the
    // carriage return.
    for (int r : rows) {
        t += "\rinput row " + std::to_string(r) + " ";
    }
    t += "\npixtone decode phase of " + fileName + " took 0.000 seconds ...\n";
    t += "\n";
    // lastColumn is included: 2 gives columns 0, 1 and 2, and -1 gives none.
    for (int c = 0; c <= lastColumn; ++c) {
        t += "\routput col " + std::to_string(c) + " ";
    }
    // The leading spaces put the file name after 24 characters in all three timing lines, so the
    // names line up.
    t += "\n pixtone print phase of " + fileName + " took 0.000 seconds ...";
    t += "\n       pixtone total of " + fileName + " took 0.000 seconds ...\n";
    return t;
}

}  // namespace testing_support
