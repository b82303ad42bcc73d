/*
 * Checks that a page's PCL bytes become the right dots in a bitmap, and that the built preview
 * program turns such a page into a PNG without harming what its output name leads to. The first
 * tests call renderPage in process and compare dots, or the offset and message of a refusal. The
 * later ones run the program on files in a folder made for the test, with its standard error sent
 * to a file that is read back after the run. Many of them first render the page to an ordinary
 * file and then expect the same bytes through a device, pipe, link or standard output.
 */
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shown_name.h"
#include "preview/page_bitmap.h"
#include "preview/pcl_page.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/process.h"

namespace pixtone::preview {
namespace {

using testing_support::readFile;

using Bytes = std::vector<std::uint8_t>;

// A US Letter sheet at 300 dpi, one bit a dot in the bitmap.
constexpr int kPageWidth = 2550;
// This size and the row length below describe Letter at 300 dpi, so helpers built on them do not
// fit other sheets; tests for those ask the bitmap for its width and height.
constexpr int kPageHeight = 3300;
// Rounded up to whole bytes: 2550 dots need 319, which have room for 2552 and leave two spare bits
// at the end of a row.
constexpr int kRowBytes = (kPageWidth + 7) / 8;

// The reset leaves the cursor at row 187.5, and a signed move counts from there: 187.5 - 125 =
// 62.5, rounded down to 62.
constexpr int kFirstRow = 62;
// The left edge of Letter's logical page, where cursor column 0 falls. A full line of 2400 dots
// therefore ends at 75 + 2399 = 2474.
constexpr int kFirstColumn = 75;
constexpr int kLineBytes = 300;
// 640 columns of five lines each.
constexpr int kFullPageLines = 3200;
constexpr int kLinesPerColumn = 5;

// '~' stands for ESC so that sequences read as they are written.
void append(Bytes& out, std::string_view text) {
    // For command text: a '~' meant as data would turn into ESC here, so raster bytes that may
    // hold any value are inserted directly instead.
    for (char c : text) {
        out.push_back(c == '~' ? std::uint8_t{27} : static_cast<std::uint8_t>(c));
    }
}

Bytes pcl(std::string_view text) {
    Bytes out;
    append(out, text);
    return out;
}

// The page byte for byte as pixtone sends it.
Bytes pixtonePage(const std::vector<Bytes>& lines) {
    // 24 bytes: 2 for the reset, 10 for the cursor move, 7 for the resolution and 5 for the raster
    // start. Expected error offsets elsewhere count on this.
    Bytes out = pcl("~E~*p0x-125Y~*t300R~*r1A");
    for (const Bytes& line : lines) {
        // The count is the line's own length, so lines of different lengths can share a page. A
        // 300-byte line adds 7 + 300 = 307 bytes.
        append(out, "~*b" + std::to_string(line.size()) + "W");
        out.insert(out.end(), line.begin(), line.end());
    }
    // Seven bytes: 4 for the raster end, 1 for the form feed and 2 for the closing reset.
    append(out, "~*rB\f~E");
    return out;
}

std::vector<Bytes> noisyLines(int count) {
    std::vector<Bytes> lines(count, Bytes(kLineBytes));
    // The fixed start gives the same noise on each call, so pages built in separate calls with the
    // same count are equal byte for byte.
    std::uint32_t state = 12345;
    for (Bytes& line : lines) {
        for (std::uint8_t& b : line) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // cycles. The unsigned state wraps at 2^32, which is well defined.
            b = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return lines;
}

// Counts whole bytes, so the two spare bits at the end of a row would count as well if they were
// set. It reads Letter's 300 dpi size from the constants and suits that sheet alone.
long countBlack(const PageBitmap& page) {
    long count = 0;
    for (int y = 0; y < kPageHeight; ++y) {
        for (int i = 0; i < kRowBytes; ++i) {
            count += std::popcount(page.row(y)[i]);
        }
    }
    return count;
}

// Every dot of the page against the lines laid from (kFirstColumn, kFirstRow), leftmost dot in
// the top bit of each byte, white everywhere else.
void expectOnlyLines(const PageBitmap& page, const std::vector<Bytes>& lines) {
    // Wrong dots are counted and just the first is named, so a shifted page gives one failure line
    // rather than millions.
    long wrong = 0;
    std::string first;
    for (int y = 0; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
            const int line = y - kFirstRow;
            const int dot = x - kFirstColumn;
            bool want = false;
            // Anything outside the lines, to the left, to the right, above or below, keeps want
            // false and so must be white.
            if (line >= 0 && line < static_cast<int>(lines.size()) && dot >= 0 &&
                dot < 8 * static_cast<int>(lines[line].size())) {
                // Dot 0 is the top bit. Dot 9, for example, is byte 1, shifted right by 7 - 1 = 6.
                want = (lines[line][dot / 8] >> (7 - dot % 8)) & 1;
            }
            // wrong++ runs just on a mismatch, since && stops before it otherwise, and equals 0
            // for the first one alone.
            if (page.black(x, y) != want && wrong++ == 0) {
                first = "x=" + std::to_string(x) + " y=" + std::to_string(y);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first wrong dot at " << first;
}

TEST(preview_page, FullPageLandsWhereThePrinterPutsIt) {
    std::vector<Bytes> lines = noisyLines(kFullPageLines);
    // Lines with single dots at their ends replace the noise at the top and bottom, so that an
    // error of one dot or one row shows at a known place.
    lines.front().assign(kLineBytes, 0);
    lines.front().front() = 0x80;
    lines.front().back() = 0x01;
    lines[1].assign(kLineBytes, 0);
    lines[1].front() = 0x40;
    lines.back().assign(kLineBytes, 0);
    lines.back().front() = 0x80;
    lines.back().back() = 0x01;
    const Bytes in = pixtonePage(lines);
    // Ties the page built here to the size the other tests expect of the program's own output: 24
    // + 3200 * 307 + 7 bytes.
    ASSERT_EQ(in.size(), testing_support::kPageBytes);

    PageBitmap page(kLetter);
    const auto error = renderPage(in, page);
    ASSERT_FALSE(error) << error->offset << ": " << error->message;

    // The four corners of the printed area and white neighbours of its top edge. The right column
    // is 75 + 2399 = 2474 and the bottom row 62 + 3199 = 3261.
    EXPECT_TRUE(page.black(75, 62));
    EXPECT_FALSE(page.black(74, 62));
    EXPECT_FALSE(page.black(76, 62));
    EXPECT_FALSE(page.black(75, 61));
    EXPECT_TRUE(page.black(2474, 62));
    EXPECT_FALSE(page.black(2475, 62));
    EXPECT_TRUE(page.black(76, 63));  // 0x40: the second dot from the left
    EXPECT_FALSE(page.black(75, 63));
    EXPECT_TRUE(page.black(75, 3261));
    EXPECT_TRUE(page.black(2474, 3261));
    // The checks above name the corners in a failure; this one covers the noise between them and
    // the paper around.
    expectOnlyLines(page, lines);
}

TEST(preview_page, PageStoppedAfterSomeColumnsEndsThere) {
    const int columns = 3;
    const std::vector<Bytes> lines(kLinesPerColumn * columns, Bytes(kLineBytes, 0xFF));
    const Bytes in = pixtonePage(lines);
    // Three columns of 5 * 307 = 1535 bytes between the 24-byte start and the 7-byte end.
    ASSERT_EQ(in.size(), 24u + 1535u * columns + 7u);

    PageBitmap page(kLetter);
    ASSERT_FALSE(renderPage(in, page));
    // Fifteen lines from row 62 end at row 76.
    EXPECT_TRUE(page.black(75, 76));
    EXPECT_FALSE(page.black(75, 77));
    EXPECT_EQ(countBlack(page), 2400L * 15);
    expectOnlyLines(page, lines);
}

TEST(preview_page, EscapeAndFormFeedBytesInRasterDataAreDots) {
    // Lines made of ESC and form feed bytes: a reader that looked for commands inside the data,
    // instead of counting its bytes, would go astray here.
    std::vector<Bytes> lines(4, Bytes(kLineBytes, 27));
    lines[1].assign(kLineBytes, 12);
    // A whole page ending inside the data of one line.
    lines[2] = pcl("~*rB\f~E~E\f");
    // Pads the line to its 300 bytes with ESC, so the transfer's count still holds and the data
    // ends right before the next real command.
    lines[2].resize(kLineBytes, 27);
    // Data that reads as the start of another transfer of 300 bytes; followed as a command, it
    // would swallow the lines after it.
    lines[3] = pcl("~*b300W");
    lines[3].resize(kLineBytes, 12);

    PageBitmap page(kLetter);
    const auto error = renderPage(pixtonePage(lines), page);
    ASSERT_FALSE(error) << error->offset << ": " << error->message;
    expectOnlyLines(page, lines);
}

struct Dot {
    int x;
    int y;
};

struct PlacementCase {
    const char* name;
    const char* body;  // between the reset and the form feed
    // The complete list of black dots, since the page's count must equal its size.
    std::vector<Dot> black;
    // Makes the test framework print a case by name instead of dumping its bytes.
    friend void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }
};

class PreviewPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(PreviewPlacement, PutsDotsWhereThePrinterWould) {
    const PlacementCase& c = GetParam();
    PageBitmap page(kLetter);
    const auto error = renderPage(pcl(std::string("~E") + c.body + "\f~E"), page);
    ASSERT_FALSE(error) << error->offset << ": " << error->message;
    for (const Dot& dot : c.black) {
        EXPECT_TRUE(page.black(dot.x, dot.y)) << dot.x << "," << dot.y;
    }
    // Together with the checks above this proves there are no dots beyond those listed.
    EXPECT_EQ(countBlack(page), static_cast<long>(c.black.size()));
}

// Unsigned moves are absolute: column 0 is dot 75 and row 0 is row 150. Signed ones are relative,
// rows starting at 187.5, so +10.5 gives 198. In 50x10x+8X the second move replaces the first and
// the third adds to it: 75 + 18 = 93. Byte 0x01 has its dot seven to the right, so column 2467
// reaches 75 + 2467 + 7 = 2549. A start with r0A ignores the cursor's column, and a transfer of 0
// bytes still moves down a line. The last literal is split because the digit 1 would extend \x80.
INSTANTIATE_TEST_SUITE_P(
    preview_page, PreviewPlacement,
    testing::Values(
        PlacementCase{"Blank", "", {}},
        PlacementCase{"PixtoneStart", "~*p0x-125Y~*t300R~*r1A~*b1W\x80~*rB", {{75, 62}}},
        PlacementCase{"SeparateMoves", "~*p0X~*p-125Y~*t300R~*r1A~*b1W\x80~*rB", {{75, 62}}},
        PlacementCase{"MovesInOtherOrder", "~*p-125y0X~*t300R~*r1A~*b1W\x80~*rB", {{75, 62}}},
        PlacementCase{"AbsoluteRowFromTopMargin", "~*p0x0Y~*t300R~*r1A~*b1W\x80~*rB", {{75, 150}}},
        PlacementCase{"RelativeDecimalRow", "~*p100x+10.5Y~*t300R~*r1A~*b1W\x80~*rB", {{175, 198}}},
        PlacementCase{"StartAtLeftEdge", "~*p100x+10.5Y~*t300R~*r0A~*b1W\x80~*rB", {{75, 198}}},
        PlacementCase{
            "AbsoluteThenRelativeColumn", "~*p50x10x+8X~*t300R~*r1A~*b1W\x80~*rC", {{93, 187}}},
        PlacementCase{
            "FractionalColumnRoundsDown", "~*p10.7X~*t300R~*r1A~*b1W\x80~*rB", {{85, 187}}},
        PlacementCase{"RightmostDot", "~*p2467x-125Y~*t300R~*r1A~*b1W\x01~*rB", {{2549, 62}}},
        PlacementCase{"BottomRow", "~*p0x3149Y~*t300R~*r1A~*b1W\x80~*rB", {{75, 3299}}},
        PlacementCase{"EmptyTransferTakesALine", "~*t300R~*r1A~*b0W~*b1W\x80~*rB", {{75, 188}}},
        PlacementCase{"TransfersInOneSequence",
                      "~*t300R~*r1A~*b1w\x80"
                      "1W\x40~*rB",
                      {{75, 187}, {76, 188}}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

struct ErrorCase {
    const char* name;
    Bytes in;
    // Where the refused command or byte starts, or the end of the input where something is
    // missing.
    std::size_t offset;
    // A part of the message, so the wording around it is free to change.
    const char* message;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }
};

class PreviewRejects : public testing::TestWithParam<ErrorCase> {};

TEST_P(PreviewRejects, NamesWhereThePageGoesWrong) {
    const ErrorCase& c = GetParam();
    PageBitmap page(kLetter);
    const auto error = renderPage(c.in, page);
    // Has to stop the test: the next lines read through error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->offset, c.offset) << error->message;
    EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
}

// Bytes 0..23 are pixtone's start; its first transfer begins at byte 24.
constexpr std::string_view kStart = "~E~*p0x-125Y~*t300R~*r1A";

// Commands in rest begin at byte 24, which is why so many cases expect that offset.
Bytes startThen(std::string_view rest) {
    return pcl(std::string(kStart) + std::string(rest));
}

Bytes transferOf(int count, std::string_view after) {
    Bytes in = startThen("~*b" + std::to_string(count) + "W");
    // The data is added by resize, outside append, and so is exactly count bytes long whatever its
    // value.
    in.resize(in.size() + count, 0x55);
    append(in, after);
    return in;
}

// Offsets can be counted from the parts. With a one-byte transfer after the start, a form feed is
// at 24 + 5 + 1 = 30; after a raster end it is at 24 + 4 = 28, and the reset missing behind it is
// reported at 29. DotsRightOfPage covers columns 75 + 2468 = 2543 to 2550, one past the last,
// 2549. DotsAbovePage lands at 187.5 - 200 = -12.5, rounded down to -13 and not towards zero.
INSTANTIATE_TEST_SUITE_P(
    preview_page, PreviewRejects,
    testing::Values(
        ErrorCase{"EmptyFile", {}, 0, "empty file"},
        ErrorCase{"NoResetFirst", pcl("~*t300R~*r1A~*rB\f~E"), 0,
                  "does not start with a printer reset"},
        ErrorCase{"UnknownCommand", startThen("~&l0O~*rB\f~E"), 24, "unknown command ESC &l0O"},
        ErrorCase{"UnknownTwoByteCommand", pcl("~E~9\f~E"), 2, "unknown command ESC 9"},
        ErrorCase{"MalformedSequence", pcl("~E~*p0x\x01\f~E"), 2, "malformed escape sequence"},
        ErrorCase{"SequenceCutShort", pcl("~E~*p0"), 2, "escape sequence cut short by end of file"},
        ErrorCase{"StrayByte", pcl("~EA\f~E"), 2, "stray byte 65"},
        ErrorCase{"TransferOutsideRaster", pcl("~E~*t300R~*b1W\x80\f~E"), 9,
                  "raster transfer outside raster graphics"},
        ErrorCase{"TransferCutShort", startThen("~*b300W0123456789"), 24,
                  "transfer of 300 bytes cut short by end of file"},
        ErrorCase{"TransferTooWide", transferOf(301, "~*rB\f~E"), 24, "more than the 300"},
        ErrorCase{"FractionalByteCount", startThen("~*b1.5W\x80\x80~*rB\f~E"), 24,
                  "bad byte count"},
        ErrorCase{"DotsRightOfPage", pcl("~E~*p2468x-125Y~*t300R~*r1A~*b1W\x01~*rB\f~E"), 27,
                  "columns 2543..2550, falls outside the page"},
        ErrorCase{"DotsAbovePage", pcl("~E~*p0x-200Y~*t300R~*r1A~*b1W\x80~*rB\f~E"), 24, "row -13"},
        ErrorCase{"OtherResolution", pcl("~E~*t150R~*r1A~*rB\f~E"), 2,
                  "only 300 and 600 are supported"},
        ErrorCase{"ResolutionOtherThanTheSheets", pcl("~E~*t600R~*r1A~*rB\f~E"), 2,
                  "600 dpi after the page's first at 300"},
        ErrorCase{"UnknownPageSize", pcl("~E~&l3A~*t300R~*r1A~*rB\f~E"), 2,
                  "page size ESC &l3A: only 2 (Letter) and 26 (A4) are supported"},
        ErrorCase{"DefaultResolution", pcl("~E~*r1A~*b1W\x80~*rB\f~E"), 2, "default 75 dpi"},
        ErrorCase{"BadRasterStart", pcl("~E~*t300R~*r2A~*rB\f~E"), 9, "raster start takes 0 or 1"},
        ErrorCase{"CursorMoveInRaster", startThen("~*p+1Y~*rB\f~E"), 24, "inside raster graphics"},
        ErrorCase{"EndWithoutStart", pcl("~E~*rB\f~E"), 2, "without a start"},
        ErrorCase{"FormFeedInRaster", startThen("~*b1W\x80\f~E"), 30,
                  "form feed inside raster graphics"},
        ErrorCase{"ResetMidPage", startThen("~*rB~E\f~E"), 28,
                  "printer reset in the middle of the page"},
        ErrorCase{"NoFormFeed", startThen("~*rB"), 28, "no form feed at the end"},
        ErrorCase{"NoResetAfterFormFeed", startThen("~*rB\f"), 29,
                  "page cut short by end of file: no printer reset (ESC E) after the form feed"},
        ErrorCase{"ResetCutShortAfterFormFeed", startThen("~*rB\f~"), 29,
                  "escape sequence cut short by end of file"},
        ErrorCase{"TrailingBytes", pcl("~E\f~Ex"), 5, "trailing bytes after the form feed"},
        ErrorCase{"SecondPage", pcl("~E\f~E\f"), 5, "trailing bytes after the form feed"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(preview_page, EveryCutOfAPixtonePageIsRefused) {
    const Bytes whole = pixtonePage(noisyLines(kLinesPerColumn));
    PageBitmap page(kLetter);
    // The whole page has to pass first, or the refusals below would prove nothing about the cuts.
    ASSERT_FALSE(renderPage(whole, page));
    // From the empty input up to one byte short: 24 + 1535 + 7 = 1566 cuts, through commands,
    // raster data and the closing reset.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const auto error = renderPage(std::span(whole).first(size), page);
        ASSERT_TRUE(error) << "the first " << size << " bytes were taken for a page";
        // An offset equal to size is allowed, as that is where the missing bytes would have begun.
        EXPECT_LE(error->offset, size);
    }
}

TEST(preview_page, APageAsksForItsPaperAndResolutionInItsSetUp) {
    // The inputs stop at or soon after the raster start: the request is read without a complete
    // page. An unsupported size, 99, counts as no paper named. In the last one the transfer's 9
    // bytes hold a whole A4 command and the first three bytes of a resolution command, and neither
    // may count.
    struct Case {
        const char* setUp;
        const char* paper;  // null: none named
        int resolution;
    } cases[] = {
        {"~E~*p0x-125Y~*t300R~*r1A", nullptr, 300},
        {"~E~&l26A~*p0x-125Y~*t300R~*r1A", "a4", 300},
        {"~E~&l2A~*p0x-125Y~*t600R~*r1A", "letter", 600},
        {"~E~*p0x-125Y~*t600R~*r1A", nullptr, 600},
        {"~E~&l99A~*t300R~*r1A", nullptr, 300},
        // Only the set-up counts, not what a raster line's bytes happen to hold.
        {"~E~*t300R~*r1A~*b9W~&l26A~*t6", nullptr, 300},
    };
    for (const Case& c : cases) {
        const PageRequest request = pageRequest(pcl(c.setUp));
        // A null paper becomes "none" on both sides, so that a name can be compared with its
        // absence and a failure prints something readable.
        EXPECT_EQ(request.paper == nullptr ? "none" : request.paper->name,
                  std::string(c.paper == nullptr ? "none" : c.paper))
            << c.setUp;
        EXPECT_EQ(request.resolution, c.resolution) << c.setUp;
    }
}

TEST(preview_page, A600DpiPageLandsOnTheSheetAt600Dpi) {
    // Letter at 600 dpi: 5100 by 6600 dots; the logical page from dot 150, the first line at
    // 375 - 2 * 125 = 125; one line of 600 bytes is 4800 dots, to dot 4949.
    PageBitmap page(kLetter.atResolution(600));
    ASSERT_EQ(page.width(), 5100);
    ASSERT_EQ(page.height(), 6600);
    const auto error =
        renderPage(pcl("~E~&l2A~*p0x-125Y~*t600R~*r1A~*b600W" + std::string(600, '\xFF') +
                       "~*b600W\x80" + std::string(599, '\0') + "~*rB\f~E"),
                   page);
    ASSERT_FALSE(error) << error->offset << ": " << error->message;
    // Counted dot by dot with the sheet's own size; countBlack is tied to Letter at 300 dpi and
    // would see just part of this one.
    long black = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            black += page.black(x, y);
        }
    }
    // 4800 dots from the first line and one from the second, whose 0x80 is its leftmost dot.
    EXPECT_EQ(black, 4801);
    EXPECT_TRUE(page.black(150, 125));
    EXPECT_TRUE(page.black(4949, 125));
    EXPECT_FALSE(page.black(149, 125));
    EXPECT_TRUE(page.black(150, 126));
    EXPECT_FALSE(page.black(151, 126));
    // No dot may fall outside the printable area at this resolution either, which would show if
    // the area had kept its 300 dpi numbers.
    EXPECT_EQ(page.blackOutside(page.paper().printableArea()), 0);
}

struct PaperCase {
    const char* name;
    const char* paper;
    // A string rather than a pointer, since one body is put together at run time by fullFirstLine.
    std::string body;  // between the reset and the form feed
    std::vector<Dot> black;
    long blackDots;  // all of them, listed or not
    long outside;    // of those, outside the printable area
    friend void PrintTo(const PaperCase& c, std::ostream* out) { *out << c.name; }
};

class PreviewPaper : public testing::TestWithParam<PaperCase> {};

TEST_P(PreviewPaper, PlacesDotsOnItAndFindsThoseItCannotPrint) {
    const PaperCase& c = GetParam();
    const Paper* paper = paperNamed(c.paper);
    ASSERT_NE(paper, nullptr);
    PageBitmap page(*paper);
    const auto error = renderPage(pcl("~E" + c.body + "\f~E"), page);
    ASSERT_FALSE(error) << error->offset << ": " << error->message;
    for (const Dot& dot : c.black) {
        EXPECT_TRUE(page.black(dot.x, dot.y)) << dot.x << "," << dot.y;
    }
    // The whole sheet is counted, as its size depends on the paper.
    long black = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            black += page.black(x, y);
        }
    }
    EXPECT_EQ(black, c.blackDots);
    // A dot off the printable area is still drawn and still part of blackDots; it is counted here,
    // not refused. Beyond the sheet itself renderPage returns an error instead.
    EXPECT_EQ(page.blackOutside(paper->printableArea()), c.outside);
}

// pixtone's first line, all black.
std::string fullFirstLine() {
    // Safe from the '~' replacement that pcl makes later, as 0xFF is a different byte.
    return "~*p0x-125Y~*t300R~*r1A~*b300W" + std::string(300, '\xFF') + "~*rB";
}

// Pairs of dots straddle each edge, one printable and one not. Left on Letter, a move of -1 puts
// 0xC0 on 74 and 75. At the top, 187.5 - 138 = 49.5 gives row 49, the next line row 50. At the
// bottom, 150 + 3099 = 3249, then 3250. On A4 the full line runs from 71 to 71 + 2399 = 2470,
// which is 2470 - 2408 = 62 dots too far. Its last row is 150 + 3357 = 3507, on the sheet but
// outside the area.
INSTANTIATE_TEST_SUITE_P(
    preview_page, PreviewPaper,
    testing::Values(
        // Letter: the logical page is dots 75 to 2474, the printable rows 50 to 3249.
        PaperCase{"LetterFirstLine", "letter", fullFirstLine(), {{75, 62}, {2474, 62}}, 2400, 0},
        PaperCase{"LetterLeftOfLogicalPage",
                  "letter",
                  "~*p-1x0Y~*t300R~*r1A~*b1W\xC0~*rB",
                  {{74, 150}, {75, 150}},
                  2,
                  1},
        PaperCase{"LetterRightOfLogicalPage",
                  "letter",
                  "~*p2399x0Y~*t300R~*r1A~*b1W\xC0~*rB",
                  {{2474, 150}, {2475, 150}},
                  2,
                  1},
        PaperCase{"LetterTopBand",
                  "letter",
                  "~*p0x-138Y~*t300R~*r1A~*b1W\x80~*b1W\x80~*rB",
                  {{75, 49}, {75, 50}},
                  2,
                  1},
        PaperCase{"LetterBottomBand",
                  "letter",
                  "~*p0x3099Y~*t300R~*r1A~*b1W\x80~*b1W\x80~*rB",
                  {{75, 3249}, {75, 3250}},
                  2,
                  1},
        // A4: the logical page is dots 71 to 2408, the printable rows 50 to 3457; a line of
        // 2400 dots loses its last 62.
        PaperCase{"A4FirstLine", "a4", fullFirstLine(), {{71, 62}, {2470, 62}}, 2400, 62},
        PaperCase{"A4LeftOfLogicalPage",
                  "a4",
                  "~*p-1x0Y~*t300R~*r1A~*b1W\xC0~*rB",
                  {{70, 150}, {71, 150}},
                  2,
                  1},
        PaperCase{"A4RightOfLogicalPage",
                  "a4",
                  "~*p2337x0Y~*t300R~*r1A~*b1W\xC0~*rB",
                  {{2408, 150}, {2409, 150}},
                  2,
                  1},
        PaperCase{"A4BottomBand",
                  "a4",
                  "~*p0x3307Y~*t300R~*r1A~*b1W\x80~*b1W\x80~*rB",
                  {{71, 3457}, {71, 3458}},
                  2,
                  1},
        PaperCase{"A4LastRow", "a4", "~*p0x3357Y~*t300R~*r1A~*b1W\x80~*rB", {{71, 3507}}, 1, 1}),
    [](const testing::TestParamInfo<PaperCase>& info) { return info.param.name; });

struct PngFile {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    // Bytes in one packed row as libpng gives it, needed to find a dot in the rows buffer.
    std::size_t rowBytes = 0;
};

// The largest image the tests read: an A4 sheet at 2 bits a dot.
constexpr std::size_t kMostPngBytes = std::size_t{(2480 * 2 + 7) / 8} * 3508;

// Kept free of C++ objects with destructors: libpng leaves it by longjmp on failure. rows holds
// kMostPngBytes, and gets the packed rows.
bool readPng(const char* path, PngFile& out, std::uint8_t* rows) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back to this point with a non-zero value, so the clean-up for failures
    // after it stands here, once. The calls that can fail must come after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, &out.colorType, nullptr,
                 nullptr, nullptr);
    int unit = 0;
    png_get_pHYs(png, info, &out.xPerMetre, &out.yPerMetre, &unit);
    out.rowBytes = png_get_rowbytes(png, info);
    // A larger image would overrun the buffer. Its rows are then left unread while the header
    // fields are filled in, and the tests compare those with the sizes they expect.
    if (out.rowBytes * out.height <= kMostPngBytes) {
        for (png_uint_32 y = 0; y < out.height; ++y) {
            // Rows are placed one after another without gaps, so row y starts at y * rowBytes.
            png_read_row(png, rows + static_cast<std::size_t>(y) * out.rowBytes, nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Gives each test a fresh folder and the means to run the program there: writeInput makes the
// page, preview builds the command, previewTo runs it, errors returns what it said and pngOf the
// expected image. The page and the error log sit at the top of the folder; "out" starts empty, so
// a listing of it shows whatever a run left behind.
class PreviewProgram : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "preview_test_XXXXXX";
        // mkdtemp fills in the X's in place, so pattern is the folder's real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::create_directory(dir_ / "out");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string writeInput(const Bytes& bytes) {
        // One fixed name: a second call overwrites the first page.
        const std::filesystem::path path = dir_ / "page.pcl";
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the program is started.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path.string();
    }
    std::string errors() const { return readFile(dir_ / "errors.txt"); }
    // The built program with these arguments; its standard error goes to errors().
    testing_support::ProcessOptions preview(const std::vector<std::string>& args) const {
        testing_support::ProcessOptions options;
        options.argv = {PIXTONE_PREVIEW_BIN};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        // A file rather than a pipe, so that errors can also be read while the program is still
        // running, as the test of waiting FIFOs does.
        options.err = {testing_support::Output::File, (dir_ / "errors.txt").string(), -1};
        return options;
    }
    // Runs the program on the input with OUT as given; its exit status.
    int previewTo(const std::string& input, const std::filesystem::path& out) const {
        return testing_support::runProcess(preview({input, out})).status;
    }
    // The PNG of the input as written to a new regular file.
    std::string pngOf(const std::string& input) const {
        // Removed again below, so that tests listing the folder do not find it and the next call
        // writes to a new file.
        const std::filesystem::path reference = dir_ / "reference.png";
        // EXPECT and not ASSERT, which returns without a value and so cannot be used in a function
        // that returns one.
        EXPECT_EQ(previewTo(input, reference), 0) << errors();
        std::string bytes = readFile(reference);
        std::filesystem::remove(reference);
        return bytes;
    }
    static std::vector<std::string> namesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is read in no particular order; sorted names can be compared with a written
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
};
using preview_program = PreviewProgram;

TEST_F(preview_program, WritesTheLetterPageAsA1BitPng) {
    // Ten lines with one dot at the start of the first and one at the end of the last, which fall
    // on (75, 62) and (2474, 71).
    std::vector<Bytes> lines(2 * kLinesPerColumn, Bytes(kLineBytes, 0));
    lines.front().front() = 0x80;
    lines.back().back() = 0x01;
    const std::string input = writeInput(pixtonePage(lines));
    const std::filesystem::path output = dir_ / "out" / "page.png";
    ASSERT_EQ(previewTo(input, output), 0) << errors();

    PngFile png;
    std::vector<std::uint8_t> rows(kMostPngBytes);
    ASSERT_TRUE(readPng(output.c_str(), png, rows.data()));
    // Has to hold before any dot is looked up, because the lookup below uses kRowBytes as the
    // distance between rows.
    ASSERT_EQ(png.rowBytes, static_cast<std::size_t>(kRowBytes));
    EXPECT_EQ(png.width, 2550u);
    EXPECT_EQ(png.height, 3300u);
    EXPECT_EQ(png.bitDepth, 1);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    // 300 dots an inch over 0.0254 m is 11811.02, kept as a whole number.
    EXPECT_EQ(png.xPerMetre, 11811u);
    EXPECT_EQ(png.yPerMetre, 11811u);
    // Grey 0 is black.
    const auto white = [&](int x, int y) {
        return (rows[static_cast<std::size_t>(y) * kRowBytes + x / 8] >> (7 - x % 8)) & 1;
    };
    EXPECT_FALSE(white(75, 62));
    EXPECT_TRUE(white(74, 62));
    EXPECT_TRUE(white(76, 62));
    EXPECT_FALSE(white(2474, 71));
    EXPECT_TRUE(white(2474, 72));
    // The sheet's own corners are white: the image covers the whole Letter page and not just the
    // printed area.
    EXPECT_TRUE(white(0, 0));
    EXPECT_TRUE(white(2549, 3299));
}

TEST_F(preview_program, FailsWithoutLeavingAnImage) {
    const std::string input = writeInput(startThen("~*b300W0123456789"));

    EXPECT_EQ(previewTo(input, dir_ / "out" / "page.png"), 1);
    // The file name, the offset and the cause in one line, the same refusal that renderPage gives
    // in TransferCutShort.
    EXPECT_NE(errors().find("page.pcl: byte 24: transfer of 300 bytes cut short by end of file\n"),
              std::string::npos)
        << errors();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));

    // A write that fails part way (the file size limit) must not leave its temporary file.
    writeInput(pixtonePage(noisyLines(kFullPageLines)));
    testing_support::ProcessOptions limited = preview({input, dir_ / "out" / "page.png"});
    // Far below the size of a full page of noise, so the write fails after some bytes are already
    // in the file.
    limited.fileSizeLimit = 512;
    // Going over the limit raises a signal that ends a process by default. With it ignored, the
    // write fails with an error that the program must handle itself.
    limited.ignoreFileSizeSignal = true;
    EXPECT_EQ(testing_support::runProcess(limited).status, 1);
    EXPECT_NE(errors().find("page.png: cannot write"), std::string::npos) << errors();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));

    EXPECT_EQ(previewTo(input, dir_ / "none" / "page.png"), 1);
    EXPECT_NE(errors().find("cannot create"), std::string::npos) << errors();

    // A wrong number of names gives status 2, kept apart from the 1 of a page or file that fails.
    EXPECT_EQ(testing_support::runProcess(preview({input})).status, 2);
    EXPECT_NE(errors().find("usage: pixtone-preview PAGE.pcl OUT.png"), std::string::npos);
}

// A small page, quick to render and encode.
Bytes smallPage() {
    return pixtonePage(noisyLines(3 * kLinesPerColumn));
}

mode_t modeOf(const std::filesystem::path& path) {
    // lstat looks at the name itself, so a link is reported as a link. A missing file gives 0,
    // which matches no file type.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(preview_program, DevicesAreWrittenInPlace) {
    const std::string input = writeInput(smallPage());
    // /dev/null takes everything; writes to /dev/full fail for lack of space, so there the error
    // has to come through and the device still has to stay.
    const struct {
        const char* device;
        int status;
        const char* error;  // after "pixtone-preview: OUT"
    } cases[] = {
        {"/dev/null", 0, ""},
        {"/dev/full", 1, ": cannot write: No space left on device\n"},
    };
    for (const auto& c : cases) {
        struct stat real {};
        // Taken from the real device first: its number is used to make the copy and to compare
        // with afterwards.
        ASSERT_EQ(stat(c.device, &real), 0) << c.device;
        std::filesystem::path out = c.device;
        // Root may write /dev, where a program that replaces its OUT would replace the machine's
        // own device; root's test uses a node of its own for the same device.
        if (geteuid() == 0) {
            out = dir_ / out.filename();
            // A node with the same device number behaves as the real one. Where making one is not
            // permitted the test is skipped, not failed.
            if (mknod(out.c_str(), S_IFCHR | 0666, real.st_rdev) != 0) {
                GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
            }
            // A file system mounted without devices lets a node be made but not opened, so it is
            // tried before the program is.
            const int probe = open(out.c_str(), O_WRONLY);
            if (probe < 0) {
                GTEST_SKIP() << "device nodes do not open in " << dir_ << ": "
                             << std::strerror(errno);
            }
            close(probe);
        }
        EXPECT_EQ(previewTo(input, out), c.status) << out;
        EXPECT_EQ(errors(), c.error[0] == '\0' ? "" : "pixtone-preview: " + out.string() + c.error);
        struct stat after {};
        // lstat on the name shows what stands there now; a regular file moved over it would fail
        // the next check.
        ASSERT_EQ(lstat(out.c_str(), &after), 0) << out;
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << out << " is no longer a device";
        EXPECT_EQ(after.st_rdev, real.st_rdev) << out;
    }
}

TEST_F(preview_program, FifoIsWrittenInPlace) {
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    const std::filesystem::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    // The test holds a writer of its own open until the run has ended, so that the reader sees
    // the end of the data then, whether or not the program opened the FIFO.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const int holder = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    // Clears O_NONBLOCK, so that read waits for data instead of failing while the program is still
    // at work.
    fcntl(reader, F_SETFL, 0);
    std::string got;
    // Reading has to go on during the run: a pipe holds a limited amount, and a program writing
    // more than that would wait for a reader for good.
    std::thread drain([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    });
    const int status = previewTo(input, fifo);
    // Closed before the join: while this writer is open the thread sees no end of data and the
    // join would not return. Once joined, got can be read without a lock.
    close(holder);
    drain.join();
    close(reader);

    EXPECT_EQ(status, 0) << errors();
    // EXPECT_TRUE on the comparison keeps a failure from printing two binary images; the sizes are
    // given instead.
    EXPECT_TRUE(got == expected) << "the FIFO got " << got.size() << " bytes, the PNG has "
                                 << expected.size();
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo))) << "the FIFO was replaced";
}

TEST_F(preview_program, SymlinksStayAndTheirTargetsAreWritten) {
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    // Relative links, resolved from their own folder rather than the program's working one: a
    // chain of two to an existing private file, and one to a file not yet there.
    const std::filesystem::path target = dir_ / "out" / "page.png";
    std::ofstream(target) << "an earlier image";
    // A private mode, checked again at the end, so that an image put in the target's place with
    // default permissions is noticed.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The first argument is the text kept in the link, relative to the link's folder; the second
    // is where the link is made.
    std::filesystem::create_symlink("out/page.png", dir_ / "link.png");
    std::filesystem::create_symlink("link.png", dir_ / "chain.png");
    std::filesystem::create_symlink("out/new.png", dir_ / "dangling.png");

    EXPECT_EQ(previewTo(input, dir_ / "chain.png"), 0) << errors();
    EXPECT_EQ(previewTo(input, dir_ / "dangling.png"), 0) << errors();

    const auto linkTo = [](const std::filesystem::path& link) {
        // With an error code, read_symlink returns an empty path for something that is no longer a
        // link, and the comparison fails instead of an exception ending the test.
        std::error_code notALink;
        return std::filesystem::read_symlink(link, notALink);
    };
    EXPECT_EQ(linkTo(dir_ / "chain.png"), "link.png");
    EXPECT_EQ(linkTo(dir_ / "link.png"), "out/page.png");
    EXPECT_EQ(linkTo(dir_ / "dangling.png"), "out/new.png");
    EXPECT_TRUE(readFile(target) == expected);
    // st_mode holds the file type along with the permissions, so this also says the target is a
    // regular file.
    EXPECT_EQ(modeOf(target), S_IFREG | 0600);
    EXPECT_TRUE(readFile(dir_ / "out" / "new.png") == expected);
    EXPECT_EQ(namesIn(dir_ / "out"), (std::vector<std::string>{"new.png", "page.png"}));
    // The whole listing is compared so that a temporary file left beside the links would show up.
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"chain.png", "dangling.png", "errors.txt",
                                                       "link.png", "out", "page.pcl"}));
}

TEST_F(preview_program, ReplacedFileKeepsItsModeAndOwner) {
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    const std::filesystem::path out = dir_ / "out" / "page.png";
    std::ofstream(out) << "an earlier image";
    // A mode no umask gives, and as root an owner and group of no one in particular.
    ASSERT_EQ(chmod(out.c_str(), 0604), 0);
    // Giving a file to another user needs root, so the owner is checked just then and the mode in
    // both cases.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 4321, 4322), 0) << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(stat(out.c_str(), &before), 0);

    ASSERT_EQ(previewTo(input, out), 0) << errors();
    struct stat after {};
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    // A changed inode shows that a new file took over the name. Mode and owner do not come along
    // by themselves then, which is what the next checks are about.
    EXPECT_NE(after.st_ino, before.st_ino) << "written over in place, not replaced";
    EXPECT_EQ(after.st_mode, S_IFREG | 0604);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
    }
    EXPECT_TRUE(readFile(out) == expected);
    EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"page.png"});
}

TEST_F(preview_program, DashWritesThePngToStandardOutput) {
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    testing_support::ProcessOptions toStdout = preview({input, "-"});
    // If "-" were taken as a file name, the file would appear here, where the test looks for it.
    toStdout.workingDir = dir_;
    toStdout.out = {testing_support::Output::File, (dir_ / "stdout.png").string(), -1};
    EXPECT_EQ(testing_support::runProcess(toStdout).status, 0) << errors();
    EXPECT_TRUE(readFile(dir_ / "stdout.png") == expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));

    // Not onto a terminal: nothing reaches it.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    // The terminal side cannot be opened until access is granted and the pair is unlocked, in this
    // order.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // O_NOCTTY keeps this terminal from becoming the controlling one of the test process.
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0) << std::strerror(errno);
    toStdout.out = {testing_support::Output::Descriptor, {}, screen};
    EXPECT_EQ(testing_support::runProcess(toStdout).status, 1);
    EXPECT_EQ(errors(), "pixtone-preview: -: standard output is a terminal\n");
    pollfd shown{terminal, POLLIN, 0};
    // Whatever is written to the terminal side becomes readable on the other one. A poll that
    // returns 0 after 100 ms found nothing.
    EXPECT_EQ(poll(&shown, 1, 100), 0) << "bytes reached the terminal";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
    close(screen);
    close(terminal);
}

TEST_F(preview_program, DashReadsThePageFromStandardInput) {
    const Bytes page = smallPage();
    const std::string expected = pngOf(writeInput(page));
    // Standard input as the page, once with a named file and once with both ends as "-".
    for (const char* out : {"piped.png", "-"}) {
        testing_support::ProcessOptions fromStdin = preview({"-", out});
        fromStdin.workingDir = dir_;
        fromStdin.in.kind = testing_support::Input::Bytes;
        fromStdin.in.bytes.assign(page.begin(), page.end());
        fromStdin.out = {testing_support::Output::File, (dir_ / "stdout.png").string(), -1};
        EXPECT_EQ(testing_support::runProcess(fromStdin).status, 0) << errors();
        // With "-" the image is in the file that standard output was sent to, otherwise in the
        // file named.
        const std::string name = *out == '-' ? "stdout.png" : out;
        EXPECT_TRUE(readFile(dir_ / name) == expected) << out;
    }
    // A cut page from a pipe is refused as from a file, by the name it was given.
    testing_support::ProcessOptions cut = preview({"-", "cut.png"});
    cut.workingDir = dir_;
    cut.in.kind = testing_support::Input::Bytes;
    // Without its last byte the page ends in a lone ESC, an unfinished reset.
    cut.in.bytes.assign(page.begin(), page.end() - 1);
    EXPECT_EQ(testing_support::runProcess(cut).status, 1);
    // rfind from position 0 matches at the start alone, so the message must begin with the name
    // "-"; the offset is left open.
    EXPECT_EQ(errors().rfind("pixtone-preview: -: byte ", 0), 0u) << errors();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cut.png"));
}

TEST_F(preview_program, NoTerminalGetsTheImageByAnyName) {
    // A PNG holds any byte, ESC among them: on a terminal it is noise, or commands.
    const std::string input = writeInput(smallPage());
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // Copied into a string, because ptsname may reuse its buffer on a later call.
    const std::string screenName = ptsname(terminal);
    const int screen = open(screenName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0) << std::strerror(errno);
    // Once by the terminal's own path and once through /dev/stdout. Both runs have standard output
    // on the terminal, so the second name leads to it too.
    for (const std::string& out : {screenName, std::string("/dev/stdout")}) {
        SCOPED_TRACE(out);
        testing_support::ProcessOptions options = preview({input, out});
        options.out = {testing_support::Output::Descriptor, {}, screen};
        EXPECT_EQ(testing_support::runProcess(options).status, 1);
        EXPECT_EQ(errors(), "pixtone-preview: " + out + ": it is a terminal\n");
        // Polled after each of the two runs, so bytes that got through are put down to the name in
        // the trace.
        pollfd shown{terminal, POLLIN, 0};
        EXPECT_EQ(poll(&shown, 1, 100), 0) << "bytes reached the terminal";
    }
    close(screen);
    close(terminal);
}

TEST_F(preview_program, StandardOutputByNameIsWrittenInPlace) {
    // /dev/stdout onto a pipe leads to "pipe:[N]", no path: the pipe itself takes the image.
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    testing_support::ProcessOptions options = preview({input, "/dev/stdout"});
    // A file made by mistake from the link's text would land in the test's folder.
    options.workingDir = dir_;
    const testing_support::ProcessResult result = testing_support::runProcess(options);
    EXPECT_EQ(result.status, 0) << errors();
    EXPECT_TRUE(result.out == expected);
}

TEST_F(preview_program, ClosedStandardOutputIsNoPlaceForTheImage) {
    // Left closed, standard output would be the first descriptor free, and the page would be
    // opened there; taken as /dev/null, a PNG sent there by any name would be lost.
    const Bytes page = smallPage();
    const std::string input = writeInput(page);
    const std::string expected = pngOf(input);
    const struct {
        const char* out;
        int status;
        const char* errors;
    } cases[] = {
        {"-", 1, "pixtone-preview: -: standard output is closed\n"},
        {"/dev/stdout", 1, "pixtone-preview: /dev/stdout: standard output is closed\n"},
        {"out/page.png", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // The shell closes its standard output with >&- and then becomes the program by exec, with
        // "$0" as the binary and "$@" as the page and OUT. The program thus starts with descriptor
        // 1 free.
        testing_support::ProcessOptions options =
            preview({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", PIXTONE_PREVIEW_BIN, input, c.out});
        // preview puts the binary first, but here the shell has to be the command, so that first
        // entry goes.
        options.argv.erase(options.argv.begin());
        options.workingDir = dir_;
        EXPECT_EQ(testing_support::runProcess(options).status, c.status);
        EXPECT_EQ(errors(), c.errors);
    }
    // The last case succeeds: a closed standard output matters just when the image is meant to go
    // there.
    EXPECT_TRUE(readFile(dir_ / "out" / "page.png") == expected);
    // The page must still hold its own bytes, as it would not if output had gone to a descriptor
    // that the page had taken.
    EXPECT_EQ(readFile(input), std::string(page.begin(), page.end()));
}

// A name that would drive a terminal shown raw: ESC, BEL, CSI as UTF-8 and as a raw byte; and
// how every message shows it.
const std::string kHostileName =
    "x\x1b]0;PWNED\x07 \xc2\x9b"
    "2J \x9b é";
// The doubled backslashes are real backslashes in the message: ESC turns into the four characters
// \x1b. CSI in UTF-8 shows as its two bytes, while é, which is no control, passes as it is.
const std::string kHostileShown = "x\\x1b]0;PWNED\\x07 \\xc2\\x9b2J \\x9b é";

TEST_F(preview_program, NamesAreShownWithoutTheirControls) {
    // A file of two bytes, a reset and nothing else, so the page is refused at byte 2.
    std::ofstream(dir_ / (kHostileName + ".pcl")) << "\x1b"
                                                     "E";
    const std::string dir = dir_.string() + "/";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"NoSuchPage",
         {dir + kHostileName + ".none", dir + "out.png"},
         dir + kHostileShown + ".none: No such file or directory"},
        {"BadPage",
         {dir + kHostileName + ".pcl", dir + "out.png"},
         dir + kHostileShown + ".pcl: byte 2: no form feed at the end of the page"},
        {"CannotWrite",
         {writeInput(smallPage()), dir + "none/" + kHostileName},
         dir + "none/" + kHostileShown +
             ": cannot create a temporary file beside it: No such file or directory"},
        {"UnknownPaper",
         {"--paper", kHostileName, dir + "page.pcl", dir + "out.png"},
         "unknown paper " + kHostileShown + " (letter or a4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Just not zero, since the statuses differ: an unknown paper gives 2 and a failed file 1.
        EXPECT_NE(testing_support::runProcess(preview(c.args)).status, 0);
        // The entire text is compared, so no raw control byte can appear elsewhere in it.
        EXPECT_EQ(errors(), "pixtone-preview: " + c.error + "\n");
    }
}

// Inode and contents together: equal states mean the file was neither replaced by another nor
// written over with different bytes.
struct FileState {
    ino_t inode = 0;
    std::string bytes;
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so for a page reached through a symlink this is the state of the file
    // behind it, the same one whose bytes are read.
    stat(path.c_str(), &st);
    return {st.st_ino, readFile(path)};
}

TEST_F(preview_program, ThePageIsNeverItsOwnOutput) {
    const Bytes page = smallPage();
    // Each case makes, in its own folder holding the page, the OUT to give; "-" has standard
    // output on the page, opened to append.
    const struct {
        const char* name;
        const char* page;
        const char* out;
        // Called with the case's folder, where page.pcl and an empty "sub" already exist. The
        // lambdas capture nothing, which lets them convert to a plain function pointer.
        void (*make)(const std::filesystem::path& folder);
    } cases[] = {
        {"SameName", "page.pcl", "page.pcl", [](const std::filesystem::path&) {}},
        {"HardLink", "page.pcl", "sub/other.png",
         [](const std::filesystem::path& folder) {
             // Two names for one inode: comparing paths, even resolved ones, would not reveal that
             // they are the same file.
             std::filesystem::create_hard_link(folder / "page.pcl", folder / "sub" / "other.png");
         }},
        {"SymlinkChain", "page.pcl", "sub/link.png",
         [](const std::filesystem::path& folder) {
             // The links hold relative names, resolved from "sub": link.png leads to first.png and
             // that one to the page a folder above.
             std::filesystem::create_symlink("../page.pcl", folder / "sub" / "first.png");
             std::filesystem::create_symlink("first.png", folder / "sub" / "link.png");
         }},
        {"PageReachedThroughASymlink", "sub/page-link.pcl", "page.pcl",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_symlink("../page.pcl", folder / "sub" / "page-link.pcl");
         }},
        {"ControlBytesInTheName", "a\tb\x9b.pcl", "a\tb\x9b.pcl",
         [](const std::filesystem::path& folder) {
             // The page moves to a name with a tab and a raw 0x9b byte, so that the refusal has to
             // compare real names and show escaped ones.
             std::filesystem::rename(folder / "page.pcl", folder / "a\tb\x9b.pcl");
             // Unrelated, with the name as shown: not what is refused.
             std::ofstream(folder / "a\\x09b\\x9b.pcl") << "another file";
         }},
        {"StandardOutput", "page.pcl", "-", [](const std::filesystem::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir_ / c.name;
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(folder / "page.pcl", std::ios::binary)
            .write(reinterpret_cast<const char*>(page.data()), static_cast<long>(page.size()));
        c.make(folder);
        // Taken after make, so the case's own links and files belong to the state that must not
        // change.
        const std::vector<std::string> before = namesIn(folder);
        const FileState pageBefore = stateOf(folder / c.page);

        testing_support::ProcessOptions options = preview({c.page, c.out});
        // The names are given relative to the folder, and the message must repeat them as given.
        options.workingDir = folder;
        int appending = -1;
        if (std::string_view(c.out) == "-") {
            // Appending leaves the page's bytes in place when it is opened, so a change seen
            // afterwards comes from the program.
            appending = open((folder / c.page).c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(appending, 0) << std::strerror(errno);
            options.out = {testing_support::Output::Descriptor, {}, appending};
        }
        EXPECT_EQ(testing_support::runProcess(options).status, 1);
        if (appending >= 0) {
            // The test's own descriptor, which stays open until the run has ended.
            close(appending);
        }
        EXPECT_EQ(errors(), "pixtone-preview: " + shownName(c.out) + ": the same file as " +
                                shownName(c.page) + "\n");
        EXPECT_TRUE(stateOf(folder / c.page) == pageBefore) << "the page was changed";
        EXPECT_EQ(stateOf(folder / c.page).bytes.size(), page.size());
        EXPECT_EQ(namesIn(folder), before);
    }
    // A file named as the page's name is shown is another file, and is written.
    const std::filesystem::path folder = dir_ / "ControlBytesInTheName";
    // Uses the folder that the earlier case left, where both files still exist. The doubled
    // backslashes name the second file, not the control bytes.
    testing_support::ProcessOptions options = preview({"a\tb\x9b.pcl", "a\\x09b\\x9b.pcl"});
    options.workingDir = folder;
    EXPECT_EQ(testing_support::runProcess(options).status, 0) << errors();
    // The start of the PNG signature is enough to show that the other text in the file was
    // replaced.
    EXPECT_TRUE(readFile(folder / "a\\x09b\\x9b.pcl").starts_with("\x89PNG"));
    EXPECT_EQ(readFile(folder / "a\tb\x9b.pcl").size(), page.size());
}

TEST_F(preview_program, LongOutputNamesWork) {
    const std::string input = writeInput(smallPage());
    const std::string expected = pngOf(input);
    // A temporary name made by lengthening the output's would pass 255 bytes and could not be
    // created, already at 250 for more than five added characters.
    for (const std::size_t length : {250, 255}) {  // 255: the longest name a folder holds
        const std::string name = std::string(length - 4, 'p') + ".png";
        ASSERT_EQ(previewTo(input, dir_ / "out" / name), 0) << length << ": " << errors();
        EXPECT_TRUE(readFile(dir_ / "out" / name) == expected) << length;
        EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{name});
        // Cleared for the next length, as the listing must hold exactly one name.
        std::filesystem::remove(dir_ / "out" / name);
    }
}

TEST_F(preview_program, RunningOutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
#else
    // A full page, so that reading, the bitmap and the encoder each take their share.
    const std::string input = writeInput(pixtonePage(noisyLines(kFullPageLines)));
    const std::string expected = pngOf(input);
    const std::filesystem::path out = dir_ / "out" / "page.png";
    // The limit is set in a shell that then becomes the program through exec, so it applies to the
    // program and not to the test. ulimit -v counts in KiB. The binary already stands first in the
    // arguments and becomes "$0".
    const auto runWithin = [&](long kib) {
        testing_support::ProcessOptions options = preview({input, out});
        options.argv.insert(
            options.argv.begin(),
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""});
        return testing_support::runProcess(options).status;
    };
    // The smallest limit at which the run completes, to 4 KiB.
    long low = 1024, high = 256 * 1024;
    ASSERT_EQ(runWithin(high), 0) << errors();
    // Halves the range while keeping high a limit at which a run succeeded, so the loop ends with
    // a working limit after about 16 runs.
    while (high - low > 4) {
        const long middle = (low + high) / 2;
        (runWithin(middle) == 0 ? high : low) = middle;
    }
    // Below it, in steps of 16 KiB, down to where the program cannot even be loaded: every run
    // writes the whole image or says that memory ran out, leaving nothing; never a signal.
    int outOfMemory = 0;
    // Starts 64 KiB above the limit found, where runs should succeed, and goes down 4 MiB at most:
    // 260 runs.
    for (long kib = high + 64; kib > high - 4096; kib -= 16) {
        SCOPED_TRACE("address space limit " + std::to_string(kib) + " KiB");
        // An image left by an earlier successful run would hide whether a failing one leaves
        // something behind.
        std::filesystem::remove(out);
        const int status = runWithin(kib);
        // 127 is also what the system's loader gives when it cannot map the libraries. The text
        // tells this apart from a message of the program's own, which begins with its name.
        if (status == 127 && !errors().starts_with("pixtone-preview:")) {
            break;  // the system's loader refused to start it
        }
        if (status == 0) {
            EXPECT_TRUE(readFile(out) == expected);
            EXPECT_EQ(errors(), "");
            continue;
        }
        // A run ended by a signal, or with another message, fails here.
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors(), "pixtone-preview: out of memory\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
        ++outOfMemory;
    }
    // Guards against a test that passes without meeting its subject: at least eight limits must
    // have reached the message.
    EXPECT_GE(outOfMemory, 8);
#endif
}

// Reads the file until it holds text or the time is up; how long that took.
std::chrono::milliseconds waitForText(const std::function<std::string()>& read,
                                      const std::string& text, std::chrono::seconds limit) {
    // The steady clock does not jump when the system's time is set, which matters because callers
    // check the duration.
    const auto start = std::chrono::steady_clock::now();
    // Running out of time is not reported: the caller has to look at the text again, and does so
    // with its own assertion.
    while (read().find(text) == std::string::npos &&
           std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST_F(preview_program, FifoWithNoPartnerIsAwaitedWithANotice) {
    const Bytes page = smallPage();
    const std::string expected = pngOf(writeInput(page));
    const std::filesystem::path in = dir_ / "in.fifo";
    const std::filesystem::path out = dir_ / "out.fifo";
    ASSERT_EQ(mkfifo(in.c_str(), 0644), 0) << std::strerror(errno);
    ASSERT_EQ(mkfifo(out.c_str(), 0644), 0) << std::strerror(errno);
    const std::string writerNotice =
        "pixtone-preview: waiting for " + in.string() + " to be opened by a writer\n";
    const std::string readerNotice =
        "pixtone-preview: waiting for " + out.string() + " to be opened by a reader\n";

    // Started without waiting for its end, because the test has to act as its partner on both
    // FIFOs meanwhile.
    testing_support::Process child(preview({in, out}));
    const auto read = [&] { return errors(); };
    const auto writerWait = waitForText(read, writerNotice, std::chrono::seconds(30));
    // Just the first notice so far: the program must wait for the page's writer before it says
    // anything about the output.
    ASSERT_EQ(errors(), writerNotice);
    // The test's clock starts after the program does, so the measured wait can be slightly under 5
    // s; 100 ms are allowed for that.
    EXPECT_GE(writerWait, std::chrono::milliseconds(4900)) << "told before 5 s had passed";
    {
        // Opening the FIFO ends the program's first wait. The block closes it again, which gives
        // the program the end of its page.
        std::ofstream writer(in, std::ios::binary);
        writer.write(reinterpret_cast<const char*>(page.data()), static_cast<long>(page.size()));
    }
    const auto readerWait = waitForText(read, readerNotice, std::chrono::seconds(30));
    ASSERT_EQ(errors(), writerNotice + readerNotice);
    EXPECT_GE(readerWait, std::chrono::milliseconds(4900)) << "told before 5 s had passed";
    // Opening the output FIFO for reading ends the second wait, and reading goes on until the
    // program closes it. It has to come before finish, which would otherwise wait for a program
    // that waits for a reader.
    const std::string got = readFile(out);
    EXPECT_EQ(child.finish().status, 0);
    EXPECT_EQ(errors(), writerNotice + readerNotice) << "told more than once";
    EXPECT_TRUE(got == expected) << "the FIFO got " << got.size() << " bytes, the PNG has "
                                 << expected.size();
}

// A 2-bit grey at (x, y).
int greyAt(const std::vector<std::uint8_t>& rows, const PngFile& png, int x, int y) {
    // Four dots a byte, the leftmost in the top two bits. Dot 71, for example, is in byte 17 with
    // a shift of 6 - 2 * 3 = 0.
    return (rows[static_cast<std::size_t>(y) * png.rowBytes + static_cast<std::size_t>(x / 4)] >>
            (6 - 2 * (x % 4))) &
           3;
}

TEST_F(preview_program, PaperShowsWhereThePrinterPutsNoToner) {
    // 2-bit greys: 0 ink, 1 ink that falls where nothing prints, 2 paper where nothing prints,
    // 3 paper.
    struct Grey {
        int x;
        int y;
        int grey;
    };
    // A4's logical page is dots 71 to 2408, so five full lines of 2400 dots have 62 each beyond
    // it: 5 * 62 = 310. The second page puts two dots on 2408 and 2409, for the singular wording.
    // On Letter the same lines fit, and the notice stays empty. The greys are picked on both sides
    // of each edge.
    const struct {
        const char* paper;
        Bytes page;
        png_uint_32 width;
        png_uint_32 height;
        std::vector<Grey> greys;
        const char* notice;  // after "pixtone-preview: PAGE: "
    } cases[] = {
        {"a4",
         pixtonePage(std::vector<Bytes>(kLinesPerColumn, Bytes(kLineBytes, 0xFF))),
         2480,
         3508,
         {{0, 0, 2},
          {70, 62, 2},
          {71, 62, 0},
          {2408, 66, 0},
          {2409, 62, 1},
          {2470, 66, 1},
          {2471, 62, 2},
          {71, 67, 3},
          {71, 49, 2},
          {1000, 3457, 3},
          {1000, 3458, 2},
          {2479, 3507, 2}},
         "310 dots fall outside the printable area\n"},
        {"a4",
         pcl("~E~*p2337x-125Y~*t300R~*r1A~*b1W\xC0~*rB\f~E"),
         2480,
         3508,
         {{2408, 62, 0}, {2409, 62, 1}},
         "1 dot falls outside the printable area\n"},
        {"letter",
         pixtonePage(std::vector<Bytes>(kLinesPerColumn, Bytes(kLineBytes, 0xFF))),
         2550,
         3300,
         {{74, 62, 2},
          {75, 62, 0},
          {2474, 66, 0},
          {2475, 62, 2},
          {75, 67, 3},
          {75, 3249, 3},
          {75, 3250, 2},
          {2549, 3299, 2}},
         ""},
    };
    std::vector<std::uint8_t> rows(kMostPngBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper + std::string(" ") + c.notice);
        const std::string input = writeInput(c.page);
        const std::filesystem::path out = dir_ / "out" / "page.png";
        // Dots outside the printable area lead to a notice but not to a failure: the status is 0
        // for these pages as well.
        EXPECT_EQ(testing_support::runProcess(preview({"--paper", c.paper, input, out})).status, 0);
        EXPECT_EQ(errors(),
                  c.notice[0] == '\0' ? "" : "pixtone-preview: " + input + ": " + c.notice);
        PngFile png;
        ASSERT_TRUE(readPng(out.c_str(), png, rows.data()));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        // Two bits a dot are needed for four greys; without --paper the image has one bit.
        EXPECT_EQ(png.bitDepth, 2);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(png.xPerMetre, 11811u);
        for (const Grey& g : c.greys) {
            EXPECT_EQ(greyAt(rows, png, g.x, g.y), g.grey) << g.x << "," << g.y;
        }
    }
    // Not a paper it knows, or --paper without the two names.
    EXPECT_EQ(testing_support::runProcess(preview({"--paper", "b5", "page.pcl", "out.png"})).status,
              2);
    // The paper is refused before the files matter: this test makes no page.pcl in the program's
    // working folder.
    EXPECT_EQ(errors(), "pixtone-preview: unknown paper b5 (letter or a4)\n");
    // With --paper taking a value, one name is left where two are needed, so the usage text comes
    // instead of a message about a file.
    EXPECT_EQ(testing_support::runProcess(preview({"--paper", "a4", "page.pcl"})).status, 2);
    EXPECT_TRUE(
        errors().starts_with("usage: pixtone-preview PAGE.pcl OUT.png\n"
                             "       pixtone-preview --paper letter|a4 PAGE.pcl OUT.png\n"))
        << errors();
}

}  // namespace
}  // namespace pixtone::preview
