// --fit against a reference of the tests' own: composed as viewers compose GIFs, scaled to the
// printable area, every cell the area mean of what it covers; and the default page of every
// fixture unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/fit_reference.h"
#include "support/model_check.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

namespace {

using gifwriter::Rgb;
using reference::FitFrame;
using reference::FitScene;
using testing_support::TempDir;

// The red values climb by 17 from 0 to 255 and the green ones fall by 9 from 255 to 120, while
// blue wraps at 256 (entry 5 gives 265, kept as 9), so no two entries are equal. Pixels drawn with
// this table have to stay within 0 to 15.
std::vector<Rgb> colours16() {
    std::vector<Rgb> table;
    for (int i = 0; i < 16; ++i) {
        table.push_back(Rgb{static_cast<std::uint8_t>(i * 17),
                            static_cast<std::uint8_t>(255 - i * 9),
                            static_cast<std::uint8_t>((i * 53) & 0xFF)});
    }
    return table;
}

// A frame whose pixel (x, y) is pattern(x, y).
template <typename Pattern>
FitFrame frame(int left, int top, int width, int height, Pattern pattern) {
    FitFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels are appended row by row, so (x, y) sits at y * width + x. The enlarging
            // pattern in cases() and the prefix taken by rootCodes both depend on that order.
            f.pixels.push_back(static_cast<std::uint8_t>(pattern(x, y)));
        }
    }
    return f;
}

FitScene single(int screenWidth, int screenHeight, FitFrame f) {
    FitScene scene;
    scene.screenWidth = screenWidth;
    scene.screenHeight = screenHeight;
    scene.globalTable = colours16();
    scene.frames.push_back(std::move(f));
    return scene;
}

// Five frames that between them use a local table, transparency, disposals 1, 2 and 3, and edges
// beyond the 48 x 36 screen. A frameLimit of 0 makes the test leave out --frame.
FitScene animation(int frameLimit) {
    FitScene scene;
    scene.screenWidth = 48;
    scene.screenHeight = 36;
    scene.globalTable = colours16();
    scene.frameLimit = frameLimit;
    FitFrame first = frame(0, 0, 48, 36, [](int x, int y) { return (x + 2 * y) % 16; });
    first.disposal = 1;
    FitFrame local = frame(6, 5, 12, 10, [](int x, int y) { return (x + y) % 4; });
    local.localTable = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    // Index 0 is the red of the local table, yet it is see-through here: every fourth diagonal of
    // this frame lets the first frame show.
    local.transparent = 0;
    local.disposal = 2;
    // Columns 30 to 49 are covered, so the last two fall outside the screen of 48.
    FitFrame clipped = frame(30, 8, 20, 20, [](int x, int y) { return (x * y) % 16; });
    clipped.transparent = 5;
    clipped.disposal = 3;
    FitFrame over = frame(2, 20, 20, 12, [](int x, int) { return (x % 3) * 5; });
    // Reaches column 49 and row 39, past both the right and the bottom edge of the screen.
    FitFrame corner = frame(40, 30, 10, 10, [](int, int y) { return 15 - y; });
    scene.frames = {first, local, clipped, over, corner};
    return scene;
}

// The frame's pixels in the file's order: its rows pass by pass when interlaced.
std::vector<std::uint8_t> fileOrder(const FitFrame& f) {
    if (!f.interlaced) {
        return f.pixels;
    }
    std::vector<std::uint8_t> stored;
    for (const std::uint16_t y :
         gifwriter::interlacedRowOrder(static_cast<std::uint16_t>(f.height))) {
        const auto row = f.pixels.begin() + static_cast<long>(y) * f.width;
        stored.insert(stored.end(), row, row + f.width);
    }
    return stored;
}

// The data of a frame of 8-bit codes, one root per pixel, for the first `pixels` pixels.
std::vector<std::uint8_t> rootCodes(const FitFrame& f, long pixels, bool endCode) {
    const std::vector<std::uint8_t> stored = fileOrder(f);
    gifwriter::CodeStream codes(8);
    codes.clear();
    for (long i = 0; i < pixels; ++i) {
        codes.data(stored[static_cast<std::size_t>(i)]);
    }
    if (endCode) {
        codes.end();
    }
    return codes.subBlocks(255, true);
}

struct FitCase {
    FitCase(std::string n, FitScene s) : name(std::move(n)), scene(std::move(s)) {}
    std::string name;
    FitScene scene;
    std::vector<std::uint8_t> file;  // empty: the scene's GIF whole
    bool exact = true;               // no picture cells larger than a pixel
    int damaged = 0;                 // the image that gets the "damaged" warning; 0: none
};

// A frame whose data ends before its end code, all pixels there or only some.
FitCase withoutEndCode(const std::string& name, long pixels) {
    FitCase c{name, single(40, 30, frame(0, 0, 20, 10, [](int x, int y) { return (x ^ y) % 16; }))};
    FitFrame& f = c.scene.frames[0];
    f.decodedPixels = pixels;
    gifwriter::Gif gif = reference::gifOf(c.scene);
    auto& image = std::get<gifwriter::Image>(gif.blocks[1]);
    image.minCodeSize = 8;
    image.rawData = rootCodes(f, pixels, false);
    c.file = gifwriter::encode(gif);
    c.damaged = pixels < 200 ? 1 : 0;
    return c;
}

// A 30 by 37 interlaced image at row `top` over a drawn picture of 40 by 45, its data ending
// after `pixels` pixels without its end code (passes of 5, 5, 9 and 18 rows): what is drawn is
// what a browser shows of it loading. Then, when given, one more image.
FitCase cutInterlaced(const std::string& name, long pixels, int transparent, int top = 4,
                      int disposal = 0, std::vector<FitFrame> after = {}) {
    FitScene scene =
        single(40, 45, frame(0, 0, 40, 45, [](int x, int y) { return (x + 2 * y) % 16; }));
    FitFrame f = frame(5, top, 30, 37, [](int x, int y) { return (3 * x + 5 * y) % 16; });
    f.interlaced = true;
    f.transparent = transparent;
    f.disposal = disposal;
    f.decodedPixels = pixels;
    scene.frames.push_back(f);
    scene.frames.insert(scene.frames.end(), after.begin(), after.end());
    FitCase c{name, scene};
    gifwriter::Gif gif = reference::gifOf(c.scene);
    auto& image = std::get<gifwriter::Image>(gif.blocks[3]);
    image.minCodeSize = 8;
    image.rawData = rootCodes(f, pixels, false);
    c.file = gifwriter::encode(gif);
    c.damaged = pixels < 30 * 37 ? 2 : 0;
    return c;
}

// The file ends inside a sub-block of the frame's data: 150 bytes of 9-bit codes are there,
// the clear code and 132 pixels.
FitCase truncatedImage() {
    FitCase c{"TruncatedImage",
              single(40, 30, frame(0, 0, 20, 10, [](int x, int y) { return (3 * x + y) % 16; }))};
    FitFrame& f = c.scene.frames[0];
    f.decodedPixels = 150 * 8 / 9 - 1;
    gifwriter::Gif gif = reference::gifOf(c.scene);
    auto& image = std::get<gifwriter::Image>(gif.blocks[1]);
    image.minCodeSize = 8;
    const auto blocks = rootCodes(f, 200, true);
    std::vector<std::uint8_t> raw{255};
    raw.insert(raw.end(), blocks.begin() + 1, blocks.begin() + 151);
    image.rawData = raw;
    gif.trailer = false;
    c.file = gifwriter::encode(gif);
    c.damaged = 1;
    return c;
}

// The scene's file, ending `into` bytes after the start of its last frame's image descriptor
// (its graphic control extension before it is whole): the scene printed is the one without it.
FitCase cutDescriptor(const std::string& name, FitScene scene, int into) {
    FitScene shown = scene;
    shown.frames.pop_back();
    gifwriter::Gif before = reference::gifOf(shown);
    before.trailer = false;
    const std::size_t start = gifwriter::encode(before).size() + 8;
    std::vector<std::uint8_t> file = gifwriter::encode(reference::gifOf(scene));
    file.resize(start + static_cast<std::size_t>(into));
    FitCase c{name, shown};
    c.file = file;
    c.damaged = static_cast<int>(scene.frames.size());
    return c;
}

std::vector<FitCase> cases() {
    std::vector<FitCase> all;
    for (int limit : {0, 1, 2, 3, 4, 99}) {
        all.push_back({"Animation" + std::to_string(limit), animation(limit)});
    }
    all.push_back({"Portrait", single(30, 60, frame(0, 0, 30, 60, [](int x, int y) {
                                          return (x / 3 + y / 5) % 16;
                                      }))});
    all.push_back({"Icon", single(32, 32, frame(0, 0, 32, 32, [](int x, int y) {
                                      return (x * x + y) % 16;
                                  }))});
    all.push_back({"Ega640x350", single(640, 350, frame(0, 0, 640, 350, [](int x, int y) {
                                            return (x / 40 + y / 22) % 16;
                                        }))});
    FitCase large{"Large1300x900", single(1300, 900, frame(0, 0, 1300, 900, [](int x, int y) {
                                              return (x / 90 + y / 70) % 16;
                                          }))};
    large.exact = false;
    all.push_back(large);
    FitCase small{"SmallImageOnLargeScreen",
                  single(3000, 2000, frame(1400, 900, 50, 40, [](int x, int y) {
                             return (x / 7 + y / 5) % 16;
                         }))};
    small.exact = false;
    all.push_back(small);
    // Cells of thousands of pixels, whose drawn counts no longer share a word with their sums.
    FitCase strip{"StripOnAWideScreen",
                  single(60000, 40, frame(12345, 3, 30011, 33, [](int x, int y) {
                             return (x / 500 + y / 9) % 16;
                         }))};
    strip.exact = false;
    all.push_back(strip);
    // The animation on a screen kept in cells of many pixels: its frames and their disposals
    // land on cells cut where the page's are, the frames' edges inside cells.
    FitScene largeAnimation = animation(0);
    largeAnimation.screenWidth = 1500;
    largeAnimation.screenHeight = 1000;
    largeAnimation.frames[0] =
        frame(0, 0, 1500, 1000, [](int x, int y) { return (x / 60 + y / 45) % 16; });
    largeAnimation.frames[0].disposal = 1;
    for (std::size_t i = 1; i < largeAnimation.frames.size(); ++i) {
        FitFrame& f = largeAnimation.frames[i];
        const FitFrame small = f;
        f = frame(
            small.left * 29 + 7, small.top * 27 + 5, small.width * 31, small.height * 29,
            [&small](int x, int y) {
                return small.pixels[static_cast<std::size_t>((y / 29) * small.width + x / 31)];
            });
        f.localTable = small.localTable;
        f.transparent = small.transparent;
        f.disposal = small.disposal;
    }
    for (int limit : {0, 2, 3, 4}) {
        largeAnimation.frameLimit = limit;
        FitCase largeFrames{"AnimationOnALargeScreen" + std::to_string(limit), largeAnimation};
        largeFrames.exact = false;
        all.push_back(largeFrames);
    }
    FitScene zero = animation(0);
    zero.screenWidth = 0;
    zero.screenHeight = 0;
    all.push_back({"ZeroScreenTakesTheImagesExtent", zero});
    // The second image takes the picture past the size kept a pixel a cell.
    FitScene growing;
    growing.globalTable = colours16();
    growing.frames = {frame(0, 0, 200, 100, [](int x, int y) { return (x / 30 + y / 20) % 16; }),
                      frame(1300, 900, 50, 40, [](int x, int y) { return (x / 10 + y / 8) % 16; })};
    FitCase grown{"ZeroScreenGrowingLarge", growing};
    grown.exact = false;
    all.push_back(grown);
    // The picture grows to hold the first image; later images are clipped to it.
    all.push_back({"PhotoInASmallerScreen", single(32, 24, frame(0, 0, 64, 48, [](int x, int y) {
                                                       return (x / 4 + y / 3) % 16;
                                                   }))});
    FitScene outside = single(
        100, 100, frame(200, 0, 100, 100, [](int x, int y) { return (x / 9 + y / 7) % 16; }));
    outside.frames.push_back(frame(250, 40, 90, 90, [](int x, int y) { return (x + y) % 16; }));
    all.push_back({"FirstImageOutsideTheScreen", outside});
    FitCase aspect{"AspectByteIgnored", animation(0)};
    gifwriter::Gif withAspect = reference::gifOf(aspect.scene);
    withAspect.aspect = 49;
    aspect.file = gifwriter::encode(withAspect);
    all.push_back(aspect);
    // A descriptor that the file's end cuts is no image, and the disposal before it waits.
    FitScene cutOnZero =
        single(0, 0, frame(0, 0, 200, 100, [](int x, int y) { return (x / 20 + y / 10) % 16; }));
    cutOnZero.frames.push_back(frame(0, 0, 300, 300, [](int, int) { return 3; }));
    all.push_back(cutDescriptor("DescriptorCutOnAZeroScreen", cutOnZero, 5));
    FitScene cutAfterClear = single(
        200, 100, frame(0, 0, 200, 100, [](int x, int y) { return (x / 20 + y / 10) % 16; }));
    cutAfterClear.frames[0].disposal = 2;
    cutAfterClear.frames.push_back(frame(10, 10, 20, 20, [](int, int) { return 3; }));
    all.push_back(cutDescriptor("DescriptorCutAfterDisposal2", cutAfterClear, 9));
    cutAfterClear.frames.back().localTable = colours16();
    all.push_back(cutDescriptor("LocalTableCut", cutAfterClear, 10 + 40));
    // A side of 0 grown to 1500 by 480 stays exact, as the same images on a 1500 by 480 screen.
    FitScene wide;
    wide.screenHeight = 480;
    wide.globalTable = colours16();
    wide.frames = {frame(0, 0, 700, 480, [](int x, int y) { return (x / 3 + y) % 16; }),
                   frame(700, 0, 800, 480, [](int x, int y) { return (x ^ y) % 16; })};
    all.push_back({"ZeroSideGrowingPastTheBoundByDoubling", wide});
    // Square cells of 2 by 2 pixels, which the fitted page's cells of a 1274 by 934 picture are:
    // the third image grows the picture within the room the second one made, and the cell
    // column that the second one's edge cut in half gains a column of paper.
    FitScene room;
    room.globalTable = colours16();
    room.globalTable[1] = Rgb{0, 0, 0};
    room.frames = {frame(0, 0, 1200, 934, [](int x, int y) { return 8 + (x / 50 + y / 40) % 8; }),
                   frame(1101, 0, 150, 934, [](int, int) { return 1; }),
                   frame(1260, 100, 14, 14, [](int, int) { return 1; })};
    all.push_back({"ZeroScreenGrowingInItsRoom", room});
    all.push_back(withoutEndCode("DataWithoutEndCode", 200));
    all.push_back(withoutEndCode("DataEndingShortOfTheImage", 150));
    all.push_back(truncatedImage());
    // Interlaced images cut in each pass, at a row's end or inside a row, with and without
    // transparent pixels; a complete one is drawn as its rows are.
    const struct {
        const char* name;
        long pixels;
    } cuts[] = {{"InterlacedCutInPass1", 2 * 30 + 13},
                {"InterlacedCutInPass2", (5 + 2) * 30},
                {"InterlacedCutInPass3", (10 + 4) * 30 + 7},
                {"InterlacedCutInPass4", (19 + 7) * 30 + 21},
                {"InterlacedWithoutEndCode", 30 * 37}};
    for (const auto& cut : cuts) {
        all.push_back(cutInterlaced(cut.name, cut.pixels, -1));
        all.push_back(cutInterlaced(std::string(cut.name) + "Transparent", cut.pixels, 7));
    }
    // Clipped to 23 of its rows: rows 21 and 22 show row 24, below the picture.
    all.push_back(cutInterlaced("InterlacedCutBelowThePicture", (5 + 2) * 30, 7, 22));
    // Disposal 3 puts back what the copies drew over too.
    all.push_back(cutInterlaced("InterlacedCutThenPutBack", (5 + 1) * 30 + 4, 7, 4, 3,
                                {frame(1, 30, 12, 9, [](int x, int y) { return (x + y) % 5; })}));
    for (const int transparent : {-1, 7}) {
        FitScene whole =
            single(40, 45, frame(0, 0, 40, 45, [](int x, int y) { return (x + 2 * y) % 16; }));
        whole.frames.push_back(
            frame(5, 4, 30, 37, [](int x, int y) { return (3 * x + 5 * y) % 16; }));
        whole.frames.back().interlaced = true;
        whole.frames.back().transparent = transparent;
        all.push_back({transparent < 0 ? "InterlacedWhole" : "InterlacedWholeTransparent", whole});
    }
    return all;
}

class FitPage : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitPage, MatchesTheReference) {
    const FitCase& c = GetParam();
    TempDir dir;
    const std::vector<std::uint8_t> file =
        c.file.empty() ? gifwriter::encode(reference::gifOf(c.scene)) : c.file;
    const std::string path = dir.write("test.gif", file);
    std::vector<std::string> args{"--fit"};
    if (c.scene.frameLimit > 0) {
        args.insert(args.end(), {"--frame", std::to_string(c.scene.frameLimit)});
    }
    args.push_back(path);
    const auto got = testing_support::runArgs(args);
    const reference::FitPage want = reference::fitPage(c.scene);

    ASSERT_EQ(0, got.status) << got.out << got.err;
    EXPECT_EQ(c.damaged > 0 ? "\n\npixtone warning: image " + std::to_string(c.damaged) + " of " +
                                  path + " is damaged; it is kept as far as it decoded\n\n"
                            : "",
              got.err);
    const std::string note = "\nfitted picture " + std::to_string(want.pictureWidth) + " x " +
                             std::to_string(want.pictureHeight) + " to " +
                             std::to_string(want.fittedWidth) + " x " +
                             std::to_string(want.fittedHeight) + " cells, " +
                             (want.upright ? "upright" : "turned") + "\n";
    EXPECT_NE(std::string::npos, got.out.find(note)) << got.out.substr(got.out.size() - 300);
    EXPECT_EQ(982431u, got.page.size());

    const bool cells5x6 =
        c.scene.screenHeight == 200 || c.scene.screenHeight == 350 || c.scene.screenHeight == 400;
    const int shades = cells5x6 ? 31 : 26;
    // The page's cells a line: 480 of 5 dots, 400 of 6; the reference's store rows beyond are
    // not printed.
    const std::size_t across = cells5x6 ? 400 : 480;
    ASSERT_EQ(640 * across, got.shades.size());
    std::size_t equal = 0;
    for (std::size_t x = 0; x < 640; ++x) {
        for (std::size_t y = 0; y < across; ++y) {
            const std::size_t i = x * 480 + y;
            const int shade = got.shades[x * across + y];
            // Within one shade of the exact mean, whichever way it rounds.
            const double exactShade = shades * want.mean[i] / 6400;
            ASSERT_LE(std::abs(shade - exactShade), 1.0 + 1e-9) << "column " << x << " row " << y;
            equal += shade == want.store[i] ? 1 : 0;
        }
    }
    if (c.exact) {
        EXPECT_EQ(got.shades.size(), equal);
    } else {
        EXPECT_GE(equal, got.shades.size() * 99 / 100);
    }
}

// Runs the same files without --fit or --frame, so the scene serves only to build the file and a
// different reference, the one for the default page, gives the expected result.
TEST_P(FitPage, DefaultPageUnchanged) {
    const FitCase& c = GetParam();
    TempDir dir;
    const std::vector<std::uint8_t> file =
        c.file.empty() ? gifwriter::encode(reference::gifOf(c.scene)) : c.file;
    const std::string path = dir.write("test.gif", file);
    const auto got = testing_support::runArgs({path});
    reference::Input input;
    input.gif = file;
    input.fileName = path;
    const auto want = reference::run(input);
    // A fatal failure inside the helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(testing_support::expectSameAsModel(got, want));
    EXPECT_TRUE(got.page == want.page);
}

// The case names become test names, so they have to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, FitPage, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(FitPage, ZeroSideGrownPastAMillionIsTheKnownScreensPage) {
    TempDir dir;
    FitScene scene;
    scene.screenHeight = 480;
    scene.globalTable = colours16();
    scene.frames = {frame(0, 0, 700, 480, [](int x, int y) { return (x * 7 + y * 3) % 16; }),
                    frame(700, 0, 800, 480, [](int x, int y) { return (x / 2 + y * 5) % 16; })};
    const auto grown = testing_support::runArgs(
        {"--fit", dir.write("grown.gif", gifwriter::encode(reference::gifOf(scene)))});
    scene.screenWidth = 1500;
    const auto known = testing_support::runArgs(
        {"--fit", dir.write("known.gif", gifwriter::encode(reference::gifOf(scene)))});
    ASSERT_EQ(0, grown.status);
    EXPECT_TRUE(grown.page == known.page);
}

// --fill takes a cut interlaced image as --fit does: its page is the page of the frame shown,
// given whole and not interlaced (transparent where nothing is drawn).
TEST(FitPage, FillShowsACutInterlacedImageAsItLoads) {
    for (const FitCase& c :
         {cutInterlaced("", (10 + 4) * 30 + 7, 7), cutInterlaced("", (5 + 2) * 30, -1, 22)}) {
        FitScene whole = c.scene;
        FitFrame& f = whole.frames.back();
        const std::vector<int> shown = reference::shownFrame(f);
        f.interlaced = false;
        f.decodedPixels = -1;
        f.transparent = 200;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            f.pixels[i] = static_cast<std::uint8_t>(shown[i] < 0 ? 200 : shown[i]);
        }
        gifwriter::Gif gif = reference::gifOf(whole);
        std::get<gifwriter::Image>(gif.blocks.back()).minCodeSize = 8;
        TempDir dir;
        const auto cut = testing_support::runArgs({"--fill", dir.write("cut.gif", c.file)});
        const auto want =
            testing_support::runArgs({"--fill", dir.write("whole.gif", gifwriter::encode(gif))});
        ASSERT_EQ(0, cut.status) << cut.err;
        ASSERT_EQ(0, want.status) << want.err;
        EXPECT_FALSE(cut.page.empty());
        EXPECT_TRUE(cut.page == want.page);
    }
}

// No image with pixels: nothing to print, and the printer is never opened.
TEST(FitPage, WithoutAnImageThatHasPixelsNothingIsPrinted) {
    gifwriter::Gif trailerOnly;
    trailerOnly.screenWidth = 40;
    trailerOnly.screenHeight = 30;
    trailerOnly.globalTable = colours16();
    gifwriter::Gif zeroWide = trailerOnly;
    gifwriter::Image empty;
    empty.height = 10;
    zeroWide.blocks.push_back(empty);
    gifwriter::Gif zeroScreen = zeroWide;
    zeroScreen.screenWidth = zeroScreen.screenHeight = 0;
    for (const gifwriter::Gif& gif : {trailerOnly, zeroWide, zeroScreen}) {
        TempDir dir;
        const std::string path = dir.write("test.gif", gifwriter::encode(gif));
        for (const char* page : {"", "noprint"}) {
            std::vector<std::string> args{"--fit", path};
            if (*page != 0) {
                args.push_back(page);
            }
            const auto got = testing_support::runArgs(args);
            EXPECT_EQ(255, got.status);
            EXPECT_EQ("\n\npixtone abort: no image to print\n\n", got.err);
            EXPECT_EQ(0, got.printerOpens);
            EXPECT_TRUE(got.page.empty());
            const std::string settings = "\nusing 5x5 matrix with 26 shades ...\n";
            ASSERT_GE(got.out.size(), settings.size());
            EXPECT_EQ(settings, got.out.substr(got.out.size() - settings.size())) << got.out;
        }
    }
}

}  // namespace

namespace {

// --frame N on the default page: the run of a file that ends after image N.
TEST(FrameLimit, TheDefaultPageDrawsOnlyImagesOneToN) {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = colours16();
    gifwriter::Image first;
    first.width = 120;
    first.height = 30;
    for (int i = 0; i < 120 * 30; ++i) {
        first.pixels.push_back(static_cast<std::uint8_t>(i % 7));
    }
    gifwriter::Image second = first;
    second.width = 300;
    second.height = 12;
    second.pixels.assign(300 * 12, 9);
    gif.blocks = {first, second};
    gifwriter::Gif cut = gif;
    cut.blocks.pop_back();
    TempDir dir;
    const std::string path = dir.write("test.gif", gifwriter::encode(gif));
    for (const char* limit : {"1", "2", "5"}) {
        const auto got = testing_support::runArgs({"--frame", limit, path});
        reference::Input input;
        input.gif = gifwriter::encode(*limit == '1' ? cut : gif);
        input.fileName = path;
        const auto want = reference::run(input);
        ASSERT_NO_FATAL_FAILURE(testing_support::expectSameAsModel(got, want)) << limit;
        EXPECT_TRUE(got.page == want.page) << limit;
    }
}

// Images whose data stops before any row ends make no look at the keyboard: a key typed
// meanwhile is taken at the end of decoding, Esc as at a row end, never by the page.
TEST(FitKeys, AKeyTypedWhileDecodingIsTakenBeforeThePage) {
    gifwriter::Gif gif;
    gif.screenWidth = 40;
    gif.screenHeight = 30;
    gif.globalTable = colours16();
    for (int i = 0; i < 1000; ++i) {
        gifwriter::Image empty;
        empty.width = empty.height = 10;
        empty.minCodeSize = 4;
        empty.rawData = gifwriter::CodeStream(4).clear().end().subBlocks();
        gif.blocks.push_back(empty);
    }
    TempDir dir;
    const std::string path = dir.write("test.gif", gifwriter::encode(gif));
    testing_support::RunOptions options;
    options.keys = "x";
    const auto typed = testing_support::runArgs({"--fit", path}, options);
    EXPECT_EQ(0, typed.status) << typed.err.substr(0, 200);
    EXPECT_EQ(982431u, typed.page.size());
    options.keys = "\x1b";
    const auto esc = testing_support::runArgs({"--fit", path}, options);
    EXPECT_EQ(255, esc.status);
    EXPECT_EQ(std::string::npos, esc.out.find("fitted picture"));
    EXPECT_NE(std::string::npos, esc.err.find("\n\npixtone abort: aborted by Esc\n\n"));
    EXPECT_TRUE(esc.page.empty());
}

}  // namespace
