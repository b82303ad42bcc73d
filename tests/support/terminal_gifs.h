#pragma once

#include <cstdint>
#include <vector>

// The GIFs of the tests that run the built program on a terminal.
namespace testing_support {

// A 4 by 2 image with a table of 4 on a 640 by 480 screen: two row ends, a quick whole page.
std::vector<std::uint8_t> smallGif();

// Rows of one pixel from long strings: millions of row ends, each a look at the keyboard, so a
// run is still decoding seconds after it starts. An image ends at its last row, so the rows
// come in 400 images of 65535.
std::vector<std::uint8_t> slowGif();

}  // namespace testing_support
