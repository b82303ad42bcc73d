#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_placer.h"
#include "image/luminance.h"
#include "image/pixel_target.h"

namespace pixtone {

// Luminance 30r + 59g + 11b of each colour index of an image's table, components of 6 bits:
// 0 (black) to 6300 (white). An index beyond the table is black.
using LuminanceTable = std::array<std::uint16_t, 256>;

// The whole picture as a viewer shows it: every image drawn at its place on the logical
// screen, clipped to it, over white paper, with transparency and each image's disposal applied
// before the next one. Only luminance is kept.
//
// A picture of up to kMaxCells pixels is kept exactly, one cell per pixel. A larger one is
// kept in cells of many pixels, each the mean of its pixels, cut where the fitted page's cells
// are cut: a cell lies inside one fitted cell, or is the one row or column of pixels that two
// of them share. The fitted means are kept as the cells change, each the area-weighted mean of
// the cells it covers, so the fitted page needs no pass over the cells. An image drawn over
// part of a cell replaces that share of the cell's mean: exact wherever an image covers whole
// cells or the cell was even before, off only where a cell held detail that a partial cover
// kept in part. The restoring disposals are exact per cell. A screen with a side of 0 has no
// fitted size until its images are known: its cells are squares, as small as the bound lets
// them be, and the fit assumes each even.
class ComposedPicture final : public PixelTarget {
public:
    static constexpr std::uint16_t kPaper = kWhiteLuminance;
    // About 1024 * 1024 cells: 2 MiB of means, and 6 MiB for one image's sums while it is drawn.
    static constexpr std::size_t kMaxCells = std::size_t{1} << 20;
    // A side of 0 takes the extent of the images on that side (the largest left + width, or
    // top + height), growing as they come. fittedAcross and fittedDown: the fitted page's cells
    // along picture x and y for a screen with both sides known.
    void beginScreen(int screenWidth, int screenHeight, int fittedAcross, int fittedDown);

    // Applies the disposal of the image before, then takes the new one: placed so, drawn with
    // these luminances. Each image is placed before the decoder begins it.
    void placeImage(const ImagePlacement& placement, const LuminanceTable& luminance);

    // The part of the image inside the screen, in image coordinates: its first columns and rows.
    Visible beginImage(int width, int height, bool interlaced) override;
    // One row buffer, reused: each row is drawn as it is told written.
    std::uint8_t* rowBuffer(int /*y*/) override { return rowBuffer_.data(); }
    void rowWritten(int y, std::uint32_t columns) override;
    // However the image ended, what it drew so far stays.
    void endImage() override;

    int width() const { return width_; }
    int height() const { return height_; }
    int cellsAcross() const { return across_; }
    int cellsDown() const { return down_; }
    // Whether the picture keeps the fitted means of a page of that many cells (a picture kept
    // in cells cut where that page's are).
    bool keepsFitted(int fittedAcross, int fittedDown) const {
        return side_ == 0 && fittedAcross_ == fittedAcross && fittedDown_ == fittedDown;
    }
    // The fitted means of fitted row j, fittedAcross of them, in eighths of luminance (rounded
    // down): 0 to 50400.
    const std::uint16_t* fittedRow(int j) const {
        return fittedMeans_.data() +
               static_cast<std::size_t>(j) * static_cast<std::size_t>(fittedAcross_);
    }
    // Cell column c holds the pixel columns [columnEdge(c), columnEdge(c + 1)); rows alike.
    int columnEdge(int c) const { return xEdges_[static_cast<std::size_t>(c)]; }
    int rowEdge(int r) const { return yEdges_[static_cast<std::size_t>(r)]; }
    // The mean luminance of cell (cx, cy).
    std::uint16_t cell(int cx, int cy) const { return means_[index(cx, cy)]; }
    // The means of cell row cy, cellsAcross() of them.
    const std::uint16_t* cellRow(int cy) const { return means_.data() + index(0, cy); }

private:
    struct Rect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels, [x0, x1) by [y0, y1), inside the picture
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };
    // The picture of a screen with a side of 0 is at most this long on it.
    static constexpr int kMaxExtent = 2 * 65535;

    // The smallest cell side from `side` up, a multiple of it, that keeps the cells in bounds.
    static int sideFor(int width, int height, int side);
    // Square cells of the side over the room: which cell each pixel column and row is in.
    void squareCells(int side);
    // The cells' edges clipped to the picture's size, for square cells.
    void clipEdges();
    // Cells cut where the fitted page's cells are.
    void fittedCells(int fittedAcross, int fittedDown);
    void allocateSums();
    // The picture grows to width by height, the new part paper: within the room of its cells,
    // or into cells of a room twice as large (so that images that grow it a little each cost
    // little).
    void grow(int width, int height);
    void applyDisposal();
    // Cell (cx, cy), at index i, takes the mean; the fitted means it is part of follow.
    void setMean(std::size_t i, int cx, int cy, std::uint16_t mean) {
        const int change = mean - means_[i];
        means_[i] = mean;
        if (side_ == 0 && change != 0) {
            follow(cx, cy, change);
        }
    }
    void follow(int cx, int cy, int change);
    // The changes gathered in rowChange_ for cells [cx0, cx1) of cell row cy, into the fitted
    // means; rowChange_ back to 0.
    void followRow(int cy, int cx0, int cx1);
    // The eighths of the fitted means over cells [cx0, cx1) by [cy0, cy1), after they changed.
    void refreshFitted(int cx0, int cy0, int cx1, int cy1);
    // The fitted means are kept to 1/65536 of luminance while the cells change, so that the
    // shares rounded at each change add up to no more than a slip in the last unit.
    static constexpr int kFittedShift = 16;
    // Before the image changes cells [cx0, cx1) of cell row cy: what they were, for disposal 3.
    void saveCells(int cy, int cx0, int cx1);
    // The pixels of cell (cx, cy).
    std::uint64_t cellArea(int cx, int cy) const {
        const auto x = static_cast<std::size_t>(cx);
        const auto y = static_cast<std::size_t>(cy);
        return static_cast<std::uint64_t>(xEdges_[x + 1] - xEdges_[x]) *
               static_cast<std::uint64_t>(yEdges_[y + 1] - yEdges_[y]);
    }
    std::size_t index(int cx, int cy) const {
        return static_cast<std::size_t>(cy) * static_cast<std::size_t>(across_) +
               static_cast<std::size_t>(cx);
    }
    // Cells touched by the rectangle, [cx0, cx1) by [cy0, cy1).
    void cellsOf(const Rect& rect, int& cx0, int& cy0, int& cx1, int& cy1) const;

    int screenWidth_ = 0, screenHeight_ = 0;
    int width_ = 0, height_ = 0;
    // The pixels the cells have room for: the picture's size, or more while a side of 0 grows.
    int roomWidth_ = 0, roomHeight_ = 0;
    int side_ = 1;  // of square cells; 0 when cut as the fitted page's
    int across_ = 0, down_ = 0;
    std::vector<int> xEdges_, yEdges_;
    std::vector<std::uint32_t> xCell_, yCell_;
    std::vector<std::uint16_t> means_;
    bool exact_ = true;  // a cell per pixel
    // For cells of more than one pixel: the luminance drawn into each cell by the current image
    // and how many of its pixels were drawn.
    std::vector<std::uint32_t> drawnSum_;
    std::vector<std::uint16_t> drawnCount_;  // empty when packed_
    // Cells small enough keep the count in drawnSum_'s bits from countShift_ up.
    bool packed_ = false;
    int countShift_ = 32;
    // Cells cut as the fitted page's: the fitted means (in units of 1 >> kFittedShift), and for
    // each cell column the fitted column it lies in and its share of that column's width and of the
    // next one's, as fractions of 65536 (rows alike, fractions of 1).
    int fittedAcross_ = 0, fittedDown_ = 0;
    std::vector<std::int32_t> fitted_;
    std::vector<std::uint16_t> fittedMeans_;  // what the page reads: 2 bytes a fitted cell
    std::vector<std::uint32_t> fittedColumn_, fittedRowOf_;
    std::vector<double> columnShare_, columnRest_, rowShare_, rowRest_;
    std::vector<double> rowChange_;  // per fitted column, one more for a shared last column
    // Where anything but paper may be: the union of what the images drew.
    Rect dirty_;

    ImagePlacement image_;
    LuminanceTable luminance_{};
    bool drawing_ = false;
    Rect drawn_;    // the current image's rectangle inside the picture
    Rect written_;  // what of it the image wrote so far
    int visibleColumns_ = 0, visibleRows_ = 0;
    std::vector<std::uint8_t> rowBuffer_;
    // Per colour index: 1 << 32 plus its luminance, or 0 for the transparent index.
    std::array<std::uint64_t, 256> drawnValue_{};
    std::vector<std::uint64_t> runningSums_;

    // The disposal still to be applied, for the image before the next one.
    int pendingDisposal_ = 0;
    Rect pendingRect_;
    // Disposal 3: the cell rows an image changed, and their cells [savedX0_, savedX1_) as they
    // were before it. Only what it changed is kept, so an image costs what it decoded.
    std::vector<std::uint32_t> savedRows_;
    std::vector<std::uint16_t> saved_;
    int savedX0_ = 0, savedX1_ = 0;
};

}  // namespace pixtone
