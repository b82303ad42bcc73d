#pragma once

#include <cstdint>
#include <cstring>

#include "image/pixel_target.h"

namespace pixtone {

class Console;
class Keyboard;

// Esc at the end of a decoded row, which ends the run.
struct AbortedByEsc {};

// Gives each decoded pixel its column and row, sequential or in GIF's four interlaced passes,
// and puts the visible ones into the target's row buffers. At every row end it writes the row's
// progress line and throws AbortedByEsc when Esc is waiting. Once the image's last row is
// complete, further pixels belong to no row: they are dropped.
//
// A decoder hands pixels on in runs: it asks for the current run, writes into it or passes over
// it, and says how many pixels it consumed; a string that does not fit the run goes through
// putPixels. The sequencer alone keeps the row, column and pass, and tells the target what was
// written.
class PixelSequencer {
public:
    // A run of pixels from the current position, inside the current row.
    struct Run {
        // Visible pixels: the row buffer at the current column, with room for count bytes and
        // kStringSlack more. Null when the run is hidden.
        std::uint8_t* out;
        // Visible, the pixels that can be written without finishing the row (it may be 0);
        // hidden, the pixels to the row's end (kEndless once the image is complete), which
        // reach no target.
        std::uint32_t count;
        // No pixel from here to the image's end is visible: below the visible rows in
        // sequential order or in the last interlaced pass, or the image is complete.
        bool restHidden;
    };
    // The count of a hidden run once the image is complete.
    static constexpr std::uint32_t kEndless = UINT32_MAX;

    PixelSequencer(PixelTarget& target, Console& console, Keyboard& keyboard)
        : target_(&target), console_(console), keyboard_(keyboard) {}
    PixelSequencer(const PixelSequencer&) = delete;
    PixelSequencer& operator=(const PixelSequencer&) = delete;

    // width and height as the image descriptor gives them, 0 to 65535; an image with either
    // 0 has no pixels.
    void beginImage(int width, int height, bool interlaced);
    // The image ended, however it ended; what was written of the current row is told.
    void endImage();
    // Where the rows of the next images go.
    void setTarget(PixelTarget& target) { target_ = &target; }
    // The image's last row is done (or it has none).
    bool complete() const { return complete_; }
    // One look at the keyboard, as at every row end: Esc throws AbortedByEsc, any other key is
    // taken and ignored.
    void takeKey();

    Run run() {
        if (complete_) {
            return Run{nullptr, kEndless, true};
        }
        if (!visibleHere()) {
            return Run{nullptr, pixelsLeft_, row_ >= visibleRows_ && (!interlaced_ || pass_ == 3)};
        }
        const std::uint32_t room = visibleColumns_ - column_;
        return Run{currentRow() + column_, room < pixelsLeft_ - 1 ? room : pixelsLeft_ - 1, false};
    }
    // count pixels of the current run consumed: written into a visible one, passed over in a
    // hidden one (all of it finishes the row).
    void consumed(std::uint32_t count) {
        if (!complete_) {
            advance(count);
        }
    }

    // count pixels in stream order, across runs and rows.
    void putPixels(const std::uint8_t* colorIndices, std::uint32_t count) {
        while (count > 0 && !complete_) {
            std::uint32_t take = count < pixelsLeft_ ? count : pixelsLeft_;
            if (visibleHere()) {
                const std::uint32_t room = visibleColumns_ - column_;
                std::memcpy(currentRow() + column_, colorIndices, take < room ? take : room);
            }
            advance(take);
            colorIndices += take;
            count -= take;
        }
    }

private:
    bool visibleHere() const { return row_ < visibleRows_ && column_ < visibleColumns_; }
    std::uint8_t* currentRow() {
        if (rowBuffer_ == nullptr) {
            rowBuffer_ = target_->rowBuffer(row_);
        }
        return rowBuffer_;
    }
    void advance(std::uint32_t count) {
        column_ += count;
        pixelsLeft_ -= count;
        if (pixelsLeft_ == 0) {
            endRow();
        }
    }
    void tellRowWritten();
    void endRow();

    PixelTarget* target_;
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
    int visibleRows_ = 0;
    std::uint32_t visibleColumns_ = 0;
    // The current row's buffer once a visible pixel of it was reached.
    std::uint8_t* rowBuffer_ = nullptr;
};

}  // namespace pixtone
