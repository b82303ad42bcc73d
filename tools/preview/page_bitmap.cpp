#include "preview/page_bitmap.h"

#include <algorithm>

namespace pixtone::preview {

void PageBitmap::clear() {
    std::fill(bits_.begin(), bits_.end(), std::uint8_t{0});
}

void PageBitmap::paint(int x, int y, std::span<const std::uint8_t> bytes) {
    std::uint8_t* out = bits_.data() + static_cast<std::size_t>(y) * kRowBytes + (x >> 3);
    const int shift = x & 7;
    if (shift == 0) {
        for (std::uint8_t b : bytes) {
            *out++ |= b;
        }
        return;
    }
    for (std::uint8_t b : bytes) {
        out[0] |= static_cast<std::uint8_t>(b >> shift);
        out[1] |= static_cast<std::uint8_t>(b << (8 - shift));
        ++out;
    }
}

}  // namespace pixtone::preview
