#pragma once

#include <pappl/pappl.h>

#include <string>

#include "app_places.h"
#include "job_gate.h"
#include "pixtone_child.h"

namespace pixtone_app {

// The application as PAPPL's main loop runs it: its places, the one driver, and the way each
// job's document reaches the printer. Every callback is given this object as its data.
class PrinterApp {
public:
    static constexpr const char* kDriverName = "pixtone_pcl";
    static constexpr const char* kGifFormat = "image/gif";
    static constexpr const char* kDeviceId = "MFG:pixtone;MDL:PCL halftone;CMD:PCL;";

    PrinterApp(AppPlaces places, std::string pixtone);

    // papplMainloop's arguments: runs the subcommand and returns its exit status.
    int main(int argc, char* argv[]);

    // The pixtone program and the limits each GIF job runs it with.
    PixtoneChild pixtoneChild() const;

private:
    static pappl_system_t* createSystem(int numOptions, cups_option_t* options, void* data);
    static bool setUpDriver(pappl_system_t* system, const char* driverName, const char* deviceUri,
                            const char* deviceId, pappl_pr_driver_data_t* driverData,
                            ipp_t** driverAttrs, void* data);
    static const char* sniff(const unsigned char* header, std::size_t size, void* data);
    static bool printGif(pappl_job_t* job, pappl_device_t* device, void* data);
    static void usage(void* data);

    AppPlaces places_;
    std::string pixtone_;
    pappl_pr_driver_t drivers_[1];
    JobGate gate_;
};

}  // namespace pixtone_app
