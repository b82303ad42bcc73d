#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/composed_picture.h"
#include "print/cell_geometry.h"
#include "print/page_layout.h"
#include "print/print_mode.h"
#include "print/shaded_page.h"

namespace pixtone {

// How the fitted page takes the picture.
struct FitOptions {
    FitRule rule = FitRule::Fit;
    Orientation orientation = Orientation::Auto;
};

// Where a picture goes among the printable cells: scaled to width by height cells (picture x
// by picture y), of which the window of visibleWidth by visibleHeight cells from (cropX, cropY)
// prints, from cell (offsetX, offsetY) of the area along picture x and y. With --fit the
// window is the whole scaled picture; with --fill it is the area, the excess of the long side
// cut equally from both ends.
struct FitLayout {
    // The scaled size in cells; 0 by 0 for a picture with no pixels.
    int width = 0;
    int height = 0;
    // Upright: picture x across the line from its start, picture y down the page. Otherwise
    // turned as the default page is: picture x along the page's columns, y along its lines
    // from their end.
    bool upright = false;
    int offsetX = 0;
    int offsetY = 0;
    int cropX = 0;
    int cropY = 0;
    int visibleWidth = 0;
    int visibleHeight = 0;
};

// The largest fit (or the smallest fill) of the picture in the area, turned or upright as the
// options and the rule choose, centred. With 5 by 6 cells auto stays turned.
FitLayout fitLayout(int pictureWidth, int pictureHeight, const CellGeometry& cells,
                    const CellArea& area, const FitOptions& options);

// How the fitted page cuts a picture: into the cells of its layout, as long as they are few
// enough to keep (a filled picture of a narrow screen is scaled far past the area); otherwise
// the picture keeps cells of its own.
class FitCells final : public PageCells {
public:
    FitCells(const CellGeometry& cells, const CellArea& area, const FitOptions& options)
        : cells_(cells), area_(area), options_(options) {}
    Count fittedCells(int pictureWidth, int pictureHeight) const override;
    // The page's layout of a picture of that size.
    FitLayout layoutOf(int pictureWidth, int pictureHeight) const {
        return fitLayout(pictureWidth, pictureHeight, cells_, area_, options_);
    }

private:
    CellGeometry cells_;
    CellArea area_;
    FitOptions options_;
};

// The shade of every visible fitted cell, row by row (picture y), each the area-weighted mean
// luminance of the part of the picture it covers, N * mean div 6400.
void fittedShades(const ComposedPicture& picture, const FitLayout& layout,
                  const CellGeometry& cells, std::vector<std::uint8_t>& shades);

// The fitted page: the visible cells where the layout puts them among the printable cells of
// the page's paper (all papers' when it names none), paper elsewhere.
class FittedPage final : public ShadedPage {
public:
    FittedPage(const PageFormat& format, const CellArea& area, const FitLayout& layout,
               const std::vector<std::uint8_t>& shades);

    const PageFormat& format() const override { return format_; }
    ColumnSpan inkedColumns() const override { return {firstColumn_, endColumn_}; }
    void lookUpShades(int column, ColumnShades& shades) const override;

private:
    PageFormat format_;
    int across_;  // cells a line, format_.cellsAcross()
    // The columns that hold picture cells, [firstColumn_, endColumn_): in each, cells
    // [bandStart_, bandStart_ + bandLength_) are the picture's, held column by column in
    // bands_, and the rest are paper.
    int firstColumn_ = 0;
    int endColumn_ = 0;
    int bandStart_ = 0;
    int bandLength_ = 0;
    std::unique_ptr<std::uint8_t[]> bands_;
};

}  // namespace pixtone
