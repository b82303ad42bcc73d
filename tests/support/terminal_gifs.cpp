/*
 * Builds test GIFs in memory: two are filled in pixel by pixel, while the slow one is written code
 * by code, so that few bytes decode to many rows.
 */
#include "support/terminal_gifs.h"

#include "gifwriter/gif_writer.h"

namespace testing_support {

gifwriter::Gif everyIndexPicture() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        gif.globalTable.push_back({v, static_cast<std::uint8_t>(255 - v), v});
    }
    gifwriter::Image image;
    image.width = 640;
    image.height = 480;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            // Column 0 alone reaches every index: 3 is odd, so y * 3 modulo 256 takes all 256
            // values; y = 86 gives 2.
            image.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) ^ (x / 5)));
        }
    }
    gif.blocks.push_back(image);
    return gif;
}

std::vector<std::uint8_t> smallGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    // The terminal test's kDataStart counts on exactly four entries here.
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {64, 64, 64}};
    gifwriter::Image image;
    image.width = 4;
    image.height = 2;
    image.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

std::vector<std::uint8_t> slowGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {1, 1, 1}, {2, 2, 2}};
    gifwriter::CodeStream s(2);
    s.clear().data(0);
    for (long pixels = 1; pixels < 65535;) {
        // Each code names the entry it is about to define, one zero longer than the last: 1 + 2 +
        // 3 and so on, passing 65535 at 65703.
        pixels += s.next() - 4;  // entry e is e - 4 zeros long
        s.data(s.next());
    }
    s.end();
    for (int i = 0; i < 400; ++i) {
        gif.blocks.push_back(s.image(1, 65535, 2));
    }
    return gifwriter::encode(gif);
}

}  // namespace testing_support
