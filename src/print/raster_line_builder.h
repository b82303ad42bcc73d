#pragma once

#include <array>
#include <cstdint>

#include "print/shade_table.h"

namespace pixtone {

class ImageStore;

// One printed line of 2400 dots, most significant bit of each byte leftmost, 1 for a dot.
using RasterLine = std::array<std::uint8_t, 300>;

// Makes the raster lines of the page from the store: store column x, cell row r is raster line
// 5x + r, and image row y lands at dots 5(479 - y) to 5(479 - y) + 4, or with 5 by 6 cells at
// 6(399 - y) to 6(399 - y) + 5, copying line r of its shade's cell. So the image comes out
// turned a quarter turn clockwise; with 5 by 6 cells rows 400 to 479 are not printed.
class RasterLineBuilder {
public:
    RasterLineBuilder(const ImageStore& store, const ShadeTable& shades, bool matrix5x6);

    void buildRasterLine(int column, int cellRow, RasterLine& line) const;

private:
    const ImageStore& store_;
    const ShadeTable& shades_;
    bool matrix5x6_;
    // Line r of every shade's cell as a row of bits, position 0 highest.
    std::array<std::array<std::uint8_t, 31>, 5> cellBits_{};
};

}  // namespace pixtone
