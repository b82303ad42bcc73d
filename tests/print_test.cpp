// The halftone: shade table, cell patterns, raster lines and the page sent to printer 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "image/image_store.h"
#include "platform/console.h"
#include "print/cell_patterns.h"
#include "print/print_job.h"
#include "print/raster_line_builder.h"
#include "print/shade_table.h"
#include "print/store_page.h"
#include "support/expected_layout.h"
#include "support/model_check.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

namespace {

using pixtone::Console;

// ---------------------------------------------------------------- shade table

TEST(ShadeTable, TellingValues) {
    struct Case {
        int r, g, b, shades26, shades31;
    } cases[] = {{0, 0, 0, 0, 0},      {16, 16, 16, 6, 7},   {31, 31, 31, 12, 15},
                 {32, 32, 32, 13, 15}, {48, 48, 48, 19, 23}, {63, 63, 63, 25, 30},
                 {63, 0, 0, 7, 9},     {0, 63, 0, 15, 18},   {0, 0, 63, 2, 3},
                 {0, 52, 12, 13, 15},  {4, 44, 44, 13, 15},  {28, 40, 0, 13, 15}};
    for (const Case& c : cases) {
        pixtone::Palette palette{};
        palette[7] = {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                      static_cast<std::uint8_t>(c.b)};
        pixtone::ShadeTable table{};
        pixtone::buildShadeTable(palette, pixtone::kCells5x5, table);
        EXPECT_EQ(table[7], c.shades26) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(table[0], 0) << "unwritten entries are black";
        pixtone::buildShadeTable(palette, pixtone::kCells5x6, table);
        EXPECT_EQ(table[7], c.shades31) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(ShadeTable, ExactWhereRoundingFloatsFallShort) {
    // Every triple weighing exactly 3200: a naive double evaluation gives 12 for 27 of them.
    int triples = 0;
    int floatWrong = 0;
    for (int r = 0; r < 64; ++r) {
        for (int g = 0; g < 64; ++g) {
            for (int b = 0; b < 64; ++b) {
                if (30 * r + 59 * g + 11 * b != 3200) {
                    continue;
                }
                ++triples;
                const double grey = 0.30 * r / 64 + 0.59 * g / 64 + 0.11 * b / 64;
                floatWrong += static_cast<int>(26 * grey) != 13;
                EXPECT_EQ(pixtone::shadeOf(r, g, b, 26), 13);
                EXPECT_EQ(pixtone::shadeOf(r, g, b, 31), 15);
            }
        }
    }
    EXPECT_EQ(triples, 69);
    EXPECT_EQ(floatWrong, 27);
}

TEST(ShadeTable, NeverBeyondTheLightestShade) {
    for (int r = 0; r < 64; ++r) {
        for (int g = 0; g < 64; ++g) {
            for (int b = 0; b < 64; ++b) {
                ASSERT_LE(pixtone::shadeOf(r, g, b, 26), 25);
                ASSERT_LE(pixtone::shadeOf(r, g, b, 31), 30);
            }
        }
    }
}

// ---------------------------------------------------------------- cell patterns

int dots(bool five, int shade) {
    int n = 0;
    for (int line = 0; line < 5; ++line) {
        for (int j = 0; j < (five ? 5 : 6); ++j) {
            n += five ? pixtone::dot5x5(shade, line, j) : pixtone::dot5x6(shade, line, j);
        }
    }
    return n;
}

TEST(CellPatterns, EveryShadeHasItsDotCount) {
    for (int s = 0; s < 26; ++s) {
        EXPECT_EQ(dots(true, s), 25 - s) << "5x5 shade " << s;
    }
    for (int s = 0; s < 31; ++s) {
        EXPECT_EQ(dots(false, s), 30 - s) << "5x6 shade " << s;
    }
}

TEST(CellPatterns, BothTablesMatchTheirDescriptions) {
    // The model builds the 5x6 cells from their thresholds and the 5x5 cells from the dots
    // taken away and put back at each step, apart from the drawings the program carries.
    for (int s = 0; s < 31; ++s) {
        for (int line = 0; line < 5; ++line) {
            for (int j = 0; j < 6; ++j) {
                EXPECT_EQ(pixtone::dot5x6(s, line, j), reference::dot5x6(s, line, j))
                    << s << " " << line << " " << j;
                if (s < 26 && j < 5) {
                    EXPECT_EQ(pixtone::dot5x5(s, line, j), reference::dot5x5(s, line, j))
                        << s << " " << line << " " << j;
                }
            }
        }
    }
}

TEST(CellPatterns, ByteLayouts) {
    // 5x5 line by line, 5x6 position by position.
    EXPECT_EQ(pixtone::Pattern5x5[1 * 25 + 0 * 5 + 0], 0);  // shade 1 lacks line 0, pos 0
    EXPECT_EQ(pixtone::Pattern5x5[2 * 25 + 4 * 5 + 4], 0);  // shade 2 lacks line 4, pos 4
    EXPECT_EQ(pixtone::Pattern5x5[2 * 25 + 4 * 5 + 3], 1);
    EXPECT_EQ(pixtone::Pattern5x6[29 * 30 + 2 * 5 + 2], 1);  // shade 29's one dot: line 2, pos 2
    EXPECT_EQ(
        std::count(pixtone::Pattern5x6.begin() + 29 * 30, pixtone::Pattern5x6.begin() + 30 * 30, 1),
        1);
    EXPECT_EQ(pixtone::Pattern5x6[5 * 30 + 1 * 5 + 4], 0);  // shade 5 lacks line 4, pos 1
    EXPECT_EQ(pixtone::Pattern5x6[4 * 30 + 1 * 5 + 4], 1);
}

// ---------------------------------------------------------------- raster lines

// Line cellRow of store column x, built from its shades; whether the builder found the column
// blank.
pixtone::PageFormat defaultPage(bool matrix5x6) {
    pixtone::PageFormat format;
    format.cells = matrix5x6 ? pixtone::kCells5x6 : pixtone::kCells5x5;
    return format;
}

// The default page of a store and the lines of its cells.
struct StoreLines {
    StoreLines(const pixtone::ImageStore& store, const pixtone::ShadeTable& shades, bool matrix5x6,
               pixtone::RasterLineBuilder::Path path = pixtone::RasterLineBuilder::Path::Fastest)
        : page(store, shades, defaultPage(matrix5x6)), builder(page.format(), path) {}
    pixtone::StorePage page;
    pixtone::RasterLineBuilder builder;
};

bool buildLine(const StoreLines& lines, int x, int cellRow, pixtone::RasterLine& line) {
    pixtone::ColumnShades shades;
    lines.page.lookUpShades(x, shades);
    lines.builder.buildRasterLine(shades, cellRow, line.data());
    const pixtone::ColumnSpan inked = lines.page.inkedColumns();
    return x < inked.first || x >= inked.end;
}

// A picture of 640 by 480 indices, stored row by row as the decoder stores an image: the first
// widths[y] columns of row y, so the rest of the row stays unwritten.
struct LineRig {
    explicit LineRig(bool matrix5x6) : matrix5x6(matrix5x6) {
        EXPECT_TRUE(store.allocateImageStore());
        // Index 0 is black, 1 the lightest grey, others a shade of their own below.
        palette[1] = {63, 63, 63};
    }
    void set(int x, int y, int index) {
        picture[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(index);
    }
    void shadeIndex(int index, int shade) {
        // A grey whose shade is exactly `shade`.
        const int n = matrix5x6 ? 31 : 26;
        const int v = (64 * shade + n - 1) / n;
        palette[static_cast<std::size_t>(index)] = {static_cast<std::uint8_t>(v),
                                                    static_cast<std::uint8_t>(v),
                                                    static_cast<std::uint8_t>(v)};
    }
    void column(int x, int index) {
        for (int y = 0; y < 480; ++y) {
            set(x, y, index);
        }
    }
    void storePicture() {
        store.setExpand2x(expand2x);
        pixtone::PixelTarget& target = store;
        target.beginImage(640, 480, false);
        for (int y = 0; y < store.visibleRows(); ++y) {
            const int width = widths[static_cast<std::size_t>(y)];
            std::memcpy(target.rowBuffer(y), picture.data() + static_cast<std::size_t>(y) * 640,
                        static_cast<std::size_t>(width));
            target.rowWritten(y, static_cast<std::uint32_t>(width));
        }
        target.endImage();
        pixtone::buildShadeTable(palette, defaultPage(matrix5x6).cells, shades);
    }
    pixtone::RasterLine line(int x, int cellRow) {
        storePicture();
        const StoreLines lines(store, shades, matrix5x6);
        pixtone::RasterLine out;
        out.fill(0xAA);
        buildLine(lines, x, cellRow, out);
        return out;
    }
    bool matrix5x6;
    bool expand2x = false;  // picture and widths then hold the 320 by 240 visible pixels
    Console console{Console::Mode::Capture};
    pixtone::ImageStore store;
    pixtone::Palette palette{};
    pixtone::ShadeTable shades{};
    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(640 * 480, 1);
    std::vector<int> widths = std::vector<int>(480, 640);
};

std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> unit) {
    std::vector<std::uint8_t> out;
    while (out.size() < 300) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::vector<std::uint8_t> bytesOf(const pixtone::RasterLine& line) {
    return {line.begin(), line.end()};
}

TEST(RasterLine, SolidAndEmptyColumns) {
    for (bool m : {false, true}) {
        LineRig rig(m);
        rig.column(0, 0);
        rig.column(1, 1);
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(bytesOf(rig.line(0, r)), repeat({0xFF}));
            EXPECT_EQ(bytesOf(rig.line(1, r)), repeat({0x00}));
        }
    }
}

TEST(RasterLine, Shade13In5x5Cells) {
    LineRig rig(false);
    rig.shadeIndex(2, 13);
    rig.column(4, 2);
    const std::vector<std::uint8_t> lines[5] = {
        repeat({0}), repeat({0x73, 0x9C, 0xE7, 0x39, 0xCE}), repeat({0xFF}),
        repeat({0x73, 0x9C, 0xE7, 0x39, 0xCE}), repeat({0x21, 0x08, 0x42, 0x10, 0x84})};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(bytesOf(rig.line(4, r)), lines[r]) << "cell row " << r;
    }
}

TEST(RasterLine, Shade15In5x6Cells) {
    LineRig rig(true);
    rig.shadeIndex(2, 15);
    rig.column(4, 2);
    const std::vector<std::uint8_t> lines[5] = {repeat({0x10, 0x41, 0x04}),
                                                repeat({0x79, 0xE7, 0x9E}), repeat({0xFF}),
                                                repeat({0x79, 0xE7, 0x9E}), repeat({0})};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(bytesOf(rig.line(4, r)), lines[r]) << "cell row " << r;
    }
}

TEST(RasterLine, SingleDarkPixelLandsTurnedAQuarter) {
    struct Case {
        bool matrix5x6;
        int row;
        std::vector<std::uint8_t> begins, ends;
    } cases[] = {{false, 479, {0xF8, 0x00}, {}},      {false, 478, {0x07, 0xC0, 0x00}, {}},
                 {false, 0, {}, {0x00, 0x1F}},        {true, 399, {0xFC, 0x00}, {}},
                 {true, 398, {0x03, 0xF0, 0x00}, {}}, {true, 0, {}, {0x00, 0x3F}}};
    for (const Case& c : cases) {
        LineRig rig(c.matrix5x6);
        rig.set(9, c.row, 0);
        const auto line = bytesOf(rig.line(9, 0));
        EXPECT_TRUE(std::equal(c.begins.begin(), c.begins.end(), line.begin())) << c.row;
        EXPECT_TRUE(std::equal(c.ends.rbegin(), c.ends.rend(), line.rbegin())) << c.row;
        auto nonZero = [](const std::vector<std::uint8_t>& v) {
            return std::count_if(v.begin(), v.end(), [](auto b) { return b != 0; });
        };
        EXPECT_EQ(nonZero(line), nonZero(c.begins) + nonZero(c.ends)) << c.row;
    }
}

TEST(RasterLine, RowsFrom400AreNotPrintedWith5x6Cells) {
    LineRig rig(true);
    const auto before = bytesOf(rig.line(3, 2));
    for (int y = 400; y < 480; ++y) {
        rig.set(3, y, 0);
    }
    EXPECT_EQ(bytesOf(rig.line(3, 2)), before);
}

TEST(RasterLine, UnwrittenPositionsPrintNoDotsAndWrittenIndex255ItsShade) {
    // Rows 0 to 349 written with index 255, whose colour no table set (black); the store's
    // other rows hold 255 too, unwritten. 5 by 5: 130 rows of 5 blank dots at the left-hand
    // end; 5 by 6: 50 rows of 6.
    for (bool m : {false, true}) {
        LineRig rig(m);
        rig.column(7, 255);
        for (int y = 350; y < 480; ++y) {
            rig.widths[static_cast<std::size_t>(y)] = 7;
        }
        const int blankDots = m ? 50 * 6 : 130 * 5;
        std::vector<std::uint8_t> expected(300, 0xFF);
        std::fill(expected.begin(), expected.begin() + blankDots / 8, 0x00);
        expected[static_cast<std::size_t>(blankDots / 8)] =
            static_cast<std::uint8_t>(0xFF >> (blankDots % 8));
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(bytesOf(rig.line(7, r)), expected) << (m ? "5x6" : "5x5") << " row " << r;
        }
    }
}

TEST(RasterLine, BothCodePathsGiveTheDotByDotLines) {
    // A store of arbitrary indices and a palette of every shade; each line built by the
    // vector path (where the processor has one) and by the portable path must equal the line
    // made dot by dot from the model's cells.
    for (bool m : {false, true}) {
        LineRig rig(m);
        const int n = m ? 31 : 26;
        for (int i = 0; i < 256; ++i) {
            rig.shadeIndex(i, i % n);
        }
        std::uint32_t state = 12345;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                state = state * 1664525u + 1013904223u;
                rig.set(x, y, static_cast<int>(state >> 24));
            }
            // Most rows whole, the others written part of the way or not at all.
            const int w = static_cast<int>(state % 1000);
            rig.widths[static_cast<std::size_t>(y)] = w < 640 ? w : 640;
        }
        rig.storePicture();
        const StoreLines fastest(rig.store, rig.shades, m);
        const StoreLines portable(rig.store, rig.shades, m,
                                  pixtone::RasterLineBuilder::Path::Portable);
        for (int x = 0; x < 640; x += 7) {
            for (int r = 0; r < 5; ++r) {
                pixtone::RasterLine expected{};
                int k = 0;
                for (int y = m ? 399 : 479; y >= 0; --y) {
                    const bool written = x < rig.widths[static_cast<std::size_t>(y)];
                    const int s = written ? rig.shades[rig.store.columnOf(x)[y]] : n - 1;
                    for (int j = 0; j < (m ? 6 : 5); ++j, ++k) {
                        if (m ? reference::dot5x6(s, r, j) : reference::dot5x5(s, r, j)) {
                            expected[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
                        }
                    }
                }
                pixtone::RasterLine a, b;
                buildLine(fastest, x, r, a);
                buildLine(portable, x, r, b);
                ASSERT_EQ(a, expected) << "column " << x << " cell row " << r;
                ASSERT_EQ(b, expected) << "column " << x << " cell row " << r;
            }
        }
    }
}

// Line cellRow of store column x made dot by dot from the model's cells, from what the rig
// stored: a position is written when its image row reached that far.
pixtone::RasterLine dotByDotLine(const LineRig& rig, int x, int cellRow) {
    const bool m = rig.matrix5x6;
    const int scale = rig.expand2x ? 2 : 1;
    const auto px = static_cast<std::size_t>(x / scale);
    pixtone::RasterLine line{};
    int k = 0;
    for (int y = m ? 399 : 479; y >= 0; --y) {
        const auto py = static_cast<std::size_t>(y / scale);
        const bool written = px < static_cast<std::size_t>(rig.widths[py]);
        const int s = written ? rig.shades[rig.picture[py * 640 + px]] : (m ? 30 : 25);
        for (int j = 0; j < (m ? 6 : 5); ++j, ++k) {
            if (m ? reference::dot5x6(s, cellRow, j) : reference::dot5x5(s, cellRow, j)) {
                line[static_cast<std::size_t>(k / 8)] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
            }
        }
    }
    return line;
}

TEST(RasterLine, ColumnsAroundTheWrittenWidthsOfThePrintedRows) {
    // Rows written to different widths: the columns left of the narrowest printed row, right
    // of the widest, and between, each next to those bounds, by both code paths. A narrow or
    // wide row among those that 5 by 6 cells do not print must not move the bounds the wrong
    // way, and an enlarged image's rows reach twice as far in the store. Columns right of the
    // widest printed row are found blank.
    struct Case {
        const char* name;
        bool matrix5x6;
        bool expand2x;
        int usual;                              // width of most rows
        std::vector<std::pair<int, int>> rows;  // other rows and their widths
        std::vector<int> columns;
    } cases[] = {
        {"5x5 whole rows", false, false, 640, {}, {0, 1, 638, 639}},
        {"5x5 nothing written", false, false, 0, {}, {0, 639}},
        {"5x5 bounds",
         false,
         false,
         400,
         {{17, 250}, {300, 520}},
         {0, 249, 250, 251, 399, 400, 519, 520, 639}},
        {"5x5 bounds in rows 400 to 479",
         false,
         false,
         400,
         {{450, 250}, {479, 520}},
         {249, 250, 519, 520}},
        {"5x6 bounds",
         true,
         false,
         400,
         {{0, 250}, {399, 520}, {420, 3}, {470, 639}},
         {2, 3, 249, 250, 519, 520, 638, 639}},
        {"5x5 enlarged",
         false,
         true,
         150,
         {{10, 101}, {200, 263}},
         {0, 201, 202, 203, 299, 300, 525, 526, 639}},
        {"5x6 enlarged",
         true,
         true,
         150,
         {{0, 101}, {199, 263}, {210, 1}},
         {1, 2, 201, 202, 525, 526}},
    };
    for (const Case& c : cases) {
        LineRig rig(c.matrix5x6);
        rig.expand2x = c.expand2x;
        const int n = c.matrix5x6 ? 31 : 26;
        for (int i = 0; i < 256; ++i) {
            rig.shadeIndex(i, (i * 7) % n);
        }
        for (std::size_t i = 0; i < rig.picture.size(); ++i) {
            rig.picture[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        }
        std::fill(rig.widths.begin(), rig.widths.end(), c.usual);
        for (const auto& [row, width] : c.rows) {
            rig.widths[static_cast<std::size_t>(row)] = width;
        }
        rig.storePicture();
        // Columns from here on hold no written position of a printed row: blank lines.
        int widest = 0;
        for (int y = 0; y < (c.matrix5x6 ? 400 : 480); ++y) {
            const int scale = c.expand2x ? 2 : 1;
            widest = std::max(widest, scale * rig.widths[static_cast<std::size_t>(y / scale)]);
        }
        const StoreLines fastest(rig.store, rig.shades, c.matrix5x6);
        const StoreLines portable(rig.store, rig.shades, c.matrix5x6,
                                  pixtone::RasterLineBuilder::Path::Portable);
        for (int x : c.columns) {
            for (int r = 0; r < 5; ++r) {
                pixtone::RasterLine a, b;
                EXPECT_EQ(buildLine(fastest, x, r, a), x >= widest) << c.name << ", column " << x;
                EXPECT_EQ(buildLine(portable, x, r, b), x >= widest) << c.name << ", column " << x;
                const pixtone::RasterLine expected = dotByDotLine(rig, x, r);
                ASSERT_EQ(a, expected) << c.name << ", column " << x << ", cell row " << r;
                ASSERT_EQ(b, expected) << c.name << ", column " << x << ", cell row " << r;
            }
        }
    }
}

// ---------------------------------------------------------------- the page

struct Page {
    std::vector<std::uint8_t> bytes;
    std::size_t find(const std::string& s, std::size_t from = 0) const {
        auto it =
            std::search(bytes.begin() + static_cast<long>(from), bytes.end(), s.begin(), s.end());
        return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
    }
};

std::vector<std::uint8_t> wholePageGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    for (int i = 0; i < 256; ++i) {
        gif.globalTable.push_back(gifwriter::grey6(i % 64));
    }
    gifwriter::Image image;
    image.width = 640;
    image.height = 480;
    image.pixels.resize(640 * 480);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // Includes the bytes 27 and 12 in the raster data.
        image.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    }
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

TEST(PrintJob, WholePageIsSetUpTransfersAndEnd) {
    testing_support::TempDir dir;
    const auto gif = wholePageGif();
    auto result = testing_support::runGif(dir, gif);
    ASSERT_EQ(result.status, 0);
    const std::string esc = "\x1b";
    const std::string setup = esc + "E" + esc + "*p0x-125Y" + esc + "*t300R" + esc + "*r1A";
    const std::string end = esc + "*rB\f" + esc + "E";
    using namespace testing_support;
    ASSERT_EQ(result.page.size(), kPageBytes);
    EXPECT_EQ(std::string(result.page.begin(), result.page.begin() + kSetupBytes), setup);
    EXPECT_EQ(std::string(result.page.end() - kEndBytes, result.page.end()), end);
    for (std::size_t i = 0; i < 3200; ++i) {
        const auto transfer = result.page.begin() + static_cast<long>(transferAt(i));
        ASSERT_EQ(std::string(transfer, transfer + kTransferHeaderBytes), esc + "*b300W")
            << "transfer " << i;
    }
    // Every byte as the model, which builds the page from its own cell descriptions.
    reference::Input input;
    input.gif = gif;
    input.fileName = dir.file("test.gif");
    const auto model = reference::run(input);
    EXPECT_TRUE(testing_support::samePage(result.page, model.page));
    EXPECT_EQ(result.out, model.out);
}

// A black-and-white drawing as encoders write it, with a 2-entry table and code size 2, prints
// exactly as the same drawing with its two colours in a 256-entry table and code size 8.
TEST(PrintJob, TwoColourDrawingPrintsAsItsEightBitTwin) {
    gifwriter::Image drawing;
    drawing.width = 200;
    drawing.height = 150;
    for (int y = 0; y < drawing.height; ++y) {
        for (int x = 0; x < drawing.width; ++x) {
            const int dx = x - 120, dy = y - 70;
            const bool ink = dx * dx + dy * dy < 50 * 50 || (x + 2 * y) % 23 < 3 || x == y;
            drawing.pixels.push_back(ink ? 1 : 0);
        }
    }
    testing_support::TempDir dir;
    std::vector<int> rows(150);
    for (int r = 0; r < 150; ++r) {
        rows[static_cast<std::size_t>(r)] = r;
    }
    std::vector<std::uint8_t> pages[2];
    for (int bits : {1, 8}) {
        gifwriter::Gif gif;
        gif.screenWidth = 640;
        gif.screenHeight = 480;
        // White and black; the other entries of the large table grey, so that a pixel decoded
        // to any other value shows.
        gif.globalTable.assign(std::size_t{1} << bits, {128, 128, 128});
        gif.globalTable[0] = {255, 255, 255};
        gif.globalTable[1] = {0, 0, 0};
        gif.blocks.push_back(drawing);
        const auto file = gifwriter::encode(gif);
        using namespace testing_support;
        ASSERT_EQ(
            file[kGifHeaderBytes + colorTableBytes(gif.globalTable.size()) + kImageDescriptorBytes],
            bits == 1 ? 2 : 8)
            << "code size";
        const auto result = testing_support::runGif(dir, file);
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.out, testing_support::completedTranscript(dir.file("test.gif"), 640, 480,
                                                                   1 << bits, rows));
        pages[bits == 1 ? 0 : 1] = result.page;
    }
    EXPECT_EQ(pages[0].size(), testing_support::kPageBytes);
    EXPECT_TRUE(pages[0] == pages[1]);
}

// Where the dots of a whole page fall: on the store positions of columns 0 to columns - 1 and
// rows 0 to rows - 1, or anywhere else.
struct Dots {
    long inside = 0;
    long outside = 0;
};

Dots dotsOf(const std::vector<std::uint8_t>& page, bool matrix5x6, int columns, int rows) {
    Dots dots;
    for (std::size_t line = 0; line < 3200; ++line) {
        const std::uint8_t* raster =
            page.data() + testing_support::transferAt(line) + testing_support::kTransferHeaderBytes;
        const int x = static_cast<int>(line / 5);
        for (int k = 0; k < 2400; ++k) {
            if ((raster[k / 8] & (0x80 >> (k % 8))) != 0) {
                const int y = matrix5x6 ? 399 - k / 6 : 479 - k / 5;
                ++(x < columns && y < rows ? dots.inside : dots.outside);
            }
        }
    }
    return dots;
}

struct DotsCase {
    const char* name;
    std::vector<std::uint8_t> gif;
    bool matrix5x6;
    int columns, rows;  // the store positions that the image covers
    long inside;        // the dots there; none may fall anywhere else
};

std::vector<std::uint8_t> solidImage(std::uint16_t screenWidth, std::uint16_t screenHeight,
                                     std::vector<gifwriter::Rgb> table, std::uint16_t width,
                                     std::uint16_t height, std::uint8_t index,
                                     int minCodeSize = -1) {
    gifwriter::Gif gif;
    gif.screenWidth = screenWidth;
    gif.screenHeight = screenHeight;
    gif.globalTable = std::move(table);
    if (width > 0) {
        gifwriter::Image image;
        image.width = width;
        image.height = height;
        image.minCodeSize = minCodeSize;
        image.pixels.assign(static_cast<std::size_t>(width) * height, index);
        gif.blocks.push_back(image);
    }
    return gifwriter::encode(gif);
}

const std::vector<gifwriter::Rgb> kBlackWhite{{0, 0, 0}, {255, 255, 255}};

// Every entry white but 255, black.
std::vector<gifwriter::Rgb> black255() {
    std::vector<gifwriter::Rgb> table(256, {255, 255, 255});
    table[255] = {0, 0, 0};
    return table;
}

class PageDots : public ::testing::TestWithParam<DotsCase> {};

TEST_P(PageDots, OnlyWhereAnImageWrote) {
    const DotsCase& c = GetParam();
    testing_support::TempDir dir;
    const auto result = testing_support::runGif(dir, c.gif);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.page.size(), testing_support::kPageBytes);
    const Dots dots = dotsOf(result.page, c.matrix5x6, c.columns, c.rows);
    EXPECT_EQ(dots.inside, c.inside);
    EXPECT_EQ(dots.outside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paper, PageDots,
    ::testing::Values(
        DotsCase{"SmallImageOnALargeScreen", solidImage(640, 480, kBlackWhite, 100, 100, 0), false,
                 100, 100, 100 * 100 * 25},
        // 5 by 6 cells: rows 350 to 399 are printed, and left white.
        DotsCase{"Image640x350", solidImage(640, 350, kBlackWhite, 640, 350, 0), true, 640, 350,
                 640L * 350 * 30},
        DotsCase{"OneBlackPixel", solidImage(640, 480, kBlackWhite, 1, 1, 0), false, 1, 1, 25},
        DotsCase{"OneBlackPixelEnlarged", solidImage(1, 1, kBlackWhite, 1, 1, 0), false, 2, 2,
                 4 * 25},
        DotsCase{"Index255PrintsItsColour", solidImage(640, 480, black255(), 10, 10, 255), false,
                 10, 10, 100 * 25},
        // Entry 255, which the 2-entry table leaves black, written by code size 8.
        DotsCase{"Index255BeyondATwoEntryTable",
                 solidImage(640, 480, {{255, 255, 255}, {255, 255, 255}}, 10, 10, 255, 8), false,
                 10, 10, 100 * 25},
        DotsCase{"NoImage", solidImage(640, 480, kBlackWhite, 0, 0, 0), false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A print job over an untouched store, with keys that may arrive from a given look on.
struct JobRig {
    explicit JobRig(std::string keys = {}, int fromLook = 0) : keyboard(std::move(keys), fromLook) {
        EXPECT_TRUE(store.allocateImageStore());
    }
    void print() {
        const pixtone::StorePage page(store, shades, pixtone::PageFormat{});
        pixtone::PrinterPort port(false, printer, console);
        pixtone::PrintJob(page, port, console, keyboard).printImage();
    }
    pixtone::Console console{Console::Mode::Capture};
    pixtone::ImageStore store;
    pixtone::ShadeTable shades{};
    testing_support::MemoryPrinter printer;
    testing_support::ScriptedKeyboard keyboard;
};

TEST(PrintJob, ColumnsAreHandedOverOneAtATime) {
    JobRig rig;
    rig.print();
    EXPECT_EQ(rig.printer.opens, 1);
    EXPECT_EQ(rig.printer.writes, 641);  // each column (the first with the set-up), then the end
    EXPECT_EQ(rig.keyboard.looks(), 641);
}

// What a print job shows and sends to a printer that writes like a regular file, whose
// columns are gathered into large writes, next to one that may wait, which takes each column
// as it comes: the same page and the same progress lines, also when a key stops the page.
TEST(PrintJob, AFileTakesTheSamePageInFewWrites) {
    for (int keyFromLook : {0, 100}) {
        JobRig device(keyFromLook == 0 ? "" : "k", keyFromLook);
        JobRig file(keyFromLook == 0 ? "" : "k", keyFromLook);
        file.printer.likeAFile = true;
        for (JobRig* rig : {&device, &file}) {
            pixtone::PixelTarget& target = rig->store;
            target.beginImage(640, 1, false);
            std::memset(target.rowBuffer(0), 7, 640);
            target.rowWritten(0, 640);
            target.endImage();
            rig->shades[7] = 9;
            rig->print();
        }
        const int columns = keyFromLook == 0 ? 640 : 101;
        EXPECT_EQ(file.printer.page.size(), testing_support::pageBytesWithColumns(columns));
        EXPECT_TRUE(testing_support::samePage(file.printer.page, device.printer.page));
        EXPECT_EQ(file.console.capturedOut(), device.console.capturedOut());
        EXPECT_EQ(file.keyboard.looks(), device.keyboard.looks());
        EXPECT_EQ(device.printer.writes, columns + 1);
        EXPECT_LE(file.printer.writes, 1 + columns / 32) << "whole columns, many at a time";
    }
}

TEST(PrintJob, AFailingFileWriteShowsTheColumnsTakenWholeBeforeIt) {
    // A file that takes only so many bytes: the progress lines are those of the columns it
    // took whole, and what it took is the start of the page.
    JobRig whole;
    whole.print();
    for (std::size_t takes : {std::size_t{0}, std::size_t{23}, std::size_t{24}, std::size_t{1558},
                              std::size_t{1559}, std::size_t{36864}, std::size_t{100000},
                              testing_support::pageBytesWithColumns(640) - 1}) {
        JobRig rig;
        rig.printer.likeAFile = true;
        rig.printer.writeError = EFBIG;
        rig.printer.takesAtMost = takes;
        EXPECT_THROW(rig.print(), pixtone::PrinterFailed) << takes;
        const std::size_t taken = takes < 24 ? 0 : (takes - 24) / 1535;
        std::string expected = "\n";
        for (std::size_t c = 0; c < std::min<std::size_t>(taken, 640); ++c) {
            expected += "\routput col " + std::to_string(c) + " ";
        }
        EXPECT_EQ(rig.console.capturedOut(), expected) << takes;
        EXPECT_TRUE(testing_support::samePage(
            rig.printer.page, std::vector<std::uint8_t>(
                                  whole.printer.page.begin(),
                                  whole.printer.page.begin() + static_cast<std::ptrdiff_t>(takes))))
            << takes;
    }
}

TEST(PrintJob, KeyAfterTheLastColumnIsStillTakenAfterAWholePage) {
    JobRig rig("ab", 640);
    rig.print();
    EXPECT_EQ(rig.printer.page.size(), testing_support::kPageBytes);
    EXPECT_EQ(rig.keyboard.taken(), 1u) << "exactly one key is taken; the other stays waiting";
}

}  // namespace
