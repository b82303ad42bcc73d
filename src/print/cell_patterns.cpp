/*
 * Turns two sets of halftone cells, drawn as text, into lookup tables that the compiler works out,
 * so nothing is computed at run time. The drawings are the source: fromDrawing unpacks them into
 * tables with one byte a dot, and linesOf packs the dots of each cell line into the bits of one
 * byte. A change to a drawing therefore needs no other edit as long as the cell keeps its size.
 * Shade s has 25 - s dots in the small cell and 30 - s in the wide one.
 */
#include "print/cell_patterns.h"

#include <string_view>

namespace pixtone {
namespace {

// The cells as drawn: lines 0 to 4 left to right, '#' a printed dot, '.' a white one.
constexpr std::array<std::string_view, 26> kDrawing5x5{
    "##### ##### ##### ##### #####",  // 0
    ".#### ##### ##### ##### #####",  // 1
    ".#### ##### ##### ##### ####.",  // 2
    ".###. ##### ##### ##### ####.",  // 3
    ".###. ##### ##### ##### .###.",  // 4
    ".###. ##### .#### ##### .###.",  // 5
    ".###. ####. ##### .#### .###.",  // 6
    ".###. ####. ##### .#### ..##.",  // 7
    ".##.. ####. ##### .#### ..##.",  // 8
    ".##.. ####. ##### .#### ..#..",  // 9
    "..#.. ####. ##### .#### ..#..",  // 10
    "..#.. ####. ##### .###. ..#..",  // 11
    "..#.. .###. ##### .###. ..#..",  // 12
    "..... .###. ##### .###. ..#..",  // 13
    "..... .###. ##### .###. .....",  // 14
    "..... .###. .#### .###. .....",  // 15
    "..... .###. .###. .###. .....",  // 16
    "..... ..##. .###. .###. .....",  // 17
    "..... ..##. .###. .##.. .....",  // 18
    "..... ..##. .###. ..#.. .....",  // 19
    "..... ..#.. .###. ..#.. .....",  // 20
    "..... ..... .##.. .##.. .....",  // 21
    "..... ..#.. .##.. ..... .....",  // 22
    "..... ..... .##.. ..... .....",  // 23
    "..... ..... ..#.. ..... .....",  // 24
    "..... ..... ..... ..... .....",  // 25
};

// Six positions a line. Each shade is the one before with a single dot taken away; the 5x5
// drawings break this at shades 21 and 22, which also move a dot.
constexpr std::array<std::string_view, 31> kDrawing5x6{
    "###### ###### ###### ###### ######",  // 0
    ".##### ###### ###### ###### ######",  // 1
    ".####. ###### ###### ###### ######",  // 2
    ".####. ###### ###### ###### #####.",  // 3
    ".####. ###### ###### ###### .####.",  // 4
    ".####. ###### ###### ###### ..###.",  // 5
    ".###.. ###### ###### ###### ..###.",  // 6
    ".###.. ###### ###### ###### ..##..",  // 7
    "..##.. ###### ###### ###### ..##..",  // 8
    "..##.. ###### ###### #####. ..##..",  // 9
    "..##.. .##### ###### #####. ..##..",  // 10
    "..##.. .##### ###### .####. ..##..",  // 11
    "..##.. .####. ###### .####. ..##..",  // 12
    "..##.. .####. ###### .####. ..#...",  // 13
    "...#.. .####. ###### .####. ..#...",  // 14
    "...#.. .####. ###### .####. ......",  // 15
    "...... .####. ###### .####. ......",  // 16
    "...... .####. #####. .####. ......",  // 17
    "...... .####. .####. .####. ......",  // 18
    "...... .####. .####. .###.. ......",  // 19
    "...... ..###. .####. .###.. ......",  // 20
    "...... ..##.. .####. .###.. ......",  // 21
    "...... ..##.. .####. ..##.. ......",  // 22
    "...... ..##.. .###.. ..##.. ......",  // 23
    "...... ..##.. ..##.. ..##.. ......",  // 24
    "...... ..#... ..##.. ..##.. ......",  // 25
    "...... ...... ..##.. ..##.. ......",  // 26
    "...... ...... ..##.. ..#... ......",  // 27
    "...... ...... ..##.. ...... ......",  // 28
    "...... ...... ..#... ...... ......",  // 29
    "...... ...... ...... ...... ......",  // 30
};

// Positions appears only in the return type, so it can't be deduced and callers must spell it out.
template <std::size_t Shades, std::size_t Positions>
constexpr std::array<std::uint8_t, Shades * Positions * 5> fromDrawing(
    const std::array<std::string_view, Shades>& drawing, bool positionMajor) {
    std::array<std::uint8_t, Shades * Positions * 5> table{};
    for (std::size_t s = 0; s < Shades; ++s) {
        for (std::size_t line = 0; line < 5; ++line) {
            for (std::size_t j = 0; j < Positions; ++j) {
                const char mark = drawing[s][line * (Positions + 1) + j];
                const std::size_t at = positionMajor ? j * 5 + line : line * Positions + j;
                table[s * Positions * 5 + at] = mark == '#' ? 1 : 0;
            }
        }
    }
    return table;
}

}  // namespace

constexpr std::array<std::uint8_t, 26 * 25> Pattern5x5 = fromDrawing<26, 5>(kDrawing5x5, false);
// Unlike Pattern5x5, stored position by position, five lines for each.
constexpr std::array<std::uint8_t, 31 * 30> Pattern5x6 = fromDrawing<31, 6>(kDrawing5x6, true);

namespace {

// Line r of every shade's cell as a row of bits, position 0 highest.
constexpr CellLines linesOf(const CellGeometry& cells) {
    // Zeroed first: both cell sizes share this type, so the 5x5 table's places past shade 25 stay
    // without dots.
    CellLines lines{};
    for (int line = 0; line < cells.lines; ++line) {
        for (int s = 0; s < cells.shades; ++s) {
            unsigned bits = 0;
            for (int j = 0; j < cells.dotsAcross; ++j) {
                const bool dot = cells == kCells5x6 ? dot5x6(s, line, j) : dot5x5(s, line, j);
                // The leftmost dot is shifted furthest up: ".##.." gives 01100, or 12. The bits
                // end at bit 0, so the byte's top three bits (two for 5x6) are 0.
                bits = (bits << 1) | (dot ? 1u : 0u);
            }
            // The line is the first index, so drawing one raster line across many shades stays
            // within one row.
            lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(s)] =
                static_cast<std::uint8_t>(bits);
        }
    }
    return lines;
}

}  // namespace

constexpr CellLines kCellLines5x5 = linesOf(kCells5x5);
constexpr CellLines kCellLines5x6 = linesOf(kCells5x6);

}  // namespace pixtone
