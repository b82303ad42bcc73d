/*
 * Handles the slower side of code reading, where a sub-block runs out. One refill works through
 * the stream and throws when data stops short; the other crosses a length byte within memory and
 * returns false where it cannot. Skipping counts from bytesLeft_, so a cursor must be checked in
 * first.
 */
#include "gif/code_reader.h"

namespace pixtone {

void CodeReader::openSubBlock() {
    int length = stream_.readByte();
    if (length <= 0) {
        dataEndedEarly();
    }
    bytesLeft_ = length;
}

void CodeReader::dataEndedEarly() {
    throw DataEndedEarly{};
}

void CodeReader::fileEndedInSubBlock() {
    throw FileEndedInSubBlock{};
}

CodeReader::Cursor CodeReader::refillSlowly(Cursor cursor, unsigned n) {
    // Whole unused bytes go back first, leaving under 8 bits: with 5 pending and n = 12, one byte
    // makes 13.
    checkIn(cursor);
    while (bitCount_ < static_cast<int>(n)) {
        bitBuffer_ |= static_cast<std::uint64_t>(nextDataByte()) << bitCount_;
        bitCount_ += 8;
    }
    return checkOut();
}

bool CodeReader::refillIntoNextSubBlock(Cursor& cursor) {
    refillFromMemoryTail(cursor);
    if (cursor.count > 56) {
        return true;
    }
    // Every byte of the sub-block is taken: the next one's length byte and 8 of its bytes
    // must be in memory, and it must not be the terminator.
    if (cursor.next != cursor.limit || cursor.outside != 0 || cursor.end - cursor.limit < 9 ||
        *cursor.limit < 8) {
        return false;
    }
    const std::size_t length = *cursor.limit;
    const auto inMemory = static_cast<std::size_t>(cursor.end - cursor.limit - 1);
    const std::size_t here = length < inMemory ? length : inMemory;
    cursor.blockStart = cursor.limit + 1;
    cursor.next = cursor.blockStart;
    cursor.limit = cursor.blockStart + here;
    // With length 200 and 100 bytes in memory after it, outside is 100, which checkIn counts back
    // into bytesLeft_.
    cursor.outside = length - here;
    takeWord(cursor);
    return true;
}

void CodeReader::skipToTerminator() {
    for (;;) {
        if (bytesLeft_ > 0 && !stream_.skip(static_cast<std::size_t>(bytesLeft_))) {
            bytesLeft_ = 0;
            return;
        }
        int length = stream_.readByte();
        if (length <= 0) {
            bytesLeft_ = 0;
            return;
        }
        bytesLeft_ = length;
    }
}

}  // namespace pixtone
