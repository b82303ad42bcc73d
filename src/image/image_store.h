#pragma once

#include <array>
#include <cstdint>

#include "platform/far_memory.h"

namespace pixtone {

class Console;

// The decoded picture: 640 columns of 480 colour indices, one separate block per column, every
// index 255 until an image writes it. Writes outside the grid are dropped.
class ImageStore {
public:
    static constexpr int kColumns = 640;
    static constexpr int kRows = 480;

    ImageStore() = default;
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // Ends the run with "image allocation failed" when a block is refused.
    void allocateImageStore(Console& console, BlockAllocator allocate = allocateFarBlock,
                            BlockRelease release = releaseFarBlock);

    void setExpand2x(bool expand2x) { expand2x_ = expand2x; }
    bool expand2x() const { return expand2x_; }

    void writeClipped(std::int64_t column, std::int64_t row, std::uint8_t colorIndex) {
        if (column >= 0 && column < kColumns && row >= 0 && row < kRows) {
            columns_[static_cast<std::size_t>(column)][row] = colorIndex;
        }
    }

    void storePixel(std::int64_t x, std::int64_t y, std::uint8_t colorIndex) {
        if (!expand2x_) {
            writeClipped(x, y, colorIndex);
            return;
        }
        writeClipped(2 * x, 2 * y, colorIndex);
        writeClipped(2 * x + 1, 2 * y, colorIndex);
        writeClipped(2 * x, 2 * y + 1, colorIndex);
        writeClipped(2 * x + 1, 2 * y + 1, colorIndex);
    }

    // Image pixels that land in the grid: x below visibleColumns(), y below visibleRows().
    int visibleColumns() const { return expand2x_ ? kColumns / 2 : kColumns; }
    int visibleRows() const { return expand2x_ ? kRows / 2 : kRows; }

    // storePixel for count pixels of image row y from column x on, all of them visible.
    void storeVisibleRun(int x, int y, const std::uint8_t* colorIndices, int count) {
        std::uint8_t* const* column = columns_.data() + (expand2x_ ? 2 * x : x);
        if (!expand2x_) {
            for (int i = 0; i < count; ++i) {
                column[i][y] = colorIndices[i];
            }
            return;
        }
        const int row = 2 * y;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t c = colorIndices[i];
            std::uint8_t* left = column[2 * i];
            std::uint8_t* right = column[2 * i + 1];
            left[row] = c;
            left[row + 1] = c;
            right[row] = c;
            right[row + 1] = c;
        }
    }

    const std::uint8_t* columnOf(int x) const { return columns_[static_cast<std::size_t>(x)]; }
    // The 640 column blocks, for a writer that has made sure its positions are in the grid.
    std::uint8_t* const* columnBlocks() { return columns_.data(); }

private:
    std::array<std::uint8_t*, kColumns> columns_{};
    BlockRelease release_ = nullptr;
    bool expand2x_ = false;
};

}  // namespace pixtone
