#include "gif/lzw_decoder.h"

#include "gif/code_reader.h"
#include "gif/pixel_sequencer.h"

namespace pixtone {

const std::uint8_t* LzwDecoder::spell(unsigned code, std::uint32_t length) {
    std::size_t c = code;
    for (std::uint32_t i = length - 1; i > 0; --i) {
        stack_[i] = lastByte_[c];
        c = prefix_[c];
    }
    stack_[0] = lastByte_[c];
    return stack_.data();
}

void LzwDecoder::emitString(unsigned code, std::uint32_t length, bool twoPixelsPerByte) {
    const std::uint32_t pixelCount = twoPixelsPerByte ? 2 * length : length;
    if (pixels_.skipHidden(pixelCount)) {
        return;
    }
    const std::uint8_t* string = spell(code, length);
    if (!twoPixelsPerByte) {
        pixels_.putPixels(string, length);
        return;
    }
    // One bit per pixel: each string byte gives two pixels, its low bit and then the rest of it.
    for (std::uint32_t i = 0; i < length; ++i) {
        pairs_[2 * i] = string[i] & 1;
        pairs_[2 * i + 1] = static_cast<std::uint8_t>(string[i] >> 1);
    }
    pixels_.putPixels(pairs_.data(), pixelCount);
}

// The loop over one image's codes. Everything it changes per code lives in locals: the code
// reader's bits, the table counters, and how many pixels may still pass without being stored
// (or be stored straight away) before the pixel sequencer has to look at the position again.
template <bool kTwoPixelsPerByte>
void LzwDecoder::decodeCodes(unsigned minCodeSize) {
    const unsigned clearCode = 1u << minCodeSize;
    std::uint32_t* const lengthAndFirst = lengthAndFirst_.data();
    std::uint16_t* const prefix = prefix_.data();
    std::uint8_t* const lastByte = lastByte_.data();

    CodeReader::Cursor bits = codes_.take();
    unsigned width = minCodeSize + 1;
    unsigned next = clearCode + 2;
    unsigned limit = clearCode * 2;
    bool havePrevious = false;
    unsigned previous = 0;
    std::uint32_t previousEntry = 0;
    // Pixels from the position on that can be passed over without being stored, or that can all
    // be stored, without finishing the row; passed counts those passed over since the sequencer
    // was last told.
    std::uint32_t hidden = pixels_.hiddenRun();
    std::uint32_t visible = pixels_.visibleRun();
    std::uint32_t passed = 0;

    for (;;) {
        codes_.refill(bits, width);
        const unsigned code = CodeReader::cut(bits, width);
        std::uint32_t entry;
        if (code < next) [[likely]] {
            if (code - clearCode <= 1u) [[unlikely]] {
                if (code != clearCode) {
                    break;  // end of information
                }
                width = minCodeSize + 1;
                next = clearCode + 2;
                limit = clearCode * 2;
                havePrevious = false;
                continue;
            }
            entry = lengthAndFirst[code];
        } else {
            // Not yet defined: only the entry about to be made may be named, and only when there
            // is a previous code to make it from.
            if (code != next || !havePrevious) {
                break;
            }
            entry = previousEntry + 1;
        }
        if (havePrevious && next < kTableSize) [[likely]] {
            // The previous string and the first byte of this one; a string one byte longer than
            // the previous with the same first byte.
            lengthAndFirst[next] = previousEntry + 1;
            lastByte[next] = static_cast<std::uint8_t>(entry >> 16);
            prefix[next] = static_cast<std::uint16_t>(previous);
            ++next;
            if (next == limit && width < 12) {
                ++width;
                limit *= 2;
            }
        }
        havePrevious = true;
        previous = code;
        previousEntry = entry;

        const std::uint32_t length = entry & 0xFFFF;
        const std::uint32_t pixelCount = kTwoPixelsPerByte ? 2 * length : length;
        if (pixelCount < hidden) [[likely]] {
            hidden -= pixelCount;
            passed += pixelCount;
            continue;
        }
        pixels_.passHidden(passed);
        passed = 0;
        if (pixelCount <= visible) {
            visible -= pixelCount;
            const std::uint8_t* string = spell(code, length);
            if constexpr (kTwoPixelsPerByte) {
                for (std::uint32_t i = 0; i < length; ++i) {
                    pairs_[2 * i] = string[i] & 1;
                    pairs_[2 * i + 1] = static_cast<std::uint8_t>(string[i] >> 1);
                }
                pixels_.putVisible(pairs_.data(), pixelCount);
            } else {
                pixels_.putVisible(string, pixelCount);
            }
            continue;
        }
        emitString(code, length, kTwoPixelsPerByte);
        hidden = pixels_.hiddenRun();
        visible = pixels_.visibleRun();
    }
    pixels_.passHidden(passed);
    nextCode_ = static_cast<int>(next);
    codes_.put(bits);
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
    const unsigned clearCode = 1u << minCodeSize;
    for (unsigned i = rootsReady_; i < clearCode; ++i) {
        lengthAndFirst_[i] = 1u | (i & 0xFF) << 16;
        lastByte_[i] = static_cast<std::uint8_t>(i);
    }
    // This image may overwrite every entry from its first free code up.
    rootsReady_ = clearCode;

    if (bitsPerPixel == 1) {
        decodeCodes<true>(static_cast<unsigned>(minCodeSize));
    } else {
        decodeCodes<false>(static_cast<unsigned>(minCodeSize));
    }
    codes_.skipToTerminator();
}

}  // namespace pixtone
