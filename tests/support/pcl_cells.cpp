/*
 * Splits a printed page into its raster lines and recognises the 5 by 5 dot patterns in them.
 * readRasterPage cuts the byte stream into a RasterPage; cellShade then compares a cell with the
 * reference model's pattern for each shade, and everyCellIsAPattern applies that across the page.
 */
#include "support/pcl_cells.h"

#include <cstdint>

#include "support/reference_model.h"

namespace testing_support {

namespace {

constexpr int kCell = 5;
constexpr int kShades = 26;

// The leftmost dot is the highest bit: dot 10 is bit 5 of byte 1. Dots past the line's end read as
// blank.
bool dotAt(const std::string& line, int dot) {
    const std::size_t byte = static_cast<std::size_t>(dot / 8);
    return byte < line.size() && ((static_cast<std::uint8_t>(line[byte]) >> (7 - dot % 8)) & 1);
}

}  // namespace

std::optional<RasterPage> readRasterPage(const std::string& bytes) {
    static const std::string kTransfer = "\x1b*b";
    RasterPage page;
    std::size_t at = bytes.find(kTransfer);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    page.setUp = bytes.substr(0, at);
    // After ESC *b3W at offset 0, the data starts at offset 5 and the next command is looked for
    // at 8. The check on count keeps at within the string, which compare needs.
    while (bytes.compare(at, kTransfer.size(), kTransfer) == 0) {
        std::size_t digits = at + kTransfer.size();
        std::size_t count = 0;
        while (digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9') {
            count = count * 10 + static_cast<std::size_t>(bytes[digits++] - '0');
        }
        // Another ESC *b command, or data shorter than its count, makes the whole page unreadable.
        if (digits >= bytes.size() || bytes[digits] != 'W' || digits + 1 + count > bytes.size()) {
            return std::nullopt;
        }
        page.lines.push_back(bytes.substr(digits + 1, count));
        at = digits + 1 + count;
    }
    page.end = bytes.substr(at);
    return page;
}

int cellShade(const RasterPage& page, int cellX, int cellRow) {
    // Shades are tried upwards, so the lowest matching one wins. Lines missing from the page count
    // as blank.
    for (int shade = 0; shade < kShades; ++shade) {
        bool same = true;
        for (int r = 0; r < kCell && same; ++r) {
            const std::size_t line = static_cast<std::size_t>(kCell * cellRow + r);
            for (int j = 0; j < kCell && same; ++j) {
                const bool dot =
                    line < page.lines.size() && dotAt(page.lines[line], kCell * cellX + j);
                same = dot == reference::dot5x5(shade, r, j);
            }
        }
        if (same) {
            return shade;
        }
    }
    return -1;
}

bool everyCellIsAPattern(const RasterPage& page, std::string* where) {
    const int rows = static_cast<int>(page.lines.size()) / kCell;
    for (int row = 0; row < rows; ++row) {
        // The row's first line sets its width: 61 bytes are 488 dots, so 97 cells, and the 3 dots
        // left over are not checked. Lines after the last full five are skipped too.
        const int across =
            static_cast<int>(8 * page.lines[static_cast<std::size_t>(kCell * row)].size()) / kCell;
        for (int x = 0; x < across; ++x) {
            if (cellShade(page, x, row) < 0) {
                *where = "cell " + std::to_string(x) + " of cell row " + std::to_string(row);
                return false;
            }
        }
    }
    return true;
}

}  // namespace testing_support
