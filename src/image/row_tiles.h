#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// Eight staged rows of pixels into column blocks: for each column x below width, byte x of row r
// (at rows + r * rowStride) goes to columns[x][firstRow + r]. Eight rows make one 8-byte store
// per column, so a column's cache line is written once for eight rows.
// Portable: the plain code even where the processor has vector instructions for it.
enum class TilePath { Fastest, Portable };
void moveEightRows(const std::uint8_t* rows, std::size_t rowStride, int width,
                   std::uint8_t* const* columns, int firstRow, TilePath path = TilePath::Fastest);

}  // namespace pixtone
