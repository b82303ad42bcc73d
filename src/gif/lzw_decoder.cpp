#include "gif/lzw_decoder.h"

#include <cassert>

#include "gif/code_reader.h"
#include "gif/pixel_sequencer.h"

namespace pixtone {

const std::uint8_t* LzwDecoder::stringOf(unsigned code, std::uint32_t length) {
    std::size_t c = code;
    for (std::uint32_t i = length - 1; i > 0; --i) {
        stack_[i] = lastByte_[c];
        c = prefix_[c];
    }
    stack_[0] = lastByte_[c];
    return stack_.data();
}

void LzwDecoder::emitString(unsigned code, std::uint32_t length) {
    if (pixels_.skipHidden(length)) {
        return;
    }
    pixels_.putPixels(stringOf(code, length), length);
}

namespace {

// Writes the string ending in code straight into the store, walking its chain from the last
// byte: its pixels start at image column x of row y and all lie in the grid.
template <bool kExpand2x>
void writeVisible(std::uint8_t* const* columns, std::uint32_t x, int y, std::size_t code,
                  std::uint32_t length, const std::uint16_t* prefix, const std::uint8_t* lastByte) {
    // The sequencer's visible run bounds every string written here: it ends inside the part of
    // the image that reaches the store, a quarter of the store's grid when enlarged.
    assert(y >= 0 && y < (kExpand2x ? ImageStore::kRows / 2 : ImageStore::kRows));
    assert(length > 0 &&
           x + length <= (kExpand2x ? ImageStore::kColumns / 2 : ImageStore::kColumns));
    const auto put = [&](std::uint32_t column, std::uint8_t colorIndex) {
        if constexpr (kExpand2x) {
            std::uint8_t* left = columns[2 * column];
            std::uint8_t* right = columns[2 * column + 1];
            left[2 * y] = colorIndex;
            left[2 * y + 1] = colorIndex;
            right[2 * y] = colorIndex;
            right[2 * y + 1] = colorIndex;
        } else {
            columns[column][y] = colorIndex;
        }
    };
    for (std::uint32_t i = length; i-- > 0;) {
        const std::uint8_t b = lastByte[code];
        code = prefix[code];
        put(x + i, b);
    }
}

}  // namespace

// The loop over one image's codes. Everything it changes per code lives in locals: the code
// reader's bits, the table counters, and how many pixels may still pass without being stored,
// or be stored straight away, before the pixel sequencer has to look at the position again.
template <bool kExpand2x>
bool LzwDecoder::decodeCodes(unsigned minCodeSize) {
    const unsigned clearCode = 1u << minCodeSize;
    std::uint32_t* const lengthAndFirst = lengthAndFirst_.data();
    std::uint16_t* const prefix = prefix_.data();
    std::uint8_t* const lastByte = lastByte_.data();
    ImageStore& store = pixels_.store();
    std::uint8_t* const* const columns = store.columnBlocks();

    CodeReader::Cursor bits = codes_.checkOut();
    unsigned width = minCodeSize + 1;
    unsigned next = clearCode + 2;
    unsigned limit = clearCode * 2;
    bool havePrevious = false;
    unsigned previous = 0;
    std::uint32_t previousEntry = 0;
    // From the position where the sequencer was last asked: pixels that can pass without being
    // stored, pixels that can all be stored, where those go, and how far the decoder has gone.
    std::uint32_t hidden = pixels_.hiddenRun();
    std::uint32_t visible = pixels_.visibleRun();
    std::uint32_t column = pixels_.column();
    int row = pixels_.row();
    std::uint32_t passed = 0;
    bool reachedEnd = false;

    for (;;) {
        const unsigned code = codes_.readCode(bits, width);
        std::uint32_t entry;
        if (code < next) [[likely]] {
            if (code - clearCode <= 1u) [[unlikely]] {
                if (code != clearCode) {
                    reachedEnd = true;  // end of information
                    break;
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
        if (length < hidden) [[likely]] {
            hidden -= length;
            passed += length;
            continue;
        }
        if (length <= visible) {
            writeVisible<kExpand2x>(columns, column + passed, row, code, length, prefix, lastByte);
            store.noteWritten(column + passed, row, length);
            visible -= length;
            passed += length;
            continue;
        }
        pixels_.advanceInRow(passed);
        emitString(code, length);
        hidden = pixels_.hiddenRun();
        visible = pixels_.visibleRun();
        column = pixels_.column();
        row = pixels_.row();
        passed = 0;
    }
    pixels_.advanceInRow(passed);
    codes_.checkIn(bits);
    return reachedEnd;
}

LzwDecoder::ImageEnd LzwDecoder::decodeImage(int minCodeSize, int width, int height,
                                             bool interlaced) {
    codes_.beginImageData();
    pixels_.beginImage(width, height, interlaced);
    if (minCodeSize < 0) {
        // The file ended where the minimum code size was due: there is no data to decode.
        throw DataEndedEarly{};
    }
    if (minCodeSize >= 12) {
        // The roots and the two control codes would not fit in the table.
        codes_.skipToTerminator();
        return ImageEnd::CodeSizeTooLarge;
    }
    const unsigned clearCode = 1u << minCodeSize;
    for (unsigned i = rootsInPlace_; i < clearCode; ++i) {
        lengthAndFirst_[i] = 1u | (i & 0xFF) << 16;
        lastByte_[i] = static_cast<std::uint8_t>(i);
    }
    // This image may overwrite every entry from its first free code up.
    rootsInPlace_ = clearCode;

    const auto size = static_cast<unsigned>(minCodeSize);
    const bool reachedEnd =
        pixels_.store().expand2x() ? decodeCodes<true>(size) : decodeCodes<false>(size);
    codes_.skipToTerminator();
    return reachedEnd ? ImageEnd::Decoded : ImageEnd::Damaged;
}

}  // namespace pixtone
