#include "support/terminal_gifs.h"

#include "gifwriter/gif_writer.h"

namespace testing_support {

std::vector<std::uint8_t> smallGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {64, 64, 64}};
    gifwriter::Image image;
    image.width = 4;
    image.height = 2;
    image.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

std::vector<std::uint8_t> slowGif() {
    std::vector<gifwriter::Code> codes{{4, 3}, {0, 3}};
    for (int image = 0; image < 3; ++image) {
        int width = 3;
        for (int e = 6; e < 4096; ++e) {
            codes.push_back({static_cast<std::uint16_t>(e), static_cast<std::uint8_t>(width)});
            if (e + 1 == (1 << width) && width < 12) {
                ++width;
            }
        }
        codes.push_back({4, 12});
        codes.push_back({0, 3});
    }
    codes.push_back({5, 3});
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {1, 1, 1}, {2, 2, 2}};
    gifwriter::Image image;
    image.width = 1;
    image.height = 480;
    image.minCodeSize = 2;
    image.rawData = gifwriter::toSubBlocks(gifwriter::packCodes(codes));
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

}  // namespace testing_support
