// pixtone-printer-app: an IPP Everywhere printer application whose pages are pixtone's.
#include <string>

#include "app_places.h"
#include "pixtone_child.h"
#include "printer_app.h"

#if defined(__SANITIZE_ADDRESS__)
// PAPPL and libcups leave what they allocate to the end of the process: not this program's leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpappl.so\nleak:libcups.so\n";
}
#endif

int main(int argc, char* argv[]) {
    // PAPPL names its local socket after the program, as it is called.
    std::string baseName = argc > 0 && argv[0] != nullptr ? argv[0] : "pixtone-printer-app";
    baseName.erase(0, baseName.rfind('/') + 1);
    pixtone_app::AppPlaces places = pixtone_app::AppPlaces::fromEnvironment(baseName);
    // PAPPL 1.3.1's command line finds the server's socket in $SNAP_COMMON when that is set,
    // else under /run or $TMPDIR: the one way to give it the application's own place.
    setenv("SNAP_COMMON", places.socketDir().c_str(), 1);
    pixtone_app::PrinterApp app(std::move(places),
                                pixtone_app::PixtoneChild::find(PIXTONE_INSTALLED_PIXTONE));
    return app.main(argc, argv);
}
