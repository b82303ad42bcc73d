#pragma once

#include <array>
#include <cstdint>

#include "image/luminance.h"
#include "image/palette.h"
#include "print/cell_geometry.h"

namespace pixtone {

// Shade index per colour index: 0 is the solid cell, the paper shade the empty one.
using ShadeTable = std::array<std::uint8_t, 256>;

// N * Y div 6400, truncated: the exact integer form of N * (0.30 r + 0.59 g + 0.11 b) / 64.
constexpr int shadeOf(int luminanceValue, int shades) {
    // Unsigned, as neither is ever negative: the division is then a multiply and a shift.
    return static_cast<int>(static_cast<unsigned>(shades) * static_cast<unsigned>(luminanceValue) /
                            static_cast<unsigned>(kLuminanceSteps));
}
constexpr int shadeOf(int red, int green, int blue, int shades) {
    return shadeOf(luminance(red, green, blue), shades);
}

static_assert(shadeOf(kWhiteLuminance, kCells5x5.shades) == kCells5x5.paperShade() &&
              shadeOf(kWhiteLuminance, kCells5x6.shades) == kCells5x6.paperShade());

void buildShadeTable(const Palette& palette, const CellGeometry& cells, ShadeTable& table);

}  // namespace pixtone
