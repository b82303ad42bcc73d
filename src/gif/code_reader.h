#pragma once

#include <cstdint>

#include "gif/gif_stream.h"

namespace pixtone {

class Console;

// Joins an image's data sub-blocks into one stream of bytes and cuts LZW codes from it, least
// significant bit first. A byte is taken only when a code needs one of its bits, so after the
// end-of-information code the stream stands exactly behind the bytes that held codes.
class CodeReader {
public:
    CodeReader(GifStream& stream, Console& console) : stream_(stream), console_(console) {}

    void beginImageData() {
        bytesLeft_ = 0;
        bitBuffer_ = 0;
        bitCount_ = 0;
    }

    // The next data byte; ends the run when the data stops short.
    int nextDataByte() {
        if (bytesLeft_ == 0) {
            openSubBlock();
        }
        int byte = stream_.readByte();
        if (byte < 0) {
            prematureEof();
        }
        --bytesLeft_;
        return byte;
    }

    // n bits, 1 to 8, taking at most one byte.
    int readBits(int n);

    // One code of n bits, 1 to 12: the same bits readBits would give for 8 and then n - 8, taken
    // in one step.
    int readCode(int n) {
        while (bitCount_ < n) {
            bitBuffer_ |= static_cast<std::uint32_t>(nextDataByte()) << bitCount_;
            bitCount_ += 8;
        }
        int code = static_cast<int>(bitBuffer_ & ((1u << n) - 1));
        bitBuffer_ >>= n;
        bitCount_ -= n;
        return code;
    }

    // Passes over the rest of the image's sub-blocks and their terminator; end of file ends the
    // skip quietly.
    void skipToTerminator();

    // "Premature end of data", exit status 2.
    [[noreturn]] void prematureEndOfData();

    int bytesLeft() const { return bytesLeft_; }
    int bitCount() const { return bitCount_; }

private:
    void openSubBlock();
    [[noreturn]] void prematureEof();

    GifStream& stream_;
    Console& console_;
    int bytesLeft_ = 0;
    std::uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
};

}  // namespace pixtone
