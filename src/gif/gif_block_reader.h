#pragma once

#include <cstdint>

#include "gif/gif_stream.h"
#include "image/image_placer.h"
#include "image/palette.h"

namespace pixtone {

class LzwDecoder;

// The header's two ways of ending the run, which the run reports: the first byte is not "G"
// (or the file is empty), and a pixel aspect ratio byte that is not 0.
struct NotAGifFile {};
struct InvalidFormat {};

// Told of every image that the decoder gives up, as image N of the file (counting every image
// descriptor from 1), at the moment it is given up; the file goes on.
class ImageWarnings {
public:
    virtual ~ImageWarnings() = default;
    // A code named an entry that does not exist: the pixels decoded before it stay.
    virtual void damaged(int image) = 0;
    // A minimum code size of 12 or more: nothing of the image is decoded.
    virtual void codeSizeTooLarge(int image, int minCodeSize) = 0;
};

struct ScreenDescriptor {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t flags = 0;
    int tableBits = 1;  // (flags AND 7) + 1, whether or not a global table follows
};

// Reads the file's block structure front to back: header, colour tables, images, extensions.
class GifBlockReader {
public:
    GifBlockReader(GifStream& stream, Palette& palette, LzwDecoder& decoder,
                   ImageWarnings& warnings)
        : stream_(stream), palette_(palette), decoder_(decoder), warnings_(warnings) {}

    // The signature and the logical screen descriptor, up to the pixel aspect ratio byte;
    // throws NotAGifFile when the first byte is not "G".
    ScreenDescriptor readScreenHeader();
    // The pixel aspect ratio byte; throws InvalidFormat unless it is 0, when the rule says so.
    enum class AspectRule { MustBeZero, Ignored };
    void readAspectRatio(AspectRule rule);
    void readGlobalColorTable(const ScreenDescriptor& screen);
    // Every image and extension up to the trailer, any other byte, or end of file, or up to
    // image N of a limit N (0: no limit). Each image that the decoder gives up is told to the
    // warnings.
    void readBlocks();

    // Each image is also placed, with its graphic control extension's transparency and
    // disposal and its own colour table, before the decoder begins it. Given before the global
    // table is read. A descriptor (or its local table) that the file's end cuts is then no
    // image: the "damaged" warning, and the blocks end.
    void placeImagesWith(ImagePlacer& placer) { placer_ = &placer; }
    void setImageLimit(int images) { imageLimit_ = images; }

private:
    // Little-endian, 0 to 65535; a byte lost to end of file reads as all ones.
    int readWord();
    // 2 to the power bits entries into the palette from entry 0; false when the file ended
    // inside the table.
    bool readColorTable(int bits);
    // Passes over one extension after its introducer; true when the file ended in it.
    bool skipExtension();
    // A flags byte; one lost to end of file reads as all ones.
    int readFlags() {
        int flags = stream_.readByte();
        return flags < 0 ? 0xFF : flags;
    }

    GifStream& stream_;
    Palette& palette_;
    LzwDecoder& decoder_;
    ImageWarnings& warnings_;
    ImagePlacer* placer_ = nullptr;
    int imageLimit_ = 0;
    // The global table apart from the palette, which local tables overwrite.
    Palette globalTable_{};
    int globalCount_ = 0;
    // From the last graphic control extension since the last image.
    int transparent_ = -1;
    int disposal_ = 0;
};

}  // namespace pixtone
