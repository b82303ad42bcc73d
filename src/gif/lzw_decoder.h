#pragma once

#include <array>
#include <cstdint>

#include "gif/code_reader.h"
#include "gif/lzw_table.h"
#include "image/pixel_target.h"

namespace pixtone {

class PixelSequencer;

// GIF's variable-width LZW: codes from the code reader, strings through a 4096-entry table,
// colour indices to the pixel sequencer, in its runs.
class LzwDecoder {
public:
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

private:
    // Each true at the end-of-information code, false at a code naming no entry.
    bool decodeFast(unsigned minCodeSize);
    // Passes over the image's remaining codes when none of its pixels is visible.
    bool passRest(lzw::Stretch& stretch, bool havePrevious);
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
    std::array<lzw::Entry, lzw::kTableSize + 1> table_;
    // String lengths only, for passing over the rest of an image.
    std::array<std::uint16_t, lzw::kTableSize + 1> lengths_;
    // A string spelled out for the pixel sequencer, with the slack of 8-byte stores past its
    // end.
    std::array<std::uint8_t, lzw::kTableSize + kStringSlack> spelled_;
};

}  // namespace pixtone
