#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// A slow, literal model of a whole run, written apart from the program: pixel by pixel, with
// 16-bit state, -2 for undefined table entries, a mark on every store position written and
// cell patterns made from their own description. Tests compare the program against it. Both
// phases take 0 ticks here.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::uint8_t> page;     // what printer 0 received
    std::vector<std::uint8_t> store;    // 640 * 480 colour indices, column-major, after decoding
    std::vector<std::uint8_t> written;  // the same positions: 1 where an image wrote, else 0
};

struct Input {
    std::vector<std::uint8_t> gif;
    std::string fileName = "test.gif";  // as it opened; the console shows its control bytes as \xNN
    bool noPrint = false;
    // Keys waiting at the start, taken one at a time where the run looks at the keyboard.
    std::string keys;
};

Outcome run(const Input& input);

// Whether the cell of the given shade prints the dot at (line, position).
bool dot5x5(int shade, int line, int position);
bool dot5x6(int shade, int line, int position);

}  // namespace reference
