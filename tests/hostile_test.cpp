// Hostile files: sizes that wrap or overflow, images far larger than the store, code sizes and
// code streams that break the table's rules, odd block sequences, huge files, names that look
// like formats, and a printer that fails in mid-page. Whole runs agree with the literal model
// and end the way stated beside each case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/model_check.h"
#include "support/process.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

namespace {

using gifwriter::CodeStream;
using testing_support::RunResult;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::vector<gifwriter::Rgb> greys(int bits) {
    std::vector<gifwriter::Rgb> table(static_cast<std::size_t>(1) << bits);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = gifwriter::grey6(static_cast<int>(i * 63 / (table.size() - 1)));
    }
    return table;
}

gifwriter::Gif screen(std::uint16_t width, std::uint16_t height, int bits = 2) {
    gifwriter::Gif gif;
    gif.screenWidth = width;
    gif.screenHeight = height;
    gif.globalTable = greys(bits);
    return gif;
}

Bytes pixels(std::size_t count, int bits = 2) {
    Bytes p(count);
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = static_cast<std::uint8_t>((i * 5 + i / 7) & ((1u << bits) - 1));
    }
    return p;
}

// An image whose pixels are written in stream order, whatever its declared size.
gifwriter::Image streamed(std::uint16_t width, std::uint16_t height, const Bytes& indices,
                          bool interlaced = false) {
    gifwriter::Image image;
    image.width = width;
    image.height = height;
    image.interlaced = interlaced;
    image.minCodeSize = 2;
    image.rawData = gifwriter::toSubBlocks(gifwriter::lzwCompress(indices, 2));
    return image;
}

// 0, then every code naming the entry being made, up to entry 4095.
CodeStream chainToTheLastEntry() {
    CodeStream s(2);
    s.clear().data(0);
    while (s.next() < 4096) {
        s.data(s.next());
    }
    return s;
}

// A small image after the hostile one, which must still be decoded: rows 0 and 1 of columns
// 0 to 3 hold 1, 2, 3, 0 / 0, 1, 2, 3.
const Bytes kMarkerPixels{1, 2, 3, 0, 0, 1, 2, 3};
gifwriter::Image marker() {
    gifwriter::Image image;
    image.width = 4;
    image.height = 2;
    image.pixels = kMarkerPixels;
    return image;
}

Bytes withBlocks(gifwriter::Gif gif,
                 std::vector<std::variant<gifwriter::Image, gifwriter::Extension>> blocks) {
    for (auto& b : blocks) {
        gif.blocks.push_back(std::move(b));
    }
    return gifwriter::encode(gif);
}

int at(const RunResult& r, int x, int y) {
    return r.store.at(static_cast<std::size_t>(x) * 480 + static_cast<std::size_t>(y));
}

void expectMarker(const RunResult& r) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(at(r, i % 4, i / 4), kMarkerPixels[static_cast<std::size_t>(i)])
            << "the image after the hostile one is decoded";
    }
}

// The run warned exactly once, about image `image`: "... is damaged; ..." or "... has LZW code
// size S; ..." as `what` says.
void expectWarning(const RunResult& r, int image, const std::string& what) {
    const std::string start = "\n\npixtone warning: image " + std::to_string(image) + " of ";
    EXPECT_TRUE(r.err.starts_with(start) && r.err.ends_with(" " + what + "\n\n") &&
                r.err.find("pixtone warning", 3) == std::string::npos)
        << r.err;
}
const std::string kDamaged = "is damaged; it is kept as far as it decoded";

int rowLines(const RunResult& r) {
    int n = 0;
    for (std::size_t p = 0; (p = r.out.find("\rinput row ", p)) != std::string::npos; ++p) {
        ++n;
    }
    return n;
}

struct HostileCase {
    std::string name;
    Bytes gif;
    int status;
    std::function<void(const RunResult&)> check;
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    auto add = [&](std::string name, Bytes gif, int status,
                   std::function<void(const RunResult&)> check = nullptr) {
        cases.push_back({std::move(name), std::move(gif), status, std::move(check)});
    };

    // Sizes are unsigned: a screen of 32768 or more is no narrower than 640, and an image of
    // that height has that many rows; rows after its last are dropped.
    for (int size : {0, 32768, 65535}) {
        const auto s = static_cast<std::uint16_t>(size);
        char line[64];
        std::snprintf(line, sizeof line, ": %5d x %5d x   4\n", size, 480);
        add("ScreenWidth" + std::to_string(size), withBlocks(screen(s, 480), {marker()}), 0,
            [text = std::string(line), size](const RunResult& r) {
                EXPECT_NE(r.out.find(text), std::string::npos);
                const bool enlarged = size < 640;
                EXPECT_EQ(r.out.find("\nimage will be expanded 2X") != std::string::npos, enlarged);
                if (enlarged) {
                    EXPECT_EQ(at(r, 1, 1), 1) << "enlarged two by two";
                } else {
                    expectMarker(r);
                }
            });
        std::snprintf(line, sizeof line, ": %5d x %5d x   4\n", 640, size);
        add("ScreenHeight" + std::to_string(size), withBlocks(screen(640, s), {marker()}), 0,
            [text = std::string(line)](const RunResult& r) {
                EXPECT_NE(r.out.find(text), std::string::npos);
                EXPECT_NE(r.out.find("5x5 matrix"), std::string::npos);
                expectMarker(r);
            });
        if (size != 0) {
            add("ImageWidth" + std::to_string(size),
                withBlocks(screen(640, 480), {streamed(s, 3, pixels(70000))}), 0,
                [size](const RunResult& r) {
                    EXPECT_EQ(rowLines(r), 70000 / size);
                    for (int x = 0; x < 640; x += 71) {
                        EXPECT_EQ(at(r, x, 0), pixels(640)[static_cast<std::size_t>(x)]);
                    }
                });
        }
        for (bool interlaced : {false, true}) {
            // 9 whole rows of 10 pixels and half a row: in order, or every eighth row in pass 0.
            add(std::string(interlaced ? "Interlaced" : "") + "ImageHeight" + std::to_string(size),
                withBlocks(screen(640, 480), {streamed(10, s, pixels(95), interlaced), marker()}),
                0, [size, interlaced](const RunResult& r) {
                    const Bytes p = pixels(95);
                    const int step = interlaced ? 8 : 1;
                    EXPECT_EQ(rowLines(r), (size == 0 ? 0 : 9) + 2) << "and the marker's two";
                    for (int i = 0; i < 95; ++i) {
                        const int x = i % 10, y = i / 10 * step;
                        EXPECT_EQ(at(r, x, y), x < 4 && y < 2 ? kMarkerPixels[y * 4 + x]
                                               : size == 0    ? 255
                                                              : p[static_cast<std::size_t>(i)])
                            << x << "," << y;
                    }
                    EXPECT_EQ(at(r, 5, 9 * step), 255) << "the rest of the last row";
                });
        }
    }
    for (bool interlaced : {false, true}) {
        Bytes surplus = pixels(16);
        surplus.insert(surplus.end(), 45, 1);
        add(std::string("SurplusRows") + (interlaced ? "Interlaced" : ""),
            withBlocks(screen(640, 480), {streamed(4, 4, surplus, interlaced)}), 0,
            [interlaced](const RunResult& r) {
                EXPECT_EQ(rowLines(r), 4);
                const int order[4] = {0, interlaced ? 2 : 1, interlaced ? 1 : 2, 3};
                for (int i = 0; i < 16; ++i) {
                    EXPECT_EQ(at(r, i % 4, order[i / 4]), pixels(16)[static_cast<std::size_t>(i)]);
                }
            });
    }
    add("ImageWidth0", withBlocks(screen(640, 480), {streamed(0, 3, pixels(70000)), marker()}), 0,
        [](const RunResult& r) {
            EXPECT_EQ(rowLines(r), 2) << "only the marker's rows";
            expectMarker(r);
            EXPECT_EQ(at(r, 4, 0), 255);
        });
    for (bool enlarged : {false, true}) {
        // 40,000 rows of 2 pixels: every one reported, the first 480 stored (enlarged: 240).
        add(enlarged ? "Rows40000Enlarged" : "Rows40000",
            withBlocks(screen(enlarged ? 320 : 640, 480), {streamed(2, 40000, pixels(80000))}), 0,
            [enlarged](const RunResult& r) {
                EXPECT_EQ(rowLines(r), 40000);
                EXPECT_TRUE(r.out.find("\rinput row 39999 \n") != std::string::npos);
                const Bytes p = pixels(80000);
                const int step = enlarged ? 2 : 1;
                for (int y = 0; y < 480; ++y) {
                    for (int x = 0; x < 2 * step; ++x) {
                        ASSERT_EQ(at(r, x, y), p[static_cast<std::size_t>(y / step) * 2 +
                                                 static_cast<std::size_t>(x / step)])
                            << x << "," << y;
                    }
                    ASSERT_EQ(at(r, 2 * step, y), 255);
                }
            });
    }
    for (bool enlarged : {false, true}) {
        add(enlarged ? "Columns40000Enlarged" : "Columns40000",
            withBlocks(screen(enlarged ? 320 : 640, 480), {streamed(40000, 3, pixels(120000))}), 0,
            [enlarged](const RunResult& r) {
                const Bytes p = pixels(120000);
                const int step = enlarged ? 2 : 1;
                for (int y = 0; y < 3; ++y) {
                    for (int x = 0; x < 640; ++x) {
                        ASSERT_EQ(at(r, x, y * step), p[static_cast<std::size_t>(y) * 40000 +
                                                        static_cast<std::size_t>(x / step)])
                            << x << "," << y;
                    }
                }
                EXPECT_EQ(at(r, 0, 3 * step), 255);
            });
    }

    // Minimum code sizes at and past the edges of the table.
    add("MinCodeSize0",
        withBlocks(screen(640, 480, 1), {CodeStream(0).clear().data(0).data(0).image(4, 1, 0)}), 2,
        [](const RunResult& r) { EXPECT_TRUE(r.out.ends_with("Premature end of data")); });
    add("MinCodeSize1",
        withBlocks(screen(640, 480),
                   {CodeStream(1).clear().data(1).data(0).data(1).end().image(3, 1, 1), marker()}),
        0, expectMarker);
    add("MinCodeSize11",
        withBlocks(screen(640, 480, 8),
                   {CodeStream(11).clear().data(200).data(2050).end().image(3, 1, 11)}),
        0, [](const RunResult& r) {
            EXPECT_EQ(at(r, 0, 0), 200);
            EXPECT_EQ(at(r, 2, 0), 200) << "code 2050 is 200, 200";
        });
    for (int size : {12, 255}) {
        add("MinCodeSize" + std::to_string(size),
            withBlocks(screen(640, 480),
                       {CodeStream(8).clear().data(1).data(2).end().image(3, 1, size), marker()}),
            0, [size](const RunResult& r) {
                expectMarker(r);
                EXPECT_EQ(at(r, 0, 2), 255) << "the image itself is given up";
                expectWarning(r, 1,
                              "has LZW code size " + std::to_string(size) + "; it is left out");
            });
    }

    // Code streams that push the table to its end and past its rules.
    add("ChainOfNewEntriesToEntry4095",
        withBlocks(screen(640, 480), {chainToTheLastEntry().end().image(1000, 100, 2), marker()}),
        0, [](const RunResult& r) {
            // 1 + 2 + ... + 4091 pixels of 0: 100 rows of 1000, the rest dropped.
            EXPECT_EQ(rowLines(r), 100 + 2) << "and the marker's two";
            EXPECT_EQ(at(r, 639, 99), 0);
            EXPECT_EQ(at(r, 639, 100), 255);
            expectMarker(r);
        });
    {
        CodeStream s = chainToTheLastEntry();
        for (int i = 0; i < 50; ++i) {
            s.data(4095).data(3 - i % 4);  // defined codes go on at 12 bits without a clear
        }
        s.clear().data(1).data(6).end();
        // The chain, then 50 times entry 4095 and a root; after the clear 1, 1, 1. Rows so wide
        // that those pixels land near the left of a stored row.
        const long before = 4091L * 4092 / 2 + 50L * (4091 + 1);
        const long width = before / 131;
        add("CodesAfterTheTableIsFull",
            withBlocks(screen(640, 480), {s.image(static_cast<std::uint16_t>(width), 200, 2)}), 0,
            [before, width](const RunResult& r) {
                auto pixel = [&](long n) {
                    return at(r, static_cast<int>(n % width), static_cast<int>(n / width));
                };
                ASSERT_LT(before % width + 3, 640);
                EXPECT_EQ(pixel(before - 1), 2);
                for (long n = before; n < before + 3; ++n) {
                    EXPECT_EQ(pixel(n), 1) << n;
                }
            });
    }
    add("CodeAboveTheNextFreeEntry",
        withBlocks(screen(640, 480),
                   {CodeStream(2).clear().data(1).data(7).data(1).end().image(4, 1, 2), marker()}),
        0, [](const RunResult& r) {
            expectMarker(r);
            expectWarning(r, 1, kDamaged);
        });
    add("NewEntryRightAfterAClear",
        withBlocks(screen(640, 480),
                   {CodeStream(2).clear().data(1).clear().data(6).end().image(4, 1, 2), marker()}),
        0, [](const RunResult& r) {
            expectMarker(r);
            expectWarning(r, 1, kDamaged);
        });
    add("NoClearCodeAtTheStart",
        withBlocks(screen(640, 480), {CodeStream(2).data(3).data(6).end().image(3, 1, 2)}), 0,
        [](const RunResult& r) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(at(r, x, 0), 3);
            }
        });

    // Extensions and block sequences.
    add("EmptyExtension", withBlocks(screen(640, 480), {gifwriter::Extension{0xF9, {}}, marker()}),
        0, expectMarker);
    {
        std::vector<std::variant<gifwriter::Image, gifwriter::Extension>> blocks;
        // Built in place: moving a temporary variant in makes GCC 12 warn falsely at -O3.
        const auto extension = [&blocks](std::uint8_t label, std::vector<Bytes> subBlocks) {
            auto& e = std::get<gifwriter::Extension>(
                blocks.emplace_back(std::in_place_type<gifwriter::Extension>));
            e.label = label;
            e.subBlocks = std::move(subBlocks);
        };
        for (int i = 0; i < 1000; ++i) {
            extension(static_cast<std::uint8_t>(i), {Bytes(100, 0x2C), Bytes(255, 0x21)});
        }
        extension(0xFE, std::vector<Bytes>(5000, Bytes{0}));
        blocks.push_back(marker());
        add("ManyExtensions", withBlocks(screen(640, 480), std::move(blocks)), 0, expectMarker);
    }
    {
        Bytes gif = withBlocks(screen(640, 480), {marker()});
        std::mt19937 random(3);
        for (int i = 0; i < 5000; ++i) {
            gif.push_back(static_cast<std::uint8_t>(random()));
        }
        gif[gif.size() - 5000] = 0x2C;  // garbage that starts like an image
        add("GarbageAfterTheTrailer", gif, 0, expectMarker);
    }
    add("FileOfZeros", Bytes(4096, 0), 255,
        [](const RunResult& r) { EXPECT_TRUE(r.err.ends_with(" is not a GIF file\n\n")); });
    {
        Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
        gif.resize(4096, 0);
        add("SignatureThenZeros", gif, 0, [](const RunResult& r) {
            EXPECT_NE(r.out.find(":     0 x     0 x   2\n"), std::string::npos);
            EXPECT_EQ(rowLines(r), 0);
        });
    }
    return cases;
}

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsAsStatedAndAsTheModelRunsIt) {
    const HostileCase& c = GetParam();
    TempDir dir;
    reference::Input input;
    input.gif = c.gif;
    input.fileName = dir.file("test.gif");
    input.noPrint = true;
    const reference::Outcome want = reference::run(input);
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        testing_support::RunOptions noprint;
        noprint.extraArgs = {"noprint"};
        noprint.decoderPath = path;
        const RunResult got = testing_support::runGif(dir, c.gif, noprint);
        EXPECT_EQ(got.status, c.status);
        ASSERT_NO_FATAL_FAILURE(testing_support::expectSameAsModel(got, want));
        if (c.check) {
            c.check(got);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- data past an image's end

TEST(Surplus, PixelsAfterTheLastRowChangeNothing) {
    // An Esc waits from the fifth look at the keyboard on: a row end among the surplus pixels
    // would take it and abort; the page's first look after column 0 takes it instead.
    testing_support::RunOptions options;
    options.keys = "\x1b";
    options.keysFromLook = 4;
    const Bytes image = pixels(16);
    Bytes longer = image;
    longer.insert(longer.end(), 45, 1);  // nearly three rows more
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "sequential");
        TempDir dir;
        const Bytes exact = withBlocks(screen(640, 480), {streamed(4, 4, image, interlaced)});
        const Bytes surplus = withBlocks(screen(640, 480), {streamed(4, 4, longer, interlaced)});
        const RunResult want = testing_support::runGif(dir, exact, options);
        const RunResult got = testing_support::runGif(dir, surplus, options);
        ASSERT_EQ(want.status, 0);
        EXPECT_EQ(rowLines(want), 4);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.err, want.err);
        EXPECT_TRUE(testing_support::samePage(got.page, want.page));
        EXPECT_TRUE(testing_support::sameStore(got.store, want.store));
    }
}

TEST(Surplus, LongestStringsOnAOnePixelImageArePassedOverFast) {
    // 64 KiB of codes that each name 4091 pixels, for an image of one: the pixels after the
    // first are passed over by their count, with no row ends.
    CodeStream s = chainToTheLastEntry();
    for (int i = 0; i < 40000; ++i) {
        s.data(4095);
    }
    s.end();
    const Bytes gif = withBlocks(screen(640, 480), {s.image(1, 1, 2), marker()});
    ASSERT_GT(gif.size(), 64u * 1024);
    TempDir dir;
    testing_support::RunOptions noprint;
    noprint.extraArgs = {"noprint"};
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = testing_support::runGif(dir, gif, noprint);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rowLines(r), 1 + 2) << "the image's one row and the marker's two";
    expectMarker(r);
    EXPECT_LT(took, std::chrono::seconds(1));
}

// ---------------------------------------------------------------- warnings

// Six images and an extension: the second damaged, the third and fifth with code sizes that
// leave no room for the table, the sixth damaged at its first code.
Bytes warnedFile() {
    return withBlocks(
        screen(640, 480),
        {marker(), CodeStream(2).clear().data(1).data(7).end().image(4, 1, 2),
         gifwriter::graphicControl(), CodeStream(8).clear().data(1).end().image(3, 1, 12), marker(),
         CodeStream(8).clear().data(1).end().image(3, 1, 255),
         CodeStream(2).data(6).end().image(3, 1, 2)});
}

std::string warnings(const std::string& name) {
    const std::string start = "\n\npixtone warning: image ";
    return start + "2 of " + name + " is damaged; it is kept as far as it decoded\n\n" + start +
           "3 of " + name + " has LZW code size 12; it is left out\n\n" + start + "5 of " + name +
           " has LZW code size 255; it is left out\n\n" + start + "6 of " + name +
           " is damaged; it is kept as far as it decoded\n\n";
}

TEST(Warnings, EachImageGivenUpIsNamedByItsNumberAndTheRunCompletes) {
    TempDir dir;
    const RunResult r = testing_support::runGif(dir, warnedFile());
    const std::string name = dir.file("test.gif");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warnings(name));
    EXPECT_EQ(r.out, testing_support::completedTranscript(name, 640, 480, 4, {0, 1, 0, 1}));
    EXPECT_EQ(r.page.size(), testing_support::kPageBytes);
    expectMarker(r);
    reference::Input input;
    input.gif = warnedFile();
    input.fileName = name;
    EXPECT_EQ(reference::run(input).err, r.err);
}

TEST(Warnings, StandardOutputComesFirst) {
    // Both streams into one pipe: each warning follows the progress lines written before it.
    TempDir dir;
    const std::string file = dir.write("warned.gif", warnedFile());
    const auto result = testing_support::runProcess(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" noprint 2>&1", PIXTONE_BIN, file});
    EXPECT_EQ(result.status, 0);
    const std::string w = warnings(file);
    const std::size_t fifth = w.find("\n\npixtone warning: image 5");
    const std::string expected = "\n\rinput row 0 \rinput row 1 " + w.substr(0, fifth) +
                                 "\rinput row 0 \rinput row 1 " + w.substr(fifth) +
                                 "\npixtone decode phase of " + file;
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out.substr(0, 600);
}

// ---------------------------------------------------------------- the built program

// Runs the program with standard input and output on /dev/null, standard error collected, and
// the given printer and file size limit (0: none). The time limit only stops a run that hangs;
// it does not measure speed.
testing_support::ProcessResult runBounded(const std::vector<std::string>& args,
                                          const std::string& printer, long fileSizeLimit = 0) {
    testing_support::ProcessOptions options;
    options.argv = {PIXTONE_BIN};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {"PIXTONE_PRINTER=" + printer};
    options.out = {testing_support::Output::Null, {}, -1};
    options.fileSizeLimit = fileSizeLimit;
    options.ignoreFileSizeSignal = fileSizeLimit != 0;  // the write fails instead
    options.timeLimit = std::chrono::minutes(5);
    return testing_support::runProcess(options);
}

void writeHuge(const std::string& path, const Bytes& head, bool framed, const Bytes& tail) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::mt19937_64 random(17);
    std::vector<std::uint64_t> chunk(32 * 1024);
    constexpr std::size_t kSize = 100u << 20;
    for (std::size_t done = 0; done < kSize; done += chunk.size() * 8) {
        for (auto& word : chunk) {
            word = random();
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(chunk.data());
        if (framed) {  // sub-blocks of 255 bytes, none of them a terminator
            for (std::size_t i = 0; i < chunk.size() * 8; i += 256) {
                bytes[i] = 255;
            }
        }
        out.write(reinterpret_cast<const char*>(bytes),
                  static_cast<std::streamsize>(chunk.size() * 8));
    }
    out.write(reinterpret_cast<const char*>(tail.data()),
              static_cast<std::streamsize>(tail.size()));
}

TEST(HugeFile, HundredMegabytesAfterAValidHeaderEndInBoundedTimeAndMemory) {
    TempDir dir;
    const Bytes header = [] {
        Bytes h = gifwriter::encode(screen(640, 480, 8));
        h.pop_back();  // no trailer
        return h;
    }();
    Bytes image = header;
    image.insert(image.end(),
                 {0x2C, 0, 0, 0, 0, 0x80, 2, 0xE0, 1, 0, 8});  // 640 x 480, code size 8
    Bytes extension = header;
    extension.insert(extension.end(), {0x21, 0xFE});
    struct Case {
        const char* name;
        Bytes head;
        bool framed;
        Bytes tail;
        int status;
    } cases[] = {
        // Random bytes as they come: the run ends wherever they first break the rules.
        {"random bytes", header, false, {}, -1},
        // 100 MB of image data in proper sub-blocks: given up at the first undefined code and
        // passed over to the end.
        {"image data", image, true, {0, 0x3B}, 0},
        // One extension of 100 MB.
        {"extension", extension, true, {0, 0x3B}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.gif");
        writeHuge(path, c.head, c.framed, c.tail);
        ASSERT_EQ(std::filesystem::file_size(path), c.head.size() + (100u << 20) + c.tail.size());
        const auto inProcess = testing_support::runArgs({path, "noprint"});
        if (c.status >= 0) {
            EXPECT_EQ(inProcess.status, c.status);
        }
        const auto run = runBounded({path, "noprint"}, dir.file("printer"));
        EXPECT_FALSE(run.timedOut) << "the run did not end";
        EXPECT_EQ(run.status, inProcess.status) << run.err;
        EXPECT_EQ(run.err, inProcess.err);
        // Far less than the file: nothing is held but the store and one read buffer.
        EXPECT_LT(run.maxRssKib, 64 * 1024);
        std::remove(path.c_str());
    }
}

TEST(ReadBuffer, ImageDataAcrossTheEdgeOfTheReadBufferAtEveryOffset) {
    // The file is read 64 KiB at a time: a long extension first puts that edge at each of the
    // first few hundred bytes of the image data, length bytes of its sub-blocks included.
    constexpr std::size_t kEdge = 64 * 1024;
    gifwriter::Image noise;
    noise.width = 64;
    noise.height = 40;
    noise.subBlockSize = 61;
    std::mt19937 random(8);
    for (int i = 0; i < 64 * 40; ++i) {
        noise.pixels.push_back(static_cast<std::uint8_t>(random()));
    }
    const Bytes head = gifwriter::encode(screen(640, 480, 8));
    // No trailer; the image descriptor and the minimum code size.
    const std::size_t dataStartsAfter =
        head.size() - 1 + testing_support::kImageDescriptorBytes + 1;
    TempDir dir;
    for (std::size_t shift = 1; shift <= 300; ++shift) {
        SCOPED_TRACE("edge " + std::to_string(shift) + " bytes before the image data");
        // The extension: introducer, label, sub-blocks of 2 to 256 bytes each, terminator.
        std::size_t fill = kEdge - shift - dataStartsAfter - 3;
        gifwriter::Extension filler{0xFE, {}};
        while (fill > 0) {
            std::size_t n = fill - 1 < 255 ? fill - 1 : 255;
            if (fill - (n + 1) == 1) {
                --n;
            }
            filler.subBlocks.push_back(Bytes(n, 0x55));
            fill -= n + 1;
        }
        gifwriter::Gif gif = screen(640, 480, 8);
        gif.blocks = {filler, noise};
        const Bytes file = gifwriter::encode(gif);
        ASSERT_EQ(file[kEdge - shift - 1], 8) << "the minimum code size";
        testing_support::RunOptions noprint;
        noprint.extraArgs = {"noprint"};
        const RunResult r = testing_support::runGif(dir, file, noprint);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 100 ? r.out.size() - 100 : 0);
        for (int y = 0; y < 41; ++y) {
            for (int x = 0; x < 65; ++x) {
                ASSERT_EQ(at(r, x, y), x < 64 && y < 40 ? noise.pixels[y * 64 + x] : 255)
                    << x << "," << y;
            }
        }
    }
}

TEST(PrinterFault, WriteFailureInMidPageEndsTheRunWithItsMessage) {
    TempDir dir;
    gifwriter::Gif gif = screen(640, 480);
    gif.blocks.push_back(marker());
    const std::string file = dir.write("photo.gif", gifwriter::encode(gif));
    const std::string printer = dir.file("page.pcl");
    // The printer takes 100,000 bytes, about 65 columns, then every write fails.
    const auto run = runBounded({file}, printer, 100000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err,
              "\n\npixtone abort: cannot write to printer " + printer + ": File too large\n\n");
    std::ifstream in(printer, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(in.tellg()), 100000);
}

// ---------------------------------------------------------------- names

TEST(Names, FormatDirectivesAndLongNamesArePrintedLiterallyInEveryMessage) {
    TempDir dir;
    std::string deep = dir.path();
    for (int i = 0; i < 14; ++i) {
        deep += "/" + std::string(250, static_cast<char>('a' + i));
    }
    std::filesystem::create_directories(deep);
    for (const std::string& base : {dir.file("%n%s%x%%"), deep + "/%s%n"}) {
        SCOPED_TRACE(base.size());
        auto r = testing_support::runArgs({base});
        EXPECT_EQ(r.err, "\n\npixtone abort: cannot open " + base + ".gif\n\n");

        std::ofstream(base + ".gif").close();
        r = testing_support::runArgs({base});
        EXPECT_EQ(r.err, "\n\npixtone abort: " + base + ".gif is not a GIF file\n\n");

        std::ofstream(base + ".gif") << "GIF89a";
        r = testing_support::runArgs({base});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with("\nfile " + base + ".gif: 65535 x 65535 x 256\nInvalid format"))
            << r.out.substr(0, 200);
    }
}

}  // namespace
