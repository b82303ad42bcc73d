// The grey raster page against values of the tests' own: known greys to their shades, cells
// placed where their dots were on the sheet, the paper's and the resolution's commands, and the
// page's ends when the lines stop, are cancelled or never come.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "print/grey_raster_page.h"
#include "print/paper.h"
#include "support/reference_model.h"

namespace {

struct MemorySink final : pixtone::ByteSink {
    using pixtone::ByteSink::write;
    void write(const std::uint8_t* bytes, std::size_t count) override {
        out.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string out;
};

// A sheet of white grey lines, some dots set, handed over line by line.
struct Sheet {
    Sheet(int width, int height)
        : width(width),
          lines(static_cast<std::size_t>(height),
                std::vector<std::uint8_t>(static_cast<std::size_t>(width), 255)) {}
    void fill(int x, int y, int w, int h, std::uint8_t grey) {
        for (int r = y; r < y + h; ++r) {
            for (int c = x; c < x + w; ++c) {
                lines[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = grey;
            }
        }
    }
    void feed(pixtone::GreyRasterPage& page, std::size_t count) const {
        for (std::size_t y = 0; y < count && y < lines.size(); ++y) {
            page.line(lines[y].data(), lines[y].size());
        }
    }
    int width;
    std::vector<std::vector<std::uint8_t>> lines;
};

struct Layout {
    std::string setUp;
    std::string transfer;
    std::size_t lineBytes;
};

const std::string kEnd =
    "\x1b*rB\f\x1b"
    "E";

Layout layoutOf(int pageSize, int resolution) {
    const std::string bytes = std::to_string(300 * resolution / 300);
    return {
        "\x1b"
        "E\x1b&l" +
            std::to_string(pageSize) + "A\x1b*p0x-125Y\x1b*t" + std::to_string(resolution) +
            "R\x1b*r1A",
        "\x1b*b" + bytes + "W", static_cast<std::size_t>(300 * resolution / 300)};
}

// Raster line n of a page of that layout.
std::string lineOf(const std::string& page, const Layout& layout, std::size_t n) {
    const std::size_t at = layout.setUp.size() + n * (layout.transfer.size() + layout.lineBytes);
    EXPECT_EQ(page.substr(at, layout.transfer.size()), layout.transfer) << "line " << n;
    return page.substr(at + layout.transfer.size(), layout.lineBytes);
}

bool dotAt(const std::string& line, int dot) {
    return (static_cast<std::uint8_t>(line[static_cast<std::size_t>(dot / 8)]) >> (7 - dot % 8)) &
           1;
}

int dotsIn(const std::string& line) {
    int n = 0;
    for (int d = 0; d < static_cast<int>(8 * line.size()); ++d) {
        n += dotAt(line, d) ? 1 : 0;
    }
    return n;
}

struct GreyCase {
    const char* name;
    std::uint8_t grey;
    int shade;  // N * (100 * (grey div 4)) div 6400, N = 26
};

class GreyToShade : public testing::TestWithParam<GreyCase> {};

TEST_P(GreyToShade, OneCellPrintsItsShadeWhereItsDotsWere) {
    // Letter at 300 dpi: cells from sheet dot 75 and line 62, 480 across, 637 rows of them.
    const GreyCase c = GetParam();
    Sheet sheet(2550, 3300);
    const int cellX = 7, cellRow = 3;
    sheet.fill(75 + 5 * cellX, 62 + 5 * cellRow, 5, 5, c.grey);
    MemorySink sink;
    pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
    sheet.feed(page, sheet.lines.size());
    page.finish();
    const Layout layout = layoutOf(2, 300);
    ASSERT_EQ(sink.out.size(), layout.setUp.size() + 637 * 5 * 307 + kEnd.size());
    EXPECT_EQ(sink.out.substr(0, layout.setUp.size()), layout.setUp);
    EXPECT_EQ(sink.out.substr(sink.out.size() - kEnd.size()), kEnd);
    for (int r = 0; r < 5; ++r) {
        const std::string line =
            lineOf(sink.out, layout, static_cast<std::size_t>(5 * cellRow + r));
        int expected = 0;
        for (int j = 0; j < 5; ++j) {
            const bool dot = reference::dot5x5(c.shade, r, j);
            expected += dot ? 1 : 0;
            EXPECT_EQ(dotAt(line, 5 * cellX + j), dot) << "line " << r << " dot " << j;
        }
        EXPECT_EQ(dotsIn(line), expected) << "line " << r;
    }
    // Every other line is blank.
    for (std::size_t n : {std::size_t{0}, std::size_t{14}, std::size_t{20}, std::size_t{3184}}) {
        EXPECT_EQ(dotsIn(lineOf(sink.out, layout, n)), 0) << "line " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(grey_raster, GreyToShade,
                         testing::Values(GreyCase{"Black", 0, 0}, GreyCase{"Grey3", 3, 0},
                                         GreyCase{"Grey4", 4, 0}, GreyCase{"Grey100", 100, 10},
                                         GreyCase{"Grey128", 128, 13}, GreyCase{"Grey200", 200, 20},
                                         GreyCase{"Grey247", 247, 24}, GreyCase{"Grey251", 251, 25},
                                         GreyCase{"White", 255, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GreyRasterPage, ACellTakesTheMeanOfItsDots) {
    // 12 black dots and 13 white: mean 13 * 6300 / 25 = 3276, shade 26 * 3276 / 6400 = 13.3.
    // One cell across: 10 dots of grey 128 (3200), 15 white: mean 5060, 20.5: shade 20.
    Sheet sheet(2550, 100);
    for (int k = 0; k < 12; ++k) {
        sheet.fill(75 + k % 5, 62 + k / 5, 1, 1, 0);
    }
    sheet.fill(80, 62, 5, 2, 128);
    MemorySink sink;
    pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
    sheet.feed(page, 67);
    page.finish();
    const Layout layout = layoutOf(2, 300);
    ASSERT_EQ(sink.out.size(), layout.setUp.size() + 5 * 307 + kEnd.size());
    for (int r = 0; r < 5; ++r) {
        const std::string line = lineOf(sink.out, layout, static_cast<std::size_t>(r));
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(dotAt(line, j), reference::dot5x5(13, r, j)) << r << "," << j;
            EXPECT_EQ(dotAt(line, 5 + j), reference::dot5x5(20, r, j)) << r << "," << j;
        }
    }
}

TEST(GreyRasterPage, A4NamesItsPaperAndLeavesOutDotsBeyondItsCells) {
    // A4: cells from dot 71, 467 across (to dot 2406), 679 rows; a black line right of them
    // prints nothing, one on the last cell prints its shade.
    Sheet sheet(2480, 3508);
    sheet.fill(71 + 5 * 467, 62, 2480 - 71 - 5 * 467, 3508 - 62, 0);
    sheet.fill(71 + 5 * 466, 62 + 5 * 678, 5, 5, 0);
    MemorySink sink;
    pixtone::GreyRasterPage page(pixtone::kPapers[1], 300, sink);
    sheet.feed(page, sheet.lines.size());
    page.finish();
    const Layout layout = layoutOf(26, 300);
    ASSERT_EQ(sink.out.size(), layout.setUp.size() + 679 * 5 * 307 + kEnd.size());
    EXPECT_EQ(sink.out.substr(0, layout.setUp.size()), layout.setUp);
    EXPECT_EQ(dotsIn(lineOf(sink.out, layout, 0)), 0);
    const std::string last = lineOf(sink.out, layout, 679 * 5 - 1);
    EXPECT_EQ(dotsIn(last), 5);
    for (int j = 0; j < 5; ++j) {
        EXPECT_TRUE(dotAt(last, 5 * 466 + j));
    }
}

TEST(GreyRasterPage, At600DpiCellsAreFiveDotsOfTheFinerSheet) {
    // Letter at 600 dpi: the sheet 5100 by 6600, cells from dot 150 and line 125, 960 across,
    // 1274 rows; lines of 600 bytes.
    Sheet sheet(5100, 140);
    sheet.fill(150 + 5 * 959, 125, 5, 5, 0);
    sheet.fill(150, 130, 5, 5, 128);
    MemorySink sink;
    pixtone::GreyRasterPage page(pixtone::kLetter, 600, sink);
    sheet.feed(page, sheet.lines.size());
    page.finish();
    const Layout layout = layoutOf(2, 600);
    // Lines 125 to 139: three cell rows, the last of them cut short (its lines 135 on white).
    ASSERT_EQ(sink.out.size(), layout.setUp.size() + 3 * 5 * 607 + kEnd.size());
    for (int r = 0; r < 5; ++r) {
        const std::string first = lineOf(sink.out, layout, static_cast<std::size_t>(r));
        EXPECT_EQ(dotsIn(first), 5);
        EXPECT_TRUE(dotAt(first, 4799));
        const std::string second = lineOf(sink.out, layout, static_cast<std::size_t>(5 + r));
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(dotAt(second, j), reference::dot5x5(13, r, j));
        }
    }
}

TEST(GreyRasterPage, LinesThatStopOrFallShortAreWhite) {
    // Only three lines of the first cell row come, and the second line stops after 2 dots:
    // the cell's 25 dots hold 3 + 2 + 5 = 10 black ones, mean 15 * 6300 / 25 = 3780, shade 15.
    MemorySink sink;
    pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
    const std::vector<std::uint8_t> white(2550, 255);
    for (int y = 0; y < 62; ++y) {
        page.line(white.data(), white.size());
    }
    std::vector<std::uint8_t> black(2550, 255);
    std::fill(black.begin() + 75, black.begin() + 78, 0);
    page.line(black.data(), black.size());
    page.line(std::vector<std::uint8_t>(77, 0).data(), 77);
    std::vector<std::uint8_t> longer(4000, 0);
    page.line(longer.data(), longer.size());
    page.finish();
    const Layout layout = layoutOf(2, 300);
    ASSERT_EQ(sink.out.size(), layout.setUp.size() + 5 * 307 + kEnd.size());
    for (int r = 0; r < 5; ++r) {
        const std::string line = lineOf(sink.out, layout, static_cast<std::size_t>(r));
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(dotAt(line, j), reference::dot5x5(15, r, j)) << r << "," << j;
        }
        // The long black line covers every cell of the row: 5 of 25 dots black, shade 20.
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(dotAt(line, 5 * 479 + j), reference::dot5x5(20, r, j)) << r << "," << j;
        }
    }
}

TEST(GreyRasterPage, CancelEndsAPageBegunAndSendsNothingForOneNotBegun) {
    const Layout layout = layoutOf(2, 300);
    const std::vector<std::uint8_t> grey(2550, 0);
    {
        MemorySink sink;
        pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
        for (int y = 0; y < 66; ++y) {  // the first cell row still one line short
            page.line(grey.data(), grey.size());
        }
        page.cancel();
        page.line(grey.data(), grey.size());
        page.finish();
        EXPECT_EQ(sink.out, "");
    }
    {
        MemorySink sink;
        pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
        for (int y = 0; y < 70; ++y) {
            page.line(grey.data(), grey.size());
        }
        page.cancel();
        page.finish();
        ASSERT_EQ(sink.out.size(), layout.setUp.size() + 5 * 307 + kEnd.size());
        EXPECT_EQ(sink.out.substr(sink.out.size() - kEnd.size()), kEnd);
    }
    {
        // Finished with no line in the cells: the set-up and the end, one blank sheet.
        MemorySink sink;
        pixtone::GreyRasterPage page(pixtone::kLetter, 300, sink);
        page.line(grey.data(), grey.size());
        page.finish();
        EXPECT_EQ(sink.out, layout.setUp + kEnd);
    }
}

TEST(GreyRasterPage, RefusesAResolutionOtherThan300Or600) {
    MemorySink sink;
    EXPECT_THROW(pixtone::GreyRasterPage(pixtone::kLetter, 150, sink), std::invalid_argument);
    EXPECT_THROW(pixtone::GreyRasterPage(pixtone::kLetter, 1200, sink), std::invalid_argument);
}

}  // namespace
