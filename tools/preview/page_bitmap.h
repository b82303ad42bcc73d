#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "preview/paper.h"

namespace pixtone::preview {

// One sheet of paper at its paper's resolution, one bit per dot, 1 = black, rows packed most
// significant bit first (the layout of a 1-bit PNG row, so rows go to the encoder as they are). The
// bits past the right edge stay 0.
class PageBitmap {
public:
    explicit PageBitmap(const Paper& paper)
        : paper_(paper),
          rowBytes_((paper.width + 7) / 8),
          bits_(static_cast<std::size_t>(rowBytes_) * paper.height, 0) {}

    const Paper& paper() const { return paper_; }
    int width() const { return paper_.width; }
    int height() const { return paper_.height; }
    int rowBytes() const { return rowBytes_; }

    void clear();
    bool black(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    const std::uint8_t* row(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * rowBytes_;
    }
    // Lays raster bytes onto row y from column x on, leftmost dot in the top bit; black dots add
    // to what is there. The caller keeps x + 8 * bytes.size() within the page.
    void paint(int x, int y, std::span<const std::uint8_t> bytes);
    // How many black dots lie outside the area.
    long blackOutside(const DotArea& area) const;

private:
    Paper paper_;
    int rowBytes_;
    std::vector<std::uint8_t> bits_;
};

}  // namespace pixtone::preview
