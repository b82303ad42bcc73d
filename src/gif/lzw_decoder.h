#pragma once

#include <array>
#include <cstdint>

#include "gif/code_reader.h"
#include "image/pixel_target.h"

namespace pixtone {

class PixelSequencer;

// GIF's variable-width LZW: codes from the code reader, strings through a 4096-entry table,
// colour indices to the pixel sequencer, in its runs.
class LzwDecoder {
public:
    static constexpr int kTableSize = 4096;

    // Fast: loops that take the common codes many at a time and write strings straight into the
    // sequencer's runs. Plain: one code at a time, every string spelled out and handed over
    // whole, the loop to read beside the worked example in DESIGN.md and to hold a new shortcut
    // against. Both give the same pixels, progress lines and ends.
    enum class Path { Fast, Plain };

    // How an image's decoding ended; in every case the file stands behind its data.
    enum class ImageEnd {
        Decoded,  // at the end-of-information code
        Damaged,  // at a code naming an entry that does not exist: the pixels before it stay
        CodeSizeTooLarge  // a minimum code size of 12 or more leaves no room for the table
    };

    LzwDecoder(CodeReader& reader, PixelSequencer& pixels, Path path = Path::Fast)
        : reader_(reader), pixels_(pixels), path_(path) {}

    // Decodes one image's data, through its terminator. An image that is damaged or whose code
    // size is too large is given up: the rest of its data is passed over and the file goes on.
    // Every byte of a string is one pixel, whatever the size of the colour table.
    ImageEnd decodeImage(int minCodeSize, int width, int height, bool interlaced);
    // As viewers take it: data that stops short of its end code (the sub-blocks end, or the
    // file) ends the image there instead of throwing; it is Decoded when every pixel came,
    // else Damaged.
    void setEndAtDataEnd(bool end) { endAtDataEnd_ = end; }

    // One table entry. A string is cut into blocks of 8 bytes from its start; the entry keeps
    // its last block (1 to 8 bytes, first in the lowest byte, zeros above) and names the entry
    // whose string is everything before that block, so a string is written 8 bytes per step
    // and an addition never walks a chain.
    struct Entry {
        std::uint64_t lastBlock;
        // The string's length, the entry before its last block, its first byte and whether it
        // is that byte repeated (so that a run of one byte is filled at once), in one word at
        // the places below: making an entry from another is then one addition to its length.
        std::uint64_t fields;
    };
    static constexpr unsigned kLengthAt = 0;            // 16 bits
    static constexpr unsigned kBeforeAt = 16;           // 16 bits
    static constexpr unsigned kFirstByteAt = 32;        // 8 bits
    static constexpr unsigned kOneByteRepeatedAt = 40;  // 1 bit
    static constexpr std::uint64_t kOneByteRepeated = std::uint64_t{1} << kOneByteRepeatedAt;
    // What the decoding loops carry from code to code.
    struct Stretch;

private:
    // Each true at the end-of-information code, false at a code naming no entry.
    bool decodeFast(unsigned minCodeSize);
    // Passes over the image's remaining codes when none of its pixels is visible.
    bool passRest(Stretch& stretch, bool havePrevious);
    bool decodePlain(unsigned minCodeSize);

    CodeReader& reader_;
    PixelSequencer& pixels_;
    Path path_;
    // Entries below this hold their one-byte root strings. An image makes entries only from its
    // first free code up, so the next one has to set only the roots from here to its clear code.
    unsigned rootsInPlace_ = 0;
    bool endAtDataEnd_ = false;
    // One more than codes can name: where a full table's additions go, so that the fast loops
    // need not ask whether there is room.
    std::array<Entry, kTableSize + 1> table_;
    // String lengths only, for passing over the rest of an image.
    std::array<std::uint16_t, kTableSize + 1> lengths_;
    // A string spelled out for the pixel sequencer, with the slack of 8-byte stores past its
    // end.
    std::array<std::uint8_t, kTableSize + kStringSlack> spelled_;
};

}  // namespace pixtone
