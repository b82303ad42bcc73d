#include "web_pages.h"

namespace pixtone_app {

void addWebPages(pappl_system_t*, void*) {}

}  // namespace pixtone_app
