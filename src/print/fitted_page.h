#pragma once

#include <cstdint>
#include <vector>

#include "image/composed_picture.h"
#include "print/cell_geometry.h"

namespace pixtone {

class ImageStore;

// Where a picture goes in the store when it is fitted to the part of the page that prints on
// both Letter and A4: store columns 0 to 636 (raster lines 0 to 3184) by store rows 13 to 479
// with 5 by 5 cells, 11 to 399 with 5 by 6 (dots 0 to 2334 of a line).
struct FitLayout {
    // The fitted size in cells, picture x by picture y; 0 by 0 for a picture with no pixels.
    int width = 0;
    int height = 0;
    // Upright: picture x across the line from its start, picture y down the page. Otherwise
    // turned as the default page is: picture x along the store's columns, y along its rows.
    bool upright = false;
    // From the area's first cell along picture x and along picture y.
    int offsetX = 0;
    int offsetY = 0;
};

inline constexpr int kFitColumns = 637;
inline int fitRows(const CellGeometry& cells) {
    return cells == kCells5x6 ? 389 : 467;
}
inline int fitFirstRow(const CellGeometry& cells) {
    return cells == kCells5x6 ? 11 : 13;
}

// The largest fit, turned or (with 5 by 5 cells only) upright, whichever is larger, centred.
FitLayout fitLayout(int pictureWidth, int pictureHeight, const CellGeometry& cells);

// How the fitted page cuts a picture: into the cells of its fit.
class FitCells final : public PageCells {
public:
    explicit FitCells(const CellGeometry& cells) : cells_(cells) {}
    Count fittedCells(int pictureWidth, int pictureHeight) const override {
        const FitLayout layout = fitLayout(pictureWidth, pictureHeight, cells_);
        return Count{layout.width, layout.height};
    }

private:
    CellGeometry cells_;
};

// The shade of every fitted cell, row by row (picture y), each the area-weighted mean
// luminance of the part of the picture it covers, N * mean div 6400.
void fittedShades(const ComposedPicture& picture, const FitLayout& layout,
                  const CellGeometry& cells, std::vector<std::uint8_t>& shades);

// Every position of the store holds a shade: the fitted cells where they go, paper elsewhere.
// Printed with the identity shade table, that is the fitted page.
void writeFittedPage(const std::vector<std::uint8_t>& shades, const FitLayout& layout,
                     const CellGeometry& cells, ImageStore& store);

}  // namespace pixtone
