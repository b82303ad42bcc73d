#pragma once

#include <string>

#include "preview/page_bitmap.h"

namespace pixtone::preview {

// Writes the page as a 1-bit grey PNG at 300 dpi, black dots on white. The image goes to a
// temporary file beside path and is renamed to path only once complete, so a failed run leaves
// no partial image. Returns an empty string on success, otherwise what went wrong.
std::string writePng(const std::string& path, const PageBitmap& page);

}  // namespace pixtone::preview
