#pragma once

#include <cstdint>
#include <vector>

#include "gifwriter/gif_writer.h"

// GIFs that the tests of the built program share.
namespace testing_support {

// A 640 by 480 picture with every colour index, so that its page holds every kind of raster
// byte.
gifwriter::Gif everyIndexPicture();

// A 4 by 2 image with a table of 4 on a 640 by 480 screen: two row ends, a quick whole page.
std::vector<std::uint8_t> smallGif();

// Rows of one pixel from long strings: millions of row ends, each a look at the keyboard, so a
// run is still decoding seconds after it starts. An image ends at its last row, so the rows
// come in 400 images of 65535.
std::vector<std::uint8_t> slowGif();

}  // namespace testing_support
