// The program against the literal model on many generated files, whole and damaged: the same
// transcript, exit status, picture and page.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/model_check.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

namespace {

using testing_support::runGif;
using testing_support::RunOptions;
using testing_support::TempDir;

std::vector<gifwriter::Rgb> randomTable(std::mt19937& random, int bits) {
    std::vector<gifwriter::Rgb> table(static_cast<std::size_t>(1) << bits);
    for (auto& c : table) {
        c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
             static_cast<std::uint8_t>(random())};
    }
    return table;
}

std::uint16_t pick(std::mt19937& random, std::initializer_list<int> choices) {
    auto it = choices.begin();
    std::advance(it, random() % choices.size());
    return static_cast<std::uint16_t>(*it);
}

// A screen the size of the store, with a table of 256 random colours.
gifwriter::Gif storeScreen(std::mt19937& random) {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = randomTable(random, 8);
    return gif;
}

// A file with a bit of everything, chosen by the seed.
std::vector<std::uint8_t> randomGif(std::uint32_t seed) {
    std::mt19937 random(seed);
    gifwriter::Gif gif;
    gif.signature = random() % 2 ? "GIF89a" : "GIF87a";
    gif.screenWidth = pick(random, {640, 639, 320, 800, 1, 65535});
    gif.screenHeight = pick(random, {480, 200, 350, 400, 479, 1, 600});
    const int globalBits = 1 + static_cast<int>(random() % 8);
    if (random() % 4 != 0) {
        gif.globalTable = randomTable(random, globalBits);
    } else {
        gif.tableBitsWithoutGlobal = globalBits;
    }
    const int blocks = 1 + static_cast<int>(random() % 3);
    for (int b = 0; b < blocks; ++b) {
        if (random() % 3 == 0) {
            gifwriter::Extension ext;
            ext.label = static_cast<std::uint8_t>(random());
            for (int i = static_cast<int>(random() % 3); i > 0; --i) {
                ext.subBlocks.push_back(std::vector<std::uint8_t>(1 + random() % 40, 0x21));
            }
            gif.blocks.push_back(ext);
        }
        gifwriter::Image image;
        image.width = pick(random, {1, 3, 17, 64, 300, 640, 700});
        image.height = pick(random, {1, 2, 5, 16, 100, 480, 500});
        image.interlaced = random() % 2;
        int bits = globalBits;
        if (random() % 3 == 0) {
            bits = 1 + static_cast<int>(random() % 8);
            image.localTable = randomTable(random, bits);
        }
        image.subBlockSize = 1 + random() % 255;
        image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
        const int smooth = static_cast<int>(random() % 3);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const auto v = smooth == 0 ? random() : smooth == 1 ? i / 37 : i % 5;
            image.pixels[i] = static_cast<std::uint8_t>(v & ((1u << bits) - 1));
        }
        gif.blocks.push_back(image);
    }
    gif.trailer = random() % 5 != 0;
    return gifwriter::encode(gif);
}

void expectAgreement(const TempDir& dir, const std::vector<std::uint8_t>& file, bool noPrint,
                     const std::string& what) {
    reference::Input input;
    input.gif = file;
    input.fileName = dir.file("test.gif");
    input.noPrint = noPrint;
    const auto want = reference::run(input);
    SCOPED_TRACE(what);
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        RunOptions options;
        if (noPrint) {
            options.extraArgs = {"noprint"};
        }
        options.decoderPath = path;
        const auto got = runGif(dir, file, options);
        ASSERT_NO_FATAL_FAILURE(testing_support::expectSameAsModel(got, want));
        ASSERT_TRUE(testing_support::samePage(got.page, want.page));
    }
}

TEST(ModelAgreement, GeneratedFiles) {
    TempDir dir;
    for (std::uint32_t seed = 0; seed < 120; ++seed) {
        expectAgreement(dir, randomGif(seed), seed % 8 != 0, "seed " + std::to_string(seed));
    }
}

TEST(ModelAgreement, DamagedFiles) {
    TempDir dir;
    std::mt19937 random(99);
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        auto file = randomGif(1000 + seed % 40);
        switch (seed % 3) {
            case 0:
                file.resize(random() % (file.size() + 1));
                break;
            case 1:
                for (int i = 0; i < 1 + static_cast<int>(random() % 6); ++i) {
                    file[random() % file.size()] = static_cast<std::uint8_t>(random());
                }
                break;
            default:
                using testing_support::kGifHeaderBytes;
                file.insert(
                    file.begin() + static_cast<long>(kGifHeaderBytes +
                                                     random() % (file.size() - kGifHeaderBytes)),
                    static_cast<std::uint8_t>(random()));
                break;
        }
        expectAgreement(dir, file, true, "damage " + std::to_string(seed));
    }
}

TEST(ModelAgreement, RandomCodeStreams) {
    // Arbitrary bytes as an image's data, under every minimum code size: undefined codes,
    // early ends, widths and full tables all come up.
    TempDir dir;
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        gifwriter::Gif gif = storeScreen(random);
        gifwriter::Image image;
        image.width = pick(random, {0, 1, 7, 640, 1000});
        image.height = pick(random, {0, 1, 5, 480, 32768});
        image.interlaced = random() % 2;
        const int minCodeSize = static_cast<int>(random() % 14);
        std::vector<std::uint8_t> data;
        data.push_back(static_cast<std::uint8_t>(minCodeSize));
        const std::size_t length = random() % 3000;
        std::vector<std::uint8_t> codes(length);
        for (auto& b : codes) {
            b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
        }
        // Start with a clear code now and then, so that decoding gets going.
        if (minCodeSize < 8 && length > 0 && random() % 2) {
            codes[0] = static_cast<std::uint8_t>(1 << minCodeSize);
        }
        auto blocks = gifwriter::toSubBlocks(codes, 1 + random() % 255, random() % 4 != 0);
        image.rawData = blocks;
        gif.blocks.push_back(image);
        auto file = gifwriter::encode(gif);
        // The encoder writes its own minimum code size byte before raw data: replace it.
        const std::size_t at = testing_support::kGifHeaderBytes +
                               testing_support::colorTableBytes(256) +
                               testing_support::kImageDescriptorBytes;
        file[at] = static_cast<std::uint8_t>(minCodeSize);
        expectAgreement(dir, file, true, "round " + std::to_string(round));
    }
}

// LZW the way some encoders write it: no clear code once the table is full, the rest of the
// image coded with the entries it has. The decoder then runs with a full table for long.
std::vector<std::uint8_t> encodedWithoutClear(const std::vector<std::uint8_t>& pixels) {
    constexpr int kMinCodeSize = 8;
    gifwriter::CodeStream codes(kMinCodeSize);
    codes.clear();
    std::map<std::pair<int, int>, int> entries;
    int entriesMade = (1 << kMinCodeSize) + 2;
    int current = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const auto found = entries.find({current, pixels[i]});
        if (found != entries.end()) {
            current = found->second;
            continue;
        }
        codes.data(current);
        if (entriesMade < 4096) {
            entries[{current, pixels[i]}] = entriesMade++;
        }
        current = pixels[i];
    }
    codes.data(current);
    codes.end();
    return codes.subBlocks(200);
}

TEST(ModelAgreement, TableKeptFullWithoutClear) {
    TempDir dir;
    std::mt19937 random(17);
    for (const int kind : {0, 1, 2}) {
        gifwriter::Gif gif = storeScreen(random);
        gifwriter::Image image;
        image.width = kind == 2 ? 900 : 640;
        image.height = 480;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width) * image.height);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Noise, a smooth picture with a little noise, and stripes.
            const auto x = i % image.width;
            const auto y = i / image.width;
            pixels[i] = static_cast<std::uint8_t>(kind == 0   ? random()
                                                  : kind == 1 ? (x + y) / 8 + random() % 3
                                                              : (x / 5 + y / 7) % 11);
        }
        image.rawData = encodedWithoutClear(pixels);
        gif.blocks.push_back(image);
        expectAgreement(dir, gifwriter::encode(gif), true, "kind " + std::to_string(kind));
    }
}

TEST(ModelAgreement, TableFilledWhereTheWidthNeverGrows) {
    // Minimum code sizes 0 and 1 never widen their 1- and 2-bit codes: roots only fill the
    // table, the fast loops taking them before it is full and after, where the width must stay.
    // Visible rows (the roots loop) and rows below the store (the loop of lengths) both come up.
    // Size 1 takes random roots (0 and 1); size 0 root 0 only, as its other code is the clear
    // code, and its end code does not fit in a bit: its data runs out.
    TempDir dir;
    std::mt19937 random(23);
    for (const int minCodeSize : {1, 0}) {
        for (const int height : {480, 2000}) {
            gifwriter::Gif gif = storeScreen(random);
            gifwriter::Image image;
            image.width = 640;
            image.height = height;
            std::vector<std::uint8_t> codes(static_cast<std::size_t>(image.width) * height / 4 +
                                            100);
            for (auto& b : codes) {
                // Size 1: four codes a byte, each 0 or 1; size 0: eight of root 0.
                b = minCodeSize == 1 ? static_cast<std::uint8_t>(random() & 0x55) : 0;
            }
            image.rawData = gifwriter::toSubBlocks(codes, 255, true);
            gif.blocks.push_back(image);
            auto file = gifwriter::encode(gif);
            const std::size_t at = testing_support::kGifHeaderBytes +
                                   testing_support::colorTableBytes(256) +
                                   testing_support::kImageDescriptorBytes;
            file[at] = static_cast<std::uint8_t>(minCodeSize);
            expectAgreement(
                dir, file, true,
                "size " + std::to_string(minCodeSize) + ", height " + std::to_string(height));
        }
    }
}

TEST(ModelAgreement, DamageBesideAndBelowTheStore) {
    // Images wider and taller than the store, with damage where no pixel is kept: the loops
    // that pass over hidden columns and rows take groups of codes at once and must give a
    // group back at a row's end, a width's growth and a code that names no entry, exactly
    // where the model stops or goes on.
    TempDir dir;
    std::mt19937 random(41);
    for (int round = 0; round < 24; ++round) {
        gifwriter::Gif gif = storeScreen(random);
        gifwriter::Image image;
        image.width = pick(random, {641, 1000, 2500});
        image.height = pick(random, {481, 1200});
        image.subBlockSize = 1 + random() % 255;
        image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
        const int kind = round % 3;
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            // Noise, a smooth picture with a little noise, and long runs.
            const auto x = i % image.width;
            const auto y = i / image.width;
            image.pixels[i] = static_cast<std::uint8_t>(kind == 0   ? random()
                                                        : kind == 1 ? (x + y) / 8 + random() % 3
                                                                    : (x / 90 + y / 40) % 7);
        }
        gif.blocks.push_back(image);
        auto file = gifwriter::encode(gif);
        // Past the first 480 rows' share of the data, or beside them.
        const std::size_t from = round % 2 == 0 ? file.size() / 2 : file.size() / 8;
        for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i) {
            file[from + random() % (file.size() - from)] = static_cast<std::uint8_t>(random());
        }
        expectAgreement(dir, file, true, "round " + std::to_string(round));
    }
}

TEST(ModelAgreement, CodeNamingNoEntryRightAfterARowEndBelowTheStore) {
    // Rows of three pixels below the store: every group of four root codes passes a row's end
    // and is given back. A code just above the entries made, right after that, names no entry.
    TempDir dir;
    for (const int above : {1, 2, 3, 4}) {
        for (const int phase : {0, 1, 2}) {
            gifwriter::CodeStream codes(8);
            codes.clear();
            for (int i = 0; i < 1800 + phase; ++i) {
                codes.data(i % 7);
            }
            codes.data(codes.next() + above);
            for (int i = 0; i < 40; ++i) {
                codes.data(i % 5);
            }
            codes.end();
            gifwriter::Gif gif;
            gif.screenWidth = 640;
            gif.screenHeight = 480;
            gif.globalTable = std::vector<gifwriter::Rgb>(256);
            gif.blocks.push_back(codes.image(3, 2000, 8));
            expectAgreement(dir, gifwriter::encode(gif), true,
                            "above " + std::to_string(above) + ", phase " + std::to_string(phase));
        }
    }
}

}  // namespace
