// The GIF files the benchmarks decode, made here with gifwriter. Its LZW streams are the ones
// giflib's encoder (EGifSpew) writes for the same pixels, byte for byte; only the version in the
// signature differs (89a here), which neither decoder looks at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixtone_bench {

struct BenchImage {
    std::string name;
    int width = 0;
    int height = 0;
    int images = 1;  // images in the file, all of this size, each over the whole screen
    int bits = 8;    // bits per pixel of the colour table
    bool interlaced = false;
    std::vector<std::uint8_t> pixels;  // row-major, what the file's last image holds
    std::vector<std::uint8_t> gif;     // the encoded file
};

// A photo-like picture: smooth gradients in both directions with a little noise on every pixel,
// so that LZW strings stay short as they do for real photographs. bits 1 gives a two-colour
// picture dithered from the same gradients.
BenchImage makePhoto(const std::string& name, int width, int height, int bits, bool interlaced);

// count 8-bit photo-like pictures in one file, each another one: the gradients move on from one
// to the next and the noise never repeats.
BenchImage makePhotos(const std::string& name, int width, int height, int count);

// count 8-bit images of noise, every pixel any of the 256 colours alike: the shortest LZW
// strings and the most codes per pixel there are.
BenchImage makeNoise(const std::string& name, int width, int height, int count);

// count 8-bit images each of one colour (image k has colour k mod 255, never the store's 255):
// the longest LZW strings there are.
BenchImage makeFlat(const std::string& name, int width, int height, int count);

// File bytes per pixel, all images counted: about 1 for an 8-bit photograph.
double bytesPerPixel(const BenchImage& image);

}  // namespace pixtone_bench
