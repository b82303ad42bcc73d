#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print/byte_sink.h"
#include "print/page_layout.h"
#include "print/paper.h"
#include "print/raster_line_builder.h"
#include "print/shaded_page.h"

namespace pixtone {

// A page that arrives as lines of 8-bit grey (0 black, 255 white) in sheet coordinates: line 0
// is the sheet's top edge, dot 0 its left edge, at 300 or 600 dots an inch. It is cut into
// 5 by 5-dot cells from the first dot of pixtone's own first raster line, across the paper's
// printable cells (printableCells); each cell prints the pattern of shade N * mean div 6400 of
// Y = 100 * (value div 4) over its dots, N = 26, on lines exactly where its dots were. Dots
// outside those cells are left out, and dots that never come (a short line, lines that stop)
// are white paper. One cell row is kept at a time.
//
// The bytes: ESC E, the paper's ESC &l#A, the set-up for the resolution, the raster lines of
// every cell row the lines reached, then the end (ESC *rB, form feed, ESC E). Nothing is sent
// before the first cell row is complete, so a page cancelled before that sends nothing.
class GreyRasterPage {
public:
    // paper: an entry of kPapers; resolution 300 or 600 (anything else throws
    // std::invalid_argument).
    GreyRasterPage(const Paper& paper, int resolution, ByteSink& sink);
    GreyRasterPage(const GreyRasterPage&) = delete;
    GreyRasterPage& operator=(const GreyRasterPage&) = delete;

    // The next sheet line, from the top; `dots` grey values from the sheet's left edge, as
    // many as the caller has (fewer or more than the sheet is wide).
    void line(const std::uint8_t* grey, std::size_t dots);
    // The lines have all come: the last cell row is printed and the page ended and ejected.
    void finish();
    // Stops early: a page with raster lines sent is ended and ejected as finish ends it; one
    // with none gets no byte, so no empty sheet is fed.
    void cancel();

private:
    void begin();
    // The cell row gathered so far as five raster lines; its sums back to white.
    void printCellRow();
    void end();

    ByteSink& sink_;
    PageFormat format_;  // its cells, paper, resolution and columns of cells
    CellArea cells_;
    int left_;               // the sheet dot of the cells' first dot
    int top_;                // the sheet line of the cells' first line
    std::size_t lines_ = 0;  // sheet lines taken, inside the cells or not
    int cellRow_ = 0;        // the cell row being gathered
    int rowLines_ = 0;       // of its lines taken
    bool begun_ = false;     // the set-up was sent
    bool ended_ = false;
    RasterLineBuilder builder_;
    std::string transfer_;
    // How much darker than paper the cells of the row are so far, in luminance summed over
    // their dots, the line's first cell first.
    std::vector<std::uint32_t> darkness_;
    ColumnShades shades_{};
    std::vector<std::uint8_t> raster_;
};

}  // namespace pixtone
