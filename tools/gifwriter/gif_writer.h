// Small GIF encoder for tests, fuzz seeds, benchmarks and sample images.
// High level: fill a Gif and call encode(). Byte level: lzwCodes/packCodes/toSubBlocks and
// Image::rawData let callers build deliberately broken streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gifwriter {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// One LZW code and its width in bits (1..12).
struct Code {
    uint16_t value;
    uint8_t width;
};

void putWord(std::vector<uint8_t>& out, uint16_t v);  // little-endian

// Packs codes least-significant-bit first; the last partial byte is padded with zero bits.
std::vector<uint8_t> packCodes(std::span<const Code> codes);

// Cuts data into sub-blocks (length byte 1..blockSize, then the bytes); appends the zero
// terminator when asked. Throws std::invalid_argument unless 1 <= blockSize <= 255.
std::vector<uint8_t> toSubBlocks(std::span<const uint8_t> data, size_t blockSize = 255,
                                 bool terminator = true);

// GIF LZW compression of colour indices. minCodeSize 1..11; every index must be
// < 2^minCodeSize (std::invalid_argument otherwise). Starts with a clear code, ends with the
// end-of-information code; widths grow from minCodeSize+1 to 12 as decoders expect, and a clear
// code follows as soon as the 4096-entry table is full.
std::vector<Code> lzwCodes(std::span<const uint8_t> indices, int minCodeSize);
// Same as packCodes(lzwCodes(...)), without building the code list.
std::vector<uint8_t> lzwCompress(std::span<const uint8_t> indices, int minCodeSize);

struct Image {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<Rgb> localTable;  // empty: no local table; else 2,4,...,256 entries
    int minCodeSize = -1;         // -1: max(2, bits of the table in force for this image)
    // Row-major, top-to-bottom. Reordered into the four-pass row order when interlaced (then it
    // must hold width*height indices); otherwise written as given, whatever its length.
    std::vector<uint8_t> pixels;
    size_t subBlockSize = 255;
    // If set: written verbatim after the minimum code size byte instead of compressing pixels.
    std::optional<std::vector<uint8_t>> rawData;
};

// Codes written by hand, each with the width a decoder reads it at: the width follows the table
// as it fills, from minCodeSize + 1 up to 12. For streams that lzwCodes never makes (codes
// naming the entry being made, codes after a full table, undefined codes).
class CodeStream {
public:
    explicit CodeStream(int minCodeSize);
    CodeStream& clear();
    CodeStream& data(int code);
    CodeStream& end();
    int next() const { return next_; }  // the entry that the next data code makes
    std::vector<uint8_t> subBlocks(size_t blockSize = 255, bool terminator = true) const;
    // An image of this size whose data is these codes.
    Image image(uint16_t width, uint16_t height, int minCodeSize) const;

private:
    void reset();
    void push(int code);

    int min_;
    int width_ = 0, next_ = 0, limit_ = 0;
    bool previous_ = false;
    std::vector<Code> codes_;
};

// Written as 0x21, label, each sub-block (length byte, bytes), 0.
struct Extension {
    uint8_t label = 0xF9;
    std::vector<std::vector<uint8_t>> subBlocks;
};

struct Gif {
    std::string signature = "GIF89a";  // written as 6 bytes: truncated, or padded with zero bytes
    uint16_t screenWidth = 0, screenHeight = 0;
    std::vector<Rgb> globalTable;    // empty: flags bit 7 clear
    int tableBitsWithoutGlobal = 8;  // size field (bits 0..2, plus 1) when there is no global table
    uint8_t background = 0, aspect = 0;
    std::vector<std::variant<Image, Extension>> blocks;  // in file order
    bool trailer = true;
};

// Bits of a colour table with this many entries: 2 -> 1 ... 256 -> 8; rounds up, clamped to
// 1..8. Tables whose size is not a power of two are padded with black when written, and only
// the first 256 entries of a longer one are written.
int tableBits(size_t entries);

std::vector<uint8_t> encode(const Gif& gif);
bool writeFile(const std::string& path, std::span<const uint8_t> bytes);

// Grey whose 6-bit components (byte >> 2) all equal v, for v in 0..63.
Rgb grey6(int v);

// Order in which the rows of an interlaced image of this height are stored.
std::vector<uint16_t> interlacedRowOrder(uint16_t height);

// Graphic control extension (label 0xF9); transparent < 0 means none.
Extension graphicControl(uint16_t delayCentiseconds = 0, int transparent = -1,
                         uint8_t disposal = 0);

}  // namespace gifwriter
