/*
 * Moves the decoder's position on from a finished row: the header's inline calls use up
 * pixelsLeft_, and at 0 endRow reports the row, polls the keyboard and picks the next row or marks
 * the image complete.
 */
#include "gif/pixel_sequencer.h"

#include "image/interlace.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace pixtone {
namespace {

constexpr int kEsc = 27;

}  // namespace

void PixelSequencer::beginImage(int width, int height, bool interlaced) {
    rowLength_ = static_cast<std::uint16_t>(width);
    height_ = static_cast<std::uint16_t>(height);
    interlaced_ = interlaced;
    complete_ = rowLength_ == 0 || height_ == 0;
    column_ = 0;
    row_ = 0;
    pass_ = 0;
    pixelsLeft_ = rowLength_;
    rowBuffer_ = nullptr;
    const PixelTarget::Visible visible = target_->beginImage(width, height, interlaced);
    visibleRows_ = visible.rows;
    visibleColumns_ = visible.columns;
}

void PixelSequencer::endImage() {
    tellRowWritten();
    target_->endImage();
}

// A null rowBuffer_ means no visible pixel of the row was reached, so hidden rows are not told;
// clearing it keeps endImage from telling a finished row twice.
void PixelSequencer::tellRowWritten() {
    if (rowBuffer_ != nullptr) {
        target_->rowWritten(row_, column_ < visibleColumns_ ? column_ : visibleColumns_);
        rowBuffer_ = nullptr;
    }
}

void PixelSequencer::takeKey() {
    if (keyboard_.charWaiting() && keyboard_.readChar() == kEsc) {
        throw AbortedByEsc{};
    }
}

void PixelSequencer::endRow() {
    // Must come before column_ and row_ change, as it passes both on.
    tellRowWritten();
    console_.progress("input row ", row_);
    takeKey();
    column_ = 0;
    pixelsLeft_ = rowLength_;
    if (!interlaced_) {
        complete_ = ++row_ >= height_;
        return;
    }
    row_ += interlace::kStep[static_cast<std::size_t>(pass_)];
    // A pass ends at its last row inside the image; a pass with no row inside it is passed over.
    while (row_ >= height_) {
        // With height 3, row 0 steps to 8, pass 1 starts at 4, also outside, and pass 2 at 2,
        // inside.
        if (++pass_ == interlace::kPasses) {
            complete_ = true;
            return;
        }
        row_ = interlace::kStart[static_cast<std::size_t>(pass_)];
    }
}

}  // namespace pixtone
