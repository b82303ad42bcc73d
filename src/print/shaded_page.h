#pragma once

#include <array>
#include <cstdint>

#include "print/page_layout.h"

namespace pixtone {

// The shades of one column's cells, at most the cells of a 600-dpi line.
using ColumnShades = std::array<std::uint8_t, page::kMaxLineBytes * 8 / 5>;

// Columns [first, end) of a page.
struct ColumnSpan {
    int first = 0;
    int end = 0;
};

// What a mode hands the print phase: a page of format().columns columns of cells, each column
// cells.lines raster lines, a shade per cell. A column's shades run from the line's last cell
// to its first, as the store's rows do: entry k is the cell at dots
// (cellsAcross - 1 - k) * dotsAcross on. Paper cells have the paper shade, which prints no dots.
class ShadedPage {
public:
    virtual ~ShadedPage() = default;
    virtual const PageFormat& format() const = 0;
    // The columns that may hold ink: every cell of a column outside them is paper. Read once a
    // page, so that a column costs no call to tell.
    virtual ColumnSpan inkedColumns() const = 0;
    // The shades of the column's cells, format().cellsAcross() of them.
    virtual void lookUpShades(int column, ColumnShades& shades) const = 0;

protected:
    ShadedPage() = default;
    ShadedPage(const ShadedPage&) = default;
    ShadedPage& operator=(const ShadedPage&) = default;
};

}  // namespace pixtone
