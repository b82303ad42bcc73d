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
    checkIn(cursor);
    while (bitCount_ < static_cast<int>(n)) {
        bitBuffer_ |= static_cast<std::uint64_t>(nextDataByte()) << bitCount_;
        bitCount_ += 8;
    }
    return checkOut();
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
