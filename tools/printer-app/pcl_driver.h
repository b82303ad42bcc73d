#pragma once

#include <pappl/pappl.h>

#include "job_gate.h"

namespace pixtone_app {

// The printer's own language, which the driver takes as it is and GIF jobs become.
inline constexpr const char* kPclFormat = "application/vnd.hp-pcl";

// The pixtone_pcl driver: what the printer offers (300 and 600 dpi, Letter and A4, grey only)
// and how a page that is not a GIF reaches it: a PCL document as it is, a raster page in
// pixtone's cells. The gate, kept as the driver's extension, lets one job at a time print.
void describePclDriver(pappl_pr_driver_data_t& driver, ipp_t** attributes, JobGate& gate);

// The gate of the job's printer's driver.
JobGate& gateOf(pappl_job_t* job);

// The job's device, made ready for its bytes; false, with the reason in the job, when the
// printer cannot be reached.
bool ready(pappl_job_t* job, pappl_device_t* device);

}  // namespace pixtone_app
