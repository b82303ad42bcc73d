#include "image/composed_picture.h"

#include <algorithm>

namespace pixtone {
namespace {

int cellsFor(int pixels, int side) {
    return (pixels + side - 1) / side;
}

}  // namespace

int ComposedPicture::sideFor(int width, int height, int side) {
    for (int times = 1;; ++times) {
        const int candidate = side * times;
        const auto cells = static_cast<std::uint64_t>(cellsFor(width, candidate)) *
                           static_cast<std::uint64_t>(cellsFor(height, candidate));
        if (cells <= kMaxCells) {
            return candidate;
        }
    }
}

void ComposedPicture::beginScreen(int screenWidth, int screenHeight) {
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
    width_ = 0;
    height_ = 0;
    side_ = 1;
    across_ = 0;
    down_ = 0;
    means_.clear();
    grow(screenWidth, screenHeight);
}

std::uint64_t ComposedPicture::cellArea(int cx, int cy) const {
    const int w = std::min(side_, width_ - cx * side_);
    const int h = std::min(side_, height_ - cy * side_);
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

void ComposedPicture::cellsOf(const Rect& rect, int& cx0, int& cy0, int& cx1, int& cy1) const {
    cx0 = rect.x0 / side_;
    cy0 = rect.y0 / side_;
    cx1 = cellsFor(rect.x1, side_);
    cy1 = cellsFor(rect.y1, side_);
}

void ComposedPicture::grow(int width, int height) {
    width = std::max(width, width_);
    height = std::max(height, height_);
    const int side = sideFor(width, height, side_);
    const int across = cellsFor(width, side);
    const int down = cellsFor(height, side);
    if (width == width_ && height == height_) {
        return;
    }
    std::vector<std::uint16_t> means(
        static_cast<std::size_t>(across) * static_cast<std::size_t>(down), kPaper);
    // Each old cell lies inside one new cell (the new side is a multiple of the old): a new
    // cell is the area-weighted mean of the old ones in it and paper for the rest.
    if (!means_.empty()) {
        const int ratio = side / side_;
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(across));
        std::vector<std::uint64_t> areas(static_cast<std::size_t>(across));
        for (int ny = 0; ny * ratio < down_; ++ny) {
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(areas.begin(), areas.end(), 0);
            for (int oy = ny * ratio; oy < std::min(down_, (ny + 1) * ratio); ++oy) {
                for (int ox = 0; ox < across_; ++ox) {
                    const std::uint64_t area = cellArea(ox, oy);
                    sums[static_cast<std::size_t>(ox / ratio)] += means_[index(ox, oy)] * area;
                    areas[static_cast<std::size_t>(ox / ratio)] += area;
                }
            }
            for (int nx = 0; nx < across; ++nx) {
                const int w = std::min(side, width - nx * side);
                const int h = std::min(side, height - ny * side);
                const auto area = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
                const auto n = static_cast<std::size_t>(nx);
                const std::uint64_t total = sums[n] + kPaper * (area - areas[n]);
                means[static_cast<std::size_t>(ny) * static_cast<std::size_t>(across) + n] =
                    static_cast<std::uint16_t>((total + area / 2) / area);
            }
        }
    }
    means_.swap(means);
    std::vector<std::uint16_t>().swap(means);
    width_ = width;
    height_ = height;
    side_ = side;
    across_ = across;
    down_ = down;
    drawnSum_.clear();
    drawnCount_.clear();
    if (side_ > 1) {
        drawnSum_.assign(means_.size(), 0);
        drawnCount_.assign(means_.size(), 0);
    }
}

void ComposedPicture::applyDisposal() {
    const int disposal = pendingDisposal_;
    pendingDisposal_ = 0;
    if (pendingRect_.empty()) {
        return;
    }
    int cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    if (disposal == 2) {
        cellsOf(pendingRect_, cx0, cy0, cx1, cy1);
        for (int cy = cy0; cy < cy1; ++cy) {
            const int y0 = std::max(pendingRect_.y0, cy * side_);
            const int y1 = std::min(pendingRect_.y1, (cy + 1) * side_);
            for (int cx = cx0; cx < cx1; ++cx) {
                const int x0 = std::max(pendingRect_.x0, cx * side_);
                const int x1 = std::min(pendingRect_.x1, (cx + 1) * side_);
                const auto covered =
                    static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
                const std::uint64_t area = cellArea(cx, cy);
                std::uint16_t& mean = means_[index(cx, cy)];
                mean = static_cast<std::uint16_t>(
                    (mean * (area - covered) + kPaper * covered + area / 2) / area);
            }
        }
    } else if (disposal == 3) {
        // The image changed nothing outside its rectangle, so whole cells come back as saved.
        std::size_t i = 0;
        for (int cy = savedY0_; cy < savedY1_; ++cy) {
            for (int cx = savedX0_; cx < savedX1_; ++cx) {
                means_[index(cx, cy)] = saved_[i++];
            }
        }
    }
}

void ComposedPicture::beginImage(const ImagePlacement& placement, const LuminanceTable& luminance) {
    applyDisposal();
    image_ = placement;
    luminance_ = luminance;
    const int right = placement.left + placement.width;
    const int bottom = placement.top + placement.height;
    if (placement.width > 0 && placement.height > 0) {
        grow(screenWidth_ == 0 ? right : width_, screenHeight_ == 0 ? bottom : height_);
    }
    drawn_ =
        Rect{placement.left, placement.top, std::min(right, width_), std::min(bottom, height_)};
    visibleColumns_ = std::max(0, drawn_.x1 - drawn_.x0);
    visibleRows_ = std::max(0, drawn_.y1 - drawn_.y0);
    if (drawn_.empty()) {
        drawn_ = Rect{};
        visibleColumns_ = 0;
        visibleRows_ = 0;
    }
    rowBuffer_.resize(static_cast<std::size_t>(visibleColumns_) + kRowSlack);
    if (placement.disposal == 3 && !drawn_.empty()) {
        cellsOf(drawn_, savedX0_, savedY0_, savedX1_, savedY1_);
        saved_.clear();
        saved_.reserve(static_cast<std::size_t>(savedX1_ - savedX0_) *
                       static_cast<std::size_t>(savedY1_ - savedY0_));
        for (int cy = savedY0_; cy < savedY1_; ++cy) {
            const auto* first = means_.data() + index(savedX0_, cy);
            saved_.insert(saved_.end(), first, first + (savedX1_ - savedX0_));
        }
    }
    drawing_ = true;
}

void ComposedPicture::rowWritten(std::uint32_t x, int row, std::uint32_t count) {
    const std::uint8_t* indices = rowBuffer_.data() + x;
    const int y = drawn_.y0 + row;
    const int transparent = image_.transparent;
    int px = drawn_.x0 + static_cast<int>(x);
    if (side_ == 1) {
        std::uint16_t* out = means_.data() + index(px, y);
        for (std::uint32_t i = 0; i < count; ++i) {
            const int colour = indices[i];
            if (colour != transparent) {
                out[i] = luminance_[static_cast<std::size_t>(colour)];
            }
        }
        return;
    }
    const std::size_t rowStart = index(0, y / side_);
    int cx = px / side_;
    int leftInCell = side_ - px % side_;
    std::uint32_t sum = 0;
    std::uint16_t drawn = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int colour = indices[i];
        if (colour != transparent) {
            sum += luminance_[static_cast<std::size_t>(colour)];
            ++drawn;
        }
        if (--leftInCell == 0 || i + 1 == count) {
            drawnSum_[rowStart + static_cast<std::size_t>(cx)] += sum;
            drawnCount_[rowStart + static_cast<std::size_t>(cx)] += drawn;
            sum = 0;
            drawn = 0;
            ++cx;
            leftInCell = side_;
        }
    }
}

void ComposedPicture::endImage() {
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    if (side_ > 1 && !drawn_.empty()) {
        int cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cellsOf(drawn_, cx0, cy0, cx1, cy1);
        for (int cy = cy0; cy < cy1; ++cy) {
            for (int cx = cx0; cx < cx1; ++cx) {
                const std::size_t i = index(cx, cy);
                const std::uint64_t drawn = drawnCount_[i];
                if (drawn == 0) {
                    continue;
                }
                // The drawn pixels replace their share of the cell.
                const std::uint64_t area = cellArea(cx, cy);
                means_[i] = static_cast<std::uint16_t>(
                    (means_[i] * (area - drawn) + drawnSum_[i] + area / 2) / area);
                drawnSum_[i] = 0;
                drawnCount_[i] = 0;
            }
        }
    }
    pendingDisposal_ = image_.disposal;
    pendingRect_ = drawn_;
}

}  // namespace pixtone
