#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pixtone::preview {

// A US Letter page at 300 dpi.
inline constexpr int kPageWidth = 2550;
inline constexpr int kPageHeight = 3300;

// One bit per dot, 1 = black, rows packed most significant bit first (the layout of a 1-bit PNG
// row, so rows go to the encoder as they are). The bits past the right edge stay 0.
class PageBitmap {
public:
    static constexpr int kRowBytes = (kPageWidth + 7) / 8;

    PageBitmap() : bits_(static_cast<std::size_t>(kRowBytes) * kPageHeight, 0) {}

    void clear();
    bool black(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    const std::uint8_t* row(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * kRowBytes;
    }
    // Lays raster bytes onto row y from column x on, leftmost dot in the top bit; black dots add
    // to what is there. The caller keeps x + 8 * bytes.size() within the page.
    void paint(int x, int y, std::span<const std::uint8_t> bytes);

private:
    std::vector<std::uint8_t> bits_;
};

}  // namespace pixtone::preview
