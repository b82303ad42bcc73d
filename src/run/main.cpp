#include <csignal>

#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/terminal_mode.h"
#include "run/console.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    // A printer or console that goes away is reported, not fatal to the terminal's settings.
    std::signal(SIGPIPE, SIG_IGN);
    pixtone::TerminalMode terminal(0);
    pixtone::Console console(1, 2);
    pixtone::DescriptorKeyboard keyboard(0);
    pixtone::PrinterPath printer(pixtone::printerZeroPath());
    pixtone::RunContext context{console, keyboard, printer};
    return pixtone::runPixtone(argc, argv, context);
}
