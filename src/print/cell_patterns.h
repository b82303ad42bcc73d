#pragma once

#include <array>
#include <cstdint>

#include "print/cell_geometry.h"

namespace pixtone {

// The dot patterns of the halftone cells, one byte per dot: 1 printed, 0 white. A cell has 5
// raster lines (line 0 sent first) and 5 or 6 dot positions per line, position 0 leftmost on
// the page.

// 26 shades of 5 by 5 dots, line by line: dot (line r, position j) of shade s is byte
// s * 25 + r * 5 + j.
extern const std::array<std::uint8_t, 26 * 25> Pattern5x5;
// 31 shades of 5 lines by 6 dots, position by position: dot (line r, position j) of shade s is
// byte s * 30 + j * 5 + r.
extern const std::array<std::uint8_t, 31 * 30> Pattern5x6;

// The same cells by line: line r of shade s as a row of bits, position 0 highest, in 32
// entries per line so that a vector lookup may read them all.
using CellLines = std::array<std::array<std::uint8_t, 32>, 5>;
extern const CellLines kCellLines5x5;
extern const CellLines kCellLines5x6;

inline const CellLines& cellLinesOf(const CellGeometry& cells) {
    return cells == kCells5x6 ? kCellLines5x6 : kCellLines5x5;
}

constexpr bool dot5x5(int shade, int line, int position) {
    return Pattern5x5[static_cast<std::size_t>(shade * 25 + line * 5 + position)] != 0;
}
constexpr bool dot5x6(int shade, int line, int position) {
    return Pattern5x6[static_cast<std::size_t>(shade * 30 + position * 5 + line)] != 0;
}

}  // namespace pixtone
