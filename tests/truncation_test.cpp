// Files cut short at every byte: each cut ends the way the place of the cut calls for, exactly as
// the literal model runs it, and a run that fails to decode sends nothing to the printer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/model_check.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

namespace {

using testing_support::runGif;
using testing_support::TempDir;

enum class Kind { NotGif, InvalidFormat, PrematureEndOfData, PrematureEof, Completed };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::NotGif:
            return "not a GIF file";
        case Kind::InvalidFormat:
            return "Invalid format";
        case Kind::PrematureEndOfData:
            return "Premature end of data";
        case Kind::PrematureEof:
            return "PrematureEOF";
        case Kind::Completed:
            return "completed";
    }
    return "?";
}

// How a run on the first `cut` bytes of a well-formed file must end, from the file's block
// structure alone: kinds[cut] for every cut from 0 to the whole file.
std::vector<Kind> kindsOfCuts(const std::vector<std::uint8_t>& gif) {
    std::vector<Kind> kinds(gif.size() + 1, Kind::Completed);
    kinds[0] = Kind::NotGif;
    for (std::size_t c = 1; c <= 12; ++c) {
        kinds[c] = Kind::InvalidFormat;  // the aspect ratio byte is missing
    }
    std::size_t p = 13;
    if (gif[10] & 0x80) {
        p += 3u << ((gif[10] & 7) + 1);  // a cut table is completed; the file then just ends
    }
    while (p < gif.size() && (gif[p] == 0x21 || gif[p] == 0x2C)) {
        if (gif[p] == 0x21) {  // an extension may be cut anywhere
            p += 2;
            while (gif[p] != 0) {
                p += 1u + gif[p];
            }
            p += 1;
            continue;
        }
        const std::uint8_t flags = gif[p + 9];
        const std::size_t minCodeSizeAt = p + 10 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
        for (std::size_t c = p + 1; c <= minCodeSizeAt; ++c) {
            kinds[c] = Kind::PrematureEndOfData;  // descriptor, table or code size missing
        }
        // Data sub-blocks: the end-of-information code has bits in the last data byte, so a
        // cut anywhere before the terminator leaves the decoder wanting a byte.
        p = minCodeSizeAt + 1;
        while (gif[p] != 0) {
            kinds[p] = Kind::PrematureEndOfData;  // a sub-block length is due
            for (std::size_t c = p + 1; c <= p + gif[p]; ++c) {
                kinds[c] = Kind::PrematureEof;  // the sub-block promised more bytes
            }
            p += 1u + gif[p];
        }
        p += 1;  // a cut at the terminator: the skip meets end of file quietly
    }
    return kinds;
}

std::vector<gifwriter::Rgb> ramp(int bits) {
    std::vector<gifwriter::Rgb> table(static_cast<std::size_t>(1) << bits);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3),
                    static_cast<std::uint8_t>(i * 29)};
    }
    return table;
}

gifwriter::Image image(std::uint16_t width, std::uint16_t height, int bits, bool interlaced) {
    gifwriter::Image im;
    im.width = width;
    im.height = height;
    im.interlaced = interlaced;
    im.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        im.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 5) & ((1u << bits) - 1));
    }
    return im;
}

struct Sample {
    const char* name;
    std::vector<std::uint8_t> gif;
};

std::vector<Sample> samples() {
    std::vector<Sample> all;
    {
        gifwriter::Gif gif;  // one sequential 1-bit image, global table
        gif.screenWidth = 640;
        gif.screenHeight = 480;
        gif.globalTable = ramp(1);
        gif.blocks.push_back(image(37, 23, 1, false));
        all.push_back({"sequential 1-bit", gifwriter::encode(gif)});
    }
    {
        gifwriter::Gif gif;  // one interlaced 8-bit image, local table only, enlarged, 5x6
        gif.signature = "GIF87a";
        gif.screenWidth = 320;
        gif.screenHeight = 200;
        gif.tableBitsWithoutGlobal = 8;
        gifwriter::Image im = image(45, 29, 8, true);
        im.localTable = ramp(8);
        gif.blocks.push_back(im);
        all.push_back({"interlaced 8-bit", gifwriter::encode(gif)});
    }
    {
        gifwriter::Gif gif;  // several images and extensions, small sub-blocks
        gif.screenWidth = 640;
        gif.screenHeight = 350;
        gif.globalTable = ramp(2);
        gif.blocks.push_back(gifwriter::graphicControl(5, 1));
        gif.blocks.push_back(image(20, 10, 2, false));
        gif.blocks.push_back(gifwriter::Extension{0xFE, {{'c', 'u', 't'}, {'h', 'e', 'r', 'e'}}});
        gifwriter::Image second = image(16, 16, 4, true);
        second.localTable = ramp(4);
        second.subBlockSize = 13;
        gif.blocks.push_back(second);
        gif.blocks.push_back(gifwriter::Extension{0xFF, {std::vector<std::uint8_t>(11, 'A')}});
        all.push_back({"several images with extensions", gifwriter::encode(gif)});
    }
    return all;
}

void expectKind(Kind kind, const testing_support::RunResult& got, const std::string& name) {
    switch (kind) {
        case Kind::NotGif:
            EXPECT_EQ(got.status, 255);
            EXPECT_EQ(got.err, "\n\npixtone abort: " + name + " is not a GIF file\n\n");
            break;
        case Kind::InvalidFormat:
            EXPECT_EQ(got.status, 1);
            EXPECT_TRUE(got.out.ends_with("\nInvalid format")) << got.out;
            break;
        case Kind::PrematureEndOfData:
            EXPECT_EQ(got.status, 2);
            EXPECT_TRUE(got.out.ends_with("Premature end of data")) << got.out;
            break;
        case Kind::PrematureEof:
            EXPECT_EQ(got.status, 1);
            EXPECT_TRUE(got.out.ends_with("PrematureEOF")) << got.out;
            break;
        case Kind::Completed:
            EXPECT_EQ(got.status, 0);
            EXPECT_TRUE(
                got.out.ends_with(" pixtone total of " + name + " took 0.000 seconds ...\n"))
                << got.out;
            break;
    }
    if (kind != Kind::NotGif) {
        EXPECT_EQ(got.err, "");
    }
    if (kind == Kind::Completed) {
        EXPECT_EQ(got.page.size(), testing_support::kPageBytes);
    } else {
        EXPECT_EQ(got.printerOpens, 0) << "a run that failed reached the printer";
        EXPECT_TRUE(got.page.empty());
    }
}

TEST(Truncation, EveryCutEndsAsItsPlaceInTheFileCallsFor) {
    TempDir dir;
    const std::string name = dir.file("test.gif");
    for (const Sample& sample : samples()) {
        const std::vector<Kind> kinds = kindsOfCuts(sample.gif);
        int completed = 0;
        for (std::size_t cut = 0; cut <= sample.gif.size(); ++cut) {
            SCOPED_TRACE(std::string(sample.name) + ", cut after " + std::to_string(cut) + " of " +
                         std::to_string(sample.gif.size()) + " bytes, expected " +
                         kindName(kinds[cut]));
            const std::vector<std::uint8_t> file(sample.gif.begin(),
                                                 sample.gif.begin() + static_cast<long>(cut));
            reference::Input input;
            input.gif = file;
            input.fileName = name;
            input.noPrint = true;  // same transcript; the page is checked by expectKind
            const auto want = reference::run(input);
            for (const auto path : testing_support::kDecoderPaths) {
                SCOPED_TRACE(testing_support::pathName(path));
                testing_support::RunOptions options;
                options.decoderPath = path;
                const auto got = runGif(dir, file, options);
                expectKind(kinds[cut], got, name);
                ASSERT_NO_FATAL_FAILURE(testing_support::expectSameAsModel(got, want));
                if (got.status == 0 && path == pixtone::LzwDecoder::Path::Fast) {
                    ++completed;
                }
            }
        }
        // The structure walk itself: the whole file completes and most cuts do not.
        EXPECT_EQ(kinds.back(), Kind::Completed);
        EXPECT_LT(completed * 4, static_cast<int>(sample.gif.size())) << sample.name;
    }
}

}  // namespace
