#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "preview/page_bitmap.h"

namespace pixtone::preview {

// The first thing in the page that the preview does not understand, and where it starts.
struct PageError {
    std::size_t offset = 0;
    std::string message;
};

// What a page asks for in its set-up: the paper of its first ESC &l#A (null when it names none
// that the table knows), and 600 dpi when its ESC *t#R says so, else 300.
struct PageRequest {
    const Paper* paper = nullptr;
    int resolution = 300;
};
PageRequest pageRequest(std::span<const std::uint8_t> pcl);

// Prints one PCL page, as pixtone sends it, onto a cleared bitmap the way a PCL printer places
// the dots on the bitmap's paper. Anything beyond that small subset of PCL is an error rather than
// a guess.
std::optional<PageError> renderPage(std::span<const std::uint8_t> pcl, PageBitmap& page);

}  // namespace pixtone::preview
