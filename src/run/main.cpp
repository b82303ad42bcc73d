#include <csignal>

#include <fcntl.h>

#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/terminal_mode.h"
#include "run/console.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    // Standard input, output and error that were left closed are taken as /dev/null, so that
    // the GIF file, the printer or the terminal can never open on one of them and be taken for
    // a console stream.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) {
            return 255;
        }
    }
    // A printer or console that goes away is reported, not fatal to the terminal's settings.
    std::signal(SIGPIPE, SIG_IGN);
    pixtone::Console console(1, 2);
    // Before anything that takes memory.
    if (!pixtone::memoryToBeginRun()) {
        return pixtone::endWithoutMemory(argc, argv, console);
    }
    pixtone::KeyboardTerminal keyboardTerminal;
    pixtone::TerminalMode terminal(keyboardTerminal.fd());
    pixtone::TerminalKeyboard keyboard(keyboardTerminal.fd());
    pixtone::PrinterPath printer(pixtone::printerZeroPath());
    pixtone::RunContext context{console, keyboard, printer};
    return pixtone::runPixtone(argc, argv, context);
}
