#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "gif/gif_stream.h"

namespace pixtone {

// How an image's data can stop short of its end-of-information code; the run reports each.
// The next sub-block's length byte is 0 or missing: the data ended early.
struct DataEndedEarly {};
// The file ended inside a sub-block.
struct FileEndedInSubBlock {};

// Joins an image's data sub-blocks into one stream of bytes and cuts LZW codes from it, least
// significant bit first. A byte is taken only when a code needs one of its bits, so after the
// end-of-information code the stream stands exactly behind the bytes that held codes.
class CodeReader {
public:
    explicit CodeReader(GifStream& stream) : stream_(stream) {}

    void beginImageData() {
        bytesLeft_ = 0;
        bitBuffer_ = 0;
        bitCount_ = 0;
    }

    // Passes over the rest of the image's sub-blocks and their terminator; end of file ends the
    // skip quietly.
    void skipToTerminator();

    // The reader's state as a decoding loop keeps it in locals: checked out before the loop,
    // read from with readCode, checked back in after it. While the current sub-block has at
    // least eight bytes in memory, a read takes up to 64 bits of it at once; bytes taken but not
    // yet needed are still the sub-block's, so checking in gives them back and leaves the stream
    // exactly where taking a byte only when one of its bits is needed would have left it, and
    // no error can come from a byte taken early. Near the sub-block's end bytes are taken one
    // at a time.
    struct Cursor {
        const std::uint8_t* next;   // first byte not taken
        const std::uint8_t* limit;  // end of the current sub-block's bytes in memory
        // Pending bits, the next in bit 0. Above the count they are zeros or the bits of the
        // bytes at next, so a refill may OR those bytes in again.
        std::uint64_t bits;
        unsigned count;
        // Where the current sub-block's bytes start (or where the cursor was checked out), how
        // many of them lie past limit, not yet in memory, and where the bytes in memory end:
        // for a loop that goes on into the next sub-block without leaving memory.
        const std::uint8_t* blockStart;
        std::size_t outside;
        const std::uint8_t* end;
    };

    Cursor checkOut() const {
        const std::uint8_t* next = stream_.position();
        const std::size_t inMemory = stream_.buffered();
        const auto left = static_cast<std::size_t>(bytesLeft_);
        const std::size_t here = left < inMemory ? left : inMemory;
        return Cursor{next, next + here, bitBuffer_,     static_cast<unsigned>(bitCount_),
                      next, left - here, next + inMemory};
    }
    // Back into the reader, whole unused bytes given back to the sub-block they came from: at
    // most 7, which may reach back into the sub-block before the current one (every sub-block
    // a cursor goes on into holds 8 bytes or more, so never further).
    void checkIn(Cursor cursor) {
        const unsigned unused = cursor.count >> 3;
        const auto taken = static_cast<std::size_t>(cursor.next - cursor.blockStart);
        const std::uint8_t* at = cursor.next - unused;
        std::size_t left = static_cast<std::size_t>(cursor.limit - at) + cursor.outside;
        if (unused > taken) {
            // Behind the length byte, into the sub-block before.
            left = unused - taken;
            at = cursor.blockStart - 1 - left;
        }
        bytesLeft_ = static_cast<int>(left);
        stream_.advanceTo(at);
        cursor.count &= 7;
        bitBuffer_ = cursor.bits & ((std::uint64_t{1} << cursor.count) - 1);
        bitCount_ = static_cast<int>(cursor.count);
    }
    // One code of n bits, 1 to 12.
    unsigned readCode(Cursor& cursor, unsigned n) {
        refill(cursor, n);
        const auto code = static_cast<unsigned>(cursor.bits & ((1u << n) - 1));
        cursor.bits >>= n;
        cursor.count -= n;
        return code;
    }

    // For loops that keep a cursor of their own and must not leave memory: at least 56 pending
    // bits, taken from the bytes in memory, or false (and nothing done) when fewer than 8 of
    // the sub-block are left there, where readCode takes the next code.
    static bool refillFromMemory(Cursor& cursor) {
        if (!wordInMemory(cursor)) {
            return false;
        }
        takeWord(cursor);
        return true;
    }
    // refillFromMemory for the fast loops, which go on into the next sub-block where its length
    // byte and at least 8 of its bytes are in memory: false only where that one is not, or the
    // data ends there (length 0). The plain path keeps to one sub-block at a time.
    static bool refillAcross(Cursor& cursor) {
        if (!wordInMemory(cursor)) [[unlikely]] {
            // Through a copy: the loop's own cursor never has its address taken, so that it can
            // stay in registers.
            Cursor moved = cursor;
            const bool refilled = refillIntoNextSubBlock(moved);
            cursor = moved;
            return refilled;
        }
        takeWord(cursor);
        return true;
    }
    // Where refillFromMemory cannot: the sub-block's last bytes in memory, one at a time, as
    // far as they fit.
    static void refillFromMemoryTail(Cursor& cursor) {
        while (cursor.next < cursor.limit && cursor.count <= 56) {
            cursor.bits |= std::uint64_t{*cursor.next++} << cursor.count;
            cursor.count += 8;
        }
    }

private:
    // Whether 8 bytes of the sub-block are left in memory, and takes them: the one refill of a
    // word, which leaves at least 56 pending bits.
    static bool wordInMemory(const Cursor& cursor) { return cursor.limit - cursor.next >= 8; }
    [[gnu::always_inline]] static void takeWord(Cursor& cursor) {
        cursor.bits |= load64(cursor.next) << cursor.count;
        cursor.next += (63 - cursor.count) >> 3;
        cursor.count |= 56;
    }
    // At least n pending bits (n up to 12).
    void refill(Cursor& cursor, unsigned n) {
        if (cursor.count >= n || refillFromMemory(cursor)) {
            return;
        }
        cursor = refillSlowly(cursor, n);
    }
    // The next data byte; throws DataEndedEarly or FileEndedInSubBlock when the data stops short.
    int nextDataByte() {
        if (bytesLeft_ == 0) {
            openSubBlock();
        }
        int byte = stream_.readByte();
        if (byte < 0) {
            fileEndedInSubBlock();
        }
        --bytesLeft_;
        return byte;
    }
    static std::uint64_t load64(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            v = __builtin_bswap64(v);
        }
        return v;
    }
    Cursor refillSlowly(Cursor cursor, unsigned n);
    [[gnu::noinline]] static bool refillIntoNextSubBlock(Cursor& cursor);
    void openSubBlock();
    // Out of line, away from the loops that read bytes.
    [[noreturn]] static void dataEndedEarly();
    [[noreturn]] static void fileEndedInSubBlock();

    GifStream& stream_;
    int bytesLeft_ = 0;
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
};

}  // namespace pixtone
