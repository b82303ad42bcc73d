#pragma once

#include <pappl/pappl.h>

namespace pixtone_app {

// The pixtone_pcl driver: what the printer offers (300 and 600 dpi, Letter and A4, grey only)
// and how a page that is not a GIF reaches it: a PCL document as it is, a raster page in
// pixtone's cells. data is the application, kept as the driver's extension.
void describePclDriver(pappl_pr_driver_data_t& driver, ipp_t** attributes, void* data);

}  // namespace pixtone_app
