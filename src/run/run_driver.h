#pragma once

#include "gif/lzw_decoder.h"
#include "platform/column_memory.h"

namespace pixtone {

class Console;
class ImageStore;
class Keyboard;
class PrinterRoute;
class ShadedPage;
class TickCounter;

inline constexpr const char* kBanner = "pixtone v1.03x 20OCT90 - Tarquell ...";

// Told about the decoded picture before printing starts (tests and the fuzzer look at it).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // page: null when there is nothing to print.
    virtual void decoded(const ImageStore& store, const ShadedPage* page) = 0;
};

// What a run talks to: the console, the keyboard, printer 0, the tick counter and the memory
// for the image store; and which of the decoder's paths it takes.
struct RunContext {
    Console& console;
    Keyboard& keyboard;
    PrinterRoute& printer;
    TickCounter& ticks;
    BlockSource* memory = nullptr;  // null: the platform's
    RunObserver* observer = nullptr;
    // Plain: the decoder's plain loop, which gives the same run (for holding the fast one
    // against it).
    LzwDecoder::Path decoderPath = LzwDecoder::Path::Fast;
};

// The whole run for a command line (argv[0] is the program's name); returns the exit status.
// `pixtone --help` (or -h) and `pixtone --version` answer on standard output instead. The
// pieces of the run report how it ends; this writes what the user reads and picks the status.
// A run that an ending signal N stopped has status 128 + N and no message; the program's entry
// point then ends by that signal.
int runPixtone(int argc, const char* const* argv, RunContext& context);

// Whether the process has the memory to begin a run. The C++ runtime sets aside a small store
// for exceptions when the process starts, and only when memory allows; without it no exception
// can be thrown, not even the one that reports running out of memory, and the process would
// end with an abort. So nothing that may throw is begun without this. It takes the image store's
// region of columns, which every run needs: the memory for it is asked for once.
bool memoryToBeginRun(ColumnMemory& columns);
// What a run writes when it has no memory at all (the banner, then "image allocation failed"),
// written without taking any; returns the exit status. --help and --version are answered.
int endWithoutMemory(int argc, const char* const* argv, Console& console);

}  // namespace pixtone
