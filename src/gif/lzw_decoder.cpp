#include "gif/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gif/pixel_sequencer.h"

namespace pixtone {

using namespace lzw;

namespace {

Entry rootEntry(unsigned byte) {
    return Entry{byte, rootFields(static_cast<std::uint8_t>(byte))};
}

// The entry whose string is the previous one (the string of entry `previous`, given by its
// block and description) followed by `first`.
inline Entry extended(std::uint64_t block, std::uint64_t fields, unsigned previous,
                      std::uint8_t first, const Entry* table) {
    const std::uint32_t length = lengthOf(fields);
    Entry made{block | std::uint64_t{first} << (8 * (length & 7)), fields + 1};
    // Only where the new byte starts a block or completes one is there more to do.
    if (((length + 1) & 6) == 0) [[unlikely]] {
        if ((length & 7) == 0) {
            made.lastBlock = first;
            made.fields = (made.fields & ~kBeforeField) | std::uint64_t{previous} << kBeforeAt;
        } else {
            // A string whose length is a multiple of 8 is one byte repeated when its blocks
            // are: the flag is kept right on such entries only.
            const bool repeated =
                made.lastBlock == firstOf(fields) * 0x0101010101010101u &&
                (length < 8 || (table[beforeOf(fields)].fields & kOneByteRepeated) != 0);
            made.fields =
                repeated ? made.fields | kOneByteRepeated : made.fields & ~kOneByteRepeated;
        }
    }
    return made;
}

Entry extended(const Entry& entry, unsigned code, std::uint8_t first, const Entry* table) {
    return extended(entry.lastBlock, entry.fields, code, first, table);
}

// The 8 bytes of a block at `at`, its lowest first.
inline void putBlock(std::uint8_t* at, std::uint64_t block) {
    if constexpr (std::endian::native == std::endian::big) {
        block = __builtin_bswap64(block);
    }
    std::memcpy(at, &block, sizeof block);
}

// Writes the string of `entry` at `at` block by block, from its last block back to its first.
// Up to 7 bytes past the string's end may be overwritten too: the caller has room there
// (kStringSlack) that the next strings overwrite or nothing reads.
inline void writeBlocks(std::uint8_t* at, const Entry* table, const Entry& entry) {
    static_assert(sizeof(std::uint64_t) - 1 <= kStringSlack);
    std::uint32_t offset = (lengthOf(entry.fields) - 1) & ~7u;
    putBlock(at + offset, entry.lastBlock);
    unsigned code = beforeOf(entry.fields);
    while (offset > 0) {
        offset -= 8;
        const Entry& block = table[code];
        putBlock(at + offset, block.lastBlock);
        code = beforeOf(block.fields);
    }
}

// Whether a string longer than one block is its first byte repeated: the blocks before the
// last are (their entry says so), and the last one is.
inline bool oneByteRepeated(const Entry* table, const Entry& entry) {
    const std::uint32_t used = lengthOf(entry.fields) & 7;
    const std::uint64_t usedBytes =
        used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * used)) - 1;
    return (table[beforeOf(entry.fields)].fields & kOneByteRepeated) != 0 &&
           entry.lastBlock == ((firstOf(entry.fields) * 0x0101010101010101u) & usedBytes);
}

// writeBlocks, with a string of one block and a string of one byte repeated written at once.
inline void writeString(std::uint8_t* at, const Entry* table, const Entry& entry) {
    const std::uint32_t length = lengthOf(entry.fields);
    if (length <= 8) [[likely]] {
        putBlock(at, entry.lastBlock);
        return;
    }
    if (oneByteRepeated(table, entry)) {
        std::memset(at, firstOf(entry.fields), length);
        return;
    }
    writeBlocks(at, table, entry);
}

// count pixels of one colour from the sequencer's current position on, across runs and rows:
// filled in place, where spelling them out first would write them twice. A visible run stops
// before its row's last pixel, which goes through putPixels to end the row.
void fillRuns(PixelSequencer& pixels, std::uint8_t color, std::uint32_t count) {
    while (count > 0) {
        const PixelSequencer::Run run = pixels.run();
        if (run.out != nullptr && run.count == 0) {
            pixels.putPixels(&color, 1);
            --count;
            continue;
        }
        const std::uint32_t n = count < run.count ? count : run.count;
        if (run.out != nullptr) {
            std::memset(run.out, color, n);
        }
        pixels.consumed(n);
        count -= n;
        if (run.count == PixelSequencer::kEndless) {
            return;  // the image is complete: the rest is dropped
        }
    }
}

// What a code read in general means.
enum class CodeMeaning { String, Clear, End, NoEntry };

// The general step of one code, the one both tables (whole entries, or lengths only) go
// through: the clear code resets the counters, a code naming an entry or the entry about to be
// made adds the previous string followed by that string's first byte (make(next, previous,
// code)), and then becomes the previous code.
template <typename Make>
[[gnu::always_inline]] inline CodeMeaning takeCode(unsigned code, TableCounters& counters,
                                                   unsigned& previous, bool& havePrevious,
                                                   Make make) {
    if (code < counters.next) [[likely]] {
        if (code == counters.clearCode) {
            counters.reset();
            havePrevious = false;
            return CodeMeaning::Clear;
        }
        if (code == counters.clearCode + 1) {
            return CodeMeaning::End;
        }
        if (havePrevious && counters.next < kTableSize) {
            make(counters.next, previous, code);
            counters.entryMade();
        }
    } else if (code == counters.next && havePrevious) {
        make(counters.next, previous, code);
        counters.entryMade();
    } else {
        return CodeMeaning::NoEntry;
    }
    havePrevious = true;
    previous = code;
    return CodeMeaning::String;
}

// The entry after the previous string, for takeCode: its string and the first byte of code's,
// which is the previous string's own when code is the entry being made.
struct MakeEntry {
    Entry* table;
    void operator()(unsigned next, unsigned previous, unsigned code) const {
        const Entry& before = table[previous];
        const std::uint64_t first = code == next ? before.fields : table[code].fields;
        table[next] = extended(before, previous, firstOf(first), table);
    }
};

// The same, lengths only.
struct MakeLength {
    std::uint16_t* lengths;
    void operator()(unsigned next, unsigned previous, unsigned /*code*/) const {
        lengths[next] = static_cast<std::uint16_t>(lengths[previous] + 1);
    }
};

// What a fast loop keeps in registers: the stretch's cursor, the code width and the previous
// code, with the next entry as a place in the table (`made`) beside the place (`stopAt`, one past
// the width's codes) where making one is more than a step: the width grows there or, at the
// widest, the table is full. The loop then stores through one register and compares two, with
// no count beside them. Checked out of the stretch before the loop and back in after it; its
// address is never taken, so that it stays in registers.
template <typename Slot>
struct LoopCounters {
    CodeReader::Cursor cursor;
    CodeWidth width;
    Slot* table;
    Slot* made;
    Slot* stopAt;
    unsigned previous;

    [[gnu::always_inline]] LoopCounters(const Stretch& stretch, Slot* slots)
        : cursor(stretch.cursor),
          width(stretch.counters.width),
          table(slots),
          made(slots + stretch.counters.next),
          stopAt(slots + stretch.counters.width.growsAt()),
          previous(stretch.previous) {}
    [[gnu::always_inline]] void checkIn(Stretch& stretch) const {
        stretch.cursor = cursor;
        // Not the widest, which no loop changes.
        stretch.counters.width.bits = width.bits;
        stretch.counters.width.mask = width.mask;
        stretch.counters.next = static_cast<unsigned>(made - table);
        stretch.previous = previous;
    }

    // A refill that leaves bits for four codes of up to 12; false near the end of the bytes in
    // memory, where it has taken what is left of them, one at a time, as far as they fit.
    [[gnu::always_inline]] bool refill() {
        if (CodeReader::refillAcross(cursor)) [[likely]] {
            return true;
        }
        CodeReader::refillFromMemoryTail(cursor);
        return false;
    }
    // The next code, its bits in memory when hasCode() says so; taken by consume().
    [[gnu::always_inline]] unsigned code() const {
        return static_cast<unsigned>(cursor.bits) & width.mask;
    }
    [[gnu::always_inline]] bool hasCode() const { return cursor.count >= width.bits; }
    [[gnu::always_inline]] void consume(unsigned codes = 1) {
        cursor.bits >>= codes * width.bits;
        cursor.count -= codes * width.bits;
    }

    // Whether the next `entries` entries are made by a step each (++made), no more to ask.
    [[gnu::always_inline]] bool stepsFor(std::ptrdiff_t entries) const {
        return stopAt - made > entries;
    }
    // After an entry is made at `made`: true where that reached stopAt, the width then grown
    // (or, at the widest, the table full: its additions go to the spare entry again and again;
    // a minimum code size of 0 or 1, whose width never grows, starts there).
    [[gnu::always_inline]] bool entryMade() {
        if (++made >= stopAt) [[unlikely]] {
            const unsigned next = std::min(static_cast<unsigned>(made - table), kTableSize);
            width.grow(next);
            made = table + next;
            stopAt = table + width.growsAt();
            return true;
        }
        return false;
    }
    // The code read (or `codes` of them) is taken: its bits consumed and `entry` made, in a step
    // where it is one of a group asked for at once (quick, a std::true_type), else through
    // entryMade(), which may widen the codes that follow.
    template <typename Quick = std::false_type>
    [[gnu::always_inline]] void codeTaken(const Slot& entry, Quick /*quick*/ = {},
                                          unsigned codes = 1) {
        *made = entry;
        consume(codes);
        if constexpr (Quick::value) {
            ++made;
        } else {
            entryMade();
        }
    }
};

// The common case, as long as it lasts: a defined code after another one (or the entry about
// to be made), its bits in memory, and a string that stays inside the room: written into the
// staged row (Write) or passed over, roots first or not (RootsFirst, passing only). Stops
// before any other code, which is left unread; the clear and end codes stop it by their
// entries' lengths, longer than any room. Out of line, so that everything it changes stays in
// registers.
template <bool Write, bool RootsFirst>
[[gnu::noinline]] void runStretch(Stretch& stretch, Entry* table) {
    static_assert(!(Write && RootsFirst), "strings written take runRoots for roots first");
    LoopCounters<Entry> loop(stretch, table);
    const unsigned clearCode = stretch.counters.clearCode;
    // Writing, the room is kept as where it ends: one variable fewer that changes per code.
    std::uint32_t room = stretch.room;
    std::uint8_t* out = stretch.out;
    std::uint8_t* const outEnd = Write ? out + room : nullptr;
    std::uint64_t beforeBlock = table[loop.previous].lastBlock;
    std::uint64_t beforeFields = table[loop.previous].fields;
    // One code, false (and the code left unread) where this loop stops.
    const auto take = [&](auto quick) __attribute__((always_inline)) {
        const unsigned code = loop.code();
        if constexpr (RootsFirst) {
            if (code < clearCode) {
                // A root, the byte itself: nearly every code where strings are that short.
                if (room <= 1) {
                    return false;
                }
                const auto byte = static_cast<std::uint8_t>(code);
                // After another root, as nearly always there: two bytes, no more to work out.
                const Entry entry =
                    lengthOf(beforeFields) == 1
                        ? Entry{beforeBlock | std::uint64_t{byte} << 8, beforeFields + 1}
                        : extended(beforeBlock, beforeFields, loop.previous, byte, table);
                loop.codeTaken(entry, quick);
                room -= 1;
                loop.previous = code;
                beforeBlock = byte;
                beforeFields = rootFields(byte);
                return true;
            }
        }
        const Entry* const named = table + code;
        if (named > loop.made) [[unlikely]] {
            return false;
        }
        // The entry being made is named rarely (a string followed by its own first byte): a
        // branch, not selects of both.
        Entry entry;
        Entry now;
        if (named == loop.made) [[unlikely]] {
            entry =
                extended(beforeBlock, beforeFields, loop.previous, firstOf(beforeFields), table);
            now = entry;
        } else {
            now = *named;
            entry = extended(beforeBlock, beforeFields, loop.previous, firstOf(now.fields), table);
        }
        const std::uint64_t nowBlock = now.lastBlock;
        const std::uint64_t nowFields = now.fields;
        const std::uint32_t length = lengthOf(nowFields);
        if (Write ? length > static_cast<std::uint32_t>(outEnd - out) : length >= room) {
            return false;
        }
        loop.codeTaken(entry, quick);
        if constexpr (!Write) {
            room -= length;
        } else {
            if (length <= 8) [[likely]] {
                putBlock(out, nowBlock);
            } else {
                writeString(out, table, Entry{nowBlock, nowFields});
            }
            out += length;
        }
        loop.previous = code;
        beforeBlock = nowBlock;
        beforeFields = nowFields;
        return true;
    };
    // Two roots in a row, as in nearly every pair of codes where roots come first: both
    // entries at once, without asking twice. Only while both codes have the same width.
    const auto takeTwo = [&](auto quick) __attribute__((always_inline)) {
        const auto first = loop.code();
        const auto second =
            static_cast<unsigned>(loop.cursor.bits >> loop.width.bits) & loop.width.mask;
        // The clear code is a power of two.
        if ((first | second) >= clearCode || (!decltype(quick)::value && !loop.stepsFor(1)) ||
            room <= 2) {
            return take(quick) && take(quick);
        }
        const auto one = static_cast<std::uint8_t>(first);
        const auto two = static_cast<std::uint8_t>(second);
        // The first entry is before the stop: only the second can widen the width.
        *loop.made++ = lengthOf(beforeFields) == 1
                           ? Entry{beforeBlock | std::uint64_t{one} << 8, beforeFields + 1}
                           : extended(beforeBlock, beforeFields, loop.previous, one, table);
        loop.codeTaken(Entry{one | std::uint64_t{two} << 8, stringFields(2, one)}, quick, 2);
        room -= 2;
        loop.previous = second;
        beforeBlock = two;
        beforeFields = rootFields(two);
        return true;
    };
    const std::false_type askEach;
    const std::true_type quick;
    // Codes while their bits are in memory, into the next sub-block where it is there too; near
    // the end of the bytes in memory, the codes whose bits are all there. Four codes whose
    // entries are each a step are a quick group.
    for (;;) {
        if (!loop.refill()) {
            while (loop.hasCode() && take(askEach)) {
            }
            break;
        }
        bool went = false;
        if constexpr (RootsFirst) {
            went = loop.stepsFor(4) ? takeTwo(quick) && takeTwo(quick)
                                    : takeTwo(askEach) && takeTwo(askEach);
        } else {
            went = loop.stepsFor(4)
                       ? take(quick) && take(quick) && take(quick) && take(quick)
                       : take(askEach) && take(askEach) && take(askEach) && take(askEach);
        }
        if (!went) {
            break;
        }
    }
    loop.checkIn(stretch);
    stretch.room = Write ? static_cast<std::uint32_t>(outEnd - out) : room;
    stretch.out = out;
}

// Roots written into the room, while they last: where nearly every string is one byte, as in
// noise, the loop is no more than that, with all it needs in registers. Stops before any other
// code, which is left unread for the general loop; a root after a longer string makes the
// general entry first.
[[gnu::noinline]] void runRoots(Stretch& stretch, Entry* table) {
    LoopCounters<Entry> loop(stretch, table);
    const unsigned clearCode = stretch.counters.clearCode;
    std::uint8_t* out = stretch.out;
    std::uint8_t* const outEnd = out + stretch.room;
    if (lengthOf(table[loop.previous].fields) != 1) {
        loop.refill();
        const unsigned code = loop.code();
        if (!loop.hasCode() || code >= clearCode || out == outEnd) {
            loop.checkIn(stretch);
            return;
        }
        const Entry& before = table[loop.previous];
        loop.codeTaken(extended(before.lastBlock, before.fields, loop.previous,
                                static_cast<std::uint8_t>(code), table));
        *out++ = static_cast<std::uint8_t>(code);
        loop.previous = code;
    }
    // After a root: its entry is that byte and this one.
    std::uint64_t root = loop.previous;
    // Where the last code taken was another one: the loop stopped after it.
    bool afterOther = false;
    // Another code and the root after it were taken: the loop goes on from a new refill.
    bool resume = false;
    // A code naming a longer string (or the entry being made), taken where it fits, with the
    // root after it when that follows in memory, so that the loop goes on after a root: in
    // noise, one code in thirty.
    const auto takeOther = [&](unsigned code) __attribute__((always_inline)) {
        const auto next = static_cast<unsigned>(loop.made - table);
        if (code <= clearCode + 1 || code > next || out == outEnd) {
            return false;
        }
        const bool namesNewEntry = code == next;
        const Entry named = table[code];
        const std::uint64_t first = namesNewEntry ? root : firstOf(named.fields);
        const Entry entry{root | first << 8, 2u | root << 32};
        const Entry now = namesNewEntry ? entry : named;
        const std::uint32_t length = lengthOf(now.fields);
        if (length > static_cast<std::uint32_t>(outEnd - out)) {
            return false;
        }
        loop.codeTaken(entry);
        writeString(out, table, now);
        out += length;
        afterOther = true;
        loop.previous = code;
        const unsigned after = loop.code();
        if (!loop.hasCode() || after >= clearCode || out == outEnd) {
            return false;
        }
        loop.codeTaken(
            extended(now.lastBlock, now.fields, code, static_cast<std::uint8_t>(after), table));
        *out++ = static_cast<std::uint8_t>(after);
        root = after;
        afterOther = false;
        resume = true;
        return false;
    };
    // One code. Quick: for a group of four that stays inside the room and the width, which
    // was asked for the group (only another code can end it early).
    const auto take = [&](auto quick) __attribute__((always_inline)) {
        const unsigned code = loop.code();
        if (code >= clearCode) [[unlikely]] {
            return takeOther(code);
        }
        if (!decltype(quick)::value && out == outEnd) {
            return false;
        }
        loop.codeTaken(Entry{root | std::uint64_t{code} << 8, 2u | root << 32}, quick);
        *out++ = static_cast<std::uint8_t>(code);
        root = code;
        return true;
    };
    const std::false_type askEach;
    const std::true_type quick;
    // Four codes per refill, as a refill leaves bits for four; another code and its root take
    // two, and the loop refills after them. Near the room's end or the width's, one code a
    // refill, every check made.
    for (;;) {
        if (!loop.refill()) {
            while (loop.hasCode() && (take(askEach) || std::exchange(resume, false))) {
            }
            break;
        }
        const bool went = outEnd - out >= 4 && loop.stepsFor(4)
                              ? take(quick) && take(quick) && take(quick) && take(quick)
                              : take(askEach);
        if (!went && !std::exchange(resume, false)) {
            break;
        }
    }
    if (!afterOther) {
        loop.previous = static_cast<unsigned>(root);
    }
    loop.checkIn(stretch);
    stretch.room = static_cast<std::uint32_t>(outEnd - out);
    stretch.out = out;
}

// The lengths above those made read the stop length up to the width's last code, which is as
// far as a code can name: set as the width grows, not all at once, so that a small image
// touches no more of the lengths than its codes do.
inline void stopLengthsTo(std::uint16_t* lengths, unsigned& stoppedTo, unsigned mask) {
    if (mask > stoppedTo) {
        std::fill(lengths + stoppedTo + 1, lengths + mask + 1,
                  static_cast<std::uint16_t>(kStopLength));
        stoppedTo = mask;
    }
}

// Lengths only, strings below the room, as runStretch. Every entry above the next one to be
// made reads kStopLength, and the next one already holds its length (the previous string's and
// one), so that one load of a length answers whether the code names an entry, what its string
// is and whether it stays below the room: no code is looked at twice.
[[gnu::noinline]] void passStretch(Stretch& stretch, std::uint16_t* lengths) {
    LoopCounters<std::uint16_t> loop(stretch, lengths);
    std::uint32_t room = stretch.room;
    *loop.made = static_cast<std::uint16_t>(lengths[loop.previous] + 1);
    // One code, false (and the code left unread) where this loop stops.
    const auto take = [&]() __attribute__((always_inline)) {
        const unsigned read = loop.code();
        const std::uint32_t length = lengths[read];
        if (length >= room) {
            return false;
        }
        loop.consume();
        room -= length;
        loop.previous = read;
        if (loop.entryMade()) [[unlikely]] {
            stopLengthsTo(lengths, stretch.stoppedTo, loop.width.mask);
        }
        *loop.made = static_cast<std::uint16_t>(length + 1);
        return true;
    };
    // Four codes whose entries are each a step: their lengths are summed before the room is
    // asked, once. A group that reaches the room's end, or has a code that names no entry (its
    // stop length passes any room), is given back (false), to be taken code by code.
    const auto takeFour = [&]() __attribute__((always_inline)) {
        std::uint64_t bits = loop.cursor.bits;
        auto left = static_cast<std::int64_t>(room);
        unsigned read = 0;
        for (std::size_t i = 1; i <= 4; ++i) {
            read = static_cast<unsigned>(bits) & loop.width.mask;
            bits >>= loop.width.bits;
            const std::uint32_t length = lengths[read];
            left -= length;
            loop.made[i] = static_cast<std::uint16_t>(length + 1);
        }
        if (left <= 0) [[unlikely]] {
            for (std::size_t i = 1; i <= 4; ++i) {
                loop.made[i] = static_cast<std::uint16_t>(kStopLength);
            }
            return false;
        }
        loop.consume(4);
        room = static_cast<std::uint32_t>(left);
        loop.made += 4;
        loop.previous = read;
        return true;
    };
    // Groups of four while they go; where one does not (the room's end, a width's), four codes
    // one by one, and groups again.
    for (;;) {
        while (loop.stepsFor(4) && CodeReader::refillAcross(loop.cursor) && takeFour()) {
        }
        if (!loop.refill()) {
            while (loop.hasCode() && take()) {
            }
            break;
        }
        if (!take() || !take() || !take() || !take()) {
            break;
        }
    }
    // The entry about to be made is the general loop's to make.
    *loop.made = kStopLength;
    loop.checkIn(stretch);
    stretch.room = room;
}

// Tells the sequencer that the image ended, however its decoding ends.
class EndImageOnExit {
public:
    explicit EndImageOnExit(PixelSequencer& pixels) : pixels_(pixels) {}
    ~EndImageOnExit() { pixels_.endImage(); }
    EndImageOnExit(const EndImageOnExit&) = delete;
    EndImageOnExit& operator=(const EndImageOnExit&) = delete;

private:
    PixelSequencer& pixels_;
};

}  // namespace

// The loop over one image's codes: the fast loops take the common case, this one every other
// code, one at a time. Between them it keeps the sequencer's current run: how many of its pixels
// may still pass without being stored, or be written into it straight away.
bool LzwDecoder::decodeFast(unsigned minCodeSize) {
    Entry* const table = table_.data();
    Stretch stretch{};
    stretch.cursor = reader_.checkOut();
    stretch.counters = TableCounters(minCodeSize);
    TableCounters& counters = stretch.counters;
    bool havePrevious = false;
    PixelSequencer::Run run = pixels_.run();
    // What is left of the run, hidden or visible, and how far the decoder has gone in it.
    std::uint32_t hidden = run.out == nullptr ? run.count : 0;
    std::uint32_t visible = run.out != nullptr ? run.count : 0;
    std::uint32_t passed = 0;
    bool reachedEnd = false;

    // The data can stop short only while reading a code: the pixels written until then count.
    try {
        while (!run.restHidden) {
            if (havePrevious && (visible > 0 || hidden > 0)) {
                const bool write = visible > 0;
                const std::uint32_t room = write ? visible : hidden;
                const unsigned nextBefore = counters.next;
                stretch.room = room;
                if (write) {
                    stretch.out = run.out + passed;
                    if (stretch.rootsFirst) {
                        runRoots(stretch, table);
                    } else {
                        runStretch<true, false>(stretch, table);
                    }
                    visible = stretch.room;
                } else {
                    if (stretch.rootsFirst) {
                        runStretch<false, true>(stretch, table);
                    } else {
                        runStretch<false, false>(stretch, table);
                    }
                    hidden = stretch.room;
                }
                const std::uint32_t pixels = room - stretch.room;
                passed += pixels;
                // One entry is made per code until the table is full.
                const unsigned codesTaken = counters.next - nextBefore;
                if (write && stretch.rootsFirst) {
                    // Roots only: runs of a handful before another code, several in a row,
                    // say that strings are no longer mostly one byte.
                    const bool shortRun = pixels < 4 && stretch.room > 0;
                    stretch.shortRootRuns = shortRun ? stretch.shortRootRuns + 1 : 0;
                    stretch.rootsFirst = stretch.shortRootRuns < 4;
                } else if (codesTaken >= 16) {
                    stretch.rootsFirst = pixels * 10 < codesTaken * 11;
                }
            }
            const unsigned code = reader_.readCode(stretch.cursor, counters.width.bits);
            const CodeMeaning meaning =
                takeCode(code, counters, stretch.previous, havePrevious, MakeEntry{table});
            if (meaning == CodeMeaning::Clear) {
                continue;
            }
            if (meaning != CodeMeaning::String) {
                reachedEnd = meaning == CodeMeaning::End;
                break;
            }
            const Entry now = table[code];
            const std::uint32_t length = lengthOf(now.fields);
            if (length < hidden) {
                hidden -= length;
                passed += length;
                continue;
            }
            if (length <= visible) {
                // The run bounds every string written here.
                assert(passed + length <= run.count);
                writeString(run.out + passed, table, now);
                visible -= length;
                passed += length;
                continue;
            }
            // The string reaches the run's end: what went before is consumed first.
            pixels_.consumed(std::exchange(passed, 0));
            if (run.out == nullptr && length <= hidden) {
                pixels_.consumed(length);
            } else if (length > 8 && oneByteRepeated(table, now)) {
                fillRuns(pixels_, firstOf(now.fields), length);
            } else {
                writeString(spelled_.data(), table, now);
                pixels_.putPixels(spelled_.data(), length);
            }
            run = pixels_.run();
            hidden = run.out == nullptr ? run.count : 0;
            visible = run.out != nullptr ? run.count : 0;
        }
    } catch (...) {
        // Not after a row end that threw, which has nothing passed.
        if (passed > 0) {
            pixels_.consumed(passed);
        }
        throw;
    }
    pixels_.consumed(passed);
    if (run.restHidden) {
        reachedEnd = passRest(stretch, havePrevious);
    }
    reader_.checkIn(stretch.cursor);
    return reachedEnd;
}

// No pixel of the rest of the image is visible: only the strings' lengths matter, and the
// table keeps nothing else from here on.
bool LzwDecoder::passRest(Stretch& stretch, bool havePrevious) {
    TableCounters& counters = stretch.counters;
    std::uint16_t* const lengths = lengths_.data();
    for (unsigned i = 0; i < counters.next; ++i) {
        lengths[i] = static_cast<std::uint16_t>(lengthOf(table_[i].fields));
    }
    // What passStretch needs: no entry above those made, as far as a code can name. Entries
    // from `made` up hold the stop length already, so a clear code sets again only those made
    // since the last one: a long run of clear codes costs one store each.
    stretch.stoppedTo = counters.next - 1;
    stopLengthsTo(lengths, stretch.stoppedTo, counters.width.mask);
    unsigned made = counters.next;
    std::uint32_t hidden = pixels_.run().count;
    for (;;) {
        if (havePrevious && hidden > 0) {
            // Below the lengths of the clear and end codes' entries, which stop it there.
            const std::uint32_t room = hidden < kStopLength ? hidden : kStopLength;
            stretch.room = room;
            passStretch(stretch, lengths);
            pixels_.consumed(room - stretch.room);
            hidden -= room - stretch.room;
        }
        made = std::max(made, counters.next + 1);
        const unsigned code = reader_.readCode(stretch.cursor, counters.width.bits);
        const CodeMeaning meaning =
            takeCode(code, counters, stretch.previous, havePrevious, MakeLength{lengths});
        stopLengthsTo(lengths, stretch.stoppedTo, counters.width.mask);
        if (meaning == CodeMeaning::Clear) {
            std::fill(lengths + counters.next, lengths + std::min(made, kTableSize + 1),
                      static_cast<std::uint16_t>(kStopLength));
            made = counters.next;
            continue;
        }
        if (meaning != CodeMeaning::String) {
            return meaning == CodeMeaning::End;
        }
        std::uint32_t length = lengths[code];
        // Row by row to the string's end.
        while (length >= hidden) {
            pixels_.consumed(hidden);
            length -= hidden;
            hidden = pixels_.run().count;
        }
        pixels_.consumed(length);
        hidden -= length;
    }
}

// Code by code, every string spelled out and handed to the sequencer as it comes.
bool LzwDecoder::decodePlain(unsigned minCodeSize) {
    Entry* const table = table_.data();
    CodeReader::Cursor cursor = reader_.checkOut();
    TableCounters counters(minCodeSize);
    unsigned previous = 0;
    bool havePrevious = false;
    for (;;) {
        const unsigned code = reader_.readCode(cursor, counters.width.bits);
        const CodeMeaning meaning =
            takeCode(code, counters, previous, havePrevious, MakeEntry{table});
        if (meaning == CodeMeaning::Clear) {
            continue;
        }
        if (meaning != CodeMeaning::String) {
            reader_.checkIn(cursor);
            return meaning == CodeMeaning::End;
        }
        writeBlocks(spelled_.data(), table, table[code]);
        pixels_.putPixels(spelled_.data(), lengthOf(table[code].fields));
    }
}

LzwDecoder::ImageEnd LzwDecoder::decodeImage(int minCodeSize, int width, int height,
                                             bool interlaced) {
    reader_.beginImageData();
    pixels_.beginImage(width, height, interlaced);
    const EndImageOnExit end(pixels_);
    if (minCodeSize < 0) {
        // The file ended where the minimum code size was due: there is no data to decode.
        if (endAtDataEnd_) {
            return pixels_.complete() ? ImageEnd::Decoded : ImageEnd::Damaged;
        }
        throw DataEndedEarly{};
    }
    if (minCodeSize >= 12) {
        // The roots and the two control codes would not fit in the table.
        reader_.skipToTerminator();
        return ImageEnd::CodeSizeTooLarge;
    }
    const unsigned clearCode = 1u << minCodeSize;
    for (unsigned i = rootsInPlace_; i < clearCode; ++i) {
        table_[i] = rootEntry(i & 0xFF);
    }
    // Longer than any run, so that the fast loops stop at these codes without asking.
    table_[clearCode] = Entry{0, kStopLength};
    table_[clearCode + 1] = Entry{0, kStopLength};
    // This image may overwrite every entry from its first free code up.
    rootsInPlace_ = clearCode;

    bool reachedEnd = false;
    try {
        reachedEnd = path_ == Path::Fast ? decodeFast(static_cast<unsigned>(minCodeSize))
                                         : decodePlain(static_cast<unsigned>(minCodeSize));
    } catch (const DataEndedEarly&) {
        if (!endAtDataEnd_) {
            throw;
        }
        // The terminator has been read, or the file ended where it was due.
        return pixels_.complete() ? ImageEnd::Decoded : ImageEnd::Damaged;
    } catch (const FileEndedInSubBlock&) {
        if (!endAtDataEnd_) {
            throw;
        }
        return pixels_.complete() ? ImageEnd::Decoded : ImageEnd::Damaged;
    }
    reader_.skipToTerminator();
    return reachedEnd ? ImageEnd::Decoded : ImageEnd::Damaged;
}

}  // namespace pixtone
