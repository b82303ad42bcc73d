#pragma once

#include <array>
#include <cstdint>

namespace pixtone {

// One colour of the palette, each component 6 bits (0 to 63).
struct PaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Every colour table of the file is written into it from entry 0; untouched entries stay black.
using Palette = std::array<PaletteEntry, 256>;

}  // namespace pixtone
