#pragma once

#include <optional>
#include <string>
#include <vector>

// A page of raster lines as pixtone sends it, read back the way a printer reads it: its set-up,
// then one raster transfer (ESC *b#W and its bytes) a line, then the end.
namespace testing_support {

struct RasterPage {
    std::string setUp;               // everything before the first transfer
    std::vector<std::string> lines;  // each transfer's bytes
    std::string end;                 // everything after the last transfer
};

// Null when the bytes are no such page.
std::optional<RasterPage> readRasterPage(const std::string& bytes);

// The shade whose 5 by 5 pattern the cell at (cellX, cellRow) of the lines prints, counting
// cells from the first dot of the first line; -1 when it prints no cell pattern at all.
int cellShade(const RasterPage& page, int cellX, int cellRow);

// Whether every whole cell of the page prints one of the 26 cell patterns: pixtone's cells, not
// a dither.
bool everyCellIsAPattern(const RasterPage& page, std::string* where);

}  // namespace testing_support
