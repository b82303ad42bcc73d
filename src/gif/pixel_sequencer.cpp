#include "gif/pixel_sequencer.h"

#include <array>

#include "platform/keyboard.h"
#include "run/console.h"
#include "run/run_driver.h"

namespace pixtone {
namespace {

constexpr std::array<int, 5> kInterlaceStart{0, 4, 2, 1, 0};
constexpr std::array<int, 5> kInterlaceStep{8, 8, 4, 2, 0};
constexpr int kEsc = 27;

}  // namespace

void PixelSequencer::beginImage(int width, int height, bool interlaced) {
    const auto w = static_cast<std::uint16_t>(width);
    rowLength_ = w == 0 ? 65536u : w;
    height_ = static_cast<std::int16_t>(height);
    interlaced_ = interlaced;
    column_ = 0;
    row_ = 0;
    pass_ = 0;
    pixelsLeft_ = rowLength_;
    visibleRows_ = store_.visibleRows();
    visibleColumns_ = static_cast<std::uint32_t>(store_.visibleColumns());
}

void PixelSequencer::endRow() {
    console_.progress("input row ", row_);
    if (keyboard_.charWaiting() && keyboard_.readChar() == kEsc) {
        fatalError(console_, "aborted by Esc");
    }
    column_ = 0;
    pixelsLeft_ = rowLength_;
    if (!interlaced_) {
        ++row_;
        if (row_ >= height_) {
            row_ = 0;
        }
        return;
    }
    if (pass_ >= 4) {
        return;
    }
    row_ += kInterlaceStep[static_cast<std::size_t>(pass_)];
    if (row_ < height_) {
        return;
    }
    do {
        ++pass_;
        row_ = kInterlaceStart[static_cast<std::size_t>(pass_)];
    } while (pass_ < 4 && row_ >= height_);
}

}  // namespace pixtone
