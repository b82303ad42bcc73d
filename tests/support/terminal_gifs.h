#pragma once

#include <cstdint>
#include <vector>

// The GIFs of the tests that run the built program on a terminal.
namespace testing_support {

// A 4 by 2 image with a table of 4 on a 640 by 480 screen: two row ends, a quick whole page.
std::vector<std::uint8_t> smallGif();

// Rows of one pixel from the longest strings the table can make: millions of row ends, each a
// look at the keyboard, so the run is still decoding when the test acts.
std::vector<std::uint8_t> slowGif();

}  // namespace testing_support
