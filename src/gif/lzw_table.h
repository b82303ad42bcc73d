// The LZW decoder's own: its string table's entries, the counters of an image's codes and what
// its decoding loops carry from one to the next. Only the decoder includes this.
#pragma once

#include <cstdint>

#include "gif/code_reader.h"

namespace pixtone::lzw {

inline constexpr unsigned kTableSize = 4096;

// One table entry. A string is cut into blocks of 8 bytes from its start; the entry keeps its
// last block (1 to 8 bytes, first in the lowest byte, zeros above) and names the entry whose
// string is everything before that block, so a string is written 8 bytes per step and an
// addition never walks a chain.
struct Entry {
    std::uint64_t lastBlock;
    // The string's length, the entry before its last block, its first byte and whether it is
    // that byte repeated (so that a run of one byte is filled at once), in one word at the
    // places below: making an entry from another is then one addition to its length.
    std::uint64_t fields;
};
inline constexpr unsigned kLengthAt = 0;            // 16 bits
inline constexpr unsigned kBeforeAt = 16;           // 16 bits
inline constexpr unsigned kFirstByteAt = 32;        // 8 bits
inline constexpr unsigned kOneByteRepeatedAt = 40;  // 1 bit
inline constexpr std::uint64_t kBeforeField = std::uint64_t{0xFFFF} << kBeforeAt;
inline constexpr std::uint64_t kOneByteRepeated = std::uint64_t{1} << kOneByteRepeatedAt;
static_assert(kLengthAt == 0, "an entry is made by adding 1 to the word");
// The length of the clear and end codes' entries: longer than any run, so that the fast loops
// stop at these codes without asking.
inline constexpr std::uint32_t kStopLength = 0xFFFF;

inline std::uint32_t lengthOf(std::uint64_t fields) {
    return static_cast<std::uint32_t>(fields >> kLengthAt & 0xFFFF);
}
inline unsigned beforeOf(std::uint64_t fields) {
    return static_cast<unsigned>(fields >> kBeforeAt & 0xFFFF);
}
inline std::uint8_t firstOf(std::uint64_t fields) {
    return static_cast<std::uint8_t>(fields >> kFirstByteAt);
}
// The fields of a string of `length` bytes from `first` on, the first block all of it.
constexpr std::uint64_t stringFields(std::uint32_t length, std::uint8_t first) {
    return std::uint64_t{length} << kLengthAt | std::uint64_t{first} << kFirstByteAt;
}
constexpr std::uint64_t rootFields(std::uint8_t byte) {
    return stringFields(1, byte);
}

// A code's width and the codes of that width, with the one rule of its growth.
struct CodeWidth {
    unsigned bits;
    unsigned mask;  // the codes of this width
    // 12; but a minimum code size of 0 or 1 starts with the next entry already past the first
    // width's codes, and its width never grows.
    unsigned widest;

    // With `next` the next entry to be made: once it passes the width's codes, one bit more, up
    // to the widest. A branch, not the branch-free `bits += next >> bits & (bits < widest)`:
    // the width grows a few times an image, and the general step takes this at every code.
    [[gnu::always_inline]] void grow(unsigned next) {
        if (next > mask && bits < widest) [[unlikely]] {
            ++bits;
            mask = mask * 2 + 1;
        }
    }
    // The first next entry past the width's codes, where grow widens them if it can.
    unsigned growsAt() const { return mask + 1; }
};

// The table's counters while an image's codes are read.
struct TableCounters {
    unsigned minCodeSize;
    unsigned clearCode;
    CodeWidth width;
    unsigned next;  // the next entry to be made

    TableCounters() : TableCounters(0) {}
    explicit TableCounters(unsigned minimum)
        : minCodeSize(minimum),
          clearCode(1u << minimum),
          width{0, 0, minimum < 2 ? minimum + 1 : 12} {
        reset();
    }
    void reset() {
        width.bits = minCodeSize + 1;
        width.mask = (1u << width.bits) - 1;
        next = clearCode + 2;
    }
    // After an entry is made, while the table has room.
    void entryMade() { width.grow(++next); }
};

// What the decoding loops carry from code to code. room: pixels that may still be written, or
// that strings must stay below when none is written; previous: the code before, when there is
// one. Where the table is full without a clear code, the fast loops store their additions in
// a spare entry above it, so that they never ask whether there is room.
struct Stretch {
    CodeReader::Cursor cursor;
    TableCounters counters;
    unsigned previous;
    std::uint32_t room;
    std::uint8_t* out;
    // Whether the next fast loop should look for roots first: a branch that pays where nearly
    // every string is one byte long and costs where few are.
    bool rootsFirst;
    // Runs of roots in a row, while rootsFirst, that ended after a handful.
    unsigned shortRootRuns;
    // Passing lengths only: every entry above those made up to this one reads the stop length.
    unsigned stoppedTo;
};

}  // namespace pixtone::lzw
