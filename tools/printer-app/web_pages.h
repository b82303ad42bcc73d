#pragma once

#include <pappl/pappl.h>

namespace pixtone_app {

// The application's own pages in PAPPL's web interface, in place of those that could take the
// server down.
void addWebPages(pappl_system_t* system, void* app);

}  // namespace pixtone_app
