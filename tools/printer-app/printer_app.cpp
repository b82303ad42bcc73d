/*
 * Sets up a PAPPL printer server with one driver and prints its GIF jobs through a child process.
 * main() registers the device schemes and enters PAPPL's main loop, which calls back into
 * createSystem() to build the server and load its saved state. For a GIF job, printGif() waits at
 * the gate, turns the job's attributes into program arguments and runs the child for each copy,
 * its output going straight to the device. The callbacks are static and get the PrinterApp back
 * through their data pointer, so the object must outlive the main loop.
 */
#include "printer_app.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "gif/gif_signature.h"
#include "job_attributes.h"
#include "job_options.h"
#include "pcl_driver.h"
#include "printer_connection.h"
#include "web_pages.h"

namespace pixtone_app {

namespace {

constexpr int kDefaultPort = 8000;
// A GIF job's pixtone: pixtone uses about 3.5 MB, 16 MB at most with --fit; a file that makes it
// spin is stopped long after any real file, however large, would have printed.
constexpr rlim_t kPixtoneAddressSpace = 256ull << 20;
// Counted for each run, so each copy of a job has its own 60 seconds.
constexpr rlim_t kPixtoneCpuSeconds = 60;

constexpr const char* kFooter = "pixtone-printer-app " PIXTONE_VERSION
                                " prints in the halftone of "
                                "<a href=\"https://pixtone.invalid/\">pixtone</a>.";

// Names match exactly, in lower case. A missing or unknown name gives the info level; the null
// test comes first because a string_view cannot be compared with a null pointer.
pappl_loglevel_t logLevel(const char* name) {
    struct Level {
        std::string_view name;
        pappl_loglevel_t level;
    };
    static constexpr Level kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG},
                                        {"info", PAPPL_LOGLEVEL_INFO},
                                        {"warn", PAPPL_LOGLEVEL_WARN},
                                        {"error", PAPPL_LOGLEVEL_ERROR},
                                        {"fatal", PAPPL_LOGLEVEL_FATAL}};
    for (const Level& l : kLevels) {
        if (name != nullptr && l.name == name) {
            return l.level;
        }
    }
    return PAPPL_LOGLEVEL_INFO;
}

// What the job's printer was told when the document could not be printed.
void endWith(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    // The message goes through "%s" because it can hold text from the child, where a percent sign
    // would otherwise be taken as a format.
    papplJobSetMessage(job, "%s", message.c_str());
}

}  // namespace

PrinterApp::PrinterApp(AppPlaces places, std::string pixtone)
    : places_(std::move(places)), pixtone_(std::move(pixtone)) {
    drivers_[0] = {kDriverName, "pixtone PCL halftone", kDeviceId, nullptr};
}

// Makes a new object on each call, so each job gets a read buffer of its own. A limit of 0 makes
// the child skip the address space limit.
PixtoneChild PrinterApp::pixtoneChild() const {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow memory is terabytes of address space.
    constexpr rlim_t addressSpace = 0;
#else
    constexpr rlim_t addressSpace = kPixtoneAddressSpace;
#endif
    return PixtoneChild(pixtone_, {addressSpace, kPixtoneCpuSeconds});
}

int PrinterApp::main(int argc, char* argv[]) {
    // The schemes must be known before the main loop starts, since its subcommands may already
    // open or list devices.
    PrinterConnection::addSchemes();
    return papplMainloop(argc, argv, PIXTONE_VERSION, kFooter, 1, drivers_, nullptr, setUpDriver,
                         nullptr, nullptr, createSystem, usage, this);
}

void PrinterApp::usage(void*) {
    std::puts("Usage: pixtone-printer-app SUB-COMMAND [OPTIONS] [FILES]");
    std::puts("An IPP Everywhere printer application that prints in pixtone's halftone.");
    std::puts("");
    std::puts("Sub-commands: add, cancel, default, delete, devices, drivers, jobs, modify,");
    std::puts("options, printers, server, shutdown, status, submit.");
    std::puts("Server options: -o server-port=N -o listen-hostname=HOST -o log-level=LEVEL");
    std::puts("                -o log-file=FILE");
    std::puts("PIXTONE_APP_HOME=DIR keeps the state, spool, log and local socket in DIR.");
    std::puts("See pixtone-printer-app(1).");
}

// Builds the system in order: folders first, then the system, its drivers and filter, and the
// saved state last. A null return means there is no server to run; a problem with the folders is
// printed on standard error.
pappl_system_t* PrinterApp::createSystem(int numOptions, cups_option_t* options, void* data) {
    auto* app = static_cast<PrinterApp*>(data);
    const AppPlaces& places = app->places_;
    std::string problem;
    if (!places.make(problem)) {
        std::fprintf(stderr, "pixtone-printer-app: %s\n", problem.c_str());
        return nullptr;
    }
    const char* portText = cupsGetOption("server-port", numOptions, options);
    const int port = portText != nullptr ? std::atoi(portText) : kDefaultPort;
    const char* logFile = cupsGetOption("log-file", numOptions, options);
    // No TLS: nothing is made or read under the spooler's certificate folder.
    const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                      PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t* system = papplSystemCreate(
        soptions, "pixtone printer application", port, "_print,_universal",
        places.spoolDir().c_str(), logFile != nullptr ? logFile : places.logFile().c_str(),
        logLevel(cupsGetOption("log-level", numOptions, options)), nullptr, false);
    if (system == nullptr) {
        return nullptr;
    }
    if (const char* host = cupsGetOption("server-hostname", numOptions, options)) {
        papplSystemSetHostName(system, host);
    }
    papplSystemAddListeners(system, cupsGetOption("listen-hostname", numOptions, options));
    papplSystemSetFooterHTML(system, kFooter);
    // Must come before the state is loaded: the saved printers are made again then, and each needs
    // its driver set up through this callback.
    papplSystemSetPrinterDrivers(system, 1, app->drivers_, nullptr, nullptr, setUpDriver, app);
    papplSystemAddMIMEFilter(system, kGifFormat, kPclFormat, printGif, app);
    papplSystemSetMIMECallback(system, sniff, app);
    addWebPages(system, app);
    papplSystemLoadState(system, places.stateFile().c_str());
    // The callback's data is the path itself. The casts are there because pappl_save_cb_t takes a
    // plain void pointer where papplSystemSaveState() takes a const char pointer.
    papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                               const_cast<char*>(places.stateFile().c_str()));
    return system;
}

// Any name but the one driver's, or none at all, is turned down before driverData is touched. All
// printers made with this driver share the application's one gate_.
bool PrinterApp::setUpDriver(pappl_system_t*, const char* driverName, const char*, const char*,
                             pappl_pr_driver_data_t* driverData, ipp_t** driverAttrs, void* data) {
    if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
        return false;
    }
    describePclDriver(*driverData, driverAttrs, static_cast<PrinterApp*>(data)->gate_);
    return true;
}

// application/octet-stream is printed as a GIF exactly when pixtone would read it as one.
const char* PrinterApp::sniff(const unsigned char* header, std::size_t size, void*) {
    // A null answer means no type was recognized here; the document is not claimed as a GIF.
    return pixtone::startsAsGif(header, size) ? kGifFormat : nullptr;
}

// PAPPL takes false as a job to abort and true as one that needs no such end, so the cancelled
// path below returns true and the error paths return false after a reason has been set.
bool PrinterApp::printGif(pappl_job_t* job, pappl_device_t* device, void* data) {
    auto* app = static_cast<PrinterApp*>(data);
    // The pass is held until this function returns, so the copies of one job are not mixed with
    // another job's pages.
    const JobGate::Pass pass = app->gate_.enter(job);
    if (!pass) {
        return true;
    }
    // ready() has already put its reason in the job, so endWith() is not called here.
    if (!ready(job, device)) {
        return false;
    }
    JobAttributes attributes(job);
    const pixtone::JobArguments arguments = pixtone::pixtoneArguments(
        [&attributes](std::string_view name) { return attributes(name); });
    if (!arguments.problem.empty()) {
        endWith(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, arguments.problem);
        return false;
    }
    const int copies = attributes.copies();
    // The total is set first, and each printed copy then adds 1: with three copies the job shows
    // 1, 2 and 3 of 3.
    papplJobSetImpressions(job, copies);
    PixtoneChild child = app->pixtoneChild();
    const auto deliver = [device](const char* bytes, std::size_t size) {
        // A short count is a failure as well as -1, since the rest of the bytes would be missing
        // from the page.
        return papplDeviceWrite(device, bytes, size) == static_cast<ssize_t>(size);
    };
    const auto canceled = [job] { return papplJobIsCanceled(job); };
    for (int copy = 0; copy < copies; ++copy) {
        // Each copy runs the program again on the spooled file; nothing of the page is kept
        // between copies. The first run that does not end as Printed ends the job, and the
        // remaining copies are not tried.
        const PixtoneOutcome outcome =
            child.run(arguments.words, papplJobGetFilename(job), deliver, canceled);
        switch (outcome.kind) {
            case PixtoneOutcome::Printed:
                // PAPPL buffers device writes, so the last bytes of the page may still be waiting
                // here.
                papplDeviceFlush(device);
                papplJobSetImpressionsCompleted(job, 1);
                if (!outcome.message.empty()) {
                    // A warning: the page printed, but not all of the file decoded.
                    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", outcome.message.c_str());
                    papplJobSetReasons(job, PAPPL_JREASON_WARNINGS_DETECTED, PAPPL_JREASON_NONE);
                    papplJobSetMessage(job, "%s", outcome.message.c_str());
                }
                break;
            case PixtoneOutcome::Canceled:
                // The child may have ended its page after the cancel; the flush sends that ending
                // on, so the printer is not left in the middle of a page.
                papplDeviceFlush(device);
                return true;
            case PixtoneOutcome::RefusedFile:
                endWith(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, outcome.message);
                return false;
            case PixtoneOutcome::DeliveryFailed:
                endWith(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                        "the printer stopped taking the page");
                return false;
            case PixtoneOutcome::Failed:
                endWith(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, outcome.message);
                return false;
        }
    }
    return true;
}

}  // namespace pixtone_app
