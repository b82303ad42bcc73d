#pragma once

#include <cstddef>
#include <string_view>

#include "image/image_store.h"

// The page as printer 0 receives it: the set-up, five raster transfers for each store column
// (cell rows 0 to 4, column 0 first), and the end sequence. ESC is the byte 27. No compression
// mode is selected, so every transfer carries its 300 bytes as they are.
namespace pixtone::page {

// Reset; cursor to 0 across and -125 dots down; 300 dots per inch; raster graphics from the
// cursor.
inline constexpr std::string_view kSetUp =
    "\x1b"
    "E\x1b*p0x-125Y\x1b*t300R\x1b*r1A";
// Before every raster line: a transfer of the line's 300 bytes.
inline constexpr std::string_view kTransferCommand = "\x1b*b300W";
// End raster graphics, form feed (print and eject), reset.
inline constexpr std::string_view kEnd =
    "\x1b*rB\f\x1b"
    "E";

inline constexpr std::size_t kLineBytes = 300;  // 2400 dots, the first in the highest bit
inline constexpr int kCellRows = 5;             // raster lines per store column
inline constexpr int kColumns = ImageStore::kColumns;
inline constexpr std::size_t kTransferBytes = kTransferCommand.size() + kLineBytes;
inline constexpr std::size_t kColumnBytes = kCellRows * kTransferBytes;

// Where the transfers of store column n begin; also the bytes before the end sequence of a page
// stopped after n columns.
constexpr std::size_t columnOffset(int n) {
    return kSetUp.size() + static_cast<std::size_t>(n) * kColumnBytes;
}
// A page of the first n columns, end sequence included.
constexpr std::size_t pageBytes(int columns) {
    return columnOffset(columns) + kEnd.size();
}
inline constexpr std::size_t kPageBytes = pageBytes(kColumns);

static_assert(kSetUp.size() == 24 && kTransferBytes == 307 && kColumnBytes == 1535 &&
              kEnd.size() == 7 && kPageBytes == 982'431);

}  // namespace pixtone::page
