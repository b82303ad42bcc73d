#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "image/image_store.h"
#include "print/cell_geometry.h"
#include "print/paper.h"

// The page as printer 0 receives it: the set-up, five raster transfers for each column of
// cells (cell rows 0 to 4, column 0 first), and the end sequence. ESC is the byte 27. No
// compression mode is selected, so every transfer carries its line's bytes as they are.
namespace pixtone::page {

// The default page: reset; cursor to 0 across and -125 dots down; 300 dots per inch; raster
// graphics from the cursor.
inline constexpr std::string_view kSetUp =
    "\x1b"
    "E\x1b*p0x-125Y\x1b*t300R\x1b*r1A";
inline constexpr std::string_view kReset =
    "\x1b"
    "E";
// The cursor move of the set-up, in dots of 300 an inch whatever the raster's resolution.
inline constexpr int kTopMove = -125;
// Before every raster line: a transfer of the line's 300 bytes.
inline constexpr std::string_view kTransferCommand = "\x1b*b300W";
// End raster graphics, form feed (print and eject), reset.
inline constexpr std::string_view kEnd =
    "\x1b*rB\f\x1b"
    "E";

inline constexpr int kResolution = 300;         // of the default page
inline constexpr std::size_t kLineBytes = 300;  // 2400 dots, the first in the highest bit
inline constexpr int kCellRows = 5;             // raster lines per store column
inline constexpr int kColumns = ImageStore::kColumns;
inline constexpr std::size_t kTransferBytes = kTransferCommand.size() + kLineBytes;
inline constexpr std::size_t kColumnBytes = kCellRows * kTransferBytes;

// The finest page: 600 dots an inch, lines twice as long.
inline constexpr int kMaxResolution = 600;
inline constexpr std::size_t kMaxLineBytes = kLineBytes * kMaxResolution / kResolution;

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
static_assert(kCellRows == kCells5x5.lines && kCellRows == kCells5x6.lines);

// The sheet row of the first raster line: the cursor's home after a reset, moved up.
constexpr int firstRasterRow(const Paper& paper) {
    return static_cast<int>(paper.homeY + kTopMove * paper.resolution / kResolution);
}

// Where a page's raster lines can print on the paper: from the first raster line's first dot
// (the logical page's left edge) to the end of the printable area.
constexpr DotArea rasterArea(const Paper& paper) {
    const DotArea printable = paper.printableArea();
    return {paper.logicalLeft, firstRasterRow(paper), printable.right, printable.bottom};
}

}  // namespace pixtone::page

namespace pixtone {

// The cells of an area: columns of cells down the sheet (each cells.lines raster lines), and
// cells across a line.
struct CellArea {
    int columns = 0;
    int across = 0;
};

// The cells that print within the paper's raster area at 300 dots an inch, twice as many each
// way at 600; with no paper named, those that print on every paper of the table.
CellArea printableCells(const CellGeometry& cells, const Paper* paper, int resolution);

// The form of one page: its cells, the paper it names (none: the page names no paper), its
// resolution and its columns of cells.
struct PageFormat {
    CellGeometry cells = kCells5x5;
    const Paper* paper = nullptr;
    int resolution = page::kResolution;
    int columns = page::kColumns;

    std::size_t lineBytes() const {
        return page::kLineBytes * static_cast<std::size_t>(resolution) / page::kResolution;
    }
    int cellsAcross() const { return cells.cellsAcross(static_cast<int>(8 * lineBytes())); }
    // ESC E, the paper's ESC &l#A when it names one, the cursor move, the resolution, raster
    // graphics from the cursor.
    std::string setUp() const;
    // ESC *b#W for a line.
    std::string transferCommand() const;
    std::size_t columnBytes() const {
        return static_cast<std::size_t>(cells.lines) * (transferCommand().size() + lineBytes());
    }
};

}  // namespace pixtone
