/*
 * Keeps a picture as one mean luminance per cell, where a cell is one pixel, a square of pixels,
 * or a piece cut along a coarser fitted grid whose own means are kept up to date beside it.
 * beginScreen lays out the cells and fills them with paper; then each image goes through
 * placeImage, beginImage, rowWritten for its rows and endImage. With one-pixel cells a row goes
 * straight into the means, otherwise it is summed per cell and blended in at endImage. An image's
 * disposal waits until the next placeImage, so the picture shows the image until then.
 */
#include "image/composed_picture.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pixtone {
namespace {

// Rounds up, so a partly filled last cell counts: 10 pixels at side 4 make (10 + 3) / 4 = 3 cells,
// and 0 pixels make none.
int cellsFor(int pixels, int side) {
    return (pixels + side - 1) / side;
}

// Cell of each pixel from the edges.
void cellsOfPixels(const std::vector<int>& edges, std::vector<std::uint32_t>& cellOf) {
    // The last edge is the number of pixels, and the cells between the edges cover them without
    // gaps, so each 0 set here is overwritten by its cell's number.
    cellOf.assign(static_cast<std::size_t>(edges.back()), 0);
    for (std::size_t c = 0; c + 1 < edges.size(); ++c) {
        std::fill(cellOf.begin() + edges[c], cellOf.begin() + edges[c + 1],
                  static_cast<std::uint32_t>(c));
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

// To the nearest whole number, halves away from 0.
std::int32_t rounded(double v) {
    // The cast cuts towards 0, so the half is added away from 0 first: -2.5 becomes -3.0 and then
    // -3.
    return static_cast<std::int32_t>(v + (v < 0 ? -0.5 : 0.5));
}

// For cells cut at `edges` where `fitted` equal parts of them are: the part each cell lies in,
// and its share of that part and of the next, as fractions of `unit`.
void shares(const std::vector<int>& edges, int fitted, double unit,
            std::vector<std::uint32_t>& part, std::vector<double>& share,
            std::vector<double>& rest) {
    const std::size_t cells = edges.size() - 1;
    part.assign(cells, 0);
    share.assign(cells, 0);
    rest.assign(cells, 0);
    // In units of 1/fitted of a pixel, part i is [i p, (i + 1) p) for p pixels.
    const auto p = static_cast<std::uint64_t>(edges.back());
    const auto f = static_cast<std::uint64_t>(fitted);
    // A part is p of these small units long, so a length times this is its fraction of a part,
    // scaled by unit.
    const double perUnit = unit / static_cast<double>(p);
    for (std::size_t c = 0; c < cells; ++c) {
        const std::uint64_t c0 = static_cast<std::uint64_t>(edges[c]) * f;
        const std::uint64_t c1 = static_cast<std::uint64_t>(edges[c + 1]) * f;
        const std::uint64_t i = c0 / p;
        // With 10 pixels in 4 parts, the cell of pixel 2 spans 8 to 12 and part 0 ends at 10, so
        // its share and its rest are both 2/10 of unit. The cell of pixels 0 and 1 spans 0 to 8
        // and has a rest of 0. One rest is enough as long as there are no more parts than pixels,
        // since a cell then crosses at most one boundary.
        const std::uint64_t end = std::min(c1, (i + 1) * p);
        part[c] = static_cast<std::uint32_t>(i);
        share[c] = static_cast<double>(end - c0) * perUnit;
        rest[c] = static_cast<double>(c1 - end) * perUnit;
    }
}

}  // namespace

// Finds the smallest multiple of side whose cells number at most kMaxCells. It tries multiples
// only, so that when grow passes the old side, each old cell falls whole into one new cell.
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

// Lays out cells for the whole room, which may be larger than the picture, so that later growth
// inside the room moves no cell.
void ComposedPicture::squareCells(int side) {
    side_ = side;
    // Leaves no fitted grid behind from an earlier screen; a side_ other than 0 is what tells the
    // other methods that there is none.
    fittedAcross_ = fittedDown_ = 0;
    fitted_.clear();
    fittedMeans_.clear();
    across_ = cellsFor(roomWidth_, side);
    down_ = cellsFor(roomHeight_, side);
    xEdges_.resize(static_cast<std::size_t>(across_) + 1);
    yEdges_.resize(static_cast<std::size_t>(down_) + 1);
    // Reads side_, across_ and down_ and writes into the edge arrays, so all of these must be set
    // before it.
    clipEdges();
    exact_ = side == 1;
    xCell_.clear();
    yCell_.clear();
    // At side 1 a pixel's coordinate is its cell's number, so the lookup tables stay empty and
    // users must ask exact_ first.
    if (!exact_) {
        xCell_.resize(static_cast<std::size_t>(roomWidth_));
        yCell_.resize(static_cast<std::size_t>(roomHeight_));
        for (std::size_t x = 0; x < xCell_.size(); ++x) {
            xCell_[x] = static_cast<std::uint32_t>(x / static_cast<std::size_t>(side));
        }
        for (std::size_t y = 0; y < yCell_.size(); ++y) {
            yCell_[y] = static_cast<std::uint32_t>(y / static_cast<std::size_t>(side));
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
    // A side of 0 marks fitted cells, whose sizes differ; code that needs a side has to test for
    // it.
    side_ = 0;
    xEdges_ = fittedEdges(width_, fittedAcross);
    yEdges_ = fittedEdges(height_, fittedDown);
    across_ = static_cast<int>(xEdges_.size()) - 1;
    down_ = static_cast<int>(yEdges_.size()) - 1;
    exact_ = false;
    cellsOfPixels(xEdges_, xCell_);
    cellsOfPixels(yEdges_, yCell_);
    fittedAcross_ = fittedAcross;
    fittedDown_ = fittedDown;
    // fitted_ holds each fitted mean in fixed point with kFittedShift fraction bits, taking small
    // changes as they come. fittedMeans_ is the same in eighths of a luminance step, renewed by
    // refreshFitted.
    fitted_.assign(static_cast<std::size_t>(fittedAcross) * static_cast<std::size_t>(fittedDown),
                   std::int32_t{kPaper} << kFittedShift);
    fittedMeans_.assign(fitted_.size(), kPaper * 8);
    // Only the column shares carry the fixed-point scale and the row shares are plain fractions,
    // so a product of the two is scaled once.
    shares(xEdges_, fittedAcross, std::ldexp(1.0, kFittedShift), fittedColumn_, columnShare_,
           columnRest_);
    shares(yEdges_, fittedDown, 1.0, fittedRowOf_, rowShare_, rowRest_);
    // One place more than there are fitted columns: endImage adds to the column after a cell's own
    // without asking, and for the last column that addition is 0.
    rowChange_.assign(static_cast<std::size_t>(fittedAcross) + 1, 0);
}

// Brings fittedMeans_ up to date from fitted_ for the half-open range of cells given. Square cells
// have no fitted grid and an empty range has no last cell to look up, so both return at once.
void ComposedPicture::refreshFitted(int cx0, int cy0, int cx1, int cy1) {
    if (side_ != 0 || cx0 >= cx1 || cy0 >= cy1) {
        return;
    }
    // A shared cell row or column reaches into the next fitted one.
    const auto i0 = fittedColumn_[static_cast<std::size_t>(cx0)];
    const auto j0 = fittedRowOf_[static_cast<std::size_t>(cy0)];
    // The end is exclusive: the last cell's own part plus 2 takes in the next part too, and the
    // minimum stops it at the grid's edge.
    const auto i1 = std::min<std::uint32_t>(fittedColumn_[static_cast<std::size_t>(cx1 - 1)] + 2,
                                            static_cast<std::uint32_t>(fittedAcross_));
    const auto j1 = std::min<std::uint32_t>(fittedRowOf_[static_cast<std::size_t>(cy1 - 1)] + 2,
                                            static_cast<std::uint32_t>(fittedDown_));
    const auto across = static_cast<std::size_t>(fittedAcross_);
    for (std::size_t j = j0; j < j1; ++j) {
        const std::int32_t* from = fitted_.data() + j * across;
        std::uint16_t* to = fittedMeans_.data() + j * across;
        for (std::size_t i = i0; i < i1; ++i) {
            // Keeps 3 of the fraction bits, so a mean of 100.5 becomes 804. The changes are
            // rounded one by one, so a sum can drift slightly below 0 or above paper; the clamp
            // takes that off.
            to[i] = static_cast<std::uint16_t>(
                std::clamp(from[i] >> (kFittedShift - 3), 0, kPaper * 8));
        }
    }
}

// Moves the changes that endImage gathered in rowChange_ for one cell row into the fitted row it
// lies in and, for a shared row, the next. Rounding happens once per fitted column and not once
// per cell, which is faster and drifts less.
void ComposedPicture::followRow(int cy, int cx0, int cx1) {
    const auto y = static_cast<std::size_t>(cy);
    const auto across = static_cast<std::size_t>(fittedAcross_);
    std::int32_t* row = fitted_.data() + fittedRowOf_[y] * across;
    const double down = rowShare_[y];
    const double next = rowRest_[y];
    const std::size_t i1 = std::min<std::size_t>(
        fittedColumn_[static_cast<std::size_t>(cx1 - 1)] + std::size_t{2}, across);
    for (std::size_t i = fittedColumn_[static_cast<std::size_t>(cx0)]; i < i1; ++i) {
        const double change = rowChange_[i];
        // The buffer serves every cell row in turn, so it has to be back at 0 before the next one
        // is gathered.
        rowChange_[i] = 0;
        row[i] += rounded(change * down);
        // A rest above 0 means that the cell row crosses into the next fitted row, so that row
        // exists; in the last fitted row the write would run past the array.
        if (next > 0) {
            row[i + across] += rounded(change * next);
        }
    }
}

// Spreads one cell's change of mean by the product of its row and column shares. A change of 50
// with a row share of 0.8 and a column share and rest of 0.2 each adds 8 luminance steps, in fixed
// point, to two neighbouring columns.
void ComposedPicture::follow(int cx, int cy, int change) {
    // The cell lies in one fitted cell, or two or four when it is a shared row or column.
    const auto x = static_cast<std::size_t>(cx);
    const auto y = static_cast<std::size_t>(cy);
    const auto across = static_cast<std::size_t>(fittedAcross_);
    std::int32_t* at = fitted_.data() + fittedRowOf_[y] * across + fittedColumn_[x];
    const double down = change * rowShare_[y];
    const double next = change * rowRest_[y];
    at[0] += rounded((down * columnShare_[x]));
    if (columnRest_[x] > 0) {
        at[1] += rounded((down * columnRest_[x]));
    }
    // The change may be negative, so both signs are asked for; 0 means that the cell does not
    // reach the next fitted row or that nothing changed.
    if (next > 0 || next < 0) {
        at[across] += rounded((next * columnShare_[x]));
        if (columnRest_[x] > 0) {
            at[across + 1] += rounded((next * columnRest_[x]));
        }
    }
}

void ComposedPicture::allocateSums() {
    drawnSum_.clear();
    drawnCount_.clear();
    // The largest cell (square ones grow up to their side): when its luminance and its count
    // fit in 32 bits together, one array holds both (the count in the high bits), which saves
    // 2 bytes a cell.
    int widest = side_, tallest = side_;
    for (std::size_t c = 0; side_ == 0 && c + 1 < xEdges_.size(); ++c) {
        widest = std::max(widest, xEdges_[c + 1] - xEdges_[c]);
    }
    for (std::size_t r = 0; side_ == 0 && r + 1 < yEdges_.size(); ++r) {
        tallest = std::max(tallest, yEdges_[r + 1] - yEdges_[r]);
    }
    const auto most = static_cast<std::uint64_t>(widest) * static_cast<std::uint64_t>(tallest);
    // The luminance sum of a full cell is at most most * kPaper, so this many low bits hold it
    // without a carry into the count above. A 4 by 4 cell counts up to 16, which needs 5 more
    // bits.
    countShift_ = static_cast<int>(std::bit_width(most * kPaper));
    packed_ = countShift_ + static_cast<int>(std::bit_width(most)) <= 32;
    // One-pixel cells take their luminance directly in rowWritten and need no sums. For the
    // others, 0 is the resting state between images that endImage restores.
    if (!exact_) {
        drawnSum_.assign(means_.size(), 0);
        if (!packed_) {
            drawnCount_.assign(means_.size(), 0);
        }
    }
}

// A side given as 0 starts with no cells in that direction, and placeImage grows it to hold the
// images.
void ComposedPicture::beginScreen(int screenWidth, int screenHeight, int fittedAcross,
                                  int fittedDown) {
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
    width_ = roomWidth_ = screenWidth;
    height_ = roomHeight_ = screenHeight;
    // With no disposal pending and no drawing under way, the first placeImage has nothing to undo,
    // and an endImage before it does nothing.
    pendingDisposal_ = 0;
    pendingRect_ = Rect{};
    dirty_ = Rect{};
    drawing_ = false;
    const auto pixels =
        static_cast<std::uint64_t>(screenWidth) * static_cast<std::uint64_t>(screenHeight);
    // Fitted cells are used only when single pixels would be too many and both fitted counts are
    // known; otherwise the smallest squares that stay within kMaxCells are used, which are single
    // pixels whenever those fit.
    if (pixels > kMaxCells && fittedAcross > 0 && fittedDown > 0) {
        fittedCells(fittedAcross, fittedDown);
    } else {
        squareCells(sideFor(width_, height_, 1));
    }
    // Needs across_ and down_ from the layout above, and allocateSums in turn takes its sizes from
    // means_.
    means_.assign(static_cast<std::size_t>(across_) * static_cast<std::size_t>(down_), kPaper);
    allocateSums();
}

// Gives the half-open range of cells that a rectangle touches, even in part. At side 4, x from 3
// to 9 gives cells 0 to 3, exclusive. The rectangle must not be empty, because its last pixel, x1
// - 1, is looked up.
void ComposedPicture::cellsOf(const Rect& rect, int& cx0, int& cy0, int& cx1, int& cy1) const {
    if (exact_) {
        cx0 = rect.x0;
        cy0 = rect.y0;
        cx1 = rect.x1;
        cy1 = rect.y1;
        return;
    }
    cx0 = static_cast<int>(xCell_[static_cast<std::size_t>(rect.x0)]);
    cy0 = static_cast<int>(yCell_[static_cast<std::size_t>(rect.y0)]);
    cx1 = static_cast<int>(xCell_[static_cast<std::size_t>(rect.x1 - 1)]) + 1;
    cy1 = static_cast<int>(yCell_[static_cast<std::size_t>(rect.y1 - 1)]) + 1;
}

void ComposedPicture::grow(int width, int height) {
    // A picture never shrinks: the larger of old and new counts on each side.
    width = std::max(width, width_);
    height = std::max(height, height_);
    if (width == width_ && height == height_) {
        return;
    }
    // Only a screen with a side of 0 grows, and its cells are squares.
    const std::vector<int> oldX = xEdges_;
    const std::vector<int> oldY = yEdges_;
    const int oldAcross = across_;
    const int oldDown = down_;
    auto oldArea = [&](int ox, int oy) {
        return static_cast<std::uint64_t>(oldX[static_cast<std::size_t>(ox) + 1] -
                                          oldX[static_cast<std::size_t>(ox)]) *
               static_cast<std::uint64_t>(oldY[static_cast<std::size_t>(oy) + 1] -
                                          oldY[static_cast<std::size_t>(oy)]);
    };
    width_ = width;
    height_ = height;
    if (width <= roomWidth_ && height <= roomHeight_) {
        // Only the cells that the old edge cut gain pixels, all paper.
        clipEdges();
        auto widen = [&](int cx, int cy) {
            const std::uint64_t before = oldArea(cx, cy);
            const std::uint64_t after = cellArea(cx, cy);
            // A cell that had no pixels before already holds paper. For the rest, the new pixels
            // weigh in as paper, with half the area added so that the division rounds: 8 old
            // pixels of mean 0 and 8 new ones give half of paper.
            if (before > 0 && after != before) {
                std::uint16_t& mean = means_[index(cx, cy)];
                mean = static_cast<std::uint16_t>(
                    (mean * before + kPaper * (after - before) + after / 2) / after);
            }
        };
        // The last cell that held pixels: an old width of 10 at side 4 gives (10 - 1) / 4 = 2. An
        // old width of 0 gives -1, and the loop is skipped. If the old edge lay on a cell
        // boundary, the areas are equal and widen changes nothing.
        const int edgeColumn = side_ > 0 && oldX.back() > 0 ? (oldX.back() - 1) / side_ : -1;
        const int edgeRow = side_ > 0 && oldY.back() > 0 ? (oldY.back() - 1) / side_ : -1;
        for (int cy = 0; edgeColumn >= 0 && cy < down_; ++cy) {
            widen(edgeColumn, cy);
        }
        for (int cx = 0; edgeRow >= 0 && cx < across_; ++cx) {
            // The corner cell was done with the edge column. A second pass would take the same old
            // area and mix the paper in again.
            if (cx != edgeColumn) {
                widen(cx, edgeRow);
            }
        }
        return;
    }
    // Into a room twice as large (or as large as needed) on each side that grew: each old cell
    // lies inside one new cell, the new side a multiple of the old, and a new cell is the
    // area-weighted mean of the old ones in it and paper for the rest.
    if (width > roomWidth_) {
        // Doubling keeps relayouts rare when images push the edge out bit by bit. A room of 0
        // takes just the width needed, and the width needed also wins over the kMaxExtent limit.
        roomWidth_ = std::max(width, std::min(kMaxExtent, 2 * roomWidth_));
    }
    if (height > roomHeight_) {
        roomHeight_ = std::max(height, std::min(kMaxExtent, 2 * roomHeight_));
    }
    const int oldSide = side_;
    // No image is being drawn: its sums go before the new cells come, to keep the peak low.
    std::vector<std::uint32_t>().swap(drawnSum_);
    std::vector<std::uint16_t>().swap(drawnCount_);
    squareCells(sideFor(roomWidth_, roomHeight_, oldSide));
    std::vector<std::uint16_t> means(
        static_cast<std::size_t>(across_) * static_cast<std::size_t>(down_), kPaper);
    // Whole by sideFor's choice of multiples; it can be 1, when the larger room still fits the old
    // side.
    const int ratio = side_ / oldSide;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(across_));
    std::vector<std::uint64_t> areas(static_cast<std::size_t>(across_));
    // Stops at the last new row that has old cells in it; later rows keep the paper they were
    // filled with. With 5 old rows and a ratio of 2, new row 2 takes old row 4 alone.
    for (int ny = 0; ny * ratio < oldDown; ++ny) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(areas.begin(), areas.end(), 0);
        for (int oy = ny * ratio; oy < std::min(oldDown, (ny + 1) * ratio); ++oy) {
            for (int ox = 0; ox < oldAcross; ++ox) {
                const std::uint64_t area = oldArea(ox, oy);
                const auto n = static_cast<std::size_t>(ox / ratio);
                sums[n] +=
                    means_[static_cast<std::size_t>(oy) * static_cast<std::size_t>(oldAcross) +
                           static_cast<std::size_t>(ox)] *
                    area;
                areas[n] += area;
            }
        }
        for (int nx = 0; nx < across_; ++nx) {
            const std::uint64_t area = cellArea(nx, ny);
            const auto n = static_cast<std::size_t>(nx);
            // Cells in the room but outside the picture have no area and would divide by 0. In a
            // cell with no old pixels, sum and old area are 0 and the result is plain paper.
            if (area > 0) {
                const std::uint64_t total = sums[n] + kPaper * (area - areas[n]);
                means[index(nx, ny)] = static_cast<std::uint16_t>((total + area / 2) / area);
            }
        }
    }
    means_.swap(means);
    // The old means are freed here, before allocateSums asks for memory.
    std::vector<std::uint16_t>().swap(means);
    allocateSums();
}

// Undoes the previous image as its disposal asks: 2 clears its rectangle to paper, 3 puts back the
// kept cells. Other values leave the picture as it is.
void ComposedPicture::applyDisposal() {
    const int disposal = pendingDisposal_;
    pendingDisposal_ = 0;
    if (disposal == 2) {
        // Only where anything but paper may be. A cell the rectangle covers in part keeps the
        // rest of what it held before the image (the image changed nothing outside it), as
        // kept when the image was blended in; cells of one pixel are covered whole.
        const Rect& r = pendingRect_;
        // The two rectangles may not meet; the result is then empty, and the cell ranges below
        // stay 0 so that the loops do nothing.
        const Rect clear{std::max(r.x0, dirty_.x0), std::max(r.y0, dirty_.y0),
                         std::min(r.x1, dirty_.x1), std::min(r.y1, dirty_.y1)};
        int cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        if (!clear.empty()) {
            cellsOf(clear, cx0, cy0, cx1, cy1);
        }
        const auto keptAcross = static_cast<std::size_t>(savedX1_ - savedX0_);
        // endImage keeps cell rows in rising order without gaps, so a row's place among the kept
        // ones is its distance from the first.
        const int keptFirst = savedRows_.empty() ? 0 : static_cast<int>(savedRows_.front());
        const int keptEnd = keptFirst + static_cast<int>(savedRows_.size());
        for (int cy = cy0; cy < cy1; ++cy) {
            const int y0 = std::max(clear.y0, rowEdge(cy));
            const int y1 = std::min(clear.y1, rowEdge(cy + 1));
            for (int cx = cx0; cx < cx1; ++cx) {
                const int x0 = std::max(clear.x0, columnEdge(cx));
                const int x1 = std::min(clear.x1, columnEdge(cx + 1));
                const auto covered =
                    static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
                const std::uint64_t area = cellArea(cx, cy);
                std::uint64_t before = means_[index(cx, cy)];
                // Cells outside the kept block were not changed by the image, so their present
                // mean is already the one from before it.
                if (cy >= keptFirst && cy < keptEnd && cx >= savedX0_ && cx < savedX1_) {
                    before = saved_[static_cast<std::size_t>(cy - keptFirst) * keptAcross +
                                    static_cast<std::size_t>(cx - savedX0_)];
                }
                // A cell of 16 pixels with 4 cleared keeps 12/16 of its old mean and takes 4/16 of
                // paper. When it is covered whole, the old mean has no weight and the result is
                // exactly paper.
                setMean(index(cx, cy), cx, cy,
                        static_cast<std::uint16_t>(
                            (before * (area - covered) + kPaper * covered + area / 2) / area));
            }
        }
        // All that was ever drawn has been cleared, so the picture is paper again. If dirty_
        // reaches outside the rectangle it stays as it is, possibly larger than needed.
        if (r.x0 <= dirty_.x0 && r.y0 <= dirty_.y0 && r.x1 >= dirty_.x1 && r.y1 >= dirty_.y1) {
            dirty_ = Rect{};
        }
    } else if (disposal == 3) {
        // The image changed nothing else, so the cells come back as they were.
        const auto count = static_cast<std::size_t>(savedX1_ - savedX0_);
        // Rows are found by their kept numbers and not by counting up, since with one-pixel cells
        // an interlaced image saves them in the order they arrive.
        for (std::size_t k = 0; k < savedRows_.size(); ++k) {
            const auto cy = static_cast<int>(savedRows_[k]);
            const std::size_t first = index(savedX0_, cy);
            for (std::size_t n = 0; n < count; ++n) {
                setMean(first + n, savedX0_ + static_cast<int>(n), cy, saved_[k * count + n]);
            }
        }
    }
    if ((disposal == 2 || disposal == 3) && !pendingRect_.empty()) {
        int cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cellsOf(pendingRect_, cx0, cy0, cx1, cy1);
        refreshFitted(cx0, cy0, cx1, cy1);
    }
    // Given back: a disposal 3 over a large picture keeps megabytes.
    std::vector<std::uint32_t>().swap(savedRows_);
    std::vector<std::uint16_t>().swap(saved_);
}

// Must run before the row's means change. Each call for an image keeps the same columns, so kept
// row k begins at k times their number.
void ComposedPicture::saveCells(int cy, int cx0, int cx1) {
    savedRows_.push_back(static_cast<std::uint32_t>(cy));
    const auto first = means_.begin() + static_cast<std::ptrdiff_t>(index(cx0, cy));
    saved_.insert(saved_.end(), first, first + (cx1 - cx0));
}

void ComposedPicture::placeImage(const ImagePlacement& placement, const LuminanceTable& luminance) {
    // Comes before grow, because the kept cells are numbered by the layout they were saved in.
    applyDisposal();
    image_ = placement;
    luminance_ = luminance;
    const int right = placement.left + placement.width;
    const int bottom = placement.top + placement.height;
    if (placement.width > 0 && placement.height > 0) {
        // A side that the screen fixed passes its own present size and so stays; only a side of 0
        // stretches to the image's far edge. An image without pixels stretches nothing.
        grow(screenWidth_ == 0 ? right : width_, screenHeight_ == 0 ? bottom : height_);
    }
    drawn_ =
        Rect{placement.left, placement.top, std::min(right, width_), std::min(bottom, height_)};
    // An image wholly outside the picture would leave x1 below x0 and so a negative column count;
    // the zero rectangle gives 0 columns and rows.
    if (drawn_.empty()) {
        drawn_ = Rect{};
    }
    written_ = Rect{};
    visibleColumns_ = drawn_.x1 - drawn_.x0;
    visibleRows_ = drawn_.y1 - drawn_.y0;
    // The slack is the room PixelSequencer promises past a run's end; one buffer serves all rows
    // in turn.
    rowBuffer_.resize(static_cast<std::size_t>(visibleColumns_) + kStringSlack);
    if (!exact_) {
        runningSums_.resize(static_cast<std::size_t>(visibleColumns_) + 1);
        // Each index maps to one word that adds 1 to the count in the high half and its luminance
        // to the low half; the transparent one adds nothing. Luminances 10 and 20 with a
        // transparent pixel between them total a count of 2 and a sum of 30. A transparent value
        // outside the table matches no index.
        for (std::size_t i = 0; i < drawnValue_.size(); ++i) {
            drawnValue_[i] = static_cast<int>(i) == placement.transparent
                                 ? 0
                                 : (std::uint64_t{1} << 32) | luminance[i];
        }
    }
    if (!drawn_.empty()) {
        int cy0 = 0, cy1 = 0;
        // Only the columns are wanted: they fix the width of each kept row, even when a row breaks
        // off early.
        cellsOf(drawn_, savedX0_, cy0, savedX1_, cy1);
    }
    drawing_ = true;
}

// Answers with the clipped size that placeImage worked out, so placeImage has to come first; the
// sequencer then hands over no pixel outside the picture.
PixelTarget::Visible ComposedPicture::beginImage(int /*width*/, int /*height*/,
                                                 bool /*interlaced*/) {
    return Visible{static_cast<std::uint32_t>(visibleColumns_), visibleRows_};
}

void ComposedPicture::rowWritten(int row, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    const std::uint8_t* indices = rowBuffer_.data();
    const int y = drawn_.y0 + row;
    const int first = drawn_.x0;
    const int last = first + static_cast<int>(count);
    if (written_.empty()) {
        written_ = Rect{first, y, last, y + 1};
    } else {
        // Interlaced rows arrive out of order, so both ends in y can move. The left edge is the
        // same for each row, while the right one may vary with a row that broke off.
        written_.y0 = std::min(written_.y0, y);
        written_.y1 = std::max(written_.y1, y + 1);
        written_.x1 = std::max(written_.x1, last);
    }
    if (exact_) {
        // Each row of an image is written once.
        if (image_.disposal == 3) {
            saveCells(y, savedX0_, savedX1_);
        }
        std::uint16_t* out = means_.data() + index(first, y);
        const int transparent = image_.transparent;
        for (std::uint32_t i = 0; i < count; ++i) {
            const int colour = indices[i];
            if (colour != transparent) {
                out[i] = luminance_[static_cast<std::size_t>(colour)];
            }
        }
        return;
    }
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
    // At side 4, columns 3 to 9 split at 4 and 8, and the parts are sums[1] - sums[0], sums[5] -
    // sums[1] and sums[6] - sums[5]. Neither half of the running word ever falls, so a difference
    // borrows nothing from the count.
    for (int px = first; px < last; ++cx) {
        const int stop = std::min(last, xEdges_[cx + 1]);
        const std::uint64_t part = sums[stop - first] - sums[px - first];
        if (packed_) {
            drawnSum_[rowStart + cx] += static_cast<std::uint32_t>(part) +
                                        (static_cast<std::uint32_t>(part >> 32) << countShift_);
        } else {
            drawnSum_[rowStart + cx] += static_cast<std::uint32_t>(part);
            drawnCount_[rowStart + cx] =
                static_cast<std::uint16_t>(drawnCount_[rowStart + cx] + (part >> 32));
        }
        px = stop;
    }
}

void ComposedPicture::endImage() {
    // Makes a second call, or one without a placed image, harmless to the pending disposal.
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    if (!exact_ && !written_.empty()) {
        int cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cellsOf(written_, cx0, cy0, cx1, cy1);
        for (int cy = cy0; cy < cy1; ++cy) {
            // Disposal 2 keeps them too, for the cells it will clear in part.
            if (image_.disposal == 3 || image_.disposal == 2) {
                saveCells(cy, savedX0_, savedX1_);
            }
            for (int cx = cx0; cx < cx1; ++cx) {
                const std::size_t i = index(cx, cy);
                const std::uint32_t drawn = packed_ ? drawnSum_[i] >> countShift_ : drawnCount_[i];
                // Wholly transparent or unreached cells keep their mean, and their sums are 0
                // already.
                if (drawn == 0) {
                    continue;
                }
                // The drawn pixels replace their share of the cell. A cell has at most some
                // 20,000 pixels, so the sums stay within 32 bits, and a double divides them
                // exactly enough, faster than an integer division would.
                const auto area = static_cast<std::uint32_t>(cellArea(cx, cy));
                const std::uint32_t luminance =
                    packed_ ? drawnSum_[i] & ((std::uint32_t{1} << countShift_) - 1) : drawnSum_[i];
                // In a cell of 16 pixels with mean 100, 4 drawn pixels of sum 40 give 100 * 12 +
                // 40 = 1240; divided by 16 that is 77.5, which rounds to 78.
                const std::uint32_t total = means_[i] * (area - drawn) + luminance;
                const auto mean = static_cast<std::uint16_t>(
                    static_cast<double>(total) / static_cast<double>(area) + 0.5);
                if (side_ == 0) {
                    // Gathered along the cell row, then taken into the fitted rows once.
                    const double change = mean - means_[i];
                    const auto x = static_cast<std::size_t>(cx);
                    double* at = rowChange_.data() + fittedColumn_[x];
                    at[0] += change * columnShare_[x];
                    at[1] += change * columnRest_[x];
                }
                means_[i] = mean;
                // Leaves the sums at 0 for the next image, which adds to them without clearing
                // first.
                drawnSum_[i] = 0;
                if (!packed_) {
                    drawnCount_[i] = 0;
                }
            }
            if (side_ == 0) {
                followRow(cy, cx0, cx1);
            }
        }
        refreshFitted(cx0, cy0, cx1, cy1);
    }
    if (!written_.empty()) {
        // The box around all that was drawn, so it may also hold pixels never touched;
        // applyDisposal uses it to limit its clearing.
        dirty_ = dirty_.empty()
                     ? written_
                     : Rect{std::min(dirty_.x0, written_.x0), std::min(dirty_.y0, written_.y0),
                            std::max(dirty_.x1, written_.x1), std::max(dirty_.y1, written_.y1)};
    }
    pendingDisposal_ = image_.disposal;
    // The disposal applies to the image's whole visible rectangle, not just to the rows that came.
    pendingRect_ = drawn_;
}

}  // namespace pixtone
