#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// The one byte pixtone's header check looks at: a file is read as a GIF when it starts with "G";
// any other first byte, or no byte at all, makes it "not a GIF file". The rest of the signature
// and the version are read past unchecked.
inline constexpr std::uint8_t kGifFirstByte = 'G';

constexpr bool startsAsGif(const unsigned char* bytes, std::size_t size) {
    return size > 0 && bytes[0] == kGifFirstByte;
}

}  // namespace pixtone
