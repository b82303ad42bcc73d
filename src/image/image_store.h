#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "image/row_target.h"
#include "platform/column_memory.h"

namespace pixtone {

// The decoded picture: 640 columns of 480 colour indices, one separate block per column, every
// index 255 until an image writes it, and which positions an image wrote. Writes outside the
// grid are dropped.
class ImageStore final : public RowTarget {
public:
    static constexpr int kColumns = 640;
    static constexpr int kRows = 480;

    ImageStore() = default;
    ~ImageStore() override;
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // Every column block from source, which outlives the store; false when a block is refused
    // (the blocks obtained until then are kept, and given back with the store). Without a
    // source, from the platform's memory, which the store then holds. A block is filled with
    // 255 when the first image that reaches its column is stored, so that columns no image
    // reaches are never touched (a small image leaves most of the store's pages unasked for).
    [[nodiscard]] bool allocateImageStore(BlockSource& source);
    [[nodiscard]] bool allocateImageStore() { return allocateImageStore(ownMemory_); }

    void setExpand2x(bool expand2x) { expand2x_ = expand2x; }
    bool expand2x() const { return expand2x_; }

    // Image pixels that land in the grid: x below visibleColumns(), y below visibleRows().
    int visibleColumns() const override { return expand2x_ ? kColumns / 2 : kColumns; }
    int visibleRows() const override { return expand2x_ ? kRows / 2 : kRows; }
    std::uint8_t* rowBuffer(int y) override { return stagedRow(y); }
    void rowWritten(std::uint32_t x, int y, std::uint32_t count) override {
        noteWritten(x, y, count);
    }
    void imageEnded() override { flushStaged(); }

    // Where the pixels of visible image row y go before they reach the column blocks: a row of
    // visibleColumns() bytes, the pixel of column x at x. Rows are staged in the order an image
    // reaches them, each once; a row that does not fit moves the staged ones into the blocks.
    std::uint8_t* stagedRow(int y) {
        assert(y >= 0 && y < visibleRows());
        if (y != currentRow_) {
            stageRow(y);
        }
        return staged_.data() + static_cast<std::size_t>(stagedCount_ - 1) * kColumns;
    }

    // count pixels of image row y from column x on, all of them visible, each one position or,
    // enlarged, a 2 by 2 block. The row's pixels before x have been stored already.
    void storePixels(int x, int y, const std::uint8_t* colorIndices, int count) {
        assert(x >= 0 && count >= 0 && x + count <= visibleColumns());
        assert(y >= 0 && y < visibleRows());
        std::memcpy(stagedRow(y) + x, colorIndices, static_cast<std::size_t>(count));
        noteWritten(static_cast<std::uint32_t>(x), y, static_cast<std::uint32_t>(count));
    }

    // Records that count visible pixels of image row y from column x on have been written into
    // its staged row, the row's pixels before x already stored.
    void noteWritten(std::uint32_t x, int y, std::uint32_t count) {
        assert(x + count <= static_cast<std::uint32_t>(visibleColumns()));
        assert(y >= 0 && y == currentRow_);
        const std::uint32_t end = x + count;
        stagedWidths_[static_cast<std::size_t>(stagedCount_ - 1)] = static_cast<std::uint16_t>(end);
        if (!expand2x_) {
            raiseWrittenWidth(y, end);
        } else {
            raiseWrittenWidth(2 * y, 2 * end);
            raiseWrittenWidth(2 * y + 1, 2 * end);
        }
    }

    // Moves every staged row into the column blocks: at the end of an image, however it ends,
    // before anything reads the store.
    void flushStaged();

    // Whether an image wrote the position; the others hold 255. Every image fills its rows from
    // column 0 rightwards, so what any image wrote of a store row is its first columns.
    bool written(int column, int row) const {
        assert(row >= 0 && row < kRows);
        return column < writtenWidths_[static_cast<std::size_t>(row)];
    }
    // How many columns of the row, from column 0, an image wrote.
    int writtenWidth(int row) const {
        assert(row >= 0 && row < kRows);
        return writtenWidths_[static_cast<std::size_t>(row)];
    }

    // The 480 indices of column x, row 0 first.
    const std::uint8_t* columnOf(int x) const {
        assert(x >= 0 && x < kColumns);
        return x < filledColumns_ ? columns_[static_cast<std::size_t>(x)] : kUnwrittenColumn.data();
    }
    // Rows staged before they move into the column blocks: enough to write eight bytes of a
    // column at once, few enough to stay in the first-level cache with the column lines.
    static constexpr int kStagedRows = 8;

private:
    // What a column reads as before any image reaches it.
    static constexpr std::array<std::uint8_t, kRows> kUnwrittenColumn = [] {
        std::array<std::uint8_t, kRows> column{};
        column.fill(255);
        return column;
    }();

    void stageRow(int y);
    // Fills the blocks of the columns below `columns` that are not filled yet.
    void fillColumnsBelow(int columns);
    void raiseWrittenWidth(int row, std::uint32_t width) {
        std::uint16_t& now = writtenWidths_[static_cast<std::size_t>(row)];
        if (width > now) {
            now = static_cast<std::uint16_t>(width);
        }
    }

    std::array<std::uint8_t*, kColumns> columns_{};
    std::array<std::uint16_t, kRows> writtenWidths_{};
    // The staged rows in the order they came, the image row of each and how much of it was
    // written; the last one is currentRow_ (-1 when none is).
    // Eight bytes more, so that a writer may store eight bytes at once from any visible column.
    std::array<std::uint8_t, kStagedRows * kColumns + 8> staged_{};
    std::array<int, kStagedRows> stagedRows_{};
    std::array<std::uint16_t, kStagedRows> stagedWidths_{};
    int stagedCount_ = 0;
    int currentRow_ = -1;
    int filledColumns_ = 0;   // the blocks below are filled
    ColumnMemory ownMemory_;  // the platform's, for a store given no source
    BlockSource* source_ = nullptr;
    bool expand2x_ = false;
};

}  // namespace pixtone
