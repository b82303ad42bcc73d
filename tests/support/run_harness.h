#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/lzw_decoder.h"
#include "platform/printer_route.h"
#include "support/scripted_keyboard.h"

namespace testing_support {

// Printer 0 in memory; can refuse to open or fail a write.
class MemoryPrinter final : public pixtone::PrinterRoute {
public:
    const std::string& name() const override { return name_; }
    pixtone::PrinterOutcome open(const pixtone::FileIdentity& gif,
                                 pixtone::PrinterWatch& watch) override;
    pixtone::PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                                  pixtone::PrinterWatch& watch) override;
    bool writesMayWait() const override { return !likeAFile; }

    std::string name_ = "memory";
    bool likeAFile = false;  // writes never wait, as to a regular file
    int openError = 0;
    int writeError = 0;  // every write fails, or only the one that reaches takesAtMost
    std::size_t takesAtMost = SIZE_MAX;  // with writeError: the page bytes taken before it
    int opens = 0;
    int writes = 0;
    std::vector<std::uint8_t> page;
};

struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::uint8_t> page;
    int printerOpens = 0;
    std::vector<std::uint8_t> store;    // 640 * 480 indices, column-major; empty if not decoded
    std::vector<std::uint8_t> written;  // the same positions: 1 where an image wrote, else 0
    // The shaded page printed: each column's cells from the line's end, column after column.
    std::vector<std::uint8_t> shades;
};

struct RunOptions {
    std::vector<std::string> extraArgs;  // after the file name, e.g. {"noprint"}
    std::string keys;
    int keysFromLook = 0;
    int printerOpenError = 0;
    int printerWriteError = 0;
    bool refuseMemory = false;  // every block of the image store is refused
    bool memoryThrows = false;  // asking for a block of the image store throws std::bad_alloc
    std::string printerName = "memory";
    // What the tick counter reads, one value at each read, the last one from then on; when
    // empty, it stands still.
    std::vector<std::uint32_t> ticks;
    pixtone::LzwDecoder::Path decoderPath = pixtone::LzwDecoder::Path::Fast;
};

// The decoder's two paths, which every run must take alike, and their names for a failure.
inline constexpr pixtone::LzwDecoder::Path kDecoderPaths[] = {pixtone::LzwDecoder::Path::Fast,
                                                              pixtone::LzwDecoder::Path::Plain};
inline const char* pathName(pixtone::LzwDecoder::Path path) {
    return path == pixtone::LzwDecoder::Path::Fast ? "fast decoder" : "plain decoder";
}

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::string path_;
};

// Runs the whole program in this process with the given command line (no program name), a
// scripted keyboard, printer 0 in memory and the tick counter of options.ticks.
RunResult runArgs(const std::vector<std::string>& args, const RunOptions& options = {});
// Writes the GIF to <dir>/name and runs on that path.
RunResult runGif(const TempDir& dir, const std::vector<std::uint8_t>& gif,
                 const RunOptions& options = {}, const std::string& name = "test.gif");

// The complete transcript of a run that completes, as the program writes it.
std::string completedTranscript(const std::string& fileName, int width, int height, int tableSize,
                                const std::vector<int>& rows, int lastColumn = 639);

}  // namespace testing_support
