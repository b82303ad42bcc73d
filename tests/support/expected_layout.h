#pragma once

#include <cstddef>

// Where things are in the GIF files the tests make and on the page the program prints, as the
// tests expect them. Stated here from the formats, not taken from the program's own layout, so
// that the tests check it.
namespace testing_support {

// A GIF file: the signature and logical screen descriptor, a colour table, then blocks.
inline constexpr std::size_t kGifHeaderBytes = 6 + 7;
inline constexpr std::size_t kImageDescriptorBytes = 10;  // from the 0x2C introducer on
constexpr std::size_t colorTableBytes(std::size_t entries) {
    return 3 * entries;
}

// The page: the set-up, five raster transfers of one 300-byte line for each of the 640 columns,
// and the end.
inline constexpr std::size_t kSetupBytes = 24;          // ESC E ESC*p0x-125Y ESC*t300R ESC*r1A
inline constexpr std::size_t kTransferHeaderBytes = 7;  // ESC*b300W
inline constexpr std::size_t kLineBytes = 300;          // 2400 dots: 480 cells of 5
inline constexpr std::size_t kTransferBytes = kTransferHeaderBytes + kLineBytes;  // 307
inline constexpr std::size_t kColumnBytes = 5 * kTransferBytes;                   // 1535
inline constexpr std::size_t kEndBytes = 7;                                       // ESC*rB FF ESC E
inline constexpr std::size_t kPageBytes = 982431;
static_assert(kPageBytes == kSetupBytes + 640 * kColumnBytes + kEndBytes);

// Where raster transfer n (column n / 5, cell row n % 5) begins.
constexpr std::size_t transferAt(std::size_t n) {
    return kSetupBytes + n * kTransferBytes;
}
// The size of a page ended after its first `columns` columns.
constexpr std::size_t pageBytesWithColumns(std::size_t columns) {
    return kSetupBytes + columns * kColumnBytes + kEndBytes;
}

}  // namespace testing_support
