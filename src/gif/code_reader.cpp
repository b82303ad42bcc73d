#include "gif/code_reader.h"

#include <array>

namespace pixtone {
namespace {

constexpr std::array<std::uint8_t, 9> kLowBitMask{0x00, 0x01, 0x03, 0x07, 0x0F,
                                                  0x1F, 0x3F, 0x7F, 0xFF};

}  // namespace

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

int CodeReader::readBits(int n) {
    if (bitCount_ == 0) {
        bitBuffer_ = static_cast<std::uint64_t>(nextDataByte());
        bitCount_ = 8;
    }
    if (bitCount_ < n) {
        bitBuffer_ |= static_cast<std::uint64_t>(nextDataByte()) << bitCount_;
        bitCount_ += 8;
    }
    int value = static_cast<int>(bitBuffer_ & kLowBitMask[static_cast<std::size_t>(n)]);
    bitCount_ -= n;
    bitBuffer_ >>= n;
    return value;
}

CodeReader::Cursor CodeReader::refillSlowly(Cursor cursor, unsigned n) {
    put(cursor);
    while (bitCount_ < static_cast<int>(n)) {
        bitBuffer_ |= static_cast<std::uint64_t>(nextDataByte()) << bitCount_;
        bitCount_ += 8;
    }
    return take();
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
