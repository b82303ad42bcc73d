#pragma once

namespace pixtone {

// The halftone cell a page is drawn with: how many shades, and how many dots it takes along a
// raster line and how many raster lines. Shade 0 is solid black, the last one paper (no dots).
struct CellGeometry {
    int shades;
    int dotsAcross;
    int lines;

    constexpr int paperShade() const { return shades - 1; }
    // Cells side by side on a line of that many dots.
    constexpr int cellsAcross(int lineDots) const { return lineDots / dotsAcross; }
    friend constexpr bool operator==(const CellGeometry&, const CellGeometry&) = default;
};

inline constexpr CellGeometry kCells5x5{26, 5, 5};
// For screens 200, 350 or 400 lines high.
inline constexpr CellGeometry kCells5x6{31, 6, 5};

constexpr const CellGeometry& cellsForScreenHeight(int height) {
    return height == 200 || height == 350 || height == 400 ? kCells5x6 : kCells5x5;
}

}  // namespace pixtone
