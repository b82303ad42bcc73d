#pragma once

#include <array>
#include <cstdint>

#include "image/image_store.h"
#include "print/page_layout.h"
#include "print/shade_table.h"

namespace pixtone {

// One printed line of 2400 dots, most significant bit of each byte leftmost, 1 for a dot.
using RasterLine = std::array<std::uint8_t, page::kLineBytes>;

// The shades of one store column's pixels, row 0 first: looked up once for the column's five
// raster lines.
using ColumnShades = std::array<std::uint8_t, ImageStore::kRows>;

// Makes the raster lines of the page from the store, which does not change while the builder
// lives: store column x, cell row r is raster line
// 5x + r, and image row y lands at dots 5(479 - y) to 5(479 - y) + 4, or with 5 by 6 cells at
// 6(399 - y) to 6(399 - y) + 5, copying line r of its shade's cell. So the image comes out
// turned a quarter turn clockwise; with 5 by 6 cells rows 400 to 479 are not printed. Store
// positions that no image wrote print as the lightest shade, no dots.
class RasterLineBuilder {
public:
    // Portable: the plain code path even where the processor has vector instructions for it
    // (both give the same lines).
    enum class Path { Fastest, Portable };

    RasterLineBuilder(const ImageStore& store, const ShadeTable& shades, bool matrix5x6,
                      Path path = Path::Fastest);

    // The shades of store column `column`, looked up once for its five raster lines.
    void lookUpShades(int column, ColumnShades& shades) const;
    // No image wrote any printed position of the column: its lines are blank (no dots), and
    // its shades all the lightest.
    bool blankColumn(int column) const { return column >= anyWritten_; }
    // Line cellRow (0 to 4) of the column whose shades these are.
    void buildRasterLine(const ColumnShades& shades, int cellRow, RasterLine& line) const;

private:
    const ImageStore& store_;
    const ShadeTable& shades_;
    bool matrix5x6_;
    bool useAvx2_;
    std::uint8_t paper_ = 25;  // the lightest shade, for unwritten positions
    // Of the printed rows, the columns left of allWritten_ are written in every one and those
    // from anyWritten_ on in none: only the columns between are looked at row by row.
    int allWritten_ = 0;
    int anyWritten_ = 0;
    // Line r of every shade's cell as a row of bits, position 0 highest; 32 entries so that a
    // vector lookup may read them all.
    std::array<std::array<std::uint8_t, 32>, page::kCellRows> cellBits_{};
};

}  // namespace pixtone
