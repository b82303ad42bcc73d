#include "gif/lzw_decoder.h"

#include "gif/code_reader.h"
#include "gif/pixel_sequencer.h"

namespace pixtone {

void LzwDecoder::resetTable(int clearCode) {
    nextCode_ = clearCode + 2;
    codeLimit_ = clearCode * 2;
}

void LzwDecoder::addEntry(int a, int p, int& codeWidth) {
    if (nextCode_ == kTableSize) {
        return;
    }
    const auto entry = static_cast<std::size_t>(nextCode_);
    const auto prev = static_cast<std::size_t>(p);
    prefix_[entry] = static_cast<std::uint16_t>(p);
    lastByte_[entry] = firstByte_[static_cast<std::size_t>(a)];
    firstByte_[entry] = firstByte_[prev];
    length_[entry] = static_cast<std::uint16_t>(length_[prev] + 1);
    ++nextCode_;
    if (nextCode_ == codeLimit_ && codeWidth < 12) {
        ++codeWidth;
        codeLimit_ *= 2;
    }
}

void LzwDecoder::emitString(int code, int bitsPerPixel) {
    const std::uint32_t length = length_[static_cast<std::size_t>(code)];
    const std::uint32_t pixelCount = bitsPerPixel == 1 ? 2 * length : length;
    if (pixels_.skipHidden(pixelCount)) {
        return;
    }
    auto c = static_cast<std::size_t>(code);
    for (std::uint32_t i = length - 1; i > 0; --i) {
        stack_[i] = lastByte_[c];
        c = prefix_[c];
    }
    stack_[0] = lastByte_[c];
    if (bitsPerPixel != 1) {
        pixels_.putPixels(stack_.data(), length);
        return;
    }
    // One bit per pixel: each string byte gives two pixels, its low bit and then the rest of it.
    for (std::uint32_t i = 0; i < length; ++i) {
        pairs_[2 * i] = stack_[i] & 1;
        pairs_[2 * i + 1] = static_cast<std::uint8_t>(stack_[i] >> 1);
    }
    pixels_.putPixels(pairs_.data(), pixelCount);
}

void LzwDecoder::decodeImage(int minCodeSize, int bitsPerPixel, int width, int height,
                             bool interlaced) {
    codes_.beginImageData();
    pixels_.beginImage(width, height, interlaced);
    if (minCodeSize < 0) {
        // The file ended where the minimum code size was due: there is no data to decode.
        codes_.prematureEndOfData();
    }
    if (minCodeSize >= 12) {
        // The roots and the two control codes would not fit in the table.
        codes_.skipToTerminator();
        return;
    }
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    if (rootsReady_ < clearCode) {
        for (int i = rootsReady_; i < clearCode; ++i) {
            const auto entry = static_cast<std::size_t>(i);
            firstByte_[entry] = lastByte_[entry] = static_cast<std::uint8_t>(i);
            length_[entry] = 1;
        }
    }
    // This image may overwrite every entry from its first free code up.
    rootsReady_ = clearCode;

    int codeWidth = minCodeSize + 1;
    int previousCode = -1;
    resetTable(clearCode);
    for (;;) {
        const int code = codes_.readCode(codeWidth);
        if (code == clearCode) {
            resetTable(clearCode);
            codeWidth = minCodeSize + 1;
            previousCode = -1;
            continue;
        }
        if (code == endCode) {
            break;
        }
        if (code >= nextCode_) {
            // Not yet defined: only the entry about to be made may be named, and only when
            // there is a previous code to make it from.
            if (code != nextCode_ || previousCode < 0) {
                break;
            }
            addEntry(previousCode, previousCode, codeWidth);
        } else if (previousCode >= 0) {
            addEntry(code, previousCode, codeWidth);
        }
        emitString(code, bitsPerPixel);
        previousCode = code;
    }
    codes_.skipToTerminator();
}

}  // namespace pixtone
