/*
 * Turns an image's rows into column order: rows gather in a staging buffer and move in batches
 * into one memory block per column. stageRow opens a slot for each new row and flushStaged empties
 * all slots, when they run out or the image ends. The blocks must be allocated before any rows are
 * flushed.
 */
#include "image/image_store.h"

#include <algorithm>

#include <cstring>

#include "image/row_tiles.h"

namespace pixtone {

ImageStore::~ImageStore() {
    if (source_ != nullptr) {
        source_->releaseEach(columns_.data(), columns_.size());
    }
}

bool ImageStore::allocateImageStore(BlockSource& source) {
    // Set before allocating, so that the destructor also gives back the blocks of an allocation
    // that fell short.
    source_ = &source;
    return source.allocateEach(kRows, columns_.data(), columns_.size()) == columns_.size();
}

PixelTarget::Visible ImageStore::beginImage(int, int, bool) {
    return Visible{static_cast<std::uint32_t>(visibleColumns()), visibleRows()};
}

// filledColumns_ only rises, so a later image never wipes columns that an earlier one reached.
void ImageStore::fillColumnsBelow(int columns) {
    for (; filledColumns_ < columns; ++filledColumns_) {
        std::memset(columns_[static_cast<std::size_t>(filledColumns_)], 255, kRows);
    }
}

void ImageStore::stageRow(int y) {
    if (stagedCount_ == kStagedRows) {
        flushStaged();
    }
    stagedRows_[static_cast<std::size_t>(stagedCount_)] = y;
    // Width 0 until rowWritten reports one: a row asked for but never written moves nothing.
    stagedWidths_[static_cast<std::size_t>(stagedCount_)] = 0;
    ++stagedCount_;
    currentRow_ = y;
}

void ImageStore::flushStaged() {
    const auto count = static_cast<std::size_t>(stagedCount_);
    stagedCount_ = 0;
    currentRow_ = -1;
    if (count == 0) {
        return;
    }
    std::uint16_t least = stagedWidths_[0];
    std::uint16_t most = stagedWidths_[0];
    bool consecutive = true;
    for (std::size_t i = 1; i < count; ++i) {
        least = std::min(least, stagedWidths_[i]);
        most = std::max(most, stagedWidths_[i]);
        consecutive = consecutive && stagedRows_[i] == stagedRows_[0] + static_cast<int>(i);
    }
    // Must come before the moves, since a fill afterwards would erase them. Doubled, a widest row
    // of 100 pixels needs 200 columns.
    fillColumnsBelow(expand2x_ ? 2 * most : most);
    // Rows one under the other, as a sequential image gives them: whole tiles as far as
    // every row reaches, and the rest below position by position.
    std::size_t from = 0;
    if (!expand2x_ && consecutive && count == kStagedRows) {
        moveRows(staged_.data(), kColumns, kStagedRows, least, columns_.data(), stagedRows_[0]);
        from = least;
    }
    // Column by column, so that each column's lines are visited once for all the staged rows.
    for (std::size_t x = from; x < most; ++x) {
        for (std::size_t i = 0; i < count; ++i) {
            if (x >= stagedWidths_[i]) {
                continue;
            }
            const std::uint8_t c = staged_[i * kColumns + x];
            const auto y = static_cast<std::size_t>(stagedRows_[i]);
            if (!expand2x_) {
                columns_[x][y] = c;
            } else {
                // Pixel (3, 5) lands in columns 6 and 7, rows 10 and 11.
                std::uint8_t* left = columns_[2 * x];
                std::uint8_t* right = columns_[2 * x + 1];
                left[2 * y] = c;
                left[2 * y + 1] = c;
                right[2 * y] = c;
                right[2 * y + 1] = c;
            }
        }
    }
}

}  // namespace pixtone
