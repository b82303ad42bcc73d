#include "print/raster_line_builder.h"

#include "image/image_store.h"
#include "print/cell_patterns.h"

namespace pixtone {

RasterLineBuilder::RasterLineBuilder(const ImageStore& store, const ShadeTable& shades,
                                     bool matrix5x6)
    : store_(store), shades_(shades), matrix5x6_(matrix5x6) {
    const int shadeCount = matrix5x6 ? 31 : 26;
    const int width = matrix5x6 ? 6 : 5;
    for (int line = 0; line < 5; ++line) {
        for (int s = 0; s < shadeCount; ++s) {
            unsigned bits = 0;
            for (int j = 0; j < width; ++j) {
                const bool dot = matrix5x6 ? dot5x6(s, line, j) : dot5x5(s, line, j);
                bits = (bits << 1) | (dot ? 1u : 0u);
            }
            cellBits_[static_cast<std::size_t>(line)][static_cast<std::size_t>(s)] =
                static_cast<std::uint8_t>(bits);
        }
    }
}

void RasterLineBuilder::buildRasterLine(int column, int cellRow, RasterLine& line) const {
    const std::uint8_t* pixels = store_.columnOf(column);
    const auto& bits = cellBits_[static_cast<std::size_t>(cellRow)];
    std::uint8_t* out = line.data();
    if (!matrix5x6_) {
        // Eight pixels make 40 dots, five whole bytes.
        for (int top = ImageStore::kRows - 1; top >= 0; top -= 8) {
            std::uint64_t run = 0;
            for (int y = top; y > top - 8; --y) {
                run = (run << 5) | bits[shades_[pixels[y]]];
            }
            for (int b = 4; b >= 0; --b) {
                *out++ = static_cast<std::uint8_t>(run >> (8 * b));
            }
        }
        return;
    }
    // Four pixels make 24 dots, three whole bytes.
    for (int top = 399; top >= 0; top -= 4) {
        std::uint32_t run = 0;
        for (int y = top; y > top - 4; --y) {
            run = (run << 6) | bits[shades_[pixels[y]]];
        }
        *out++ = static_cast<std::uint8_t>(run >> 16);
        *out++ = static_cast<std::uint8_t>(run >> 8);
        *out++ = static_cast<std::uint8_t>(run);
    }
}

}  // namespace pixtone
