#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// Staged rows of pixels into column blocks, rowCount of them (a multiple of 8): for each column x
// below width, byte x of row r (at rows + r * rowStride) goes to columns[x][firstRow + r]. Eight
// rows make one 8-byte store per column; a column's rows are moved together, so that its cache
// line is fetched once for all of them.
// Portable: the plain code even where the processor has vector instructions for it.
enum class TilePath { Fastest, Portable };
void moveRows(const std::uint8_t* rows, std::size_t rowStride, int rowCount, int width,
              std::uint8_t* const* columns, int firstRow, TilePath path = TilePath::Fastest);

}  // namespace pixtone
