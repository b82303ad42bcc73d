#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "platform/column_memory.h"

namespace pixtone {

// The decoded picture: 640 columns of 480 colour indices, one separate block per column, every
// index 255 until an image writes it, and which positions an image wrote. Writes outside the
// grid are dropped.
class ImageStore {
public:
    static constexpr int kColumns = 640;
    static constexpr int kRows = 480;

    ImageStore() = default;
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // Every column block, filled with 255; false when a block is refused (the blocks obtained
    // until then are kept, and given back with the store).
    [[nodiscard]] bool allocateImageStore(BlockAllocator allocate = allocateColumnBlock,
                                          BlockRelease release = releaseColumnBlock);

    void setExpand2x(bool expand2x) { expand2x_ = expand2x; }
    bool expand2x() const { return expand2x_; }

    // Image pixels that land in the grid: x below visibleColumns(), y below visibleRows().
    int visibleColumns() const { return expand2x_ ? kColumns / 2 : kColumns; }
    int visibleRows() const { return expand2x_ ? kRows / 2 : kRows; }

    // count pixels of image row y from column x on, all of them visible, each one position or,
    // enlarged, a 2 by 2 block. The row's pixels before x have been stored already.
    void storePixels(int x, int y, const std::uint8_t* colorIndices, int count) {
        assert(x >= 0 && count >= 0 && x + count <= visibleColumns());
        assert(y >= 0 && y < visibleRows());
        std::uint8_t* const* column = columns_.data() + (expand2x_ ? 2 * x : x);
        if (!expand2x_) {
            for (int i = 0; i < count; ++i) {
                column[i][y] = colorIndices[i];
            }
        } else {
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
        noteWritten(static_cast<std::uint32_t>(x), y, static_cast<std::uint32_t>(count));
    }

    // Records that count visible pixels of image row y from column x on have been written
    // straight into the column blocks, the row's pixels before x already stored.
    void noteWritten(std::uint32_t x, int y, std::uint32_t count) {
        assert(x + count <= static_cast<std::uint32_t>(visibleColumns()));
        assert(y >= 0 && y < visibleRows());
        const std::uint32_t end = x + count;
        if (!expand2x_) {
            raiseWrittenWidth(y, end);
        } else {
            raiseWrittenWidth(2 * y, 2 * end);
            raiseWrittenWidth(2 * y + 1, 2 * end);
        }
    }

    // Whether an image wrote the position; the others hold 255. Every image fills its rows from
    // column 0 rightwards, so what any image wrote of a store row is its first columns.
    bool written(int column, int row) const {
        assert(row >= 0 && row < kRows);
        return column < writtenWidths_[static_cast<std::size_t>(row)];
    }

    // The 480 indices of column x, row 0 first.
    const std::uint8_t* columnOf(int x) const {
        assert(x >= 0 && x < kColumns);
        return columns_[static_cast<std::size_t>(x)];
    }
    // The 640 column blocks, for a writer that has made sure its positions are in the grid.
    std::uint8_t* const* columnBlocks() { return columns_.data(); }

private:
    void raiseWrittenWidth(int row, std::uint32_t width) {
        std::uint16_t& now = writtenWidths_[static_cast<std::size_t>(row)];
        if (width > now) {
            now = static_cast<std::uint16_t>(width);
        }
    }

    std::array<std::uint8_t*, kColumns> columns_{};
    std::array<std::uint16_t, kRows> writtenWidths_{};
    BlockRelease release_ = nullptr;
    bool expand2x_ = false;
};

}  // namespace pixtone
