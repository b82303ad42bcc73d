#include "gif/lzw_decoder.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "gif/code_reader.h"
#include "gif/pixel_sequencer.h"

namespace pixtone {

const std::uint8_t* LzwDecoder::stringOf(unsigned code, std::uint32_t length) {
    std::size_t c = code;
    if ((lengthAndFirst_[c] & kOneByteRepeated) != 0) {
        std::memset(stack_.data(), lastByte_[c], length);
        return stack_.data();
    }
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

// The eight bytes of a kept tail at `at`, its lowest first.
inline void putTail(std::uint8_t* at, std::uint64_t tail) {
    if constexpr (std::endian::native == std::endian::big) {
        tail = __builtin_bswap64(tail);
    }
    std::memcpy(at, &tail, sizeof tail);
}

// Writes a string longer than its kept tail at `at`: the tail at once, the bytes before it by
// walking the chain from the entry that ends there.
void writeLong(std::uint8_t* at, std::size_t code, std::uint32_t length, const std::uint64_t* tail,
               const std::uint16_t* prefix, const std::uint8_t* lastByte) {
    constexpr std::uint32_t kTail = sizeof(std::uint64_t);
    putTail(at + length - kTail, tail[code]);
    for (std::uint32_t i = 0; i < kTail; ++i) {
        code = prefix[code];
    }
    for (std::uint32_t i = length - kTail; i-- > 0;) {
        at[i] = lastByte[code];
        code = prefix[code];
    }
}

// Writes the string ending in code at `at`, walking its chain from the last byte.
void writeChain(std::uint8_t* at, std::size_t code, std::uint32_t length,
                const std::uint16_t* prefix, const std::uint8_t* lastByte) {
    for (std::uint32_t i = length; i-- > 0;) {
        at[i] = lastByte[code];
        code = prefix[code];
    }
}

// Moves the image's staged rows into the column blocks however its decoding ends.
class FlushAtImageEnd {
public:
    explicit FlushAtImageEnd(ImageStore& store) : store_(store) {}
    ~FlushAtImageEnd() { store_.flushStaged(); }
    FlushAtImageEnd(const FlushAtImageEnd&) = delete;
    FlushAtImageEnd& operator=(const FlushAtImageEnd&) = delete;

private:
    ImageStore& store_;
};

}  // namespace

// The loop over one image's codes. Everything it changes per code lives in locals: the code
// reader's bits, the table counters, and how many pixels may still pass without being stored,
// or be stored straight away, before the pixel sequencer has to look at the position again.
bool LzwDecoder::decodeCodes(unsigned minCodeSize) {
    const unsigned clearCode = 1u << minCodeSize;
    std::uint32_t* const lengthAndFirst = lengthAndFirst_.data();
    std::uint16_t* const prefix = prefix_.data();
    std::uint8_t* const lastByte = lastByte_.data();
    std::uint64_t* const tail = tail_.data();
    ImageStore& store = pixels_.store();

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
    bool passingRest = pixels_.nothingMoreVisible();
    // The visible part of the current row, staged, while the decoder writes it itself.
    std::uint8_t* rowPixels = visible > 0 ? store.stagedRow(row) : nullptr;

    // What a code is, in both loops below. A clear code resets the table's counters here.
    enum class Kind { Defined, NamesNewEntry, Clear, End, Undefined };
    const auto kindOf = [&](unsigned code) {
        if (code < next) [[likely]] {
            if (code - clearCode <= 1u) [[unlikely]] {
                if (code != clearCode) {
                    return Kind::End;
                }
                width = minCodeSize + 1;
                next = clearCode + 2;
                limit = clearCode * 2;
                havePrevious = false;
                return Kind::Clear;
            }
            return Kind::Defined;
        }
        // Not yet defined: only the entry about to be made may be named, and only when there is
        // a previous code to make it from.
        return code == next && havePrevious ? Kind::NamesNewEntry : Kind::Undefined;
    };
    // After an entry is made: the next code is one bit wider once the width's codes are used up.
    const auto entryMade = [&] {
        ++next;
        if (next == limit && width < 12) {
            ++width;
            limit *= 2;
        }
    };

    // The data can stop short only inside readCode: the pixels written until then are noted.
    try {
        while (!passingRest) {
            const unsigned code = codes_.readCode(bits, width);
            const Kind kind = kindOf(code);
            if (kind == Kind::Clear) [[unlikely]] {
                continue;
            }
            if (kind == Kind::End || kind == Kind::Undefined) [[unlikely]] {
                reachedEnd = kind == Kind::End;
                break;
            }
            const bool namesNewEntry = kind == Kind::NamesNewEntry;
            std::uint32_t entry = namesNewEntry ? previousEntry + 1 : lengthAndFirst[code];
            if (havePrevious && next < kTableSize) [[likely]] {
                // The previous string and the first byte of this one; a string one byte longer than
                // the previous with the same first byte.
                // One byte repeated when the previous string is, and this one starts with its byte.
                const bool sameFirst = ((entry ^ previousEntry) & 0xFF0000u) == 0;
                const std::uint32_t made =
                    (previousEntry + 1) & (sameFirst ? ~0u : ~kOneByteRepeated);
                const auto first = static_cast<std::uint8_t>(entry >> 16);
                lastByte[next] = first;
                prefix[next] = static_cast<std::uint16_t>(previous);
                // The tail is kept only while strings are written, where it pays; an entry
                // made elsewhere, or from one without it, is walked when written.
                if (visible > 0 && (previousEntry & kTailKept) != 0) {
                    const std::uint32_t previousLength = previousEntry & 0xFFFF;
                    const std::uint64_t previousTail = tail[previous];
                    tail[next] = previousLength < kTailBytes
                                     ? previousTail | std::uint64_t{first} << (8 * previousLength)
                                     : previousTail >> 8 | std::uint64_t{first} << 56;
                    lengthAndFirst[next] = made;
                } else {
                    lengthAndFirst[next] = made & ~kTailKept;
                }
                entryMade();
            }
            if (namesNewEntry) {
                entry = lengthAndFirst[code];  // with the flags the entry was made with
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
                // The sequencer's visible run bounds every string written here.
                assert(rowPixels != nullptr);
                assert(column + passed + length <=
                       static_cast<std::uint32_t>(store.visibleColumns()));
                std::uint8_t* const at = rowPixels + column + passed;
                if (length <= kTailBytes && (entry & kTailKept) != 0) [[likely]] {
                    // The staged row has room behind its end for the bytes past the string, which
                    // the next strings overwrite or nothing reads.
                    putTail(at, tail[code]);
                } else if ((entry & kOneByteRepeated) != 0) {
                    std::memset(at, static_cast<int>(entry >> 16 & 0xFF), length);
                } else if ((entry & kTailKept) != 0) {
                    writeLong(at, code, length, tail, prefix, lastByte);
                } else {
                    writeChain(at, code, length, prefix, lastByte);
                }
                visible -= length;
                passed += length;
                continue;
            }
            noteRun(rowPixels, column, row, passed);
            pixels_.advanceInRow(passed);
            emitString(code, length);
            hidden = pixels_.hiddenRun();
            visible = pixels_.visibleRun();
            column = pixels_.column();
            row = pixels_.row();
            passed = 0;
            rowPixels = visible > 0 ? store.stagedRow(row) : nullptr;
            if (pixels_.nothingMoreVisible()) {
                passingRest = true;
                break;
            }
        }
        // No pixel of the rest of the image can reach the store: only the strings' lengths
        // matter, and the table keeps nothing else.
        while (passingRest) {
            const unsigned code = codes_.readCode(bits, width);
            const Kind kind = kindOf(code);
            if (kind == Kind::Clear) [[unlikely]] {
                continue;
            }
            if (kind == Kind::End || kind == Kind::Undefined) [[unlikely]] {
                reachedEnd = kind == Kind::End;
                break;
            }
            const std::uint32_t entry =
                kind == Kind::NamesNewEntry ? previousEntry + 1 : lengthAndFirst[code];
            if (havePrevious && next < kTableSize) [[likely]] {
                lengthAndFirst[next] = previousEntry + 1;
                entryMade();
            }
            havePrevious = true;
            previousEntry = entry;
            const std::uint32_t length = entry & 0xFFFF;
            if (length < hidden) [[likely]] {
                hidden -= length;
                passed += length;
                continue;
            }
            pixels_.advanceInRow(passed);
            pixels_.passHidden(length);
            hidden = pixels_.hiddenRun();
            passed = 0;
        }
    } catch (...) {
        noteRun(rowPixels, column, row, passed);
        throw;
    }
    noteRun(rowPixels, column, row, passed);
    pixels_.advanceInRow(passed);
    codes_.checkIn(bits);
    return reachedEnd;
}

void LzwDecoder::noteRun(const std::uint8_t* rowPixels, std::uint32_t column, int row,
                         std::uint32_t count) {
    if (rowPixels != nullptr && count > 0) {
        pixels_.store().noteWritten(column, row, count);
    }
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
        lengthAndFirst_[i] = 1u | (i & 0xFF) << 16 | kOneByteRepeated | kTailKept;
        lastByte_[i] = static_cast<std::uint8_t>(i);
        tail_[i] = i & 0xFF;
    }
    // This image may overwrite every entry from its first free code up.
    rootsInPlace_ = clearCode;

    bool reachedEnd = false;
    {
        const FlushAtImageEnd flush(pixels_.store());
        reachedEnd = decodeCodes(static_cast<unsigned>(minCodeSize));
    }
    codes_.skipToTerminator();
    return reachedEnd ? ImageEnd::Decoded : ImageEnd::Damaged;
}

}  // namespace pixtone
