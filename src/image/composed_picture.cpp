#include "image/composed_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "image/interlace.h"
#include "image/square_root.h"

namespace pixtone {
namespace {

// Rounds up, so a partly filled last cell counts: 10 pixels at side 4 make (10 + 3) / 4 = 3 cells,
// and 0 pixels make none.
int cellsFor(int pixels, int side) {
    return (pixels + side - 1) / side;
}

// Cell of each pixel from the edges.
void cellsOfPixels(const std::vector<int>& edges, std::vector<std::uint16_t>& cellOf) {
    cellOf.assign(static_cast<std::size_t>(edges.back()), 0);
    for (std::size_t c = 0; c + 1 < edges.size(); ++c) {
        std::fill(cellOf.begin() + edges[c], cellOf.begin() + edges[c + 1],
                  static_cast<std::uint16_t>(c));
    }
}

// Edges for `pixels` cut where `fitted` equal parts of them are: a boundary that falls inside
// a pixel makes that pixel a part of its own.
std::vector<int> fittedEdges(int pixels, int fitted) {
    std::vector<int> edges{0};
    const auto p = static_cast<std::uint64_t>(pixels);
    const auto f = static_cast<std::uint64_t>(fitted);
    // 10 pixels in 4 parts have boundaries at 2.5, 5 and 7.5, which gives the edges 0, 2, 3, 5, 7,
    // 8, 10: pixels 2 and 7 become cells of their own. The comparisons with the last edge keep the
    // edges strictly rising, so no cell is empty even where boundaries fall close together.
    for (std::uint64_t i = 1; i < f; ++i) {
        const auto at = static_cast<int>(i * p / f);
        if (at > edges.back()) {
            edges.push_back(at);
        }
        if (i * p % f != 0 && at + 1 > edges.back()) {
            edges.push_back(at + 1);
        }
    }
    if (pixels > edges.back()) {
        edges.push_back(pixels);
    }
    return edges;
}

std::uint64_t pixelsOf(int width, int height) {
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

}  // namespace

void ComposedPicture::DrawnSums::allocate(std::size_t cells, std::uint64_t largestCell,
                                          std::uint16_t paper) {
    release();
    countShift_ = static_cast<int>(std::bit_width(largestCell * paper));
    form_ = countShift_ + static_cast<int>(std::bit_width(largestCell)) <= 32 ? Form::Packed
                                                                              : Form::Apart;
    sum_.assign(cells, 0);
    if (form_ == Form::Apart) {
        count_.assign(cells, 0);
    }
}

void ComposedPicture::DrawnSums::release() {
    std::vector<std::uint32_t>().swap(sum_);
    std::vector<std::uint16_t>().swap(count_);
}

void ComposedPicture::LoadedRows::begin(int rows, std::uint32_t columns) {
    rows_ = rows;
    columns_ = columns;
    told_ = 0;
    lastRow_ = 0;
    lastPass_ = 0;
    lastCount_ = 0;
    // Only ever larger: a buffer cut back and grown again would be cleared again, image after
    // image.
    const std::size_t size = static_cast<std::size_t>((rows + 1) / 2) * columns;
    if (size > indices_.size()) {
        indices_.resize(size);
    }
}

void ComposedPicture::LoadedRows::release() {
    begin(0, 0);
    std::vector<std::uint8_t>().swap(indices_);
}

void ComposedPicture::LoadedRows::keep(int y, const std::uint8_t* indices, std::uint32_t count) {
    if (y % 2 == 0) {
        std::memcpy(indices_.data() + static_cast<std::size_t>(y / 2) * columns_, indices, count);
    }
    ++told_;
    lastRow_ = y;
    lastPass_ = interlace::passOf(y);
    lastCount_ = count;
}

std::uint32_t ComposedPicture::LoadedRows::decoded(int y) const {
    if (told_ == 0 || y >= rows_) {
        return 0;
    }
    // The rows come pass by pass, each pass top to bottom.
    const int pass = interlace::passOf(y);
    if (pass < lastPass_ || (pass == lastPass_ && y < lastRow_)) {
        return columns_;
    }
    return y == lastRow_ ? lastCount_ : 0;
}

int ComposedPicture::LoadedRows::lastCovered() const {
    // The first pass's covers reach every row; while it lasts, no further than its last row's.
    return lastPass_ == 0 ? lastRow_ + interlace::kCoverBelow[0] : rows_ - 1;
}

int ComposedPicture::sideFor(int width, int height, int side) {
    for (int times = 1;; ++times) {
        const int candidate = side * times;
        if (pixelsOf(cellsFor(width, candidate), cellsFor(height, candidate)) <= kMaxCells) {
            return candidate;
        }
    }
}

void ComposedPicture::squareCells(int side) {
    mode_ = side == 1 ? CellMode::Exact : CellMode::Squares;
    side_ = side;
    fitted_.clear();
    across_ = cellsFor(roomWidth_, side);
    down_ = cellsFor(roomHeight_, side);
    xEdges_.resize(static_cast<std::size_t>(across_) + 1);
    yEdges_.resize(static_cast<std::size_t>(down_) + 1);
    clipEdges();
    xCell_.clear();
    yCell_.clear();
    if (mode_ == CellMode::Squares) {
        xCell_.resize(static_cast<std::size_t>(roomWidth_));
        yCell_.resize(static_cast<std::size_t>(roomHeight_));
        for (std::size_t x = 0; x < xCell_.size(); ++x) {
            xCell_[x] = static_cast<std::uint16_t>(x / static_cast<std::size_t>(side));
        }
        for (std::size_t y = 0; y < yCell_.size(); ++y) {
            yCell_[y] = static_cast<std::uint16_t>(y / static_cast<std::size_t>(side));
        }
    }
}

// Cells beyond the picture get equal edges and so no area. With a width of 10 in a room of 20 and
// side 4, the edges are 0, 4, 8, 10, 10, 10, and the last two cells wait empty until the picture
// grows.
void ComposedPicture::clipEdges() {
    for (int c = 0; c <= across_; ++c) {
        xEdges_[static_cast<std::size_t>(c)] = std::min(c * side_, width_);
    }
    for (int r = 0; r <= down_; ++r) {
        yEdges_[static_cast<std::size_t>(r)] = std::min(r * side_, height_);
    }
}

void ComposedPicture::fittedCells(int fittedAcross, int fittedDown) {
    mode_ = CellMode::Fitted;
    side_ = 1;
    xEdges_ = fittedEdges(width_, fittedAcross);
    yEdges_ = fittedEdges(height_, fittedDown);
    across_ = static_cast<int>(xEdges_.size()) - 1;
    down_ = static_cast<int>(yEdges_.size()) - 1;
    cellsOfPixels(xEdges_, xCell_);
    cellsOfPixels(yEdges_, yCell_);
    fitted_.cut(xEdges_, yEdges_, fittedAcross, fittedDown, kPaper);
}

void ComposedPicture::allocateSums() {
    if (mode_ == CellMode::Exact) {
        drawn_.release();
        return;
    }
    // The largest cell: square ones are as large as their side, fitted ones as their edges.
    int widest = side_, tallest = side_;
    for (std::size_t c = 0; mode_ == CellMode::Fitted && c + 1 < xEdges_.size(); ++c) {
        widest = std::max(widest, xEdges_[c + 1] - xEdges_[c]);
    }
    for (std::size_t r = 0; mode_ == CellMode::Fitted && r + 1 < yEdges_.size(); ++r) {
        tallest = std::max(tallest, yEdges_[r + 1] - yEdges_[r]);
    }
    drawn_.allocate(means_.size(), pixelsOf(widest, tallest), kPaper);
}

void ComposedPicture::cellsAllPaper() {
    means_.assign(pixelsOf(across_, down_), kPaper);
    ink_.reset(across_, down_);
    allocateSums();
}

void ComposedPicture::beginScreen(int screenWidth, int screenHeight, const PageCells& page) {
    page_ = &page;
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
    width_ = roomWidth_ = screenWidth;
    height_ = roomHeight_ = screenHeight;
    setUp_ = false;
    hasImage_ = false;
    pendingDisposal_ = 0;
    pendingRect_ = Rect{};
    dirty_ = Rect{};
    kept_.release();
    held_ = false;
    drawing_ = false;
}

void ComposedPicture::setUp(int width, int height) {
    setUp_ = true;
    width_ = roomWidth_ = width;
    height_ = roomHeight_ = height;
    // Cut as the page's cells only where both sides are known: a side of 0 keeps growing.
    const PageCells::Count fitted = screenWidth_ > 0 && screenHeight_ > 0
                                        ? page_->fittedCells(width, height)
                                        : PageCells::Count{};
    if (pixelsOf(width, height) > kMaxCells && fitted.across > 0 && fitted.down > 0) {
        fittedCells(fitted.across, fitted.down);
    } else {
        squareCells(sideFor(width, height, 1));
    }
    cellsAllPaper();
}

ComposedPicture::CellSpan ComposedPicture::cellsOf(const Rect& rect) const {
    if (mode_ == CellMode::Exact) {
        return CellSpan{rect.x0, rect.y0, rect.x1, rect.y1};
    }
    return CellSpan{static_cast<int>(xCell_[static_cast<std::size_t>(rect.x0)]),
                    static_cast<int>(yCell_[static_cast<std::size_t>(rect.y0)]),
                    static_cast<int>(xCell_[static_cast<std::size_t>(rect.x1 - 1)]) + 1,
                    static_cast<int>(yCell_[static_cast<std::size_t>(rect.y1 - 1)]) + 1};
}

void ComposedPicture::grow(int width, int height) {
    width = std::max(width, width_);
    height = std::max(height, height_);
    if (width == width_ && height == height_) {
        return;
    }
    if (width <= roomWidth_ && height <= roomHeight_) {
        // Within the room, only the cells that the old edge cut gain pixels, all paper.
        const int oldWidth = width_;
        const int oldHeight = height_;
        const int edgeColumn = oldWidth > 0 ? (oldWidth - 1) / side_ : -1;
        const int edgeRow = oldHeight > 0 ? (oldHeight - 1) / side_ : -1;
        auto oldSide = [this](int c, int old) {
            return std::min((c + 1) * side_, old) - std::min(c * side_, old);
        };
        width_ = width;
        height_ = height;
        clipEdges();
        auto widen = [&](int cx, int cy) {
            const std::uint64_t before = pixelsOf(oldSide(cx, oldWidth), oldSide(cy, oldHeight));
            const std::uint64_t after = cellArea(cx, cy);
            if (before > 0 && after != before) {
                std::uint16_t& mean = means_[index(cx, cy)];
                mean = static_cast<std::uint16_t>(
                    (mean * before + kPaper * (after - before) + after / 2) / after);
            }
        };
        for (int cy = 0; edgeColumn >= 0 && cy < down_; ++cy) {
            widen(edgeColumn, cy);
        }
        for (int cx = 0; edgeRow >= 0 && cx < across_; ++cx) {
            if (cx != edgeColumn) {
                widen(cx, edgeRow);
            }
        }
        return;
    }
    // A room twice as large (or as large as needed) on each side that grew, so that images that
    // grow it a little each cost little.
    int roomWidth = roomWidth_;
    int roomHeight = roomHeight_;
    if (width > roomWidth) {
        roomWidth = std::max(width, std::min(kMaxExtent, 2 * roomWidth));
    }
    if (height > roomHeight) {
        roomHeight = std::max(height, std::min(kMaxExtent, 2 * roomHeight));
    }
    const bool exact = mode_ == CellMode::Exact && pixelsOf(width, height) <= kMaxCells;
    if (exact && pixelsOf(roomWidth, roomHeight) > kMaxExactRoom) {
        // The picture stays exact: the room as much larger than it on both sides as the exact
        // room allows.
        const double scale = squareRoot(static_cast<double>(kMaxExactRoom) /
                                        static_cast<double>(pixelsOf(width, height)));
        roomWidth = std::clamp(static_cast<int>(width * scale), width, kMaxExtent);
        roomHeight = std::clamp(static_cast<int>(height * scale), height, kMaxExtent);
        while (pixelsOf(roomWidth, roomHeight) > kMaxExactRoom) {
            roomWidth > width ? --roomWidth : --roomHeight;
        }
    }
    const int oldSide = side_;
    const std::vector<int> oldX = xEdges_;
    const std::vector<int> oldY = yEdges_;
    const int oldAcross = across_;
    const int oldDown = down_;
    width_ = width;
    height_ = height;
    roomWidth_ = roomWidth;
    roomHeight_ = roomHeight;
    // No image is being drawn: its sums go before the new cells come, to keep the peak low.
    drawn_.release();
    squareCells(exact ? 1 : sideFor(roomWidth_, roomHeight_, oldSide));
    std::vector<std::uint16_t> means(pixelsOf(across_, down_), kPaper);
    const int ratio = side_ / oldSide;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(across_));
    std::vector<std::uint64_t> areas(static_cast<std::size_t>(across_));
    for (int ny = 0; ny < down_ && ny * ratio < oldDown; ++ny) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(areas.begin(), areas.end(), 0);
        for (int oy = ny * ratio; oy < std::min(oldDown, (ny + 1) * ratio); ++oy) {
            const auto oldRow = static_cast<std::size_t>(oy) * static_cast<std::size_t>(oldAcross);
            const auto oldHeight = static_cast<std::uint64_t>(
                oldY[static_cast<std::size_t>(oy) + 1] - oldY[static_cast<std::size_t>(oy)]);
            for (int ox = 0; ox < oldAcross; ++ox) {
                const std::uint64_t area =
                    static_cast<std::uint64_t>(oldX[static_cast<std::size_t>(ox) + 1] -
                                               oldX[static_cast<std::size_t>(ox)]) *
                    oldHeight;
                if (area == 0) {
                    continue;
                }
                const auto n = static_cast<std::size_t>(ox / ratio);
                sums[n] += means_[oldRow + static_cast<std::size_t>(ox)] * area;
                areas[n] += area;
            }
        }
        for (int nx = 0; nx < across_; ++nx) {
            const std::uint64_t area = cellArea(nx, ny);
            const auto n = static_cast<std::size_t>(nx);
            if (area > 0) {
                const std::uint64_t total = sums[n] + kPaper * (area - areas[n]);
                means[index(nx, ny)] = static_cast<std::uint16_t>((total + area / 2) / area);
            }
        }
    }
    means_.swap(means);
    std::vector<std::uint16_t>().swap(means);
    ink_.reset(across_, down_);
    for (int cy = 0; cy < down_; ++cy) {
        const std::uint16_t* row = cellRow(cy);
        for (int cx = 0; cx < across_; ++cx) {
            if (row[cx] != kPaper) {
                ink_.mark(cy, cx, cx + 1);
            }
        }
    }
    allocateSums();
}

void ComposedPicture::clearToPaper(const Rect& rect) {
    // Only where anything but paper may be. A cell the rectangle covers in part keeps the rest
    // of what it held before the image (the image changed nothing outside it), as kept when the
    // image was blended in; cells of one pixel are covered whole.
    const Rect clear{std::max(rect.x0, dirty_.x0), std::max(rect.y0, dirty_.y0),
                     std::min(rect.x1, dirty_.x1), std::min(rect.y1, dirty_.y1)};
    if (clear.empty()) {
        return;
    }
    const CellSpan cells = cellsOf(clear);
    for (int cy = cells.y0; cy < cells.y1; ++cy) {
        const auto y0 = static_cast<std::uint64_t>(std::max(clear.y0, rowEdge(cy)));
        const auto y1 = static_cast<std::uint64_t>(std::min(clear.y1, rowEdge(cy + 1)));
        int changedFrom = cells.x1;
        int changedTo = cells.x0;
        ink_.visit(cy, cells.x0, cells.x1, [&](int cx) {
            const auto x0 = static_cast<std::uint64_t>(std::max(clear.x0, columnEdge(cx)));
            const auto x1 = static_cast<std::uint64_t>(std::min(clear.x1, columnEdge(cx + 1)));
            const std::uint64_t covered = (x1 - x0) * (y1 - y0);
            const std::uint64_t area = cellArea(cx, cy);
            const std::size_t i = index(cx, cy);
            const std::uint64_t before = held_ ? means_[i] : kept_.before(cx, cy, means_[i]);
            if (held_) {
                takeHeld(i);
            }
            const auto mean = static_cast<std::uint16_t>(
                (before * (area - covered) + kPaper * covered + area / 2) / area);
            if (mean != means_[i]) {
                changedFrom = std::min(changedFrom, cx);
                changedTo = cx + 1;
            }
            setMean(i, cx, cy, mean);
            return mean != kPaper;
        });
        fitted_.refresh(changedFrom, cy, changedTo, cy + 1);
    }
    if (rect.x0 <= dirty_.x0 && rect.y0 <= dirty_.y0 && rect.x1 >= dirty_.x1 &&
        rect.y1 >= dirty_.y1) {
        dirty_ = Rect{};
    }
}

void ComposedPicture::putBack() {
    // The image changed nothing else, so the cells come back as they were.
    if (held_) {
        // They are as they were: only the fitted means give the image back.
        for (int cy = heldCells_.y0; cy < heldCells_.y1; ++cy) {
            for (int cx = heldCells_.x0; cx < heldCells_.x1; ++cx) {
                const std::size_t i = index(cx, cy);
                const std::uint16_t before = means_[i];
                takeHeld(i);
                setMean(i, cx, cy, before);
            }
            fitted_.refresh(heldCells_.x0, cy, heldCells_.x1, cy + 1);
        }
        return;
    }
    const int x0 = kept_.x0();
    const int x1 = kept_.x1();
    for (std::size_t k = 0; k < kept_.rows(); ++k) {
        const int cy = kept_.row(k);
        const std::uint16_t* saved = kept_.cells(k);
        const std::size_t first = index(x0, cy);
        for (int cx = x0; cx < x1; ++cx) {
            setMean(first + static_cast<std::size_t>(cx - x0), cx, cy, saved[cx - x0]);
        }
        ink_.mark(cy, x0, x1);
        fitted_.refresh(x0, cy, x1, cy + 1);
    }
}

void ComposedPicture::applyDisposal() {
    if (pendingDisposal_ == 2 && !pendingRect_.empty()) {
        clearToPaper(pendingRect_);
    } else if (pendingDisposal_ == 3) {
        putBack();
    }
    pendingDisposal_ = 0;
    kept_.release();
    releaseHeld();
}

void ComposedPicture::releaseHeld() {
    if (!held_) {
        return;
    }
    held_ = false;
    for (int cy = heldCells_.y0; cy < heldCells_.y1; ++cy) {
        for (int cx = heldCells_.x0; cx < heldCells_.x1; ++cx) {
            takeHeld(index(cx, cy));
        }
    }
}

void ComposedPicture::placeImage(const ImagePlacement& placement, const LuminanceTable& luminance) {
    applyDisposal();
    image_ = placement;
    luminance_ = luminance;
    const int right = placement.left + placement.width;
    const int bottom = placement.top + placement.height;
    const bool pixels = placement.width > 0 && placement.height > 0;
    hasImage_ = hasImage_ || pixels;
    if (!setUp_) {
        // The first image fixes the known sides; a side of 0 takes the extent of the images.
        setUp(screenWidth_ == 0 ? (pixels ? right : 0) : std::max(screenWidth_, right),
              screenHeight_ == 0 ? (pixels ? bottom : 0) : std::max(screenHeight_, bottom));
    } else if (pixels) {
        grow(screenWidth_ == 0 ? right : width_, screenHeight_ == 0 ? bottom : height_);
    }
    rect_ = Rect{placement.left, placement.top, std::min(right, width_), std::min(bottom, height_)};
    if (rect_.empty()) {
        rect_ = Rect{};
    }
    written_ = Rect{};
    rowBuffer_.resize(static_cast<std::size_t>(rect_.x1 - rect_.x0) + kStringSlack);
    if (mode_ == CellMode::Exact) {
        loaded_.begin(0, 0);
    } else {
        loaded_.release();
        runningSums_.resize(static_cast<std::size_t>(rect_.x1 - rect_.x0) + 1);
        for (std::size_t i = 0; i < drawnValue_.size(); ++i) {
            drawnValue_[i] = static_cast<int>(i) == placement.transparent
                                 ? 0
                                 : (std::uint64_t{1} << 32) | luminance[i];
        }
    }
    if (!rect_.empty()) {
        const CellSpan cells = cellsOf(rect_);
        kept_.begin(cells.x0, cells.x1);
    }
    drawing_ = true;
}

PixelTarget::Visible ComposedPicture::beginImage(int /*width*/, int height, bool interlaced) {
    const int rows = rect_.y1 - rect_.y0;
    const auto columns = static_cast<std::uint32_t>(rect_.x1 - rect_.x0);
    // Exact cells keep an interlaced image's decoded rows, and the few rows below the picture
    // whose cover reaches into it. Cells of many pixels keep no frame of the image: a cut
    // interlaced image draws only its decoded rows there.
    const bool keep = interlaced && mode_ == CellMode::Exact && rows > 0;
    loaded_.begin(keep ? std::min(height, rows + interlace::kMostAbove) : 0, columns);
    return Visible{columns, keep ? loaded_.rows() : rows};
}

void ComposedPicture::wrote(int row, std::uint32_t from, std::uint32_t to) {
    const Rect part{rect_.x0 + static_cast<int>(from), rect_.y0 + row,
                    rect_.x0 + static_cast<int>(to), rect_.y0 + row + 1};
    written_.unite(part);
}

void ComposedPicture::drawExactRow(int row, std::uint32_t from, std::uint32_t to,
                                   const std::uint8_t* indices, bool firstTime) {
    wrote(row, from, to);
    const int y = rect_.y0 + row;
    if (firstTime && image_.disposal == 3) {
        kept_.keep(y, means_.data() + index(0, y));
    }
    const int first = rect_.x0 + static_cast<int>(from);
    ink_.mark(y, first, rect_.x0 + static_cast<int>(to));
    std::uint16_t* out = means_.data() + index(first, y);
    const std::uint8_t* in = indices + from;
    const std::uint32_t count = to - from;
    const int transparent = image_.transparent;
    if (transparent < 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = luminance_[in[i]];
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const int colour = in[i];
        if (colour != transparent) {
            out[i] = luminance_[static_cast<std::size_t>(colour)];
        }
    }
}

void ComposedPicture::rowWritten(int row, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    const std::uint8_t* indices = rowBuffer_.data();
    if (loaded_.rows() > 0) {
        loaded_.keep(row, indices, count);
        if (row >= rect_.y1 - rect_.y0) {
            return;  // below the picture: kept only for the rows inside it that it covers
        }
    }
    if (mode_ == CellMode::Exact) {
        // Each row of an image is written once.
        drawExactRow(row, 0, count, indices, true);
        return;
    }
    wrote(row, 0, count);
    const int y = rect_.y0 + row;
    const int first = rect_.x0;
    const int last = first + static_cast<int>(count);
    // Running sums of the row's drawn luminance (low 32 bits) and drawn pixels (high 32 bits),
    // then each cell's share as the difference of two.
    std::uint64_t* sums = runningSums_.data();
    std::uint64_t total = 0;
    sums[0] = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        total += drawnValue_[indices[i]];
        sums[i + 1] = total;
    }
    const std::size_t rowStart = index(0, static_cast<int>(yCell_[static_cast<std::size_t>(y)]));
    std::uint32_t cx = xCell_[static_cast<std::size_t>(first)];
    for (int px = first; px < last; ++cx) {
        const int stop = std::min(last, xEdges_[cx + 1]);
        drawn_.add(rowStart + cx, sums[stop - first] - sums[px - first]);
        px = stop;
    }
}

void ComposedPicture::drawLoadedCopies() {
    // A row drawn while the image loaded was drawn over by its own row or by a later row's
    // copy, so what shows at the end is, for each row not decoded in full, the latest covering
    // row that decoded the column. Each row is drawn at most once more.
    const int rows = std::min(rect_.y1 - rect_.y0, loaded_.lastCovered() + 1);
    const auto columns = static_cast<std::uint32_t>(rect_.x1 - rect_.x0);
    for (int row = 0; row < rows; ++row) {
        std::uint32_t from = loaded_.decoded(row);
        bool firstTime = from == 0;
        for (int pass = interlace::passOf(row) - 1; pass >= 0 && from < columns; --pass) {
            const int covering = interlace::coveringRow(row, pass);
            const std::uint32_t to = covering < 0 ? 0 : loaded_.decoded(covering);
            if (to > from) {
                drawExactRow(row, from, to, loaded_.row(covering), firstTime);
                firstTime = false;
                from = to;
            }
        }
    }
}

void ComposedPicture::endImage() {
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    if (loaded_.cut()) {
        drawLoadedCopies();
    }
    if (mode_ != CellMode::Exact && !written_.empty()) {
        const CellSpan cells = cellsOf(written_);
        const bool fitted = mode_ == CellMode::Fitted;
        // Disposal 2 needs what was there too, for the cells it will clear in part.
        const bool disposed = image_.disposal == 3 || image_.disposal == 2;
        held_ = fitted && disposed;
        heldCells_ = cells;
        for (int cy = cells.y0; cy < cells.y1; ++cy) {
            if (disposed && !held_) {
                kept_.keep(cy, means_.data() + index(0, cy));
            }
            ink_.mark(cy, cells.x0, cells.x1);
            for (int cx = cells.x0; cx < cells.x1; ++cx) {
                const std::size_t i = index(cx, cy);
                const std::uint32_t drawn = drawn_.count(i);
                if (drawn == 0) {
                    continue;
                }
                // The drawn pixels replace their share of the cell. A cell has at most some
                // 20,000 pixels, so the sums stay within 32 bits, and a double divides them
                // exactly enough, faster than an integer division would.
                const auto area = static_cast<std::uint32_t>(cellArea(cx, cy));
                const std::uint32_t total = means_[i] * (area - drawn) + drawn_.luminance(i);
                const auto mean = static_cast<std::uint16_t>(
                    static_cast<double>(total) / static_cast<double>(area) + 0.5);
                if (fitted) {
                    // Gathered along the cell row, then taken into the fitted rows once.
                    fitted_.gather(cx, mean - means_[i]);
                }
                if (held_) {
                    drawn_.hold(i, mean);
                } else {
                    means_[i] = mean;
                    drawn_.clear(i);
                }
            }
            if (fitted) {
                fitted_.fold(cy, cells.x0, cells.x1);
            }
        }
        fitted_.refresh(cells.x0, cells.y0, cells.x1, cells.y1);
    }
    if (!written_.empty()) {
        dirty_.unite(written_);
    }
    pendingDisposal_ = image_.disposal;
    pendingRect_ = rect_;
}

}  // namespace pixtone
