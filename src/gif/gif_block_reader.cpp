#include "gif/gif_block_reader.h"

#include "gif/gif_signature.h"
#include "gif/lzw_decoder.h"

namespace pixtone {
namespace {

constexpr int kImageIntroducer = 0x2C;
constexpr int kExtensionIntroducer = 0x21;
constexpr int kGraphicControlLabel = 0xF9;

// Keeps the top 6 bits: 128 gives 32, while 255 and a byte lost to end of file (-1) both give 63.
std::uint8_t component(int byte) {
    return byte < 0 ? 63 : static_cast<std::uint8_t>((byte >> 2) & 63);
}

}  // namespace

// Bytes 0x34, 0x12 give 0x1234. Without a low byte there is no high one either, since the stream
// stays ended, so the whole word is 0xFFFF.
int GifBlockReader::readWord() {
    const int low = stream_.readByte();
    const int high = stream_.readByte();
    if (low < 0) {
        return 0xFFFF;
    }
    return (high < 0 ? 0xFF00 : high << 8) | low;
}

bool GifBlockReader::readColorTable(int bits) {
    const int count = 1 << bits;
    int last = 0;
    for (int i = 0; i < count; ++i) {
        PaletteEntry& entry = palette_[static_cast<std::size_t>(i)];
        entry.red = component(stream_.readByte());
        entry.green = component(stream_.readByte());
        last = stream_.readByte();
        entry.blue = component(last);
    }
    return last >= 0;
}

ScreenDescriptor GifBlockReader::readScreenHeader() {
    if (stream_.readByte() != kGifFirstByte) {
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

void GifBlockReader::readAspectRatio(AspectRule rule) {
    if (stream_.readByte() != 0 && rule == AspectRule::MustBeZero) {
        throw InvalidFormat{};
    }
}

void GifBlockReader::readGlobalColorTable(const ScreenDescriptor& screen) {
    const bool global = (screen.flags & 0x80) != 0;
    if (global) {
        readColorTable(screen.tableBits);
    }
    if (placer_ != nullptr) {
        globalCount_ = global ? 1 << screen.tableBits : 0;
        globalTable_ = palette_;
    }
}

bool GifBlockReader::skipExtension() {
    // Only a graphic control extension's first sub-block is looked at; everything else is
    // passed over alike.
    bool graphicControl = stream_.readByte() == kGraphicControlLabel;
    for (;;) {
        int length = stream_.readByte();
        if (length == 0) {
            return false;
        }
        if (length < 0) {
            return true;
        }
        if (graphicControl && length >= 4) {
            // Flags of 0x09 mean disposal 2, from (9 >> 2) & 7, and a transparent index, as bit 0
            // is set.
            const int flags = stream_.readByte();
            stream_.readByte();  // delay
            stream_.readByte();
            const int transparent = stream_.readByte();
            // If the file ends within these four bytes, the earlier transparency and disposal
            // stay.
            if (transparent >= 0) {
                disposal_ = (flags >> 2) & 7;
                transparent_ = (flags & 1) != 0 ? transparent : -1;
            }
            length -= 4;
        }
        graphicControl = false;
        // The result can be ignored: after a failed skip the next length byte reads as -1 and ends
        // the loop.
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
        // The store places every image at its corner; the picture at its place.
        const int left = readWord();
        const int top = readWord();
        const int width = readWord();
        const int height = readWord();
        const int flags = readFlags();
        const bool local = (flags & 0x80) != 0;
        // A flags byte lost to end of file reads as a local table, which the sticky end then
        // cuts: a descriptor is whole when its local table, if any, came whole.
        const bool whole = !local || readColorTable((flags & 7) + 1);
        if (placer_ != nullptr && !whole) {
            // Nothing read past the end is a size or a place: the picture stays as it was after
            // the image before, whose disposal waits for an image that is never drawn.
            warnings_.damaged(image);
            return;
        }
        if (placer_ != nullptr) {
            const ImagePlacement placement{left, top, width, height, transparent_, disposal_};
            placer_->placeImage(placement,
                                local ? ImageColours{palette_.data(), 1 << ((flags & 7) + 1)}
                                      : ImageColours{globalTable_.data(), globalCount_});
            transparent_ = -1;
            disposal_ = 0;
        }
        const int minCodeSize = stream_.readByte();
        const auto end = decoder_.decodeImage(minCodeSize, width, height, (flags & 0x40) != 0);
        if (end == LzwDecoder::ImageEnd::Damaged) {
            warnings_.damaged(image);
        } else if (end == LzwDecoder::ImageEnd::CodeSizeTooLarge) {
            warnings_.codeSizeTooLarge(image, minCodeSize);
        }
        if (image == imageLimit_) {
            return;
        }
    }
}

}  // namespace pixtone
