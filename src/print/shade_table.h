#pragma once

#include <array>
#include <cstdint>

#include "image/palette.h"

namespace pixtone {

// Shade index per colour index: 0 is the solid cell, 25 (or 30) the empty one.
using ShadeTable = std::array<std::uint8_t, 256>;

// 31 shades with 5 by 6 cells, 26 with 5 by 5; the lightest is one below the count.
inline int shadeCount(bool matrix5x6) {
    return matrix5x6 ? 31 : 26;
}

// Exact integer form of N * (0.30 r + 0.59 g + 0.11 b) / 64, truncated, N = 26 or 31.
inline int shadeOf(int red, int green, int blue, int shades) {
    return (shades * (30 * red + 59 * green + 11 * blue)) / 6400;
}

void buildShadeTable(const Palette& palette, bool matrix5x6, ShadeTable& table);

}  // namespace pixtone
