#pragma once

#include <cstdint>
#include <string>

#include "gif/gif_stream.h"
#include "gif/palette.h"

namespace pixtone {

class Console;
class LzwDecoder;

struct ScreenDescriptor {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t flags = 0;
    int tableBits = 1;  // (flags AND 7) + 1, whether or not a global table follows
};

// Reads the file's block structure front to back: header, colour tables, images, extensions.
class GifStreamReader {
public:
    GifStreamReader(GifStream& stream, Palette& palette, LzwDecoder& decoder, Console& console)
        : stream_(stream), palette_(palette), decoder_(decoder), console_(console) {}

    // Little-endian, 0 to 65535; a byte lost to end of file reads as all ones.
    int readWord();
    void readColorTable(int bits);
    // Writes the file line; ends the run on a file that is not GIF or has an aspect ratio.
    ScreenDescriptor readScreenHeader(const std::string& fileName);
    void readGlobalColorTable(const ScreenDescriptor& screen);
    // Every image and extension up to the trailer, any other byte, or end of file. An image
    // that the decoder gives up is reported on standard error, as image N (counting every
    // image descriptor from 1) of fileName.
    void readBlocks(const std::string& fileName);
    // Passes over one extension after its introducer; true when the file ended in it.
    bool skipExtension();

private:
    // "\n\npixtone warning: image N of NAME <what>\n\n" on standard error, after everything
    // written to standard output so far.
    void warn(int image, const std::string& fileName, const std::string& what);
    int readFlags() {
        int flags = stream_.readByte();
        return flags < 0 ? 0xFF : flags;
    }

    GifStream& stream_;
    Palette& palette_;
    LzwDecoder& decoder_;
    Console& console_;
};

}  // namespace pixtone
