#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// Rows of one pixel from long strings: millions of row ends, each a look at the keyboard, so a
// run is still decoding seconds after it starts. An image ends at its last row, so the rows
// come in 400 images of 65535.
std::vector<std::uint8_t> slowGif();

}  // namespace testing_support
