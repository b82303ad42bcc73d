// The decoding pieces on their own: code reader, LZW decoder, pixel sequencer, image store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gif/code_reader.h"
#include "gif/gif_stream.h"
#include "gif/lzw_decoder.h"
#include "gif/pixel_sequencer.h"
#include "gifwriter/gif_writer.h"
#include "image/image_store.h"
#include "image/row_tiles.h"
#include "platform/console.h"
#include "support/run_harness.h"

using gifwriter::Code;
using pixtone::Console;

namespace {

// How a decode() ended: decodeImage returned, or the data stopped short.
enum class Ended { Normally, DataEndedEarly, FileEndedInSubBlock };

// The decoding chain over bytes in memory, with the console captured.
struct Rig {
    // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros return from the function and
    // a constructor does not allow that. A store that gets no memory therefore marks the test
    // failed but does not end it. The keyboard script is empty by default, so a test without keys
    // runs to the end of its pixels.
    explicit Rig(bool expand2x = false, std::string keys = {},
                 pixtone::LzwDecoder::Path path = pixtone::LzwDecoder::Path::Fast)
        : keyboard(std::move(keys)), lzw(codes, sequencer, path) {
        EXPECT_TRUE(store.allocateImageStore());
        store.setExpand2x(expand2x);
    }

    // The stream is given a pointer into the member, not into the argument, so the bytes have to
    // be moved into the member first and stay untouched while anything is still read. A second
    // load replaces the bytes and starts the stream again at the new ones.
    void load(std::vector<std::uint8_t> bytes) {
        data = std::move(bytes);
        stream.openMemory(data.data(), data.size());
    }

    // Decodes one image whose data is `bytes` (sub-blocks included).
    Ended decode(std::vector<std::uint8_t> bytes, int minCodeSize, int width, int height,
                 bool interlaced = false) {
        load(std::move(bytes));
        try {
            // Assigned only if decodeImage returns. When it throws, this member keeps the value it
            // had before, so a test that expects an early end looks at the returned Ended and not
            // at this.
            end = lzw.decodeImage(minCodeSize, width, height, interlaced);
        } catch (const pixtone::DataEndedEarly&) {
            return Ended::DataEndedEarly;
        } catch (const pixtone::FileEndedInSubBlock&) {
            return Ended::FileEndedInSubBlock;
        }
        return Ended::Normally;
    }

    // The row numbers of the "\rinput row %d " lines written so far.
    std::vector<int> rows() const {
        // The number is read with stoi, which stops at the space that follows the digits, so text
        // after a line does no harm. The search goes on one character behind the last marker
        // found. The order of the result is the order in which the rows were completed, which for
        // interlaced images is not ascending.
        std::vector<int> found;
        const std::string& out = console.capturedOut();
        const std::string marker = "\rinput row ";
        for (std::size_t at = out.find(marker); at != std::string::npos;
             at = out.find(marker, at + 1)) {
            found.push_back(std::stoi(out.substr(at + marker.size())));
        }
        return found;
    }

    // Bytes of the data taken from the stream so far.
    std::size_t offset() const { return static_cast<std::size_t>(stream.position() - data.data()); }
    // One pixel, as the decoder hands over a string of one byte.
    void put(std::uint8_t colorIndex) { sequencer.putPixels(&colorIndex, 1); }

    // The store after the rows an image staged have moved into the column blocks, as they do at
    // the end of every decoded image.
    std::uint8_t at(int x, int y) {
        // Ends the image on every call, so pixels are looked at only once everything has been put;
        // a test that went on putting after a look would be adding to an image already ended.
        // Tests call this once per position, which relies on a repeated endImage changing nothing.
        sequencer.endImage();
        // The store is kept by column: the block is picked by x and the row is the index within
        // it.
        return store.columnOf(x)[y];
    }
    std::vector<int> firstRow(int count) {
        std::vector<int> px;
        for (int x = 0; x < count; ++x) {
            px.push_back(at(x, 0));
        }
        return px;
    }

    // The order of these members matters. They are constructed from top to bottom, whatever order
    // the constructor's list has, and the later ones hold on to the earlier: the code reader is
    // built on the stream, the sequencer on store, console and keyboard, and the decoder on reader
    // and sequencer. Moving the decoder up would hand it objects not yet constructed.
    Console console{Console::Mode::Capture};
    testing_support::ScriptedKeyboard keyboard;
    pixtone::ImageStore store;
    pixtone::GifStream stream;
    pixtone::CodeReader codes{stream};
    pixtone::PixelSequencer sequencer{store, console, keyboard};
    pixtone::LzwDecoder lzw;
    pixtone::LzwDecoder::ImageEnd end{};  // how the last decode() ended
    std::vector<std::uint8_t> data;
};

// Two rows of pixels: a failure names the first column where they differ, with both values.
testing::AssertionResult sameRow(const std::vector<int>& got, const std::vector<int>& want) {
    // Stops at the shorter row, so that a difference in values is named before a difference in
    // length. With equal values up to that point, the length check below still fails rows of
    // different size.
    for (std::size_t x = 0; x < got.size() && x < want.size(); ++x) {
        if (got[x] != want[x]) {
            return testing::AssertionFailure() << "rows differ first at column " << x << ": got "
                                               << got[x] << ", want " << want[x];
        }
    }
    if (got.size() != want.size()) {
        return testing::AssertionFailure()
               << "rows of " << got.size() << " and " << want.size() << " pixels";
    }
    return testing::AssertionSuccess();
}

// One code as the decoding loop reads it, the reader's state checked out for it and back in.
unsigned readCode(pixtone::CodeReader& codes, int width) {
    // While a cursor is checked out, the position may run ahead of what the codes needed. Checking
    // it in after a single code is what lets a test compare the stream's offset between codes; the
    // tests that read many codes in one go keep one cursor instead.
    auto cursor = codes.checkOut();
    const unsigned code = codes.readCode(cursor, static_cast<unsigned>(width));
    codes.checkIn(cursor);
    return code;
}

// Packs the codes into bytes and cuts these into sub-blocks. 255 is the longest sub-block a length
// byte can state; tests pass smaller sizes to make codes straddle the length bytes.
std::vector<std::uint8_t> blocks(const std::vector<Code>& codes, std::size_t blockSize = 255) {
    return gifwriter::toSubBlocks(gifwriter::packCodes(codes), blockSize);
}

// Codes of a given width.
std::vector<Code> at(int width, std::initializer_list<int> values) {
    // Values are narrowed to 16 bits and not checked against the width, so the caller picks values
    // that fit: 3 bits hold 0 to 7.
    std::vector<Code> codes;
    for (int v : values) {
        codes.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint8_t>(width)});
    }
    return codes;
}

// Joins stretches of different code width, since a stream changes its width as the table fills:
// at(3, ...) + at(4, ...) continues in 4-bit codes where the 3-bit ones stop.
std::vector<Code> operator+(std::vector<Code> a, const std::vector<Code>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- code reader

TEST(CodeReader, CodesCrossSubBlocksAsIfContiguous) {
    // Fixed seeds keep a failure repeatable. Widths run from 1 to 12 and the value is masked to
    // its width, because bits above it could not come back. With sub-blocks of one byte, a 12-bit
    // code that starts late in a byte is spread over three sub-blocks, with length bytes between
    // its parts that must not be taken for data.
    std::vector<Code> codes;
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        const int width = 1 + static_cast<int>(random() % 12);
        codes.push_back({static_cast<std::uint16_t>(random() & ((1u << width) - 1)),
                         static_cast<std::uint8_t>(width)});
    }
    for (std::size_t blockSize : {1u, 2u, 3u, 7u, 255u}) {
        Rig rig;
        rig.load(blocks(codes, blockSize));
        rig.codes.beginImageData();
        // One cursor for the whole run, as in a decoding loop, so refilling across sub-block
        // borders happens inside readCode without a check-in to reset anything.
        auto cursor = rig.codes.checkOut();
        for (std::size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(rig.codes.readCode(cursor, codes[i].width), codes[i].value)
                << "code " << i << " with sub-blocks of " << blockSize;
        }
        rig.codes.checkIn(cursor);
    }
}

// Given back after each code, the reader leaves the stream right behind the last byte that
// held one of the code's bits, whatever it took ahead.
TEST(CodeReader, EachCodeTakesOnlyTheBytesThatHoldItsBits) {
    std::mt19937 random(11);
    // Enough for the whole loop: 1500 codes of at most 12 bits are 18000 bits, or 2250 bytes, so
    // no read meets the end of the data.
    std::vector<std::uint8_t> bytes(3000);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    constexpr std::size_t kBlock = 17;
    Rig rig;
    rig.load(gifwriter::toSubBlocks(bytes, kBlock));
    rig.codes.beginImageData();
    std::size_t bitsRead = 0;
    for (int i = 0; i < 1500; ++i) {
        const int n = 1 + static_cast<int>(random() % 12);
        unsigned expected = 0;
        for (int k = 0; k < n; ++k, ++bitsRead) {
            // Builds the expected value bit by bit, independently of the reader: codes are packed
            // from the lowest bit of a byte upwards, and the first bit read is the lowest bit of
            // the code.
            expected |= ((bytes[bitsRead / 8] >> (bitsRead % 8)) & 1u) << k;
        }
        ASSERT_EQ(readCode(rig.codes, n), expected) << "code " << i << " of width " << n;
        // Bytes touched, rounded up, and then one length byte for each sub-block begun. After 137
        // bits that is 18 data bytes in two sub-blocks of 17, hence an offset of 18 + 2 = 20.
        const std::size_t taken = (bitsRead + 7) / 8;
        const std::size_t lengthBytes = (taken + kBlock - 1) / kBlock;
        ASSERT_EQ(rig.offset(), taken + lengthBytes) << "code " << i << " of width " << n;
    }
}

TEST(CodeReader, TwelveBitCodeAfterOnePendingBitTakesThreeBytesAndLeavesFive) {
    Rig rig;
    // 7 + 12 + 5 bits fill exactly three bytes. The first code leaves one bit of byte one; the
    // second uses that bit, all of byte two and three bits of byte three; the five bits left over
    // are the third code, which therefore needs no further byte.
    rig.load(blocks(at(7, {0x55}) + at(12, {0xABC}) + at(5, {0x1F})));
    rig.codes.beginImageData();
    EXPECT_EQ(readCode(rig.codes, 7), 0x55u);
    EXPECT_EQ(rig.offset(), 2u) << "the length byte and one data byte";
    EXPECT_EQ(readCode(rig.codes, 12), 0xABCu);
    EXPECT_EQ(rig.offset(), 4u) << "all three bytes of the sub-block taken";
    EXPECT_EQ(readCode(rig.codes, 5), 0x1Fu);
    EXPECT_EQ(rig.offset(), 4u) << "the last five bits were pending";
}

TEST(CodeReader, SkipStopsJustBehindTheTerminator) {
    Rig rig;
    // Two sub-blocks of 3 and 2 bytes, the terminator, and one byte behind it. The 4-bit code
    // takes only the first data byte, so the skip begins inside a sub-block: it has to pass over
    // the remaining 2 and 3 as data before it reads the next length. Were the 2 taken for a
    // length, the skip would lose its place.
    std::vector<std::uint8_t> data{3, 1, 2, 3, 2, 9, 9, 0, 0x3B};
    rig.load(data);
    rig.codes.beginImageData();
    readCode(rig.codes, 4);
    rig.codes.skipToTerminator();
    EXPECT_EQ(rig.stream.readByte(), 0x3B);
}

TEST(CodeReader, EndOfFileWhileSkippingIsQuiet) {
    Rig rig;
    // The length byte promises 200 bytes and three follow. Here running out is no error: the skip
    // returns without throwing, the next read gives -1, and nothing is printed.
    rig.load({200, 1, 2, 3});
    rig.codes.beginImageData();
    readCode(rig.codes, 8);
    rig.codes.skipToTerminator();
    EXPECT_EQ(rig.stream.readByte(), -1);
    EXPECT_EQ(rig.console.capturedOut(), "");
}

// ---------------------------------------------------------------- LZW decoder

struct LzwCase {
    // Becomes part of the test's name, so it must be unique within its suite and made of letters
    // and digits.
    const char* name;
    // Carries the width with each code, so a case states for itself where the width changes and
    // the decoder has to agree with it.
    std::vector<Code> codes;
    int minCodeSize;
    std::vector<int> pixels;  // expected first row, width = pixels.size()
};

// Parameterised on the case alone. The decoder paths are looped over inside the test, so both have
// to give the same pixels for the same bytes.
class LzwExamples : public ::testing::TestWithParam<LzwCase> {};

TEST_P(LzwExamples, GivesThePixels) {
    const LzwCase& c = GetParam();
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        // The image is one row, exactly as wide as the expected pixels. A string too long or too
        // short by one pixel would therefore show in the row or in the completed-row line.
        const int width = static_cast<int>(c.pixels.size());
        ASSERT_EQ(rig.decode(blocks(c.codes), c.minCodeSize, width, 1), Ended::Normally);
        EXPECT_TRUE(sameRow(rig.firstRow(width), c.pixels));
        EXPECT_EQ(rig.rows(), std::vector<int>{0}) << "exactly one row completed";
    }
}

// With minimum code size 2, clear is 4, end of information is 5 and the first new entry is 6. In
// the first case code 1 gives one pixel; code 6 then names the entry being made, which is the
// previous string plus its own first byte, 1, 1, so three pixels in all. With minimum size 1 the
// first new entry is 4, which two bits cannot express, so that case stays with codes 0 to 3
// throughout.
INSTANTIATE_TEST_SUITE_P(
    Worked, LzwExamples,
    ::testing::Values(
        LzwCase{"CodeNamingTheEntryBeingMade", at(3, {4, 1, 6, 5}), 2, {1, 1, 1}},
        // Code size 8 with values above 1, as a 2-entry table's image may hold: still one
        // pixel per value.
        LzwCase{"EveryValueIsOnePixel", at(9, {256, 255, 3, 258, 257}), 8, {255, 3, 255, 3}},
        // After the clear code, 2 makes no entry, so 6 is new: 2, 2. Had it kept the previous
        // code 1, entry 6 would be 1, 2.
        LzwCase{"ClearForgetsThePreviousCode", at(3, {4, 1, 4, 2, 6, 5}), 2, {1, 2, 2, 2}},
        // Entries 1, 10, 100, ... up to 10000000, then 100000001: a string whose last block
        // is its first byte while the block before is not that byte repeated.
        LzwCase{"LastBlockLikeTheFirstByteAfterOthers",
                at(3, {4, 1, 0, 6}) + at(4, {0, 8, 0, 10, 0, 12, 0, 14}) +
                    at(5, {0, 16, 0, 18, 1, 20, 5}),
                2,
                {1, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        LzwCase{"WidthTwoForEverWithMinimumSizeOne",
                at(2, {2, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 3}),
                1,
                {1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Index modulo 251 keeps every data code below 256, a plain colour. Each code is then one pixel
// whatever the table holds, and what is under test is the moment at which the width changes: a
// change one code early or late shifts all bits after it. The first pair has 255 codes for 254
// entries, 258 to 511, because the first code after a clear makes none.
TEST(Lzw, WidthGrowsRightAfterEachLimitAndStaysTwelveWhenFull) {
    // minCodeSize 8: 255 codes of 9 bits bring nextCode to 512, 512 more of 10 bits to 1024,
    // 1024 of 11 bits to 2048, 2048 of 12 bits to 4096; after that 12 bits and no additions.
    std::vector<Code> codes{{256, 9}};
    std::vector<int> expected;
    int index = 0;
    // The counts add up to 4139 pixels, which fit the image of 64 by 100 without filling it. The
    // last pair holds the codes read once the table is full.
    for (auto [count, width] : {std::pair{255, 9}, {512, 10}, {1024, 11}, {2048, 12}, {300, 12}}) {
        for (int i = 0; i < count; ++i, ++index) {
            codes.push_back(
                {static_cast<std::uint16_t>(index % 251), static_cast<std::uint8_t>(width)});
            expected.push_back(index % 251);
        }
    }
    codes.push_back({257, 12});
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        ASSERT_EQ(rig.decode(blocks(codes), 8, 64, 100), Ended::Normally);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(rig.at(static_cast<int>(i % 64), static_cast<int>(i / 64)), expected[i]) << i;
        }
    }
}

// The longest string a table can hold, reached in the worst way: every code depends on the entry
// made by that same code. It exercises both the limit of the string lengths and a single string
// written across the image's rows.
TEST(Lzw, ChainOfNewEntriesUpToTheLastHoldsItsLongestString) {
    // minCodeSize 2: 0, then 6, 7, ..., 4095, each naming the entry being made; entry e is
    // e - 4 zeros long, 4091 for the last.
    std::vector<Code> codes{{4, 3}, {0, 3}};
    int width = 3;
    // Starts at one for the leading 0. The sum is 1 + 2 + ... + 4091 = 8370186 pixels, which at
    // 65535 per row is 127 complete rows and 47241 pixels of row 127. Row 128 is thus the first
    // without data, and the last check looks there.
    long long pixels = 1;
    for (int e = 6; e < 4096; ++e) {
        codes.push_back({static_cast<std::uint16_t>(e), static_cast<std::uint8_t>(width)});
        pixels += e - 4;
        // The width grows once the next free entry no longer fits: after code 7 entry 7 exists,
        // the next is 8 = 1 << 3, and code 8 is written in 4 bits. At 4095 the next would be 4096,
        // but the width stays at 12.
        if (e + 1 == (1 << width) && width < 12) {
            ++width;
        }
    }
    codes.push_back({5, 12});
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        ASSERT_EQ(rig.decode(blocks(codes), 2, 65535, 32767), Ended::Normally);
        EXPECT_EQ(static_cast<long long>(rig.rows().size()), pixels / 65535);
        EXPECT_EQ(rig.at(639, 100), 0);
        EXPECT_EQ(rig.at(0, pixels / 65535 + 1), 255) << "rows the data never reached keep 255";
    }
}

using ImageEnd = pixtone::LzwDecoder::ImageEnd;

// An image whose data cannot be decoded to the end, together with what must remain of it and how
// the decoder names the reason.
struct GiveUpCase {
    const char* name;
    std::vector<Code> codes;
    int minCodeSize;
    std::vector<int> pixels;  // placed before giving up; the rest of the row stays 255
    ImageEnd end;
};

class LzwGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

// Giving up is a normal return, not an exception: the pixels placed so far stay, and the stream
// stands where the next block can be read.
TEST_P(LzwGivesUp, KeepsThePixelsAndSkipsToTheNextBlock) {
    const GiveUpCase& c = GetParam();
    // Sub-blocks of two bytes and no terminator yet, so that the sub-blocks appended below
    // continue the same image data. The decoder gives up with sub-blocks still ahead and has to
    // pass over them by their length bytes; the 0x2C is found only if it does.
    auto data = gifwriter::toSubBlocks(gifwriter::packCodes(c.codes), 2, false);
    data.insert(data.end(), {3, 7, 7, 7, 0, 0x2C});  // more sub-blocks, then the next block
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        ASSERT_EQ(rig.decode(data, c.minCodeSize, 8, 1), Ended::Normally);
        EXPECT_EQ(rig.end, c.end);
        for (std::size_t x = 0; x < 8; ++x) {
            EXPECT_EQ(rig.at(static_cast<int>(x), 0), x < c.pixels.size() ? c.pixels[x] : 255) << x;
        }
        EXPECT_EQ(rig.stream.readByte(), 0x2C);
        // The block reader reports the image; the decoder writes nothing but the rows it completed.
        EXPECT_EQ(rig.console.capturedOut(), c.pixels.size() == 8 ? "\rinput row 0 " : "");
        EXPECT_EQ(rig.console.capturedErr(), "");
    }
}

// With minimum code size 2, after codes 4 and 1 the next free entry is 6, so 7 names nothing. Code
// 6 itself is valid only with a previous code to build on, which is missing right after a clear or
// at the very start. In the last two cases the size is refused before a pixel is placed, so the
// codes in them are mere filler to be skipped.
INSTANTIATE_TEST_SUITE_P(
    Hostile, LzwGivesUp,
    ::testing::Values(
        GiveUpCase{"CodeAboveNextFree", at(3, {4, 1, 7, 1}), 2, {1}, ImageEnd::Damaged},
        GiveUpCase{"NewEntryRightAfterClear", at(3, {4, 1, 4, 6, 1}), 2, {1}, ImageEnd::Damaged},
        GiveUpCase{"NewEntryAsFirstCode", at(3, {6, 1}), 2, {}, ImageEnd::Damaged},
        // 10 pixels of 1 for a row of 8, then a code naming nothing: the image is whole, its
        // data still damaged.
        GiveUpCase{"UndefinedCodeAfterTheLastRow",
                   at(3, {4, 1, 6, 7}) + at(4, {8, 15}),
                   2,
                   {1, 1, 1, 1, 1, 1, 1, 1},
                   ImageEnd::Damaged},
        GiveUpCase{
            "MinimumCodeSizeTwelve", at(8, {1, 2, 3, 4}), 12, {}, ImageEnd::CodeSizeTooLarge},
        GiveUpCase{"MinimumCodeSize255", at(8, {1, 2, 3, 4}), 255, {}, ImageEnd::CodeSizeTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// The data opens with end of information and no clear code. The seven codes behind it would be
// pixels of 1, and sub-blocks of one byte spread them over further sub-blocks, so the test sees
// both that none is decoded and that the rest is skipped.
TEST(Lzw, FirstCodeEndOfInformationPlacesNothingAndSkipsTheRest) {
    auto data = blocks(at(3, {5, 1, 1, 1, 1, 1, 1, 1}), 1);
    data.push_back(0x3B);
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        ASSERT_EQ(rig.decode(data, 2, 4, 4), Ended::Normally);
        EXPECT_EQ(rig.end, ImageEnd::Decoded);
        EXPECT_EQ(rig.at(0, 0), 255);
        EXPECT_EQ(rig.stream.readByte(), 0x3B);
    }
}

TEST(Lzw, LeftoverBitsOfOneImageAreNeverUsedForTheNext) {
    // Image one ends with end-of-information in the low bits of a byte whose high bits say 1s;
    // image two starts fresh at bit 0 of its own first byte.
    auto data = blocks(at(3, {4, 2, 2, 5, 7}));
    // Decoded from the same loaded bytes, right behind the first image's terminator. A reader that
    // kept the leftover bits would begin this image with them instead of with its clear code.
    auto second = blocks(at(3, {4, 3, 5}));
    data.insert(data.end(), second.begin(), second.end());
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        ASSERT_EQ(rig.decode(data, 2, 2, 1), Ended::Normally);
        // Called directly, because the helper would load new data and move the stream back to a
        // start.
        rig.lzw.decodeImage(2, 2, 1, false);
        // The second image places a single pixel, so column 0 is its 3 while column 1 still shows
        // the 2 of the first image.
        EXPECT_TRUE(sameRow(rig.firstRow(2), {3, 2}));
    }
}

// With size 0, clear is 1 and end of information is 2, which a one-bit code cannot say. The stream
// can therefore only stop by lack of data. The eight codes hold two clears and six pixels of 0,
// too few for a row of 100: no line is printed, yet the pixels already placed are kept.
TEST(Lzw, MinimumCodeSizeZeroCanOnlyRunOutOfData) {
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(false, {}, path);
        EXPECT_EQ(rig.decode(blocks(at(1, {1, 0, 0, 0, 1, 0, 0, 0})), 0, 100, 1),
                  Ended::DataEndedEarly);
        EXPECT_EQ(rig.console.capturedOut(), "");
        EXPECT_EQ(rig.at(0, 0), 0);
    }
}

// ---------------------------------------------------------------- a target of its own

// What a second pixel target (a scaled picture, say) is told, with a visible area of its own:
// the first 5 columns of the first 4 rows.
class RecordingTarget final : public pixtone::PixelTarget {
public:
    // The size returned is smaller than the image in both directions, so the sequencer has to clip
    // to what the target states and not to the store's own size.
    Visible beginImage(int, int, bool) override {
        ++begun;
        return Visible{5, 4};
    }
    std::uint8_t* rowBuffer(int y) override {
        // Logged before the row is touched, so the order of requests can be compared too. The
        // index below is valid for rows 0 to 3 only, the ones beginImage declared visible.
        asked.push_back(y);
        // Exactly the room promised, so that the sanitizers catch a write past it.
        std::vector<std::uint8_t>& row = rows[static_cast<std::size_t>(y)];
        // Refilled on each request with a value no pixel of the test has, as those stay below 8. A
        // column that was reported but not written would then show up in the comparison.
        row.assign(5 + pixtone::kStringSlack, 0xEE);
        return row.data();
    }
    // The second number is how many visible columns the row received, which is less than 5 when
    // the data stops early in it.
    void rowWritten(int y, std::uint32_t columns) override {
        written.emplace_back(y, static_cast<int>(columns));
    }
    void endImage() override { ++ended; }

    int begun = 0;
    int ended = 0;
    std::vector<int> asked;
    std::vector<std::pair<int, int>> written;
    std::array<std::vector<std::uint8_t>, 4> rows;
};

// The four ways an image can finish. The target's endImage is expected in each, including the two
// that leave decodeImage by an exception.
enum class TargetEnd { Decoded, DataStops, Esc, Damaged };

// One image of fixed size, cut off after a given number of pixels and ended in a given way.
struct TargetCase {
    const char* name;
    bool interlaced;
    TargetEnd end;
    int pixels;  // of the image's 12 by 7 that the data holds
};

class Target : public ::testing::TestWithParam<TargetCase> {};

// Built by hand instead of with the fixture above, because the sequencer here writes to the
// recording target and not to an image store.
TEST_P(Target, IsToldEachVisibleRowOnceAndTheImagesEndHoweverItEnds) {
    const TargetCase& c = GetParam();
    constexpr int kWidth = 12;
    constexpr int kHeight = 7;
    // Modulo 8 keeps the values to the colours of minimum code size 3, where 8 is clear and 9 is
    // end of information.
    const auto value = [](int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 5) % 8); };
    const std::vector<std::uint16_t> order = c.interlaced
                                                 ? gifwriter::interlacedRowOrder(kHeight)
                                                 : std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6};
    // Roots only, a clear code before every six (so that the width stays 4): pixel n is a code
    // of its own, and the data can stop after any of them.
    std::vector<Code> codes;
    // After a clear the first code makes no entry and the other five make 10 to 14. The next free
    // entry is then 15, still below 16, so the width never leaves 4 bits and two codes are exactly
    // one byte.
    for (int n = 0; n < c.pixels; ++n) {
        if (n % 6 == 0) {
            codes.push_back({8, 4});
        }
        const int row = order[static_cast<std::size_t>(n / kWidth)];
        codes.push_back({value(n % kWidth, row), 4});
    }
    if (c.end == TargetEnd::Decoded || c.end == TargetEnd::Esc) {
        codes.push_back({9, 4});
    } else if (c.end == TargetEnd::Damaged) {
        // At most entries 10 to 14 exist between two clears, so 15 names nothing. In the case
        // used, three pixels after a clear, the next free entry is 12.
        codes.push_back({15, 4});
    }
    if (codes.size() % 2 != 0) {
        codes.push_back({8, 4});  // whole bytes: no padding bits to read as a code
    }
    // What the target should be told: the visible rows the data reaches, in the image's order.
    std::vector<int> asked;
    std::vector<std::pair<int, int>> written;
    // With Esc waiting, the decoder stops at the end of the first row, although the data holds the
    // whole image.
    const int reached = c.end == TargetEnd::Esc ? kWidth : c.pixels;
    for (int start = 0; start < reached; start += kWidth) {
        const int row = order[static_cast<std::size_t>(start / kWidth)];
        if (row < 4) {
            asked.push_back(row);
            // The count is what the data gave the row, capped at the 5 visible columns. With 27
            // pixels of 12 per row, the third row begins at 24 and gets 3.
            written.emplace_back(row, std::min(5, reached - start));
        }
    }

    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Console console{Console::Mode::Capture};
        // The key is present from the start, so it is found at the first row end where the
        // sequencer looks for one.
        testing_support::ScriptedKeyboard keyboard(c.end == TargetEnd::Esc ? "\x1b" : "");
        RecordingTarget target;
        pixtone::GifStream stream;
        pixtone::CodeReader reader{stream};
        pixtone::PixelSequencer sequencer{target, console, keyboard};
        pixtone::LzwDecoder lzw{reader, sequencer, path};
        const std::vector<std::uint8_t> data =
            gifwriter::toSubBlocks(gifwriter::packCodes(codes), 5);
        stream.openMemory(data.data(), data.size());
        switch (c.end) {
            case TargetEnd::Decoded:
            case TargetEnd::Damaged:
                EXPECT_EQ(lzw.decodeImage(3, kWidth, kHeight, c.interlaced),
                          c.end == TargetEnd::Decoded ? pixtone::LzwDecoder::ImageEnd::Decoded
                                                      : pixtone::LzwDecoder::ImageEnd::Damaged);
                break;
            case TargetEnd::DataStops:
                EXPECT_THROW(lzw.decodeImage(3, kWidth, kHeight, c.interlaced),
                             pixtone::DataEndedEarly);
                break;
            case TargetEnd::Esc:
                EXPECT_THROW(lzw.decodeImage(3, kWidth, kHeight, c.interlaced),
                             pixtone::AbortedByEsc);
                break;
        }
        EXPECT_EQ(target.begun, 1);
        // Exactly once, on the throwing paths as well: a target that finishes its work in endImage
        // must neither miss the call nor get it twice.
        EXPECT_EQ(target.ended, 1);
        EXPECT_EQ(target.asked, asked);
        EXPECT_EQ(target.written, written);
        // Compares only the columns reported as written. Behind them the buffer may hold anything,
        // as the decoder is allowed to write into the slack.
        for (const auto& [row, columns] : written) {
            const std::vector<std::uint8_t>& got = target.rows[static_cast<std::size_t>(row)];
            for (int x = 0; x < columns; ++x) {
                ASSERT_EQ(got[static_cast<std::size_t>(x)], value(x, row))
                    << "column " << x << ", row " << row;
            }
        }
    }
}

// 84 is the whole image of 12 by 7. 27 stops three pixels into row 2. The interlaced order for
// seven rows is 0, 4, 2, 6, 1, 3, 5, so rows the target must not be asked for come between the
// visible ones.
INSTANTIATE_TEST_SUITE_P(
    Ends, Target,
    ::testing::Values(TargetCase{"Decoded", false, TargetEnd::Decoded, 84},
                      TargetCase{"DecodedInterlaced", true, TargetEnd::Decoded, 84},
                      TargetCase{"DataStopsInAVisibleRow", false, TargetEnd::DataStops, 27},
                      TargetCase{"DataStopsPastTheVisibleColumns", true, TargetEnd::DataStops, 44},
                      TargetCase{"EscAfterTheFirstRow", false, TargetEnd::Esc, 84},
                      TargetCase{"DamagedInARow", true, TargetEnd::Damaged, 15}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pixel sequencer

struct OrderCase {
    int height;
    bool interlaced;
    // May be larger than the height, to see what happens to surplus pixels.
    int rowsSent;
    // Rows expected to be reported, in that order; shorter than the number sent when some of them
    // are dropped.
    std::vector<int> order;
};

class RowOrder : public ::testing::TestWithParam<OrderCase> {};

// Drives the sequencer directly, without codes. Every pixel of a row carries the number of that
// row in sending order, so the value found at a position tells which row landed there.
TEST_P(RowOrder, ReportsAndPlacesRowsInOrder) {
    const OrderCase& c = GetParam();
    Rig rig;
    rig.sequencer.beginImage(3, c.height, c.interlaced);
    for (int r = 0; r < c.rowsSent; ++r) {
        for (int x = 0; x < 3; ++x) {
            rig.put(static_cast<std::uint8_t>(r));
        }
    }
    EXPECT_EQ(rig.rows(), c.order);
    // The last row sent to each position is what stays.
    for (std::size_t i = 0; i < c.order.size(); ++i) {
        bool overwritten = false;
        for (std::size_t j = i + 1; j < c.order.size(); ++j) {
            overwritten |= c.order[j] == c.order[i];
        }
        // Rows from 480 on are reported but have no place in the store, so they can be checked by
        // their lines alone.
        if (!overwritten && c.order[i] < 480) {
            // Column 2 is the last of the three, so the row was stored to its end.
            EXPECT_EQ(rig.at(2, c.order[i]), static_cast<int>(i));
        }
    }
}

// Interlacing goes through rows 0, 8, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, .... Low
// heights leave passes empty: with height 4 the second pass would start at row 4, which does not
// exist, so the order is 0, 2, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowOrder,
    ::testing::Values(
        OrderCase{16, true, 16, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
        OrderCase{10, true, 10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        // Rows sent past the last one are dropped.
        OrderCase{4, true, 6, {0, 2, 1, 3}}, OrderCase{3, true, 4, {0, 2, 1}},
        OrderCase{2, true, 3, {0, 1}}, OrderCase{1, true, 3, {0}}, OrderCase{0, true, 3, {}},
        OrderCase{3, false, 7, {0, 1, 2}}, OrderCase{0, false, 3, {}},
        OrderCase{32768, false, 3, {0, 1, 2}}, OrderCase{65535, true, 3, {0, 8, 16}}),
    [](const auto& info) {
        // Put together from the fields, since these cases have no name of their own; height, mode
        // and rows sent together keep the names distinct.
        const OrderCase& c = info.param;
        return std::string(c.interlaced ? "Interlaced" : "Sequential") + std::to_string(c.height) +
               "RowsSent" + std::to_string(c.rowsSent);
    });

// Six pixels at width 4 complete row 0 and put two into row 1. The line belongs to the completed
// row, while the two pixels are stored all the same.
TEST(Sequencer, IncompleteLastRowWritesNoProgressLine) {
    Rig rig;
    rig.sequencer.beginImage(4, 2, false);
    for (int i = 0; i < 6; ++i) {
        rig.put(7);
    }
    EXPECT_EQ(rig.rows(), std::vector<int>{0});
    EXPECT_EQ(rig.at(1, 1), 7);
    EXPECT_EQ(rig.at(2, 1), 255);
}

// An Esc is waiting, so a single look at the keyboard would abort the run. An image without area
// has no row ends, and therefore no looks, no lines and no pixels. The run of 70000 is longer than
// a 16-bit count can hold.
TEST(Sequencer, WidthOrHeightZeroMeansNoPixels) {
    for (auto [width, height] : {std::pair{0, 5}, {5, 0}, {0, 0}}) {
        Rig rig(false, "\x1b");
        rig.sequencer.beginImage(width, height, false);
        std::vector<std::uint8_t> run(70000, 3);
        rig.sequencer.putPixels(run.data(), run.size());
        EXPECT_TRUE(rig.rows().empty());
        EXPECT_EQ(rig.keyboard.looks(), 0);
        EXPECT_EQ(rig.at(0, 0), 255);
    }
}

// With width 1 each pixel ends a row. The first two row ends take one key each; the third finds
// none, and the image goes on without waiting.
TEST(Sequencer, KeysOtherThanEscAreTakenOnePerRowEnd) {
    Rig rig(false, "ab");
    rig.sequencer.beginImage(1, 10, false);
    for (int i = 0; i < 3; ++i) {
        rig.put(1);
    }
    EXPECT_EQ(rig.keyboard.taken(), 2u);
    EXPECT_EQ(rig.rows().size(), 3u);
}

// The x is used up at the end of row 0 and the Esc is found at the end of row 1. Row 1 is in the
// expected list because its line is written before the exception leaves.
TEST(Sequencer, EscAtARowEndAbortsAfterThatRowsLine) {
    Rig rig(false, "x\x1b");
    rig.sequencer.beginImage(2, 10, false);
    try {
        for (int i = 0; i < 10; ++i) {
            rig.put(1);
        }
        // Reached only if ten pixels went through without the exception, which would otherwise let
        // the test pass unnoticed.
        FAIL() << "Esc did not end the run";
    } catch (const pixtone::AbortedByEsc&) {
    }
    EXPECT_EQ(rig.rows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(rig.console.capturedErr(), "");
}

// ---------------------------------------------------------------- image store

TEST(Store, StartsAllIndex255AndUnwritten) {
    Rig rig;
    // A sample of the grid: the steps of 13 and 7 reach varied columns and rows without visiting
    // every position.
    for (int x = 0; x < 640; x += 13) {
        for (int y = 0; y < 480; y += 7) {
            ASSERT_EQ(rig.at(x, y), 255);
            ASSERT_FALSE(rig.store.written(x, y));
        }
    }
}

// What an image stores, after clipping and enlargement: the written positions, row by row, and
// only those, hold its pixels.
struct StoredCase {
    const char* name;
    bool expand2x;
    int width, height;
    bool interlaced;
    int pixelsSent;
    // Counted in store positions, after enlargement and clipping, not in pixels of the image.
    std::vector<std::pair<int, int>> rows;  // (store row, columns written); other rows none
};

class Stored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(Stored, MarksExactlyThePositionsItWrote) {
    const StoredCase& c = GetParam();
    Rig rig(c.expand2x);
    rig.sequencer.beginImage(c.width, c.height, c.interlaced);
    // All pixels are 9, which differs from the 255 of an untouched position, so a stray write is
    // seen in the value as well as in the written mark.
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.pixelsSent), 9);
    rig.sequencer.putPixels(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
    std::vector<int> widths(480, 0);
    for (auto [row, columns] : c.rows) {
        widths[static_cast<std::size_t>(row)] = columns;
    }
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool written = x < widths[static_cast<std::size_t>(y)];
            // At 0,0 the mark is asked for before at() has ended the image for the first time, so
            // it has to be right whether or not the rows have been moved yet.
            ASSERT_EQ(rig.store.written(x, y), written) << x << "," << y;
            ASSERT_EQ(rig.at(x, y), written ? 9 : 255) << x << "," << y;
        }
    }
}

// Enlarged, a pixel covers two columns and two rows. 13 pixels at width 10 are one full row, 20
// columns on rows 0 and 1, and 3 pixels more, 6 columns on rows 2 and 3. The clipped cases exceed
// both edges, the enlarged one with 660 by 500 positions; their lists are made by lambdas called
// on the spot.
INSTANTIATE_TEST_SUITE_P(
    Grid, Stored,
    ::testing::Values(
        StoredCase{"Whole", false, 3, 2, false, 6, {{0, 3}, {1, 3}}},
        StoredCase{"StoppedInARow", false, 10, 4, false, 23, {{0, 10}, {1, 10}, {2, 3}}},
        StoredCase{"InterlacedStoppedAfterPassZero", false, 5, 16, true, 10, {{0, 5}, {8, 5}}},
        StoredCase{"Enlarged", true, 3, 2, false, 6, {{0, 6}, {1, 6}, {2, 6}, {3, 6}}},
        StoredCase{
            "EnlargedStoppedInARow", true, 10, 4, false, 13, {{0, 20}, {1, 20}, {2, 6}, {3, 6}}},
        StoredCase{"ClippedAtBothEdges", false, 700, 500, false, 700 * 500,
                   [] {
                       std::vector<std::pair<int, int>> all;
                       for (int y = 0; y < 480; ++y) {
                           all.push_back({y, 640});
                       }
                       return all;
                   }()},
        StoredCase{"EnlargedClippedAtBothEdges", true, 330, 250, false, 330 * 250,
                   [] {
                       std::vector<std::pair<int, int>> all;
                       for (int y = 0; y < 480; ++y) {
                           all.push_back({y, 640});
                       }
                       return all;
                   }()},
        StoredCase{"FarColumnsDropped", false, 40000, 2, false, 40000 + 7, {{0, 640}, {1, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows staged for the store reach their own positions, wherever the image stops: every pixel
// its own value, sent in uneven pieces, across whole and partial groups of staged rows.
struct StagingCase {
    const char* name;
    bool expand2x;
    int width, height;
    bool interlaced;
    int pixelsSent;
};

class Staging : public ::testing::TestWithParam<StagingCase> {};

TEST_P(Staging, EveryPixelLandsAtItsPosition) {
    const StagingCase& c = GetParam();
    Rig rig(c.expand2x);
    std::vector<int> order;  // image row of each row in stream order
    if (c.interlaced) {
        // Start and step of the four interlace passes, spelled out here so that the expectation
        // does not lean on the sequencer under test.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < c.height; y += step) {
                order.push_back(y);
            }
        }
    } else {
        for (int y = 0; y < c.height; ++y) {
            order.push_back(y);
        }
    }
    const auto value = [](int x, int y) {
        // Modulo 255 gives 0 to 254, so a stored pixel can never be mistaken for an untouched 255.
        return static_cast<std::uint8_t>((x * 7 + y * 13) % 255);
    };
    std::vector<std::uint8_t> pixels;
    for (int p = 0; p < c.pixelsSent; ++p) {
        pixels.push_back(value(p % c.width, order[static_cast<std::size_t>(p / c.width)]));
    }
    rig.sequencer.beginImage(c.width, c.height, c.interlaced);
    // Piece sizes go 1, 3, 9, 27, 81, 243, 729, 193 and so on, so pieces begin and end at changing
    // places within rows, and some span several. As 997 is prime, the size never becomes 0, which
    // would keep the loop from advancing. The offset moves by the old size before the new one is
    // computed.
    for (std::size_t at = 0, piece = 1; at < pixels.size(); at += piece, piece = piece * 3 % 997) {
        const std::size_t n = std::min(piece, pixels.size() - at);
        rig.sequencer.putPixels(pixels.data() + at, static_cast<std::uint32_t>(n));
    }
    const int scale = c.expand2x ? 2 : 1;
    std::vector<int> sentWidth(static_cast<std::size_t>(c.height), 0);
    // Pixels received by each image row: full width for completed rows, the remainder for the one
    // where sending stopped, and 0 for rows never reached.
    for (int r = 0; r * c.width < c.pixelsSent; ++r) {
        sentWidth[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] =
            std::min(c.width, c.pixelsSent - r * c.width);
    }
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            // Goes back from a store position to the image pixel that covers it, so enlarged and
            // plain images share one check.
            const int ix = x / scale;
            const int iy = y / scale;
            const bool placed = iy < c.height && ix < sentWidth[static_cast<std::size_t>(iy)];
            ASSERT_EQ(rig.at(x, y), placed ? value(ix, iy) : 255) << x << "," << y;
            ASSERT_EQ(rig.store.written(x, y), placed) << x << "," << y;
        }
    }
}

// The sizes sit around borders: 641 is one column past the store, 490 is ten rows past it, and 13
// is narrower than a tile. With 40 interlaced rows, the first two passes take 5 each, so stopping
// after 13 rows and 5 pixels is inside the third.
INSTANTIATE_TEST_SUITE_P(
    Rows, Staging,
    ::testing::Values(
        StagingCase{"TwoGroupsAndAPart", false, 640, 20, false, 640 * 20},
        StagingCase{"StoppedInsideTheSecondGroup", false, 700, 30, false, 700 * 9 + 333},
        StagingCase{"NarrowerThanATile", false, 13, 17, false, 13 * 17},
        StagingCase{"ClippedBelowTheGrid", false, 641, 490, false, 641 * 490},
        StagingCase{"InterlacedStoppedInTheThirdPass", false, 640, 40, true, 640 * 13 + 5},
        StagingCase{"InterlacedWhole", false, 100, 37, true, 100 * 37},
        StagingCase{"EnlargedStoppedInARow", true, 330, 30, false, 330 * 20 + 77},
        StagingCase{"EnlargedInterlaced", true, 320, 241, true, 320 * 241}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole images through the decoder, below and beside the store as well as in it: every pixel
// that lands is its own, and every row still reports, also those past the store's last row.
struct WholeImageCase {
    const char* name;
    bool expand2x;
    int width, height;
    bool interlaced;
};

class WholeImage : public ::testing::TestWithParam<WholeImageCase> {};

// The data comes from a real compressor, so the decoder meets entries of many lengths and widths,
// and its strings run across row ends and past the visible edge.
TEST_P(WholeImage, StoresWhatLandsAndReportsEveryRow) {
    const WholeImageCase& c = GetParam();
    for (const auto path : testing_support::kDecoderPaths) {
        SCOPED_TRACE(testing_support::pathName(path));
        Rig rig(c.expand2x, {}, path);
        const auto rowAt = [&](std::size_t streamRow) {
            return c.interlaced ? gifwriter::interlacedRowOrder(
                                      static_cast<std::uint16_t>(c.height))[streamRow]
                                : static_cast<std::uint16_t>(streamRow);
        };
        // Runs of one value and changing values, so that short, long and uniform strings all occur.
        const auto value = [](int x, int y) {
            // Values stay at or below 250, clear of the untouched 255. Every third row is made of
            // runs of 50 equal pixels, the others change from pixel to pixel.
            return static_cast<std::uint8_t>(y % 3 == 0 ? (x / 50) % 5 : (x * 7 + y * 13) % 251);
        };
        std::vector<std::uint8_t> pixels;
        for (int r = 0; r < c.height; ++r) {
            for (int x = 0; x < c.width; ++x) {
                pixels.push_back(value(x, rowAt(static_cast<std::size_t>(r))));
            }
        }
        EXPECT_EQ(rig.decode(gifwriter::toSubBlocks(gifwriter::lzwCompress(pixels, 8)), 8, c.width,
                             c.height, c.interlaced),
                  Ended::Normally);
        EXPECT_EQ(rig.end, pixtone::LzwDecoder::ImageEnd::Decoded);
        // Includes the rows from 480 on. They store nothing, but their progress lines must still
        // appear in the image's own order.
        std::vector<int> reported;
        for (int r = 0; r < c.height; ++r) {
            reported.push_back(rowAt(static_cast<std::size_t>(r)));
        }
        EXPECT_EQ(rig.rows(), reported);
        const int scale = c.expand2x ? 2 : 1;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const bool placed = x / scale < c.width && y / scale < c.height;
                ASSERT_EQ(rig.at(x, y), placed ? value(x / scale, y / scale) : 255)
                    << x << "," << y;
            }
        }
    }
}

// Sizes beyond the store on one side, both or neither. 300 by 400 enlarged is 600 by 800, so its
// lower rows are cut while columns 600 to 639 must stay 255.
INSTANTIATE_TEST_SUITE_P(
    Images, WholeImage,
    ::testing::Values(WholeImageCase{"TallerAndWider", false, 900, 700, false},
                      WholeImageCase{"TallerAndWiderInterlaced", false, 700, 900, true},
                      WholeImageCase{"Narrow", false, 5, 600, false},
                      WholeImageCase{"EnlargedTaller", true, 300, 400, false},
                      WholeImageCase{"EnlargedInterlaced", true, 320, 300, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Staged rows move into their columns the same with the vector code and without, for the
// store's depth of rows and for a band of eight, which the widest vector code leaves to others.
class TileMove : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TileMove, BothPathsPutEveryByteInItsColumn) {
    const auto [width, rowCount] = GetParam();
    constexpr std::size_t kStride = 640;
    constexpr int kFirstRow = 88;
    // The seed depends on both parameters, so combinations get different bytes and a failing one
    // can be repeated alone.
    std::mt19937 random(static_cast<unsigned>(width * 64 + rowCount));
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowCount) * kStride);
    for (std::uint8_t& b : rows) {
        b = static_cast<std::uint8_t>(random());
    }
    for (pixtone::TilePath path : {pixtone::TilePath::Fastest, pixtone::TilePath::Portable}) {
        // Each column is an allocation of its own, filled with 255, and all 640 are checked over
        // their full height. A move that wrote beyond the width, above the band or below it is
        // therefore seen.
        std::vector<std::vector<std::uint8_t>> blocks(640, std::vector<std::uint8_t>(480, 255));
        std::vector<std::uint8_t*> columns;
        for (auto& block : blocks) {
            columns.push_back(block.data());
        }
        pixtone::moveRows(rows.data(), kStride, rowCount, width, columns.data(), kFirstRow, path);
        for (int x = 0; x < 640; ++x) {
            for (int y = 0; y < 480; ++y) {
                // Row by row in the source becomes column by column in the target: the byte at
                // source row r and column x belongs in block x at index 88 + r.
                const bool inTile = x < width && y >= kFirstRow && y < kFirstRow + rowCount;
                const std::uint8_t want =
                    inTile ? rows[static_cast<std::size_t>(y - kFirstRow) * kStride +
                                  static_cast<std::size_t>(x)]
                           : 255;
                ASSERT_EQ(blocks[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)], want)
                    << (path == pixtone::TilePath::Fastest ? "fastest " : "portable ") << x << ","
                    << y;
            }
        }
    }
}

// The widths lie on and beside 16 and 32, where a move in blocks of such sizes has to switch to
// its remainder, with 0 for nothing to move and 640 for the full row. Eleven widths by two depths
// make 22 tests.
INSTANTIATE_TEST_SUITE_P(Widths, TileMove,
                         ::testing::Combine(::testing::Values(0, 1, 15, 16, 17, 31, 32, 33, 40, 63,
                                                              640),
                                            ::testing::Values(8, pixtone::ImageStore::kStagedRows)),
                         [](const auto& info) {
                             return "Width" + std::to_string(std::get<0>(info.param)) + "Rows" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The second image begins without the first having been ended, so the first one's rows have to
// survive that. Where both have pixels the later wins: columns 0 to 2 hold 2 on four rows, columns
// 3 to 9 keep 1 on the first two. The loops go one row and one column further, to positions that
// neither wrote.
TEST(Store, ALaterNarrowerImageLeavesWhatAnEarlierOneWrote) {
    Rig rig;
    const std::vector<std::uint8_t> wide(20, 1), narrow(12, 2);
    rig.sequencer.beginImage(10, 2, false);
    rig.sequencer.putPixels(wide.data(), 20);
    rig.sequencer.beginImage(3, 4, false);
    rig.sequencer.putPixels(narrow.data(), 12);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 11; ++x) {
            const int want = x < 3 && y < 4 ? 2 : x < 10 && y < 2 ? 1 : 255;
            EXPECT_EQ(rig.at(x, y), want) << x << "," << y;
            EXPECT_EQ(rig.store.written(x, y), want != 255) << x << "," << y;
        }
    }
}

TEST(Store, PlatformBlocksAreSeparateAndOutlastTheStoresNeeds) {
    // Every block its own 480 bytes, also past the store's 640; each one given back.
    pixtone::ColumnMemory memory;
    std::vector<std::uint8_t*> blocks;
    for (int i = 0; i < 700; ++i) {
        std::uint8_t* block = memory.allocate(480);
        ASSERT_NE(block, nullptr) << i;
        // Filled as it is obtained but compared only after the last one has been, so a block that
        // overlaps an earlier one has already overwritten it by then.
        std::memset(block, i & 0xFF, 480);
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(std::all_of(blocks[i], blocks[i] + 480,
                                [i](std::uint8_t b) { return b == (i & 0xFF); }))
            << "block " << i << " shares bytes with a later one";
    }
    for (std::uint8_t* block : blocks) {
        memory.release(block);
    }
}

TEST(Store, RefusedBlockIsReported) {
    // The platform's memory, refused from the 101st block on; the blocks obtained are given
    // back with the store.
    class Stingy final : public pixtone::BlockSource {
    public:
        std::uint8_t* allocate(std::size_t size) override {
            // Counts first and then compares, so calls 1 to 100 succeed and call 101 is the first
            // to return null.
            return ++calls > 100 ? nullptr : memory.allocate(size);
        }
        void release(std::uint8_t* block) override {
            ++released;
            memory.release(block);
        }
        int calls = 0;
        int released = 0;
        pixtone::ColumnMemory memory;
    } stingy;
    {
        // Lives in a scope of its own, so that its destructor has given the blocks back before the
        // count of releases is checked. The source is declared outside and outlives it, as the
        // store still needs it then.
        pixtone::ImageStore store;
        EXPECT_FALSE(store.allocateImageStore(stingy));
    }
    EXPECT_EQ(stingy.calls, 101) << "no block asked for after the refusal";
    // One release for each block obtained, and none for the refused request.
    EXPECT_EQ(stingy.released, 100);
}

// Two stores receive the same pixels, one as whole rows and the other a byte at a time. However a
// long run is clipped, enlarged and copied, the result has to equal that of single pixels.
TEST(Store, VisibleRunsMatchSinglePixelStores) {
    for (bool expand : {false, true}) {
        Rig fast(expand), slow(expand);
        std::vector<std::uint8_t> px(700);
        for (std::size_t i = 0; i < px.size(); ++i) {
            px[i] = static_cast<std::uint8_t>(i * 7);
        }
        // Sends 1, 6 and then 240 rows, each time as a new image over the old one and without
        // finishing its 480 rows. Enlarged, 240 rows fill the store's 480 exactly; the 700 columns
        // go past the right edge either way.
        for (int y : {0, 5, 239}) {
            fast.sequencer.beginImage(700, 480, false);
            slow.sequencer.beginImage(700, 480, false);
            for (int r = 0; r <= y; ++r) {
                fast.sequencer.putPixels(px.data(), px.size());
                for (auto p : px) {
                    slow.put(p);
                }
            }
        }
        for (int x = 0; x < 640; ++x) {
            for (int y = 0; y < 480; ++y) {
                ASSERT_EQ(fast.at(x, y), slow.at(x, y)) << x << "," << y;
            }
        }
    }
}

}  // namespace
