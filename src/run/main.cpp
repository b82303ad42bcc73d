#include <array>
#include <cstring>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer_route.h"
#include "platform/signals.h"
#include "platform/terminal_mode.h"
#include "platform/tick_counter.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    // Standard input, output and error that were left closed are taken as /dev/null, so that
    // the GIF file, the printer or the terminal can never open on one of them and be taken for
    // a console stream. Which were closed is kept: a page for a closed standard output would
    // be lost, not printed.
    // One poll asks after all three: a closed one comes back as POLLNVAL.
    std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
    const bool polled = poll(standard.data(), standard.size(), 0) >= 0;
    std::array<bool, 3> closedAtStart{};
    for (int fd = 0; fd <= 2; ++fd) {
        closedAtStart[fd] =
            polled ? (standard[fd].revents & POLLNVAL) != 0 : fcntl(fd, F_GETFD) == -1;
        if (closedAtStart[fd] && open("/dev/null", O_RDWR) != fd) {
            return 255;
        }
    }
    // First, so that a console that goes away cannot kill the run; takes no memory.
    pixtone::SignalHandling signals;
    // With the page on standard output, all the console says goes to standard error. Decided
    // without taking memory, so that a run short of it can still say so on the right stream.
    const char* printerName = pixtone::printerZeroName();
    const bool pageOnStandardOutput =
        std::strcmp(printerName, pixtone::kStandardOutputPrinter) == 0;
    pixtone::Console console(pageOnStandardOutput ? 2 : 1, 2);
#if defined(__GLIBC__)
    // The run's object (some 240 KiB) and the store's region (300 KiB) from the heap, and the
    // heap kept when they go: mapped and unmapped each for itself, they cost more than all
    // the rest of a small run's memory, and the heap goes back with the process anyway.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    // Before anything that takes memory.
    pixtone::ColumnMemory columns;
    if (!pixtone::memoryToBeginRun(columns)) {
        return pixtone::endWithoutMemory(argc, argv, console);
    }
    pixtone::KeyboardTerminal keyboardTerminal;
    pixtone::TerminalMode terminal(keyboardTerminal.fd());
    pixtone::TerminalKeyReader keyboard(keyboardTerminal.fd());
    const auto printer = pixtone::printerRouteFor(printerName, closedAtStart);
    pixtone::ClockTicks ticks;
    pixtone::RunContext context{console, keyboard, *printer, ticks, &columns};
    const int status = pixtone::runPixtone(argc, argv, context);
    pixtone::endByCaughtSignal();
    return status;
}
