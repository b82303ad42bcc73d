#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "image/pixel_target.h"
#include "platform/column_memory.h"

namespace pixtone {

// The decoded picture: 640 columns of 480 colour indices, one separate block per column, every
// index 255 until an image writes it, and which positions an image wrote. Writes outside the
// grid are dropped.
class ImageStore final : public PixelTarget {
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
    int visibleColumns() const { return expand2x_ ? kColumns / 2 : kColumns; }
    int visibleRows() const { return expand2x_ ? kRows / 2 : kRows; }

    // The pixel target: an image's visible rows are staged, in the order the image reaches
    // them, each once; a row that does not fit moves the staged ones into the column blocks,
    // and so does the image's end.
    Visible beginImage(int width, int height, bool interlaced) override;
    std::uint8_t* rowBuffer(int y) override {
        assert(y >= 0 && y < visibleRows());
        if (y != currentRow_) {
            stageRow(y);
        }
        return staged_.data() + static_cast<std::size_t>(stagedCount_ - 1) * kColumns;
    }
    void rowWritten(int y, std::uint32_t columns) override {
        assert(columns <= static_cast<std::uint32_t>(visibleColumns()));
        assert(y >= 0 && y == currentRow_);
        stagedWidths_[static_cast<std::size_t>(stagedCount_ - 1)] =
            static_cast<std::uint16_t>(columns);
        if (!expand2x_) {
            raiseWrittenWidth(y, columns);
        } else {
            raiseWrittenWidth(2 * y, 2 * columns);
            raiseWrittenWidth(2 * y + 1, 2 * columns);
        }
    }
    void endImage() override { flushStaged(); }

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
    // Rows staged before they move into the column blocks. The 640 columns' cache lines do not
    // fit the first-level cache together, so each is fetched again at every move: 32 rows a move
    // fetch them a quarter as often as 8 (flat images decode 30 % faster), and the 20 KB of
    // staged rows still stay in that cache; 64 rows do not, and are slower than 8.
    static constexpr int kStagedRows = 32;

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
    // With the slack a writer of strings needs behind the last row's visible columns. Not
    // cleared: only what was written is read, and clearing 20 KB would touch five pages that a
    // small image never needs.
    std::array<std::uint8_t, kStagedRows * kColumns + kStringSlack> staged_;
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
