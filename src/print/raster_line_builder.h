#pragma once

#include <array>
#include <cstdint>

#include "print/cell_geometry.h"
#include "print/page_layout.h"
#include "print/shaded_page.h"

namespace pixtone {

// One printed line of the default page, 2400 dots, most significant bit of each byte leftmost,
// 1 for a dot.
using RasterLine = std::array<std::uint8_t, page::kLineBytes>;

// Makes raster lines from the shades of a column of cells (ShadedPage's order: the line's last
// cell first): line r of a column is line r of each cell's pattern, side by side.
class RasterLineBuilder {
public:
    // Portable: the plain code path even where the processor has vector instructions for it
    // (both give the same lines).
    enum class Path { Fastest, Portable };

    // The lines of a page of that form.
    explicit RasterLineBuilder(const PageFormat& format, Path path = Path::Fastest);

    // Line cellRow (0 to 4) of the column whose shades these are: cellsAcross cells' dots.
    void buildRasterLine(const ColumnShades& shades, int cellRow, std::uint8_t* line) const;

private:
    bool fiveByFive_;
    int cellsAcross_;
    bool useAvx2_;
    // Line r of every shade's cell as a row of bits, position 0 highest; 32 entries so that a
    // vector lookup may read them all.
    std::array<std::array<std::uint8_t, 32>, page::kCellRows> cellBits_{};
};

}  // namespace pixtone
