#pragma once

#include "print/page_layout.h"

namespace pixtone {

// The ways to print a page, each one class: the default page (the store through the shade
// table, StorePage), the fitted page (the whole picture scaled into the printable cells,
// FittedPage) and pages that arrive as grey raster lines (GreyRasterPage).
enum class PrintMode { DefaultPage, FittedPage, GreyRaster };

// How the fitted page scales the picture: to fit inside the printable cells, or to fill them
// (cropping the long side).
enum class FitRule { Fit, Fill };
// Turned: picture x along the page's columns, as the default page lies; upright: picture x
// across the line, its top at the top of the sheet. Auto: whichever the rule finds larger.
enum class Orientation { Auto, Portrait, Landscape };

// The columns of cells a page of the mode holds: the default page's 640 (and a fitted page
// that names no paper, at its resolution), or as many as the paper's printable cells take.
inline int pageColumns(PrintMode mode, const CellGeometry& cells, const Paper* paper,
                       int resolution) {
    if (mode == PrintMode::DefaultPage) {
        return page::kColumns;
    }
    if (paper == nullptr) {
        return page::kColumns * resolution / page::kResolution;
    }
    return printableCells(cells, paper, resolution).columns;
}

inline PageFormat pageFormat(PrintMode mode, const CellGeometry& cells, const Paper* paper,
                             int resolution) {
    return {cells, paper, resolution, pageColumns(mode, cells, paper, resolution)};
}

}  // namespace pixtone
