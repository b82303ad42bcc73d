// pixtone_fuzz_seeds DIR: writes the fuzzer's seed corpus, small GIF files that between them
// use every feature the decoder knows and every way a file can be cut short or bent.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"

namespace {

using gifwriter::CodeStream;
using gifwriter::Extension;
using gifwriter::Gif;
using gifwriter::Image;
using gifwriter::Rgb;

std::vector<Rgb> table(int bits) {
    std::vector<Rgb> t(static_cast<std::size_t>(1) << bits);
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                static_cast<std::uint8_t>(i * 5)};
    }
    return t;
}

Image picture(std::uint16_t width, std::uint16_t height, int bits, bool interlaced = false) {
    Image image;
    image.width = width;
    image.height = height;
    image.interlaced = interlaced;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>((i / 3 + i % 7) & ((1u << bits) - 1));
    }
    return image;
}

Gif screen(std::uint16_t width, std::uint16_t height, int globalBits) {
    Gif gif;
    gif.screenWidth = width;
    gif.screenHeight = height;
    if (globalBits > 0) {
        gif.globalTable = table(globalBits);
    }
    return gif;
}

Image raw(std::uint16_t width, std::uint16_t height, int minCodeSize,
          std::vector<std::uint8_t> data) {
    Image image;
    image.width = width;
    image.height = height;
    image.minCodeSize = minCodeSize;
    image.rawData = std::move(data);
    return image;
}

Gif everything() {
    Gif gif = screen(320, 200, 4);
    gif.blocks.push_back(gifwriter::graphicControl(10, 3, 2));
    gif.blocks.push_back(Extension{0xFE, {{'h', 'i'}}});
    gif.blocks.push_back(Extension{0xFF, {std::vector<std::uint8_t>(11, 'N'), {1, 0, 0}}});
    gif.blocks.push_back(Extension{0x01, {}});
    gif.blocks.push_back(picture(24, 17, 4, true));
    Image second = picture(9, 30, 3);
    second.localTable = table(3);
    second.subBlockSize = 7;
    gif.blocks.push_back(second);
    return gif;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int written = 0;
    auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        if (!gifwriter::writeFile((dir / (name + ".gif")).string(), bytes)) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            std::exit(1);
        }
        ++written;
    };
    auto one = [](Gif gif, Image image) {
        gif.blocks.push_back(std::move(image));
        return gifwriter::encode(gif);
    };

    // Every table size, as global table (89a, sequential) and as local table (87a, interlaced).
    for (int bits = 1; bits <= 8; ++bits) {
        save("global-" + std::to_string(bits) + "bit",
             one(screen(640, 480, bits), picture(16, 8, bits)));
        Gif gif = screen(640, 480, 0);
        gif.signature = "GIF87a";
        gif.tableBitsWithoutGlobal = 9 - bits;
        Image image = picture(13, 11, bits, true);
        image.localTable = table(bits);
        save("local-" + std::to_string(bits) + "bit-interlaced", one(gif, image));
    }
    // No table at all: the screen's size field still gives the bits.
    save("no-table", one(screen(640, 480, 0), picture(8, 8, 8)));

    // Screens that choose the other matrix, enlargement, or both.
    for (auto [w, h] : {std::pair{320, 200}, {639, 350}, {640, 400}, {65535, 480}, {1, 1}}) {
        save("screen-" + std::to_string(w) + "x" + std::to_string(h),
             one(screen(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 2),
                 picture(12, 12, 2)));
    }

    // Extensions, several images, local tables and tiny sub-blocks together.
    const auto all = gifwriter::encode(everything());
    save("everything", all);
    // ...and cut short everywhere that matters: header, global table, extension, descriptor,
    // minimum code size, inside and between sub-blocks, before the trailer.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{12},
                           std::size_t{13}, std::size_t{40}, std::size_t{70}, std::size_t{110},
                           std::size_t{120}, all.size() / 2, all.size() - 3, all.size() - 1}) {
        if (at < all.size()) {
            save("everything-cut-" + std::to_string(at),
                 std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<long>(at)));
        }
    }
    Gif noTrailer = everything();
    noTrailer.trailer = false;
    save("no-trailer", gifwriter::encode(noTrailer));
    auto garbage = gifwriter::encode(screen(640, 480, 1));
    garbage.insert(garbage.end(), {0x2C, 0x21, 0xFF, 0x00, 0x13});
    save("after-trailer", garbage);
    Gif stop = screen(640, 480, 2);
    stop.blocks.push_back(picture(5, 5, 2));
    stop.trailer = false;
    auto stopped = gifwriter::encode(stop);
    stopped.push_back(0x00);  // ends the block loop like a trailer
    const auto later = one(screen(640, 480, 2), picture(3, 3, 2));
    stopped.insert(stopped.end(), later.begin() + 13 + 12, later.end());
    save("zero-introducer", stopped);
    Gif aspect = screen(640, 480, 1);
    aspect.aspect = 49;
    save("aspect", gifwriter::encode(aspect));

    // Odd image shapes: one column, one row, wider than the store, width 0, surplus pixels.
    save("one-column", one(screen(640, 480, 2), picture(1, 40, 2)));
    save("one-row-interlaced", one(screen(640, 480, 2), picture(40, 1, 2, true)));
    save("wider-than-store", one(screen(640, 480, 1), picture(700, 3, 1)));
    Image zero = picture(3, 3, 2);
    zero.width = 0;
    save("width-zero", one(screen(320, 240, 2), zero));
    Image surplus = picture(4, 4, 2);
    surplus.height = 2;
    save("surplus-pixels", one(screen(640, 480, 2), surplus));
    {
        Image interlaced = raw(
            4, 3, 2, gifwriter::toSubBlocks(gifwriter::lzwCompress(picture(4, 9, 2).pixels, 2)));
        interlaced.interlaced = true;
        save("surplus-pixels-interlaced", one(screen(640, 480, 2), interlaced));
    }
    save("height-zero",
         one(screen(640, 480, 2),
             raw(3, 0, 2,
                 gifwriter::toSubBlocks(gifwriter::lzwCompress(picture(3, 3, 2).pixels, 2)))));
    // Tall images: more rows than the store, every one of them an image row.
    save("two-by-40000", one(screen(640, 480, 1), picture(2, 40000, 1)));
    save("two-by-40000-enlarged", one(screen(320, 480, 1), picture(2, 40000, 1)));
    // A black-and-white drawing on a large screen: white paper around it.
    save("one-pixel", one(screen(640, 480, 1), picture(1, 1, 1)));
    save("small-on-large-screen", one(screen(640, 350, 1), picture(60, 40, 1)));

    // Larger pictures, near the fuzzer's size limit: full tables and clear codes in real data.
    {
        Image noise = picture(180, 160, 8);
        std::uint32_t state = 1;
        for (auto& p : noise.pixels) {
            state = state * 1664525u + 1013904223u;
            p = static_cast<std::uint8_t>(state >> 24);
        }
        save("noise-8bit", one(screen(640, 480, 8), noise));
        Image smooth = picture(640, 480, 4, true);
        for (std::size_t i = 0; i < smooth.pixels.size(); ++i) {
            const std::size_t x = i % 640, y = i / 640;
            smooth.pixels[i] = static_cast<std::uint8_t>(((x * x + y * 3) / 4000) & 15);
        }
        save("smooth-640x480-interlaced", one(screen(640, 480, 4), smooth));
    }

    // Code streams written code by code.
    {
        CodeStream s(2);  // fills the table with pairs, then goes on at 12 bits without a clear
        s.clear();
        for (int i = 0; s.next() < 4096; ++i) {
            s.data(i & 3);
        }
        s.data(4095).data(7).data(1).end();
        save("full-table", one(screen(640, 480, 2), raw(64, 64, 2, s.subBlocks())));
    }
    {
        CodeStream s(2);  // each code names the entry being made
        s.clear().data(1);
        for (int i = 0; i < 40; ++i) {
            s.data(s.next());
        }
        s.end();
        save("growing-chain", one(screen(640, 480, 2), raw(100, 100, 2, s.subBlocks())));
    }
    save("undefined-code",
         one(screen(640, 480, 2), raw(8, 8, 2, CodeStream(2).clear().data(1).data(7).subBlocks())));
    save("undefined-first",
         one(screen(640, 480, 2), raw(8, 8, 2, CodeStream(2).clear().data(6).end().subBlocks())));
    save("end-first", one(screen(640, 480, 2), raw(8, 8, 2, CodeStream(2).end().subBlocks())));
    save("no-end-code",
         one(screen(640, 480, 2), raw(8, 8, 2, CodeStream(2).clear().data(1).data(2).subBlocks())));
    save("one-byte-blocks",
         one(screen(640, 480, 2),
             raw(8, 8, 2, CodeStream(2).clear().data(1).data(6).data(3).end().subBlocks(1))));
    save("short-sub-block", one(screen(640, 480, 2), raw(8, 8, 2, {200, 0x0C, 0x22})));
    {
        CodeStream s(2);  // the longest strings, far more pixels than the one the image has
        s.clear().data(0);
        while (s.next() < 4096) {
            s.data(s.next());
        }
        for (int i = 0; i < 30000; ++i) {
            s.data(4095);
        }
        s.end();
        save("longest-strings-one-pixel", one(screen(640, 480, 2), s.image(1, 1, 2)));
    }
    {
        // Images given up among good ones: each is reported with its number.
        Gif gif = screen(640, 480, 2);
        gif.blocks.push_back(picture(4, 2, 2));
        gif.blocks.push_back(CodeStream(2).clear().data(1).data(7).end().image(4, 1, 2));
        gif.blocks.push_back(CodeStream(8).clear().data(1).end().image(3, 1, 12));
        gif.blocks.push_back(picture(4, 2, 2));
        gif.blocks.push_back(CodeStream(2).data(6).end().image(3, 1, 2));
        save("given-up-images", gifwriter::encode(gif));
    }
    {
        // Many images in one file: each is decoded over the last, its rows counted again.
        Gif gif = screen(640, 480, 2);
        for (int i = 0; i < 400; ++i) {
            gif.blocks.push_back(picture(1 + i % 7, 1 + i % 5, 2));
        }
        save("many-images", gifwriter::encode(gif));
        CodeStream s(2);  // long strings cut into images of one-pixel rows
        s.clear().data(0);
        for (long pixels = 1; pixels < 4000;) {
            pixels += s.next() - 4;  // entry e is e - 4 zeros long
            s.data(s.next());
        }
        s.end();
        Gif tall = screen(640, 480, 2);
        for (int i = 0; i < 100; ++i) {
            tall.blocks.push_back(s.image(1, 4000, 2));
        }
        save("many-images-of-one-pixel-rows", gifwriter::encode(tall));
    }
    for (int m : {0, 1, 11, 12, 255}) {
        CodeStream s(m < 12 ? m : 2);
        s.clear().data(0).data(0).end();
        save("min-code-size-" + std::to_string(m),
             one(screen(640, 480, 1), raw(4, 4, m, s.subBlocks())));
    }
    std::printf("%d seeds in %s\n", written, dir.string().c_str());
    return 0;
}
