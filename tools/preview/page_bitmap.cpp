/*
 * Merges raster bytes into a packed one-bit page at any column, wipes it, and counts the ink
 * outside a rectangle.
 */
#include "preview/page_bitmap.h"

#include <algorithm>
#include <bit>

namespace pixtone::preview {

void PageBitmap::clear() {
    std::fill(bits_.begin(), bits_.end(), std::uint8_t{0});
}

void PageBitmap::paint(int x, int y, std::span<const std::uint8_t> bytes) {
    std::uint8_t* out = bits_.data() + static_cast<std::size_t>(y) * rowBytes_ + (x >> 3);
    const int shift = x & 7;
    if (shift == 0) {
        for (std::uint8_t b : bytes) {
            *out++ |= b;
        }
        return;
    }
    // Each byte straddles two: at x = 75 the shift is 3, so its top 5 bits end byte 9 of the row
    // and its low 3 begin byte 10.
    for (std::uint8_t b : bytes) {
        out[0] |= static_cast<std::uint8_t>(b >> shift);
        out[1] |= static_cast<std::uint8_t>(b << (8 - shift));
        ++out;
    }
}

long PageBitmap::blackOutside(const DotArea& area) const {
    const int left = std::clamp(area.left, 0, width());
    // Right never falls below left, so no column is counted twice.
    const int right = std::clamp(area.right, left, width());
    long count = 0;
    for (int y = 0; y < height(); ++y) {
        if (y < area.top || y >= area.bottom) {
            const std::uint8_t* bits = row(y);
            // Whole bytes can be counted because the padding bits are 0.
            for (int i = 0; i < rowBytes_; ++i) {
                count += std::popcount(bits[i]);
            }
            continue;
        }
        // The margins are narrow: dot by dot.
        for (int x = 0; x < left; ++x) {
            count += black(x, y);
        }
        for (int x = right; x < width(); ++x) {
            count += black(x, y);
        }
    }
    return count;
}

}  // namespace pixtone::preview
