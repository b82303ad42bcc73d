#pragma once

#include <string>

#include "preview/page_bitmap.h"

namespace pixtone::preview {

// The OUT that stands for standard output.
inline constexpr const char* kStandardOutput = "-";

// Writes the page as a 1-bit grey PNG at 300 dpi, black dots on white, to path without
// replacing anything that is not an image file: "-" is standard output, a symlink is followed
// to its target, and a device or FIFO is written in place. A regular file (or a new one) is
// written to a temporary file beside it and renamed to it only once complete, so a failed run
// leaves no partial image; a file replaced so keeps its mode and, where the system allows it,
// its owner. Returns an empty string on success, otherwise what went wrong.
std::string writePng(const std::string& path, const PageBitmap& page);

}  // namespace pixtone::preview
