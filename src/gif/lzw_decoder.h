#pragma once

#include <array>
#include <cstdint>

namespace pixtone {

class CodeReader;
class PixelSequencer;

// GIF's variable-width LZW: codes from the code reader, strings through a 4096-entry table,
// colour indices to the pixel sequencer.
class LzwDecoder {
public:
    static constexpr int kTableSize = 4096;

    // How an image's decoding ended; in every case the file stands behind its data.
    enum class ImageEnd {
        Decoded,  // at the end-of-information code
        Damaged,  // at a code naming an entry that does not exist: the pixels before it stay
        CodeSizeTooLarge  // a minimum code size of 12 or more leaves no room for the table
    };

    LzwDecoder(CodeReader& codes, PixelSequencer& pixels) : codes_(codes), pixels_(pixels) {}

    // Decodes one image's data, through its terminator. An image that is damaged or whose code
    // size is too large is given up: the rest of its data is passed over and the file goes on.
    // Every byte of a string is one pixel, whatever the size of the colour table.
    ImageEnd decodeImage(int minCodeSize, int width, int height, bool interlaced);

private:
    // True at the end-of-information code, false at a code naming no entry.
    bool decodeCodes(unsigned minCodeSize);
    // The string of code, length bytes, laid out first byte first; the pointer to its start.
    const std::uint8_t* stringOf(unsigned code, std::uint32_t length);
    void emitString(unsigned code, std::uint32_t length);
    // Records the count pixels the loop wrote into a staged row (none when it had none) from
    // column on.
    void noteRun(const std::uint8_t* rowPixels, std::uint32_t column, int row, std::uint32_t count);

    CodeReader& codes_;
    PixelSequencer& pixels_;
    // Entries below this hold their one-byte root strings. An image makes entries only from its
    // first free code up, so the next one has to set only the roots from here to its clear code.
    unsigned rootsInPlace_ = 0;
    // Each entry keeps its string's length (low 16 bits), first byte (above them) and whether
    // the string is that byte repeated (kOneByteRepeated) beside its prefix and last byte: an
    // addition never walks a chain, a string that lands nowhere in the store is passed over by
    // its length alone, and a run of one byte is filled without walking.
    static constexpr std::uint32_t kOneByteRepeated = 1u << 24;
    std::array<std::uint32_t, kTableSize> lengthAndFirst_{};
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint8_t, kTableSize> lastByte_{};
    // And the string's last kTailBytes bytes (all of a shorter one, zeros above it), first in
    // the lowest byte: a short string is written with one store, a long one walks only its
    // start.
    static constexpr std::uint32_t kTailBytes = sizeof(std::uint64_t);
    // In lengthAndFirst_: the entry's tail is kept.
    static constexpr std::uint32_t kTailKept = 1u << 25;
    std::array<std::uint64_t, kTableSize> tail_{};
    std::array<std::uint8_t, kTableSize> stack_{};
};

}  // namespace pixtone
