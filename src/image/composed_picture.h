#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/fitted_means.h"
#include "image/image_placer.h"
#include "image/ink_map.h"
#include "image/luminance.h"
#include "image/pixel_target.h"

namespace pixtone {

// Luminance 30r + 59g + 11b of each colour index of an image's table, components of 6 bits:
// 0 (black) to 6300 (white). An index beyond the table is black.
using LuminanceTable = std::array<std::uint16_t, 256>;

// How the page cuts a picture into its cells: the fitted page's cells along picture x and y for
// a picture of a size.
class PageCells {
public:
    struct Count {
        int across = 0;
        int down = 0;
    };
    virtual Count fittedCells(int pictureWidth, int pictureHeight) const = 0;

protected:
    ~PageCells() = default;
};

// The whole picture as a viewer shows it: every image drawn at its place, over white paper,
// with transparency and each image's disposal applied before the next one. Only luminance is
// kept. The picture is the logical screen grown to hold the first image; a side of 0 takes the
// extent of the images on that side (the largest left + width, or top + height), growing as
// they come. Later images are clipped to it. An interlaced image whose data stops early is
// drawn as browsers show it while it loads: a row it never reached takes, column by column, the
// pixels of the latest decoded row whose cover reaches it (image/interlace.h), drawn as that
// row would be there; that needs a copy of the decoded rows, so it is done for exact pictures
// only, and one kept in cells of many pixels draws only the decoded rows.
//
// A picture of up to kMaxCells pixels is kept exactly, one cell per pixel. A larger one is
// kept in cells of many pixels, each the mean of its pixels, cut where the fitted page's cells
// are cut: a cell lies inside one fitted cell, or is the one row or column of pixels that two
// of them share. The fitted means are kept as the cells change (FittedMeans), so the fitted
// page needs no pass over the cells. An image drawn over part of a cell replaces that share of
// the cell's mean: exact wherever an image covers whole cells or the cell was even before, off
// only where a cell held detail that a partial cover kept in part. The restoring disposals are
// exact per cell. A screen with a side of 0 past the bound has no fitted size until its images
// are known: its cells are squares, as small as the bound lets them be, and the fit assumes
// each even.
class ComposedPicture final : public PixelTarget {
public:
    static constexpr std::uint16_t kPaper = kWhiteLuminance;
    // About 1024 * 1024 cells: 2 MiB of means, and 6 MiB for one image's sums while it is drawn.
    static constexpr std::size_t kMaxCells = std::size_t{1} << 20;

    // How the picture's cells are cut.
    enum class CellMode {
        Exact,    // a cell per pixel: pictures of up to kMaxCells pixels
        Squares,  // square cells of many pixels: a side of 0 grown past kMaxCells
        Fitted    // cut where the fitted page's cells are: a larger screen of known size
    };

    // A new screen; its cells are cut when the first image is placed, as the page cuts a picture
    // of that size (the page is kept for it).
    void beginScreen(int screenWidth, int screenHeight, const PageCells& page);

    // Applies the disposal of the image before, then takes the new one: placed so, drawn with
    // these luminances. Each image is placed before the decoder begins it.
    void placeImage(const ImagePlacement& placement, const LuminanceTable& luminance);

    // The part of the image inside the picture, in image coordinates: its first columns and rows;
    // for an interlaced image on exact cells, 3 rows more where the image has them, whose
    // covers reach into the picture.
    Visible beginImage(int width, int height, bool interlaced) override;
    // One row buffer, reused: each row is drawn as it is told written.
    std::uint8_t* rowBuffer(int /*y*/) override { return rowBuffer_.data(); }
    void rowWritten(int y, std::uint32_t columns) override;
    // However the image ended, what it drew so far stays.
    void endImage() override;

    // Whether any image placed had pixels (a width and a height above 0).
    bool hasImage() const { return hasImage_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int cellsAcross() const { return across_; }
    int cellsDown() const { return down_; }
    // Whether the picture keeps the fitted means of a page of that many cells (a picture kept
    // in cells cut where that page's are).
    bool keepsFitted(int fittedAcross, int fittedDown) const {
        return mode_ == CellMode::Fitted && fitted_.keeps(fittedAcross, fittedDown);
    }
    // The fitted means of fitted row j in eighths of luminance (rounded down): 0 to 50400.
    const std::uint16_t* fittedRow(int j) const { return fitted_.row(j); }
    // Cell column c holds the pixel columns [columnEdge(c), columnEdge(c + 1)); rows alike.
    int columnEdge(int c) const { return xEdges_[static_cast<std::size_t>(c)]; }
    int rowEdge(int r) const { return yEdges_[static_cast<std::size_t>(r)]; }
    // The means of cell row cy, cellsAcross() of them.
    const std::uint16_t* cellRow(int cy) const { return means_.data() + index(0, cy); }

private:
    struct Rect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels, [x0, x1) by [y0, y1), inside the picture
        bool empty() const { return x0 >= x1 || y0 >= y1; }
        // Grows to hold `other`, which is not empty.
        void unite(const Rect& other) {
            if (empty()) {
                *this = other;
                return;
            }
            x0 = std::min(x0, other.x0);
            y0 = std::min(y0, other.y0);
            x1 = std::max(x1, other.x1);
            y1 = std::max(y1, other.y1);
        }
    };
    // The cells [x0, x1) by [y0, y1) that a rectangle touches.
    struct CellSpan {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    // What the current image drew into each cell of many pixels: the luminance and how many
    // pixels. Packed keeps the count in the sum's high bits, when the largest cell's sums fit in
    // 32 bits with it (up to some 800 pixels a cell), which saves 2 bytes a cell.
    class DrawnSums {
    public:
        void allocate(std::size_t cells, std::uint64_t largestCell, std::uint16_t paper);
        void release();
        // A part of a row: its luminance in the low 32 bits, its pixels in the high ones.
        void add(std::size_t i, std::uint64_t part) {
            if (form_ == Form::Packed) {
                sum_[i] += static_cast<std::uint32_t>(part) +
                           (static_cast<std::uint32_t>(part >> 32) << countShift_);
            } else {
                sum_[i] += static_cast<std::uint32_t>(part);
                count_[i] = static_cast<std::uint16_t>(count_[i] + (part >> 32));
            }
        }
        std::uint32_t count(std::size_t i) const {
            return form_ == Form::Packed ? sum_[i] >> countShift_ : count_[i];
        }
        std::uint32_t luminance(std::size_t i) const {
            return form_ == Form::Packed ? sum_[i] & ((std::uint32_t{1} << countShift_) - 1)
                                         : sum_[i];
        }
        void clear(std::size_t i) {
            sum_[i] = 0;
            if (form_ == Form::Apart) {
                count_[i] = 0;
            }
        }
        // Between an image's end and its disposal, a cell's sum holds its mean after the image
        // (one more than it, so that 0 says the image left the cell as it was).
        void hold(std::size_t i, std::uint16_t mean) {
            clear(i);
            sum_[i] = std::uint32_t{mean} + 1;
        }
        std::uint16_t held(std::size_t i, std::uint16_t unchanged) const {
            return sum_[i] == 0 ? unchanged : static_cast<std::uint16_t>(sum_[i] - 1);
        }

    private:
        enum class Form { Packed, Apart };
        Form form_ = Form::Packed;
        int countShift_ = 32;
        std::vector<std::uint32_t> sum_;
        std::vector<std::uint16_t> count_;  // Apart only
    };

    // The cells an image changed, as they were before it, for the disposal that puts them back
    // (3) or clears them in part (2): only the cell rows it changed, so an image costs what it
    // decoded.
    class KeptCells {
    public:
        // The image will change cells [x0, x1) of some rows.
        void begin(int x0, int x1) {
            x0_ = x0;
            x1_ = x1;
        }
        void keep(int cy, const std::uint16_t* cells) {
            rows_.push_back(static_cast<std::uint32_t>(cy));
            saved_.insert(saved_.end(), cells + x0_, cells + x1_);
        }
        // What cell (cx, cy) held before the image, or `now` when it was not kept. Rows are
        // kept in order from the first, one after the other.
        std::uint16_t before(int cx, int cy, std::uint16_t now) const {
            if (rows_.empty() || cx < x0_ || cx >= x1_) {
                return now;
            }
            const int k = cy - static_cast<int>(rows_.front());
            if (k < 0 || k >= static_cast<int>(rows_.size())) {
                return now;
            }
            return saved_[static_cast<std::size_t>(k) * static_cast<std::size_t>(x1_ - x0_) +
                          static_cast<std::size_t>(cx - x0_)];
        }
        std::size_t rows() const { return rows_.size(); }
        int row(std::size_t k) const { return static_cast<int>(rows_[k]); }
        int x0() const { return x0_; }
        int x1() const { return x1_; }
        const std::uint16_t* cells(std::size_t k) const {
            return saved_.data() + k * static_cast<std::size_t>(x1_ - x0_);
        }
        // Given back: a disposal 3 over a large picture keeps megabytes.
        void release() {
            std::vector<std::uint32_t>().swap(rows_);
            std::vector<std::uint16_t>().swap(saved_);
        }

    private:
        std::vector<std::uint32_t> rows_;
        std::vector<std::uint16_t> saved_;
        int x0_ = 0, x1_ = 0;
    };

    // The rows of passes 1 to 3 that an interlaced image decoded, with the place its data
    // stopped, so that when it stops early the rows it never reached show them as browsers
    // show an image that is loading. One buffer of the image's visible columns for every
    // second row (those passes' rows are the even ones), reused from image to image.
    class LoadedRows {
    public:
        // The image's first `rows` rows, of `columns` columns each; 0 rows keeps none.
        void begin(int rows, std::uint32_t columns);
        // Given back: only exact pictures keep them.
        void release();
        int rows() const { return rows_; }
        // Row y's first `count` columns are decoded, the rows before it in the file whole.
        void keep(int y, const std::uint8_t* indices, std::uint32_t count);
        // Whether a kept row was reached in part or not at all, though some row was reached.
        bool cut() const { return told_ > 0 && (told_ < rows_ || lastCount_ < columns_); }
        // How many of row y's first columns decoded: all of them, those before the data
        // stopped, or none.
        std::uint32_t decoded(int y) const;
        // The last row that any decoded row covers (kept rows or not).
        int lastCovered() const;
        // Row y's indices from column 0; an even row that decoded.
        const std::uint8_t* row(int y) const {
            return indices_.data() + static_cast<std::size_t>(y / 2) * columns_;
        }

    private:
        int rows_ = 0;
        std::uint32_t columns_ = 0;
        int told_ = 0;  // rows decoded, in whole or in part
        int lastRow_ = 0;
        int lastPass_ = 0;
        std::uint32_t lastCount_ = 0;
        std::vector<std::uint8_t> indices_;
    };

    // The picture of a screen with a side of 0 is at most this long on it.
    static constexpr int kMaxExtent = 2 * 65535;
    // An exact picture's room: twice its bound, so that a picture that grows within the bound
    // moves to a larger room only after one side grew by about 1.4 times.
    static constexpr std::size_t kMaxExactRoom = 2 * kMaxCells;

    // The first image fixes the picture's size: the cells are cut for it.
    void setUp(int width, int height);
    // The smallest cell side from `side` up, a multiple of it, that keeps the cells in bounds.
    static int sideFor(int width, int height, int side);
    // Square cells of the side over the room (side 1: exact): which cell each pixel is in.
    void squareCells(int side);
    // The cells' edges clipped to the picture's size, for square cells.
    void clipEdges();
    // Cells cut where the fitted page's cells are.
    void fittedCells(int fittedAcross, int fittedDown);
    // The means all paper, the ink map and the sums for the cells.
    void cellsAllPaper();
    void allocateSums();
    // The picture grows to width by height, the new part paper: within the room of its cells,
    // or into a larger room, where each old cell lies inside one new cell, the new side a
    // multiple of the old, and a new cell is the area-weighted mean of the old ones in it and
    // paper for the rest.
    void grow(int width, int height);
    // The disposal of the image before, given its rectangle and the cells it kept.
    void applyDisposal();
    void clearToPaper(const Rect& rect);
    void putBack();
    // Cell (cx, cy), at index i, takes the mean; the fitted means it is part of follow.
    void setMean(std::size_t i, int cx, int cy, std::uint16_t mean) {
        const int change = mean - means_[i];
        means_[i] = mean;
        if (mode_ == CellMode::Fitted && change != 0) {
            fitted_.follow(cx, cy, change);
        }
    }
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
    CellSpan cellsOf(const Rect& rect) const;
    // Exact cells: image row `row` takes the pixels of columns [from, to) of these indices
    // (column 0 first), as a decoded row is drawn; `firstTime` when nothing of the row was
    // drawn before, which keeps the row for disposal 3.
    void drawExactRow(int row, std::uint32_t from, std::uint32_t to, const std::uint8_t* indices,
                      bool firstTime);
    // The part of a row that the current image drew: the written rectangle grows to hold it.
    void wrote(int row, std::uint32_t from, std::uint32_t to);
    // A cut interlaced image: each row it never reached in full takes the columns that its
    // latest covering decoded row drew there.
    void drawLoadedCopies();

    const PageCells* page_ = nullptr;
    int screenWidth_ = 0, screenHeight_ = 0;
    bool setUp_ = false;
    bool hasImage_ = false;
    int width_ = 0, height_ = 0;
    // The pixels the cells have room for: the picture's size, or more while a side of 0 grows.
    int roomWidth_ = 0, roomHeight_ = 0;
    CellMode mode_ = CellMode::Exact;
    int side_ = 1;  // of square cells, 1 when exact
    int across_ = 0, down_ = 0;
    std::vector<int> xEdges_, yEdges_;
    std::vector<std::uint16_t> xCell_, yCell_;  // not for exact cells
    std::vector<std::uint16_t> means_;
    DrawnSums drawn_;
    FittedMeans fitted_;
    InkMap ink_;

    ImagePlacement image_;
    LuminanceTable luminance_{};
    bool drawing_ = false;
    Rect rect_;     // the current image's rectangle inside the picture
    Rect written_;  // what of it the image wrote so far
    std::vector<std::uint8_t> rowBuffer_;
    LoadedRows loaded_;
    // Per colour index: 1 << 32 plus its luminance, or 0 for the transparent index.
    std::array<std::uint64_t, 256> drawnValue_{};
    std::vector<std::uint64_t> runningSums_;

    // The disposal still to be applied, for the image before the next one, its rectangle and
    // what it kept.
    int pendingDisposal_ = 0;
    Rect pendingRect_;
    KeptCells kept_;
    // Cells cut as the page's keep no copy for the disposal: the cells still hold what was
    // there before the image, its means are held in the drawn sums of these cells, and only
    // the fitted means took the image in. So the largest picture keeps no second copy of its
    // cells.
    bool held_ = false;
    CellSpan heldCells_;
    // Cell i takes the mean held for it after the image, if any, and holds none.
    void takeHeld(std::size_t i) {
        means_[i] = drawn_.held(i, means_[i]);
        drawn_.clear(i);
    }
    void releaseHeld();
    // The union of what the images drew: outside it, and outside the ink map, all is paper.
    Rect dirty_;
};

}  // namespace pixtone
