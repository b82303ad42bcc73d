#include <fcntl.h>

#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/signals.h"
#include "platform/terminal_mode.h"
#include "run/console.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    // Standard input, output and error that were left closed are taken as /dev/null, so that
    // the GIF file or the printer can never open on one of them and be read as keys.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) {
            return 255;
        }
    }
    pixtone::SignalHandling signals;
    pixtone::TerminalMode terminal(0);
    const std::string printerName = pixtone::printerZeroName();
    // With the page on standard output, all the console says goes to standard error.
    const bool pageOnStandardOutput = printerName == pixtone::kStandardOutputPrinter;
    pixtone::Console console(pageOnStandardOutput ? 2 : 1, 2);
    pixtone::DescriptorKeyboard keyboard(0);
    const auto printer = pixtone::printerNamed(printerName);
    pixtone::RunContext context{console, keyboard, *printer};
    const int status = pixtone::runPixtone(argc, argv, context);
    pixtone::endByCaughtSignal();
    return status;
}
