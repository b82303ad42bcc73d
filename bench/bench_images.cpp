/*
 * Builds synthetic GIF files in memory and keeps beside each one the pixels its last image holds,
 * so a decoder's result can be compared with them. The public makers each pass a painter to a
 * shared routine, which calls it once per image in file order, collects the frames under one
 * global palette and encodes them at the end. Noise comes from a generator with a fixed seed, so
 * equal arguments give equal files. Whether a maker creates that generator inside or outside its
 * painter decides if the noise restarts or runs on between images.
 */
#include "bench_images.h"

#include <algorithm>
#include <cmath>

#include "gifwriter/gif_writer.h"

namespace pixtone_bench {
namespace {

// xorshift64*: the same noise on every run.
class Noise {
public:
    // The state must never be zero, since shifts, xors and the multiplication would then return
    // zero for good; the non-zero seed ensures this.
    std::uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

std::vector<gifwriter::Rgb> photoPalette(int bits) {
    std::vector<gifwriter::Rgb> table;
    const int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
        // With bits 0 the table has one entry, and the test avoids dividing zero by zero.
        const double t = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
        table.push_back(gifwriter::Rgb{static_cast<std::uint8_t>(255 * t),
                                       static_cast<std::uint8_t>(255 * t * t),
                                       static_cast<std::uint8_t>(255 * std::sqrt(t))});
    }
    return table;
}

// Brightness 0..1 as a sum of slow waves, moved along by shift (radians), plus noise; separable
// parts are tabled once.
void paintPhoto(std::vector<std::uint8_t>& pixels, int width, int height, int bits, double shift,
                Noise& noise) {
    std::vector<float> across(static_cast<std::size_t>(width));
    std::vector<float> down(static_cast<std::size_t>(height));
    // The largest index used is (width - 1) + 2 * (height - 1): for 640 by 480 that is 1597,
    // within the 1600 entries.
    std::vector<float> diagonal(static_cast<std::size_t>(width + 2 * height));
    for (int x = 0; x < width; ++x) {
        across[static_cast<std::size_t>(x)] =
            static_cast<float>(std::sin(x * 0.0023 + 0.7 + shift));
    }
    for (int y = 0; y < height; ++y) {
        down[static_cast<std::size_t>(y)] = static_cast<float>(std::cos(y * 0.0031 - 0.4 + shift));
    }
    for (std::size_t d = 0; d < diagonal.size(); ++d) {
        diagonal[d] = static_cast<float>(std::sin(static_cast<double>(d) * 0.0047 - shift));
    }
    const float levels = static_cast<float>((1 << bits) - 1);
    // At 8 bits the noise reaches about 5 levels either way. At 1 bit it spans a full brightness
    // unit, which does the dithering: brightness 0.7 plus n gives index 1 when n is at least -0.2,
    // so for about 70% of pixels.
    const float noiseAmplitude = bits == 1 ? 0.5f : 5.0f / levels;
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float v =
                0.5f +
                0.28f * across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)] +
                0.17f * diagonal[static_cast<std::size_t>(x + 2 * y)];
            const float n = static_cast<float>(noise.next()) * (1.0f / 4294967296.0f) - 0.5f;
            v += 2.0f * noiseAmplitude * n;
            // Adding 0.5 makes the truncating cast round to nearest, and the clamp keeps the index
            // inside the palette: at 2 bits, v = 1.5 gives 5.0, cut to 3.
            const float level = std::clamp(v * levels + 0.5f, 0.0f, levels);
            *out++ = static_cast<std::uint8_t>(level);
        }
    }
}

// A file of count images of width by height, each painted by paint(k, pixels) for k = 0 up.
template <class Paint>
BenchImage makeFile(const std::string& name, int width, int height, int count, int bits,
                    bool interlaced, Paint&& paint) {
    BenchImage image;
    image.name = name;
    image.width = width;
    image.height = height;
    image.images = count;
    image.bits = bits;
    image.interlaced = interlaced;

    gifwriter::Gif gif;
    // Sizes are narrowed to 16 bits, so width and height must not exceed 65535.
    gif.screenWidth = static_cast<std::uint16_t>(width);
    gif.screenHeight = static_cast<std::uint16_t>(height);
    gif.globalTable = photoPalette(bits);
    for (int k = 0; k < count; ++k) {
        gifwriter::Image frame;
        frame.width = static_cast<std::uint16_t>(width);
        frame.height = static_cast<std::uint16_t>(height);
        frame.interlaced = interlaced;
        paint(k, frame.pixels);
        // The copy has to be taken before the frame is moved into the file below.
        if (k == count - 1) {
            image.pixels = frame.pixels;
        }
        gif.blocks.emplace_back(std::move(frame));
    }
    image.gif = gifwriter::encode(gif);
    return image;
}

std::size_t pixelCount(int width, int height) {
    // Widening before multiplying keeps large sizes from overflowing int.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

BenchImage makePhoto(const std::string& name, int width, int height, int bits, bool interlaced) {
    return makeFile(name, width, height, 1, bits, interlaced,
                    [&](int, std::vector<std::uint8_t>& pixels) {
                        Noise noise;
                        paintPhoto(pixels, width, height, bits, 0.0, noise);
                    });
}

// The generator outlives the single paint calls, so its sequence continues from image to image.
// Image 0 has shift 0, image 2 has 0.74.
BenchImage makePhotos(const std::string& name, int width, int height, int count) {
    Noise noise;
    return makeFile(name, width, height, count, 8, false,
                    [&](int k, std::vector<std::uint8_t>& pixels) {
                        paintPhoto(pixels, width, height, 8, 0.37 * k, noise);
                    });
}

BenchImage makeNoise(const std::string& name, int width, int height, int count) {
    Noise noise;
    return makeFile(name, width, height, count, 8, false,
                    [&](int, std::vector<std::uint8_t>& pixels) {
                        // The frame's pixels arrive empty, so without this the loop would paint
                        // nothing.
                        pixels.resize(pixelCount(width, height));
                        for (std::uint8_t& p : pixels) {
                            p = static_cast<std::uint8_t>(noise.next() >> 24);
                        }
                    });
}

BenchImage makeFlat(const std::string& name, int width, int height, int count) {
    return makeFile(
        name, width, height, count, 8, false, [&](int k, std::vector<std::uint8_t>& pixels) {
            // Image 254 gets colour 254 and image 255 starts again at 0.
            pixels.assign(pixelCount(width, height), static_cast<std::uint8_t>(k % 255));
        });
}

double bytesPerPixel(const BenchImage& image) {
    // Header and palette bytes count too, so tiny images score far above 1.
    return static_cast<double>(image.gif.size()) /
           (static_cast<double>(image.width) * static_cast<double>(image.height) * image.images);
}

}  // namespace pixtone_bench
