/*
 * Turns grey sheet lines into a halftoned raster page while holding the sums of one cell row.
 * line() adds each dot's darkness to its cell and, on a row's fifth line, has printCellRow() turn
 * the sums into shades, send five raster lines and clear the sums. The set-up waits until the
 * first row is ready to print, and once ended_ is set line(), finish() and cancel() do nothing.
 */
#include "print/grey_raster_page.h"

#include <algorithm>
#include <stdexcept>

#include "image/luminance.h"
#include "print/print_mode.h"
#include "print/shade_table.h"

namespace pixtone {
namespace {

constexpr const CellGeometry& kCells = kCells5x5;
constexpr int kCellDots = kCells.dotsAcross * kCells.lines;

// A grey value's luminance, as a colour of three equal 6-bit components.
constexpr int luminanceOfGrey(std::uint8_t grey) {
    return luminance(grey >> 2, grey >> 2, grey >> 2);
}

PageFormat formatFor(const Paper& paper, int resolution) {
    if (resolution != page::kResolution && resolution != page::kMaxResolution) {
        throw std::invalid_argument("grey raster page: resolution must be 300 or 600");
    }
    return pageFormat(PrintMode::GreyRaster, kCells, &paper, resolution);
}

}  // namespace

// formatFor runs before printableCells, so a bad resolution throws first; format_ and cells_ must
// stay declared ahead of the members built from them.
GreyRasterPage::GreyRasterPage(const Paper& paper, int resolution, ByteSink& sink)
    : sink_(sink),
      format_(formatFor(paper, resolution)),
      cells_(printableCells(kCells, &paper, resolution)),
      left_(paper.atResolution(resolution).logicalLeft),
      top_(page::firstRasterRow(paper.atResolution(resolution))),
      builder_(format_),
      transfer_(format_.transferCommand()),
      darkness_(static_cast<std::size_t>(cells_.across), 0),
      raster_(format_.lineBytes(), 0) {}

void GreyRasterPage::line(const std::uint8_t* grey, std::size_t dots) {
    // Counted even when the line is skipped, since y is its place on the sheet.
    const std::size_t y = lines_++;
    if (ended_ || y < static_cast<std::size_t>(top_) || cellRow_ >= cells_.columns) {
        return;
    }
    // The cells' dots of this line that came: from left_ on, at most the cells' width.
    const auto left = static_cast<std::size_t>(left_);
    const std::size_t width = static_cast<std::size_t>(cells_.across) * kCells.dotsAcross;
    // The test keeps dots - left from wrapping when the line ends before the cells begin; dots not
    // given add no darkness and so stay white.
    const std::size_t given = dots > left ? std::min(dots - left, width) : 0;
    const std::uint8_t* from = grey + left;
    for (std::size_t x = 0; x < given; ++x) {
        if (from[x] < 0xFC) {  // 252 and up are white
            darkness_[x / kCells.dotsAcross] +=
                static_cast<std::uint32_t>(kWhiteLuminance - luminanceOfGrey(from[x]));
        }
    }
    if (++rowLines_ == kCells.lines) {
        printCellRow();
    }
}

void GreyRasterPage::printCellRow() {
    if (!begun_) {
        begin();
    }
    // Entry k is the cell k-th from the line's end; those past the printable cells are paper.
    const int across = format_.cellsAcross();
    const auto paper = static_cast<std::uint8_t>(kCells.paperShade());
    std::fill_n(shades_.begin(), across, paper);
    constexpr std::uint32_t kWhiteCell = std::uint32_t{kWhiteLuminance} * kCellDots;
    for (int i = 0; i < cells_.across; ++i) {
        // 25 dots of grey 128 have luminance 3200 each: darkness is 25 * 3100 = 77500, sum 157500
        // - 77500 = 80000 and the shade 26 * 80000 / 160000 = 13. A cell with no darkness gets 25.
        const std::uint32_t sum = kWhiteCell - darkness_[static_cast<std::size_t>(i)];
        // N * (sum / 25) div 6400, the mean taken exactly.
        shades_[static_cast<std::size_t>(across - 1 - i)] = static_cast<std::uint8_t>(
            std::uint64_t{kCells.shades} * sum / (std::uint64_t{kLuminanceSteps} * kCellDots));
    }
    for (int r = 0; r < kCells.lines; ++r) {
        builder_.buildRasterLine(shades_, r, raster_.data());
        sink_.write(transfer_);
        sink_.write(raster_.data(), raster_.size());
    }
    std::fill(darkness_.begin(), darkness_.end(), 0);
    rowLines_ = 0;
    ++cellRow_;
}

void GreyRasterPage::begin() {
    begun_ = true;
    sink_.write(format_.setUp());
}

void GreyRasterPage::end() {
    ended_ = true;
    sink_.write(page::kEnd);
}

void GreyRasterPage::finish() {
    if (ended_) {
        return;
    }
    if (rowLines_ > 0) {
        printCellRow();  // the rest of its lines are paper
    }
    // With no cell row printed the set-up still goes out, so that end() ejects a blank sheet.
    if (!begun_) {
        begin();
    }
    end();
}

void GreyRasterPage::cancel() {
    if (ended_) {
        return;
    }
    if (begun_) {
        end();
    }
    // Set here too for a page not begun, so that a later finish() sends nothing.
    ended_ = true;
}

}  // namespace pixtone
