// The GIF files the benchmarks decode, made here with gifwriter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixtone_bench {

struct BenchImage {
    std::string name;
    int width = 0;
    int height = 0;
    int bits = 8;  // bits per pixel of the colour table
    bool interlaced = false;
    std::vector<std::uint8_t> pixels;  // row-major, what the file holds
    std::vector<std::uint8_t> gif;     // the encoded file
};

// A photo-like picture: smooth gradients in both directions with a little noise on every pixel,
// so that LZW strings stay short as they do for real photographs. bits 1 gives a two-colour
// picture dithered from the same gradients.
BenchImage makePhoto(const std::string& name, int width, int height, int bits, bool interlaced);

// File bytes per pixel: about 1 for an 8-bit photograph.
double bytesPerPixel(const BenchImage& image);

}  // namespace pixtone_bench
