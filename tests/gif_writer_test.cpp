// The encoder is checked against a plain reference decoder written here, plus a few byte-exact
// cases worked out by hand.
#include "gifwriter/gif_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

#include "support/expected_layout.h"

namespace {

using testing_support::colorTableBytes;
using testing_support::kGifHeaderBytes;
using testing_support::kImageDescriptorBytes;

using gifwriter::Code;
using gifwriter::Rgb;

// ---- reference decoder -------------------------------------------------------------------

struct LzwResult {
    // Besides the pixels, the decoder reports the widest code it read and the number of clear
    // codes, which lets the tests check when the encoder widens its codes and when it resets its
    // table.
    std::vector<uint8_t> indices;
    int maxWidth = 0;
    int clears = 0;
};

// Reads codes packed from the low bit of each byte upwards. It holds only a view, so the bytes
// must outlive it.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
    int read(int width) {
        int value = 0;
        for (int i = 0; i < width; ++i, ++pos_) {
            if (pos_ / 8 >= data_.size()) {
                throw std::runtime_error("LZW data ends before the end code");
            }
            // The first bit read becomes the lowest bit of the value. From the bytes 8C 0B, reads
            // of 3 bits give 4, 1, 6 and 5, the third of them taking two bits from the first byte
            // and one from the second.
            value |= ((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
        }
        return value;
    }
    // After the end code only the zero padding of the last byte may follow.
    void expectEnd() const {
        // Rounds the bits read up to whole bytes: after 12 bits exactly 2 bytes must be there, and
        // the loop below then looks at bits 12 to 15.
        if ((pos_ + 7) / 8 != data_.size()) {
            throw std::runtime_error("bytes after the end code");
        }
        for (size_t p = pos_; p % 8 != 0; ++p) {
            if ((data_[p / 8] >> (p % 8)) & 1) {
                throw std::runtime_error("non-zero padding after the end code");
            }
        }
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// A strict decoder: it throws on codes that a lenient viewer might let pass, so a test using it
// also checks that the stream is well formed. Each table entry is a link to an earlier code plus
// one last pixel; a string is read by following the links back to a root.
LzwResult lzwDecode(std::span<const uint8_t> data, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    const int endOfInfo = clear + 1;
    std::array<int, 4096> prefix{};
    std::array<uint8_t, 4096> suffix{};
    for (int i = 0; i < clear; ++i) {
        // The -1 marks a root and ends the walks in firstOf and output.
        prefix[i] = -1;
        // With a minimum code size of 11 the roots above 255 wrap in this cast. That does no harm,
        // as the encoder is given bytes and so emits no such root.
        suffix[i] = static_cast<uint8_t>(i);
    }
    auto firstOf = [&](int code) {
        while (prefix[code] >= 0) {
            code = prefix[code];
        }
        return suffix[code];
    };
    LzwResult result;
    auto output = [&](int code) {
        std::vector<uint8_t> reversed;
        // The chain yields the last pixel first, so it is collected and then appended in reverse.
        for (; code >= 0; code = prefix[code]) {
            reversed.push_back(suffix[code]);
        }
        result.indices.insert(result.indices.end(), reversed.rbegin(), reversed.rend());
    };

    BitReader bits(data);
    int width = minCodeSize + 1;
    // The first free entry comes after the clear and end codes: 6 for a minimum code size of 2,
    // where clear is 4 and end is 5.
    int next = clear + 2;
    int prev = -1;
    for (;;) {
        const int code = bits.read(width);
        result.maxWidth = std::max(result.maxWidth, width);
        if (code == clear) {
            ++result.clears;
            width = minCodeSize + 1;
            next = clear + 2;
            // No previous code means that the next one adds no entry. Without this reset, the
            // first code after a clear would be joined to a string from the old table.
            prev = -1;
            continue;
        }
        if (code == endOfInfo) {
            break;
        }
        if (prev < 0) {
            // Clear and end are already handled, so anything above clear here would be an entry of
            // a table that was just emptied.
            if (code > clear) {
                throw std::runtime_error("first code after a clear is not a literal");
            }
        } else {
            // A code may be at most one ahead of the table: the entry about to be made. Once the
            // table is full there is no such entry.
            if (code > next || (code == next && next == 4096)) {
                throw std::runtime_error("code beyond the table");
            }
            // If the code is the entry about to be made, its string is the previous one followed
            // by that string's own first pixel. For the codes 4 0 6 0 5, code 6 arrives while next
            // is 6, so it becomes 0 followed by 0.
            const uint8_t first = firstOf(code < next ? code : prev);
            // A full table is kept and used as it is until a clear code comes.
            if (next < 4096) {
                prefix[next] = prev;
                suffix[next] = first;
                ++next;
            }
        }
        // Has to follow the insertion above, since the code may name the entry just made.
        output(code);
        prev = code;
        // Widens as soon as the next free entry no longer fits. This also runs after the first
        // root: with a minimum code size of 1, next is already 4, so the width goes from 2 to 3
        // before any entry exists. At 12 bits it stays, as the table ends at 4096.
        if (next >= (1 << width) && width < 12) {
            ++width;
        }
    }
    bits.expectEnd();
    return result;
}

// Keeps the encoded facts next to the decoded pixels, so tests can check the code size and the
// sub-block lengths as well as the picture.
struct DecodedImage {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Rgb> localTable;
    int minCodeSize = 0;
    std::vector<uint8_t> data;  // sub-blocks joined
    size_t largestSubBlock = 0;
    std::vector<uint8_t> pixels;  // natural row order
};
struct DecodedExtension {
    uint8_t label = 0;
    std::vector<std::vector<uint8_t>> subBlocks;
};
struct DecodedGif {
    std::string signature;
    uint16_t screenWidth = 0, screenHeight = 0;
    uint8_t flags = 0, background = 0, aspect = 0;
    std::vector<Rgb> globalTable;
    std::vector<DecodedImage> images;
    std::vector<DecodedExtension> extensions;
    // Images and extensions are kept in separate lists, so this string is what preserves how they
    // were interleaved in the file.
    std::string order;  // 'I' image, 'E' extension
};

// Every read goes through byte(), which throws at the end of the data, so a file cut short fails
// and is never read past its end.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint8_t byte() {
        if (pos_ >= bytes_.size()) {
            throw std::runtime_error("file ends early");
        }
        return bytes_[pos_++];
    }
    uint16_t word() {
        // Read in a statement of its own, because C++ does not fix which operand of | is evaluated
        // first and the low byte must come first.
        const uint8_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }
    std::vector<Rgb> table(int bits) {
        // The table always has a power of two of entries: 3 bits give 8 colours, or 24 bytes.
        std::vector<Rgb> t(size_t{1} << bits);
        for (Rgb& c : t) {
            c.r = byte();
            c.g = byte();
            c.b = byte();
        }
        return t;
    }
    std::vector<std::vector<uint8_t>> subBlocks() {
        std::vector<std::vector<uint8_t>> blocks;
        // A length of zero ends the list and is not stored. The blocks stay separate so that their
        // sizes can be checked.
        while (const uint8_t n = byte()) {
            std::vector<uint8_t>& b = blocks.emplace_back();
            for (int i = 0; i < n; ++i) {
                b.push_back(byte());
            }
        }
        return blocks;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Takes the stored rows in order and puts each where its pass belongs. Expects exactly width *
// height pixels, which decodeGif checks before calling.
std::vector<uint8_t> deinterlace(const std::vector<uint8_t>& stored, size_t width, size_t height) {
    std::vector<uint8_t> out(stored.size());
    size_t src = 0;
    // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9. A pass whose start is
    // beyond the height adds nothing, and src does not move.
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (size_t row = start; row < height; row += step, src += width) {
            std::copy_n(stored.begin() + static_cast<long>(src), width,
                        out.begin() + static_cast<long>(row * width));
        }
    }
    return out;
}

// Reads one file from signature to trailer, handing each image's joined sub-blocks to lzwDecode.
// It leaves the loop only at a trailer, so a file without one throws when the bytes run out.
DecodedGif decodeGif(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    DecodedGif gif;
    for (int i = 0; i < 6; ++i) {
        gif.signature.push_back(static_cast<char>(in.byte()));
    }
    gif.screenWidth = in.word();
    gif.screenHeight = in.word();
    gif.flags = in.byte();
    gif.background = in.byte();
    gif.aspect = in.byte();
    if (gif.flags & 0x80) {
        // The low three bits hold the table's bits less one: 7 means 8 bits, or 256 colours.
        gif.globalTable = in.table((gif.flags & 7) + 1);
    }
    for (;;) {
        const uint8_t introducer = in.byte();
        if (introducer == 0x3B) {
            break;
        }
        if (introducer == 0x21) {
            // All extensions are read alike, as a label and its sub-blocks; none of them affects
            // how the images are decoded.
            DecodedExtension& ext = gif.extensions.emplace_back();
            ext.label = in.byte();
            ext.subBlocks = in.subBlocks();
            gif.order += 'E';
            continue;
        }
        if (introducer != 0x2C) {
            throw std::runtime_error("unknown block");
        }
        DecodedImage& image = gif.images.emplace_back();
        image.left = in.word();
        image.top = in.word();
        image.width = in.word();
        image.height = in.word();
        const uint8_t flags = in.byte();
        image.interlaced = (flags & 0x40) != 0;
        if (flags & 0x80) {
            image.localTable = in.table((flags & 7) + 1);
        }
        image.minCodeSize = in.byte();
        for (const auto& block : in.subBlocks()) {
            image.data.insert(image.data.end(), block.begin(), block.end());
            image.largestSubBlock = std::max(image.largestSubBlock, block.size());
        }
        const std::vector<uint8_t> stored = lzwDecode(image.data, image.minCodeSize).indices;
        // Widened to size_t before multiplying, since two 16-bit sizes can overflow an int.
        // Passing this check is also what keeps deinterlace inside its buffers.
        if (stored.size() != size_t{image.width} * image.height) {
            throw std::runtime_error("pixel count differs from the image size");
        }
        image.pixels = image.interlaced ? deinterlace(stored, image.width, image.height) : stored;
        gif.order += 'I';
    }
    if (!in.atEnd()) {
        throw std::runtime_error("bytes after the trailer");
    }
    return gif;
}

// ---- test data ---------------------------------------------------------------------------

enum class Pattern { Noise, Runs, Solid };

// Makes count indices below 2 to the power of bits, which may be at most 8 to fit a byte. Noise
// fills the code table quickly, runs mix long and short strings, and a solid image gives the
// longest strings and the fewest codes.
std::vector<uint8_t> makeIndices(size_t count, int bits, Pattern pattern, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> colour(0, (1 << bits) - 1);
    std::uniform_int_distribution<size_t> runLength(1, 100);
    std::vector<uint8_t> out;
    out.reserve(count);
    // Drawn for every pattern, used or not, so it is part of the random sequence that the other
    // patterns continue.
    const auto solid = static_cast<uint8_t>(colour(rng));
    while (out.size() < count) {
        switch (pattern) {
            case Pattern::Noise:
                out.push_back(static_cast<uint8_t>(colour(rng)));
                break;
            case Pattern::Runs:
                // The last run is cut so that the result has exactly count pixels.
                out.insert(out.end(), std::min(runLength(rng), count - out.size()),
                           static_cast<uint8_t>(colour(rng)));
                break;
            case Pattern::Solid:
                out.push_back(solid);
                break;
        }
    }
    return out;
}

std::vector<Rgb> randomTable(size_t entries, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Rgb> t(entries);
    for (Rgb& c : t) {
        // Braces evaluate from left to right, so red, green and blue always take the draws in that
        // order.
        c = Rgb{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                static_cast<uint8_t>(rng())};
    }
    return t;
}

// ---- byte-exact cases --------------------------------------------------------------------

TEST(GifWriterBytes, PackCodesLeastSignificantBitFirst) {
    struct Case {
        std::vector<Code> codes;
        std::vector<uint8_t> bytes;
    };
    // In the first case, 4 + (1 << 3) + (6 << 6) + (5 << 9) is 0xB8C, stored low byte first as 8C
    // 0B. In the second, the 1 lands on bit 12, just above the A of 0xABC, which makes the second
    // byte 1A.
    const std::vector<Case> cases = {
        {{{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {0x8C, 0x0B}},
        {{{0xABC, 12}, {1, 1}}, {0xBC, 0x1A}},
        {{{1, 1}}, {0x01}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gifwriter::packCodes(c.codes), c.bytes);
    }
}

TEST(GifWriterBytes, SubBlocks) {
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> expected;
    // 600 bytes split as 255 + 255 + 90, each part behind its length, and a zero closes the list.
    for (auto [from, n] : {std::pair<size_t, size_t>{0, 255}, {255, 255}, {510, 90}}) {
        expected.push_back(static_cast<uint8_t>(n));
        expected.insert(expected.end(), data.begin() + static_cast<long>(from),
                        data.begin() + static_cast<long>(from + n));
    }
    expected.push_back(0);
    EXPECT_EQ(gifwriter::toSubBlocks(data), expected);

    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    // The same five bytes in blocks of 2, the last one shorter, and no closing zero.
    EXPECT_EQ(gifwriter::toSubBlocks(five, 2, false),
              (std::vector<uint8_t>{2, 1, 2, 2, 3, 4, 1, 5}));
    // Empty data with the terminator is a lone zero, not an empty block followed by another zero.
    EXPECT_EQ(gifwriter::toSubBlocks({}, 255, true), std::vector<uint8_t>{0});
    // A length has to fit in one byte and zero means the end, so only 1 to 255 can be block sizes.
    EXPECT_THROW(gifwriter::toSubBlocks(five, 0), std::invalid_argument);
    EXPECT_THROW(gifwriter::toSubBlocks(five, 256), std::invalid_argument);
}

TEST(GifWriterBytes, EndCodeWidensWithTheLastEntry) {
    // 0 | 00 | 0: entries 6 and 7 fill the 3-bit range, so the end code needs 4 bits.
    const std::vector<uint8_t> pixels = {0, 0, 0, 0};
    // Code 6 is used right after it is made. The last 0 makes entry 7, the decoder's next free
    // entry becomes 8, and it reads the following code with 4 bits. An end code still written with
    // 3 would be misread.
    const std::vector<Code> codes = gifwriter::lzwCodes(pixels, 2);
    const std::vector<std::pair<int, int>> expected = {{4, 3}, {0, 3}, {6, 3}, {0, 3}, {5, 4}};
    ASSERT_EQ(codes.size(), expected.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i].value, expected[i].first) << i;
        EXPECT_EQ(codes[i].width, expected[i].second) << i;
    }
}

TEST(GifWriterBytes, TinyFile) {
    gifwriter::Gif gif;
    gif.screenWidth = 2;
    gif.screenHeight = 1;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}};
    gifwriter::Image image;
    image.width = 2;
    image.height = 1;
    image.pixels = {0, 1};
    gif.blocks.push_back(image);
    // The packed byte F0 is 0x80 for the global table plus 0x70, with zero in the low bits for two
    // colours. The code size is 2 although one bit would do. The codes add up to 4 + (1 << 6) + (5
    // << 9) = 0xA44, hence 44 0A.
    const std::vector<uint8_t> expected = {
        'G',  'I', 'F',  '8',  '9', 'a', 2, 0, 1, 0,    0xF0, 0, 0,  // header, screen
        0,    0,   0,    255,  255, 255,                             // global table
        0x2C, 0,   0,    0,    0,   2,   0, 1, 0, 0x00,              // image descriptor
        2,    2,   0x44, 0x0A, 0,                                    // codes 4 0 1 5, 3 bits each
        0x3B};
    EXPECT_EQ(gifwriter::encode(gif), expected);
}

TEST(GifWriterBytes, HeaderFieldsAndTablePadding) {
    gifwriter::Gif gif;
    // Shorter than six characters, so the rest is filled with zero bytes.
    gif.signature = "GIF";
    gif.tableBitsWithoutGlobal = 3;
    gif.background = 9;
    gif.aspect = 49;
    gif.trailer = false;
    gifwriter::Image image;
    image.width = 1;
    image.height = 1;
    image.pixels = {1};
    image.localTable = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};  // padded to 4 entries
    gif.blocks.push_back(image);
    std::vector<uint8_t> bytes = gifwriter::encode(gif);
    // Guards the fixed offsets below: 13 bytes of header, 10 of descriptor, 12 of table and the
    // code size make 36.
    ASSERT_GE(bytes.size(), kGifHeaderBytes + kImageDescriptorBytes + colorTableBytes(4) + 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
              (std::vector<uint8_t>{'G', 'I', 'F', 0, 0, 0}));
    // No global table, so the top bit is clear; the low bits hold 3 - 1 = 2 on top of 0x70.
    EXPECT_EQ(bytes[10], 0x72);
    EXPECT_EQ(bytes[11], 9);
    EXPECT_EQ(bytes[12], 49);
    // 0x80 says that a local table follows, and the 1 stands for 2 bits, the four entries after
    // padding.
    EXPECT_EQ(bytes[kGifHeaderBytes + 9], 0x81);  // the image descriptor's packed fields
    // The three colours, one black entry as padding, then the minimum code size of 2.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 23, bytes.begin() + 36),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 2}));
    EXPECT_NE(bytes.back(), 0x3B);

    gif.signature = "GIF89aXYZ";
    gif.trailer = true;
    gif.globalTable = randomTable(300, 1);  // only 256 written
    gif.blocks.clear();
    bytes = gifwriter::encode(gif);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    EXPECT_EQ(bytes[10], 0xF7);
    // No blocks are left, so the file is 13 bytes of header, 768 of table and the trailer.
    EXPECT_EQ(bytes.size(), kGifHeaderBytes + colorTableBytes(256) + 1);

    EXPECT_EQ(gifwriter::tableBits(2), 1);
    // Five colours need a table of 8, since 4 is too small.
    EXPECT_EQ(gifwriter::tableBits(5), 3);
    EXPECT_EQ(gifwriter::tableBits(256), 8);
}

TEST(GifWriterBytes, InterlacedRowOrderAndGrey) {
    EXPECT_EQ(gifwriter::interlacedRowOrder(10),
              (std::vector<uint16_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    for (int v = 0; v < 64; ++v) {
        const Rgb c = gifwriter::grey6(v);
        // The six-bit value has to come back from the top bits of the channel; the low two bits
        // are left open.
        EXPECT_EQ(c.r >> 2, v);
        EXPECT_EQ(c.g, c.r);
        EXPECT_EQ(c.b, c.r);
    }
}

// ---- LZW round trips ---------------------------------------------------------------------

TEST(GifWriterLzw, RoundTripThroughReferenceDecoder) {
    struct Case {
        int bits;
        int minCodeSize;
        size_t count;
        Pattern pattern;
        int maxWidth;      // 0: not checked
        bool clearsAgain;  // the table fills, so clear codes follow the first
    };
    // The widths follow from the counts. A solid image gives strings of 1, 2, 3 and so on pixels,
    // so 350000 pixels take about 837 codes; added to 258 that passes 1024 but not 2048, hence 11
    // bits. Four million pixels take about 2828 codes, which need 12 bits but do not fill the
    // table, hence no second clear. An empty image has just clear and end, at 2 bits.
    const std::vector<Case> cases = {
        {1, 1, 0, Pattern::Noise, 2, false},        {1, 1, 1, Pattern::Noise, 3, false},
        {1, 1, 5, Pattern::Solid, 3, false},        {1, 1, 350000, Pattern::Noise, 12, true},
        {1, 1, 350000, Pattern::Runs, 0, false},    {2, 2, 350000, Pattern::Noise, 12, true},
        {2, 2, 4000000, Pattern::Solid, 12, false}, {3, 3, 50000, Pattern::Noise, 12, true},
        {4, 4, 350000, Pattern::Runs, 12, true},    {5, 5, 100000, Pattern::Noise, 12, true},
        {6, 6, 1, Pattern::Solid, 7, false},        {7, 7, 350000, Pattern::Noise, 12, true},
        {8, 8, 350000, Pattern::Noise, 12, true},   {8, 8, 350000, Pattern::Runs, 12, true},
        {8, 8, 350000, Pattern::Solid, 11, false},  {1, 8, 100000, Pattern::Noise, 12, true},
        {8, 11, 20000, Pattern::Noise, 12, true},
    };
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bits " << c.bits << " mcs " << c.minCodeSize << " count " << c.count
                     << " pattern " << static_cast<int>(c.pattern));
        // Each row has its own seed, counted up from 10, so a row inserted in the middle changes
        // the data of those after it.
        const std::vector<uint8_t> indices = makeIndices(c.count, c.bits, c.pattern, ++seed);
        const std::vector<uint8_t> packed = gifwriter::lzwCompress(indices, c.minCodeSize);
        // The direct path must give the same bytes as making the codes first and packing them
        // afterwards.
        EXPECT_EQ(packed, gifwriter::packCodes(gifwriter::lzwCodes(indices, c.minCodeSize)));
        const LzwResult decoded = lzwDecode(packed, c.minCodeSize);
        // Compared inside EXPECT_TRUE, so a failure does not print hundreds of thousands of
        // values.
        EXPECT_TRUE(decoded.indices == indices);
        if (c.maxWidth != 0) {
            EXPECT_EQ(decoded.maxWidth, c.maxWidth);
        }
        // The stream opens with one clear code, so only a second one shows that the table was
        // reset.
        EXPECT_EQ(decoded.clears > 1, c.clearsAgain);
    }
}

TEST(GifWriterLzw, RejectsBadInput) {
    const std::vector<uint8_t> indices = {0, 1, 4};
    // With 2 bits the roots are 0 to 3, and a pixel of 4 would be written as the clear code
    // itself.
    EXPECT_THROW(gifwriter::lzwCodes(indices, 2), std::invalid_argument);
    EXPECT_NO_THROW(gifwriter::lzwCodes(indices, 3));
    // The input is empty, so only the code size can be the cause. 11 is the largest one possible,
    // as codes start one bit wider and stop at 12.
    EXPECT_THROW(gifwriter::lzwCodes({}, 0), std::invalid_argument);
    EXPECT_THROW(gifwriter::lzwCodes({}, 12), std::invalid_argument);
}

// ---- whole files -------------------------------------------------------------------------

TEST(GifWriterEncode, RoundTripThroughReferenceDecoder) {
    gifwriter::Gif gif;
    gif.signature = "GIF87a";
    gif.screenWidth = 700;
    gif.screenHeight = 500;
    gif.globalTable = randomTable(256, 2);
    gif.background = 17;

    std::vector<gifwriter::Image> images;
    // Adds the same image to the file and to the list of expected ones. Position and seeds come
    // from the number of images so far, so each image differs in place and content.
    auto addImage = [&](uint16_t w, uint16_t h, int bits, bool interlaced, bool local,
                        size_t subBlockSize, Pattern pattern) {
        gifwriter::Image image;
        image.left = static_cast<uint16_t>(images.size() * 3);
        image.top = static_cast<uint16_t>(images.size());
        image.width = w;
        image.height = h;
        image.interlaced = interlaced;
        if (local) {
            image.localTable = randomTable(size_t{1} << bits, 100 + images.size());
        }
        image.pixels = makeIndices(size_t{w} * h, bits, pattern, 200 + images.size());
        image.subBlockSize = subBlockSize;
        images.push_back(image);
        gif.blocks.push_back(image);
    };
    gif.blocks.push_back(gifwriter::graphicControl(10, 5, 2));
    addImage(700, 500, 8, false, false, 255, Pattern::Noise);
    addImage(700, 500, 8, true, false, 200, Pattern::Runs);
    gif.blocks.push_back(gifwriter::Extension{0xFE, {{'h', 'i'}, std::vector<uint8_t>(255, 'x')}});
    addImage(37, 29, 2, true, true, 1, Pattern::Noise);
    addImage(1, 1, 1, false, true, 255, Pattern::Noise);
    // Heights from 1 to 17 go through the cases of empty passes: the second pass gets its first
    // row at height 5, the third at 3 and the fourth at 2.
    for (uint16_t h = 1; h <= 17; ++h) {
        addImage(3, h, 3, true, true, 7, Pattern::Noise);
    }
    // An extension without data is just its label and the closing zero.
    gif.blocks.push_back(gifwriter::Extension{0x01, {}});

    const DecodedGif decoded = decodeGif(gifwriter::encode(gif));
    EXPECT_EQ(decoded.signature, "GIF87a");
    EXPECT_EQ(decoded.screenWidth, 700);
    EXPECT_EQ(decoded.screenHeight, 500);
    EXPECT_EQ(decoded.flags, 0xF7);
    EXPECT_EQ(decoded.background, 17);
    EXPECT_EQ(decoded.order, "EIIEII" + std::string(17, 'I') + "E");

    ASSERT_EQ(decoded.images.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const gifwriter::Image& want = images[i];
        const DecodedImage& got = decoded.images[i];
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.interlaced, want.interlaced);
        ASSERT_EQ(got.localTable.size(), want.localTable.size());
        for (size_t e = 0; e < want.localTable.size(); ++e) {
            EXPECT_EQ(got.localTable[e].r, want.localTable[e].r);
            EXPECT_EQ(got.localTable[e].b, want.localTable[e].b);
        }
        // An image without a local table uses the global one of 256 colours, or 8 bits. The 1 x 1
        // image has a table of 1 bit and still gets the least code size of 2.
        const int tableBitsInForce =
            want.localTable.empty() ? 8 : gifwriter::tableBits(want.localTable.size());
        EXPECT_EQ(got.minCodeSize, std::max(2, tableBitsInForce));
        EXPECT_LE(got.largestSubBlock, want.subBlockSize);
        EXPECT_TRUE(got.pixels == want.pixels);
    }

    ASSERT_EQ(decoded.extensions.size(), 3u);
    EXPECT_EQ(decoded.extensions[0].label, 0xF9);
    // 9 is disposal 2 shifted left by two, plus the bit for a transparent colour. The delay of 10
    // follows, low byte first, then the transparent index 5.
    EXPECT_EQ(decoded.extensions[0].subBlocks,
              (std::vector<std::vector<uint8_t>>{{0x09, 10, 0, 5}}));
    EXPECT_EQ(decoded.extensions[1].label, 0xFE);
    EXPECT_EQ(decoded.extensions[1].subBlocks.size(), 2u);
    EXPECT_EQ(decoded.extensions[1].subBlocks[1].size(), 255u);
    EXPECT_EQ(decoded.extensions[2].label, 0x01);
    EXPECT_TRUE(decoded.extensions[2].subBlocks.empty());
}

TEST(GifWriterEncode, RawDataAndExplicitCodeSizeAreWrittenAsGiven) {
    gifwriter::Gif gif;
    gif.tableBitsWithoutGlobal = 1;
    gifwriter::Image raw;
    raw.width = 4;
    raw.height = 4;
    raw.minCodeSize = 9;
    // Raw data carries its own length bytes: here 3, then three bytes. Nothing is added, neither a
    // length nor a closing zero.
    raw.rawData = std::vector<uint8_t>{3, 0xAA, 0xBB, 0xCC};  // no terminator
    gifwriter::Image wide;
    wide.width = 2;
    wide.height = 1;
    wide.pixels = {0, 1};
    wide.minCodeSize = 7;
    gifwriter::Image defaulted = wide;
    // A negative size lets the encoder choose it from the table in force.
    defaulted.minCodeSize = -1;
    gif.blocks = {raw, wide, defaulted};
    const std::vector<uint8_t> bytes = gifwriter::encode(gif);

    const std::vector<uint8_t> rawBlock = {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 9, 3, 0xAA, 0xBB, 0xCC};
    ASSERT_GT(bytes.size(), kGifHeaderBytes + rawBlock.size());
    // No global table, and 1 bit is stored as 0 beneath the 0x70.
    EXPECT_EQ(bytes[10], 0x70);
    EXPECT_TRUE(std::equal(rawBlock.begin(), rawBlock.end(), bytes.begin() + kGifHeaderBytes));

    const size_t wideAt = kGifHeaderBytes + rawBlock.size();
    EXPECT_EQ(bytes[wideAt], 0x2C);
    EXPECT_EQ(bytes[wideAt + 10], 7);
    // The images after the unterminated raw block decode as usual.
    std::vector<uint8_t> tail = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x70, 0, 0};
    // A new header is put before the bytes from the second image on. Read from the start, the open
    // raw block would take the next image's 0x2C for a sub-block length of 44.
    tail.insert(tail.end(), bytes.begin() + static_cast<long>(wideAt), bytes.end());
    const DecodedGif decoded = decodeGif(tail);
    ASSERT_EQ(decoded.images.size(), 2u);
    EXPECT_EQ(decoded.images[0].minCodeSize, 7);
    EXPECT_EQ(decoded.images[1].minCodeSize, 2);  // max(2, 1 bit)
    EXPECT_EQ(decoded.images[1].pixels, wide.pixels);
}

}  // namespace
