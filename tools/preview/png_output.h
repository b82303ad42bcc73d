#pragma once

#include "preview/output_file.h"
#include "preview/page_bitmap.h"

namespace pixtone::preview {

enum class PngStyle {
    // 1-bit grey, black dots on white.
    Plain,
    // 2-bit grey, the same, with where the printer puts no toner shaded: light grey paper, and
    // dark grey for the dots that fall there and are lost.
    Printable,
};

// How an encoding ended.
enum class PngResult {
    Written,
    WriteFailed,  // out.writeError() says why
    Failed,       // libpng gave up on its own
    OutOfMemory,
};

// Encodes the page as a PNG at 300 dpi onto out, which is open.
PngResult writePng(OutputFile& out, const PageBitmap& page, PngStyle style);

}  // namespace pixtone::preview
