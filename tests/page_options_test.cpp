// --paper, --fill, --orientation and --resolution against values of the tests' own: the page's
// commands and size, where the fitted picture lands and how it is cut, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/fit_reference.h"
#include "support/run_harness.h"

namespace {

using gifwriter::Rgb;
using reference::FitFrame;
using reference::FitScene;
using testing_support::TempDir;

const std::string kUsageLine = "usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]\n";

// A one-image GIF on a black (0) and white (1) table, pixel (x, y) = pattern(x, y).
template <typename Pattern>
std::vector<std::uint8_t> blackAndWhite(int width, int height, Pattern pattern) {
    FitScene scene;
    scene.screenWidth = width;
    scene.screenHeight = height;
    scene.globalTable = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    FitFrame f;
    f.width = width;
    f.height = height;
    // Rows are the outer loop, so pixel (x, y) lands at index y * width + x.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            f.pixels.push_back(static_cast<std::uint8_t>(pattern(x, y)));
        }
    }
    scene.frames.push_back(f);
    return gifwriter::encode(reference::gifOf(scene));
}

testing_support::RunResult run(const std::vector<std::uint8_t>& gif,
                               std::vector<std::string> options) {
    TempDir dir;
    // The file's path goes last, after the options. The folder is a local, so it lasts until
    // runArgs has returned.
    options.push_back(dir.write("p.gif", gif));
    return testing_support::runArgs(options);
}

std::string fittedLine(const testing_support::RunResult& r) {
    // The leading newline ties the match to the start of a line; at + 1 skips it, and the length
    // stops before the next newline. Without a match the result is empty, which no expected line
    // equals.
    const auto at = r.out.find("\nfitted picture ");
    return at == std::string::npos ? "" : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
}

TEST(PageOptions, RefusalsComeBeforeTheBanner) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--paper", "legal", "a.gif"}, "--paper needs letter or a4"},
        {{"--paper=", "a.gif"}, "--paper needs letter or a4"},
        {{"a.gif", "--paper"}, "--paper needs letter or a4"},
        {{"--fit", "--orientation", "sideways", "a.gif"},
         "--orientation needs auto, portrait or landscape"},
        {{"--fill", "--resolution=1200", "a.gif"}, "--resolution needs 300 or 600"},
        {{"--orientation", "portrait", "a.gif"}, "--orientation needs --fit or --fill"},
        {{"--paper", "a4", "--resolution", "600", "a.gif"}, "--resolution needs --fit or --fill"},
        {{"--resolution", "300", "a.gif"}, "--resolution needs --fit or --fill"},
    };
    for (const auto& c : cases) {
        // This test writes no a.gif: the refusal has to follow from the words alone, with nothing
        // on standard output and no page.
        const auto r = testing_support::runArgs(c.words);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, "pixtone: " + c.message + "\n" + kUsageLine);
        EXPECT_TRUE(r.page.empty());
    }
}

struct FormCase {
    const char* name;
    std::vector<std::string> options;
    // The exact bytes expected before the first raster transfer.
    std::string setUp;
    // Printed columns; the page carries five raster lines for each.
    int columns;
    // Data bytes in one raster line: 300 bytes are 2400 dots, 600 bytes 4800.
    int lineBytes;
};

class PageForm : public testing::TestWithParam<FormCase> {};

TEST_P(PageForm, PaperAndResolutionSetTheCommandsAndTheColumns) {
    const FormCase& c = GetParam();
    const auto r = run(blackAndWhite(64, 48, [](int x, int y) { return (x + y) % 2; }), c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string transfer = "\x1b*b" + std::to_string(c.lineBytes) + "W";
    // A column is five transfers, command and data. At 300 bytes a line the command takes 7 bytes,
    // so a column is 5 * 307 = 1535 bytes, and 640 of them make 982400.
    const std::size_t column = 5 * (transfer.size() + static_cast<std::size_t>(c.lineBytes));
    // The literal is split before E because E is a hex digit and would otherwise be read as part
    // of the \x1b escape.
    const std::string end =
        "\x1b*rB\f\x1b"
        "E";
    ASSERT_EQ(r.page.size(),
              c.setUp.size() + static_cast<std::size_t>(c.columns) * column + end.size());
    const std::string page(r.page.begin(), r.page.end());
    EXPECT_EQ(page.substr(0, c.setUp.size()), c.setUp);
    EXPECT_EQ(page.substr(c.setUp.size(), transfer.size()), transfer);
    EXPECT_EQ(page.substr(page.size() - end.size()), end);
    // Columns count from 0, so a page of 640 ends with 639 and must not report 640. The space
    // after the number keeps a longer number from matching.
    const std::string lastProgress = "\routput col " + std::to_string(c.columns - 1) + " ";
    EXPECT_NE(r.out.find(lastProgress), std::string::npos);
    EXPECT_EQ(r.out.find("\routput col " + std::to_string(c.columns) + " "), std::string::npos);
}

// The set-up after the reset: cursor, resolution, raster start. With the two bytes of the reset it
// makes 24 bytes.
const std::string kPlain = "\x1b*p0x-125Y\x1b*t300R\x1b*r1A";
const std::string kFine = "\x1b*p0x-125Y\x1b*t600R\x1b*r1A";
const std::string kReset =
    "\x1b"
    "E";

// A paper named without --fit or --fill adds its page size command but leaves the 640 columns
// alone. Fitting to a named paper changes the count, 637 on Letter and 679 on A4, and 600 dpi
// doubles it: 1274 and 1358.
INSTANTIATE_TEST_SUITE_P(
    Forms, PageForm,
    testing::Values(
        FormCase{"Default", {}, kReset + kPlain, 640, 300},
        FormCase{"DefaultOnLetter", {"--paper", "letter"}, kReset + "\x1b&l2A" + kPlain, 640, 300},
        FormCase{"DefaultOnA4", {"--paper=a4"}, kReset + "\x1b&l26A" + kPlain, 640, 300},
        FormCase{"FitNoPaper", {"--fit"}, kReset + kPlain, 640, 300},
        FormCase{
            "FitLetter", {"--fit", "--paper", "letter"}, kReset + "\x1b&l2A" + kPlain, 637, 300},
        FormCase{"FillA4", {"--fill", "--paper", "a4"}, kReset + "\x1b&l26A" + kPlain, 679, 300},
        FormCase{"Fit600", {"--fit", "--resolution", "600"}, kReset + kFine, 1280, 600},
        FormCase{"Fill600Letter",
                 {"--fill", "--resolution=600", "--paper", "letter"},
                 kReset + "\x1b&l2A" + kFine,
                 1274,
                 600},
        FormCase{"Fit600A4",
                 {"--paper", "a4", "--fit", "--resolution", "600"},
                 kReset + "\x1b&l26A" + kFine,
                 1358,
                 600},
        FormCase{"Fit300", {"--fit", "--resolution", "300"}, kReset + kPlain, 640, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageOptions, FillCutsTheLongSideEquallyAtBothEnds) {
    // 100 by 50, its left half black, on Letter: turned, s = max(637 / 100, 480 / 50) = 9.6
    // makes 960 by 480 cells, of which columns 161 to 797 print; upright (s = 12.74) would keep
    // less. Scaled columns 0 to 479 are black: printed columns 0 to 318.
    const auto r = run(blackAndWhite(100, 50, [](int x, int) { return x < 50 ? 0 : 1; }),
                       {"--fill", "--paper", "letter"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fittedLine(r), "fitted picture 100 x 50 to 637 x 480 cells, turned");
    ASSERT_EQ(r.shades.size(), 637u * 480);
    // The columns on both sides of the black edge and at both ends of the page. Shades are stored
    // column by column, 480 cells each, so the index is column * 480 + cell; 0 is black and 25 is
    // bare paper. The step of 53 samples cells 0, 53 and so on to 477.
    for (std::size_t column : {0u, 318u, 319u, 636u}) {
        for (std::size_t k = 0; k < 480; k += 53) {
            EXPECT_EQ(r.shades[column * 480 + k], column <= 318 ? 0 : 25)
                << "column " << column << " cell " << k;
        }
    }
}

TEST(PageOptions, FillTurnsWhereThatKeepsMoreOfThePicture) {
    // 50 by 100 on A4 (679 by 467 cells): turned s = max(679 / 50, 467 / 100) = 13.58, upright
    // s = max(467 / 50, 679 / 100) = 9.34: upright keeps more, 467 by 934 cut to 467 by 679.
    const auto r =
        run(blackAndWhite(50, 100, [](int, int) { return 0; }), {"--fill", "--paper", "a4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fittedLine(r), "fitted picture 50 x 100 to 467 x 679 cells, upright");
    // Every column of the page is picture, every cell of A4's 467 a line, the rest paper.
    ASSERT_EQ(r.shades.size(), 679u * 480);
    // The 467 picture cells take the high end of the 480 in a column: 480 - 467 = 13 is the first
    // picture cell, 479 the last, and 12 is still paper.
    for (std::size_t column : {0u, 678u}) {
        EXPECT_EQ(r.shades[column * 480 + 13], 0);
        EXPECT_EQ(r.shades[column * 480 + 479], 0);
        EXPECT_EQ(r.shades[column * 480 + 12], 25);
    }
}

TEST(PageOptions, OrientationForcesTheTurn) {
    // Upright, the tall picture has s = min(467 / 50, 637 / 100) = 6.37, so 318.5 by 637, given as
    // 319. Turned, s = min(637 / 50, 467 / 100) = 4.67, so 233.5 by 467, given as 234. The wide
    // picture has the same two sizes with the turn exchanged.
    const auto tall = blackAndWhite(50, 100, [](int, int) { return 0; });
    const auto wide = blackAndWhite(100, 50, [](int, int) { return 0; });
    // Fitted into 637 by 467: the tall picture is larger upright (319 by 637) than turned
    // (234 by 467); the wide one larger turned (637 by 319) than upright (467 by 234).
    EXPECT_EQ(fittedLine(run(tall, {"--fit"})),
              "fitted picture 50 x 100 to 319 x 637 cells, upright");
    EXPECT_EQ(fittedLine(run(tall, {"--fit", "--orientation", "landscape"})),
              "fitted picture 50 x 100 to 234 x 467 cells, turned");
    EXPECT_EQ(fittedLine(run(wide, {"--fit", "--orientation=portrait"})),
              "fitted picture 100 x 50 to 467 x 234 cells, upright");
    EXPECT_EQ(fittedLine(run(wide, {"--orientation", "auto", "--fit"})),
              "fitted picture 100 x 50 to 637 x 319 cells, turned");
}

TEST(PageOptions, At600DpiTheSameAreaHasTwiceTheCellsEachWay) {
    // A black 4 by 3 picture into 1274 by 934 cells: turned, s = 934 / 3, 1245 by 934, from
    // column (1274 - 1245) / 2 = 14. Its lines: 934 cells of 5 dots from the line's start,
    // 4670 dots, then paper to the 4800th.
    const auto r =
        run(blackAndWhite(4, 3, [](int, int) { return 0; }), {"--fit", "--resolution", "600"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fittedLine(r), "fitted picture 4 x 3 to 1245 x 934 cells, turned");
    // The 24 set-up bytes, then one transfer a line: a 7-byte command and 600 bytes of dots. The
    // lambda below skips both to reach line n's data.
    const std::size_t setUp = 24, transfer = 7 + 600;
    const std::string page(r.page.begin(), r.page.end());
    const auto line = [&](std::size_t n) { return page.substr(setUp + n * transfer + 7, 600); };
    // 4670 black dots are 583 full bytes (4664 dots) and six dots more, the top six bits of 0xFC.
    // With 16 bytes of paper that makes 583 + 1 + 16 = 600.
    std::string black(583, '\xFF');
    black += '\xFC';
    black += std::string(16, '\0');
    // The first and last lines of column 14, and the last line of column 14 + 1245 - 1 = 1258,
    // where the picture ends.
    for (std::size_t n : {5u * 14, 5u * 14 + 4, 5u * 1258 + 4}) {
        EXPECT_EQ(line(n), black) << "line " << n;
    }
    // The line just before the picture, the first after it, and the page's last, 5 * 1279 + 4 =
    // 6399.
    for (std::size_t n : {5u * 14 - 1, 5u * 1259, 5u * 1279 + 4}) {
        EXPECT_EQ(line(n), std::string(600, '\0')) << "line " << n;
    }
}

}  // namespace
