/*
 * Counts the whole cells that fit a paper's raster area and builds the commands that open a page
 * and precede each raster line.
 */
#include "print/page_layout.h"

#include <algorithm>

namespace pixtone {

CellArea printableCells(const CellGeometry& cells, const Paper* paper, int resolution) {
    CellArea area{};
    bool first = true;
    for (const Paper& each : kPapers) {
        // Matched by address: a copy of a table entry matches none and leaves the area 0 by 0.
        if (paper != nullptr && &each != paper) {
            continue;
        }
        const DotArea dots = page::rasterArea(each);
        const int columns = dots.height() / cells.lines;
        const int across = dots.width() / cells.dotsAcross;
        area.columns = first ? columns : std::min(area.columns, columns);
        area.across = first ? across : std::min(area.across, across);
        first = false;
    }
    // Cells are counted whole before scaling: 803 dots hold 160 cells, so 320 at 600 dots an inch,
    // though 1606 dots would hold 321.
    const int scale = resolution / page::kResolution;
    return {area.columns * scale, area.across * scale};
}

std::string PageFormat::setUp() const {
    // The reset must come first, as it would undo the settings that follow.
    std::string text(page::kReset);
    if (paper != nullptr) {
        text += "\x1b&l" + std::to_string(paper->pageSize) + "A";
    }
    text += "\x1b*p0x" + std::to_string(page::kTopMove) + "Y\x1b*t" + std::to_string(resolution) +
            "R\x1b*r1A";
    return text;
}

std::string PageFormat::transferCommand() const {
    return "\x1b*b" + std::to_string(lineBytes()) + "W";
}

}  // namespace pixtone
