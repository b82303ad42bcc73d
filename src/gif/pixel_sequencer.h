#pragma once

#include <cassert>
#include <cstdint>

#include "image/image_store.h"
#include "image/row_target.h"

namespace pixtone {

class Console;
class Keyboard;

// Esc at the end of a decoded row, which ends the run.
struct AbortedByEsc {};

// Gives each decoded pixel its column and row, sequential or in GIF's four interlaced passes,
// and stores it. At every row end it writes the row's progress line and throws AbortedByEsc
// when Esc is waiting. Once the image's last row is complete, further pixels belong to no row:
// they are dropped.
class PixelSequencer {
public:
    // Passes over any number of dropped pixels at once.
    static constexpr std::uint32_t kEndless = UINT32_MAX;

    PixelSequencer(RowTarget& target, Console& console, Keyboard& keyboard)
        : store_(&target), console_(console), keyboard_(keyboard) {}
    // Where the rows of the next images go.
    void setTarget(RowTarget& target) { store_ = &target; }

    // width and height as the image descriptor gives them, 0 to 65535; an image with either
    // 0 has no pixels.
    void beginImage(int width, int height, bool interlaced);

    // count pixels in stream order.
    void putPixels(const std::uint8_t* colorIndices, std::uint32_t count) {
        while (count > 0 && !complete_) {
            std::uint32_t take = count < pixelsLeft_ ? count : pixelsLeft_;
            if (row_ < visibleRows_ && column_ < visibleColumns_) {
                std::uint32_t room = visibleColumns_ - column_;
                store_->storePixels(static_cast<int>(column_), row_, colorIndices,
                                    static_cast<int>(take < room ? take : room));
            }
            advance(take);
            colorIndices += take;
            count -= take;
        }
    }

    // Moves past count pixels without looking at them when none of them can reach the store;
    // false (and nothing done) otherwise.
    bool skipHidden(std::uint32_t count) {
        if (complete_) {
            return true;
        }
        if (count > pixelsLeft_ || visibleHere()) {
            return false;
        }
        advance(count);
        return true;
    }

    // True when no pixel from the current position to the image's end can reach the store:
    // below the visible rows in sequential order or in the last interlaced pass.
    bool nothingMoreVisible() const {
        return complete_ || (row_ >= visibleRows_ && (!interlaced_ || pass_ == 3));
    }
    // Moves past count pixels, none of which reaches the store, row ends included.
    void passHidden(std::uint32_t count) {
        assert(nothingMoreVisible());
        while (count > 0 && !complete_) {
            const std::uint32_t take = count < pixelsLeft_ ? count : pixelsLeft_;
            advance(take);
            count -= take;
        }
    }

    // For a decoder that keeps its own count: how many pixels from the current position on can
    // be passed over without reaching the store or finishing the row (kEndless once the image
    // is complete), and how many all reach the store without finishing it (the decoder writes
    // those itself, from column() on in row()). One of the two is always 0. advanceInRow tells the
    // sequencer how far the decoder went.
    std::uint32_t hiddenRun() const {
        if (complete_) {
            return kEndless;
        }
        return visibleHere() ? 0 : pixelsLeft_;
    }
    std::uint32_t visibleRun() const {
        if (complete_ || !visibleHere()) {
            return 0;
        }
        const std::uint32_t room = visibleColumns_ - column_;
        return room < pixelsLeft_ - 1 ? room : pixelsLeft_ - 1;
    }
    void advanceInRow(std::uint32_t count) {
        if (complete_) {
            return;
        }
        column_ += count;
        pixelsLeft_ -= count;
    }
    RowTarget& store() { return *store_; }
    // The image's last row is done (or it has none).
    bool complete() const { return complete_; }

    int row() const { return row_; }
    std::uint32_t column() const { return column_; }

private:
    bool visibleHere() const { return row_ < visibleRows_ && column_ < visibleColumns_; }
    void advance(std::uint32_t count) {
        column_ += count;
        pixelsLeft_ -= count;
        if (pixelsLeft_ == 0) {
            endRow();
        }
    }
    void endRow();

    RowTarget* store_;
    Console& console_;
    Keyboard& keyboard_;
    std::uint32_t rowLength_ = 0;
    int height_ = 0;
    bool interlaced_ = false;
    bool complete_ = true;  // the image's last row is done (or it has none): pixels are dropped
    std::uint32_t column_ = 0;
    int row_ = 0;
    int pass_ = 0;
    std::uint32_t pixelsLeft_ = 0;
    int visibleRows_ = ImageStore::kRows;
    std::uint32_t visibleColumns_ = ImageStore::kColumns;
};

}  // namespace pixtone
