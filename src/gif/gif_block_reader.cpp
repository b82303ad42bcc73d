#include "gif/gif_block_reader.h"

#include "gif/lzw_decoder.h"

namespace pixtone {
namespace {

constexpr int kImageIntroducer = 0x2C;
constexpr int kExtensionIntroducer = 0x21;

std::uint8_t component(int byte) {
    return byte < 0 ? 63 : static_cast<std::uint8_t>((byte >> 2) & 63);
}

}  // namespace

int GifBlockReader::readWord() {
    const int low = stream_.readByte();
    const int high = stream_.readByte();
    if (low < 0) {
        return 0xFFFF;
    }
    return (high < 0 ? 0xFF00 : high << 8) | low;
}

void GifBlockReader::readColorTable(int bits) {
    const int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
        PaletteEntry& entry = palette_[static_cast<std::size_t>(i)];
        entry.red = component(stream_.readByte());
        entry.green = component(stream_.readByte());
        entry.blue = component(stream_.readByte());
    }
}

ScreenDescriptor GifBlockReader::readScreenHeader() {
    if (stream_.readByte() != 'G') {
        throw NotAGifFile{};
    }
    for (int i = 0; i < 5; ++i) {
        stream_.readByte();
    }
    ScreenDescriptor screen;
    screen.width = static_cast<std::uint16_t>(readWord());
    screen.height = static_cast<std::uint16_t>(readWord());
    screen.flags = static_cast<std::uint8_t>(readFlags());
    screen.tableBits = (screen.flags & 7) + 1;
    stream_.readByte();  // background colour index
    return screen;
}

void GifBlockReader::readAspectRatio() {
    if (stream_.readByte() != 0) {
        throw InvalidFormat{};
    }
}

void GifBlockReader::readGlobalColorTable(const ScreenDescriptor& screen) {
    if (screen.flags & 0x80) {
        readColorTable(screen.tableBits);
    }
}

bool GifBlockReader::skipExtension() {
    stream_.readByte();  // label: every kind is passed over alike
    for (;;) {
        const int length = stream_.readByte();
        if (length == 0) {
            return false;
        }
        if (length < 0) {
            return true;
        }
        stream_.skip(static_cast<std::size_t>(length));
    }
}

void GifBlockReader::readBlocks() {
    int images = 0;
    for (;;) {
        const int introducer = stream_.readByte();
        if (introducer == kExtensionIntroducer) {
            if (skipExtension()) {
                return;
            }
            continue;
        }
        if (introducer != kImageIntroducer) {
            return;
        }
        const int image = ++images;
        readWord();  // left and top: every image is placed at the store's corner
        readWord();
        const int width = readWord();
        const int height = readWord();
        const int flags = readFlags();
        if (flags & 0x80) {
            readColorTable((flags & 7) + 1);
        }
        const int minCodeSize = stream_.readByte();
        const auto end = decoder_.decodeImage(minCodeSize, width, height, (flags & 0x40) != 0);
        if (end == LzwDecoder::ImageEnd::Damaged) {
            warnings_.damaged(image);
        } else if (end == LzwDecoder::ImageEnd::CodeSizeTooLarge) {
            warnings_.codeSizeTooLarge(image, minCodeSize);
        }
    }
}

}  // namespace pixtone
