#include "gif/lzw_decoder.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "gif/pixel_sequencer.h"

namespace pixtone {
namespace {

using Entry = LzwDecoder::Entry;
constexpr unsigned kTableSize = LzwDecoder::kTableSize;
constexpr std::uint64_t kBeforeField = std::uint64_t{0xFFFF} << 16;

std::uint32_t lengthOf(std::uint64_t about) {
    return static_cast<std::uint32_t>(about & 0xFFFF);
}
unsigned beforeOf(std::uint64_t about) {
    return static_cast<unsigned>(about >> 16 & 0xFFFF);
}
std::uint8_t firstOf(std::uint64_t about) {
    return static_cast<std::uint8_t>(about >> 32);
}

Entry rootEntry(unsigned byte) {
    return Entry{byte, 1u | std::uint64_t{byte} << 32 | LzwDecoder::kOneByteRepeated};
}

// The entry whose string is that of entry `code` followed by `first`.
Entry extended(const Entry& entry, unsigned code, std::uint8_t first) {
    // Bytes in the entry's last block; 0 when it is full and the new byte starts a block.
    const std::uint32_t used = lengthOf(entry.about) & 7;
    std::uint64_t about = entry.about + 1;
    std::uint64_t block = first;
    if (used != 0) {
        block = entry.lastBlock | std::uint64_t{first} << (8 * used);
    } else {
        about = (about & ~kBeforeField) | std::uint64_t{code} << 16;
    }
    if (first != firstOf(entry.about)) {
        about &= ~LzwDecoder::kOneByteRepeated;
    }
    return Entry{block, about};
}

// The 8 bytes of a block at `at`, its lowest first.
inline void putBlock(std::uint8_t* at, std::uint64_t block) {
    if constexpr (std::endian::native == std::endian::big) {
        block = __builtin_bswap64(block);
    }
    std::memcpy(at, &block, sizeof block);
}

// Writes the string of `entry` at `at`, from its last block back to its first. Up to 7 bytes
// past the string's end may be overwritten too: the caller has room there that the next
// strings overwrite or nothing reads.
inline void writeString(std::uint8_t* at, const Entry* table, const Entry& entry) {
    const std::uint32_t length = lengthOf(entry.about);
    if (length <= 8) [[likely]] {
        putBlock(at, entry.lastBlock);
        return;
    }
    if ((entry.about & LzwDecoder::kOneByteRepeated) != 0) {
        std::memset(at, firstOf(entry.about), length);
        return;
    }
    std::uint32_t offset = (length - 1) & ~7u;
    putBlock(at + offset, entry.lastBlock);
    unsigned code = beforeOf(entry.about);
    do {
        offset -= 8;
        const Entry& block = table[code];
        putBlock(at + offset, block.lastBlock);
        code = beforeOf(block.about);
    } while (offset > 0);
}

// The table's counters while an image's codes are read.
struct Codes {
    unsigned clearCode;
    unsigned width;
    unsigned next;   // the next entry to be made
    unsigned limit;  // where the width grows
    void reset(unsigned minCodeSize) {
        width = minCodeSize + 1;
        next = clearCode + 2;
        limit = clearCode * 2;
    }
    // After an entry is made: one bit wider once the width's codes are used up. A full table
    // makes no more entries (its additions go to the spare entry above it).
    void entryMade() {
        if (next < kTableSize) {
            ++next;
            if (next == limit && width < 12) {
                ++width;
                limit *= 2;
            }
        }
    }
};

}  // namespace

// room: pixels that may still be written, or that strings must stay below when none is
// written; previous: the code before, when there is one.
struct LzwDecoder::Stretch {
    CodeReader::Cursor cursor;
    Codes codes;
    unsigned previous;
    std::uint32_t room;
    std::uint8_t* out;
};

namespace {

using Stretch = LzwDecoder::Stretch;

// The common case, as long as it lasts: a defined code after another one (or the entry about
// to be made), its bits in memory, and a string that stays inside the room: written into the
// staged row (Write) or passed over. Stops before any other code, which is left unread.
// Out of line, so that everything it changes stays in registers.
template <bool Write>
[[gnu::noinline]] void runStretch(Stretch& stretch, Entry* table) {
    CodeReader::Cursor cursor = stretch.cursor;
    Codes codes = stretch.codes;
    unsigned previous = stretch.previous;
    std::uint32_t room = stretch.room;
    std::uint8_t* out = stretch.out;
    Entry before = table[previous];
    while (CodeReader::topUpFromMemory(cursor)) {
        const unsigned code = CodeReader::peekCode(cursor, codes.width);
        if (code > codes.next || code - codes.clearCode <= 1u) [[unlikely]] {
            break;
        }
        const bool namesNewEntry = code == codes.next;
        const Entry named = table[code];
        const Entry made =
            extended(before, previous, firstOf(namesNewEntry ? before.about : named.about));
        const Entry now = namesNewEntry ? made : named;
        const std::uint32_t length = lengthOf(now.about);
        if (Write ? length > room : length >= room) {
            break;
        }
        CodeReader::consumeCode(cursor, codes.width);
        table[codes.next] = made;
        codes.entryMade();
        room -= length;
        if constexpr (Write) {
            writeString(out, table, now);
            out += length;
        }
        previous = code;
        before = now;
    }
    stretch.cursor = cursor;
    stretch.codes = codes;
    stretch.previous = previous;
    stretch.room = room;
    stretch.out = out;
}

// Lengths only, strings below the room, as runStretch.
[[gnu::noinline]] void passStretch(Stretch& stretch, std::uint16_t* lengths) {
    CodeReader::Cursor cursor = stretch.cursor;
    Codes codes = stretch.codes;
    std::uint32_t room = stretch.room;
    std::uint32_t before = lengths[stretch.previous];
    unsigned previous = stretch.previous;
    while (CodeReader::topUpFromMemory(cursor)) {
        const unsigned code = CodeReader::peekCode(cursor, codes.width);
        if (code > codes.next || code - codes.clearCode <= 1u) [[unlikely]] {
            break;
        }
        const std::uint32_t made = before + 1;
        const std::uint32_t length = code == codes.next ? made : lengths[code];
        if (length >= room) {
            break;
        }
        CodeReader::consumeCode(cursor, codes.width);
        lengths[codes.next] = static_cast<std::uint16_t>(made);
        codes.entryMade();
        room -= length;
        previous = code;
        before = length;
    }
    stretch.cursor = cursor;
    stretch.codes = codes;
    stretch.previous = previous;
    stretch.room = room;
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

void LzwDecoder::emitString(unsigned code) {
    const Entry& entry = table_[code];
    const std::uint32_t length = lengthOf(entry.about);
    if (pixels_.skipHidden(length)) {
        return;
    }
    writeString(spelled_.data(), table_.data(), entry);
    pixels_.putPixels(spelled_.data(), length);
}

// The loop over one image's codes: the fast loops take the common case, this one every other
// code, one at a time. Between them it keeps how many pixels may still pass without being
// stored, or be stored straight away, before the pixel sequencer has to look at the position
// again.
bool LzwDecoder::decodeCodes(unsigned minCodeSize) {
    const unsigned clearCode = 1u << minCodeSize;
    Entry* const table = table_.data();
    ImageStore& store = pixels_.store();

    Stretch stretch{};
    stretch.cursor = codes_.checkOut();
    stretch.codes.clearCode = clearCode;
    stretch.codes.reset(minCodeSize);
    Codes& codes = stretch.codes;
    bool havePrevious = false;
    // From the position where the sequencer was last asked: pixels that can pass without being
    // stored, pixels that can all be stored, where those go, and how far the decoder has gone.
    std::uint32_t hidden = pixels_.hiddenRun();
    std::uint32_t visible = pixels_.visibleRun();
    std::uint32_t column = pixels_.column();
    int row = pixels_.row();
    std::uint32_t passed = 0;
    // The visible part of the current row, staged, while the decoder writes it itself.
    std::uint8_t* rowPixels = visible > 0 ? store.stagedRow(row) : nullptr;
    bool reachedEnd = false;
    bool passingRest = pixels_.nothingMoreVisible();

    // The data can stop short only while reading a code: the pixels written until then are
    // noted.
    try {
        while (!passingRest) {
            if (havePrevious) {
                if (visible > 0) {
                    stretch.room = visible;
                    stretch.out = rowPixels + column + passed;
                    runStretch<true>(stretch, table);
                    passed += visible - stretch.room;
                    visible = stretch.room;
                } else if (hidden > 0) {
                    stretch.room = hidden;
                    runStretch<false>(stretch, table);
                    passed += hidden - stretch.room;
                    hidden = stretch.room;
                }
            }
            const unsigned code = codes_.readCode(stretch.cursor, codes.width);
            Entry now;
            if (code < codes.next) [[likely]] {
                if (code == clearCode) {
                    codes.reset(minCodeSize);
                    havePrevious = false;
                    continue;
                }
                if (code == clearCode + 1) {
                    reachedEnd = true;
                    break;
                }
                now = table[code];
                if (havePrevious && codes.next < kTableSize) {
                    const Entry& before = table[stretch.previous];
                    table[codes.next] = extended(before, stretch.previous, firstOf(now.about));
                    codes.entryMade();
                }
            } else if (code == codes.next && havePrevious) {
                // The entry about to be made: the previous string and its own first byte.
                const Entry& before = table[stretch.previous];
                now = extended(before, stretch.previous, firstOf(before.about));
                table[codes.next] = now;
                codes.entryMade();
            } else {
                break;  // a code naming no entry
            }
            havePrevious = true;
            stretch.previous = code;

            const std::uint32_t length = lengthOf(now.about);
            if (length < hidden) {
                hidden -= length;
                passed += length;
                continue;
            }
            if (length <= visible) {
                // The sequencer's visible run bounds every string written here.
                assert(rowPixels != nullptr);
                assert(column + passed + length <=
                       static_cast<std::uint32_t>(store.visibleColumns()));
                writeString(rowPixels + column + passed, table, now);
                visible -= length;
                passed += length;
                continue;
            }
            noteRun(rowPixels, column, row, passed);
            pixels_.advanceInRow(passed);
            emitString(code);
            hidden = pixels_.hiddenRun();
            visible = pixels_.visibleRun();
            column = pixels_.column();
            row = pixels_.row();
            passed = 0;
            rowPixels = visible > 0 ? store.stagedRow(row) : nullptr;
            passingRest = pixels_.nothingMoreVisible();
        }
    } catch (...) {
        noteRun(rowPixels, column, row, passed);
        throw;
    }
    noteRun(rowPixels, column, row, passed);
    pixels_.advanceInRow(passed);
    if (passingRest) {
        reachedEnd = passRest(stretch, minCodeSize, havePrevious);
    }
    codes_.checkIn(stretch.cursor);
    return reachedEnd;
}

// No pixel of the rest of the image can reach the store: only the strings' lengths matter, and
// the table keeps nothing else from here on.
bool LzwDecoder::passRest(Stretch& stretch, unsigned minCodeSize, bool havePrevious) {
    Codes& codes = stretch.codes;
    std::uint16_t* const lengths = lengths_.data();
    for (unsigned i = 0; i < codes.next; ++i) {
        lengths[i] = static_cast<std::uint16_t>(lengthOf(table_[i].about));
    }
    std::uint32_t hidden = pixels_.hiddenRun();
    for (;;) {
        if (havePrevious && hidden > 0) {
            stretch.room = hidden;
            passStretch(stretch, lengths);
            pixels_.advanceInRow(hidden - stretch.room);
            hidden = stretch.room;
        }
        const unsigned code = codes_.readCode(stretch.cursor, codes.width);
        std::uint32_t length = 0;
        if (code < codes.next) [[likely]] {
            if (code == codes.clearCode) {
                codes.reset(minCodeSize);
                havePrevious = false;
                continue;
            }
            if (code == codes.clearCode + 1) {
                return true;
            }
            length = lengths[code];
            if (havePrevious && codes.next < kTableSize) {
                lengths[codes.next] = static_cast<std::uint16_t>(lengths[stretch.previous] + 1);
                codes.entryMade();
            }
        } else if (code == codes.next && havePrevious) {
            length = lengths[stretch.previous] + 1u;
            lengths[codes.next] = static_cast<std::uint16_t>(length);
            codes.entryMade();
        } else {
            return false;
        }
        havePrevious = true;
        stretch.previous = code;
        if (length < hidden) {
            hidden -= length;
            pixels_.advanceInRow(length);
            continue;
        }
        pixels_.passHidden(length);
        hidden = pixels_.hiddenRun();
    }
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
        table_[i] = rootEntry(i & 0xFF);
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
