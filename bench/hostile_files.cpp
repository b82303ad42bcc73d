#include "hostile_files.h"

#include "gifwriter/gif_writer.h"

namespace pixtone_bench {
namespace {

using gifwriter::CodeStream;
using gifwriter::Gif;
using gifwriter::Image;

constexpr int kMinCodeSize = 2;  // colours 0 to 3; clear 4, end 5, the first entry 6

// The data of `pixels` pixels of colour 0 in the fewest codes: each code names the entry being
// made, one pixel longer than the one before, and the table starts again when it is full.
std::vector<std::uint8_t> oneColour(std::uint64_t pixels) {
    CodeStream codes(kMinCodeSize);
    codes.clear();
    std::uint64_t length = 0;  // of the last string; 0 after a clear
    while (pixels > 0) {
        if (codes.next() >= 4096) {
            codes.clear();
            length = 0;
        }
        if (length == 0 || pixels < length + 1) {
            codes.data(0);
            length = 1;
            pixels -= 1;
            continue;
        }
        codes.data(codes.next());
        length += 1;
        pixels -= length;
    }
    codes.end();
    return codes.subBlocks();
}

Image filled(int left, int top, int width, int height) {
    Image image;
    image.left = static_cast<std::uint16_t>(left);
    image.top = static_cast<std::uint16_t>(top);
    image.width = static_cast<std::uint16_t>(width);
    image.height = static_cast<std::uint16_t>(height);
    image.minCodeSize = kMinCodeSize;
    image.rawData =
        oneColour(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    return image;
}

// An image whose data is a clear code and an end code: it draws nothing.
Image nothing(int left, int top, int width, int height) {
    Image image = filled(left, top, 0, 0);
    image.width = static_cast<std::uint16_t>(width);
    image.height = static_cast<std::uint16_t>(height);
    image.rawData = CodeStream(kMinCodeSize).clear().end().subBlocks();
    return image;
}

Gif screen(int width, int height) {
    Gif gif;
    gif.screenWidth = static_cast<std::uint16_t>(width);
    gif.screenHeight = static_cast<std::uint16_t>(height);
    gif.globalTable = {gifwriter::grey6(0), gifwriter::grey6(63), gifwriter::grey6(20),
                       gifwriter::grey6(40)};
    return gif;
}

// A drawn picture, then `frames` frames of 22 bytes, each giving a rectangle inside it back to
// paper, so that it never covers all that was drawn.
HostileFile clears(const std::string& name, int width, int height, int frames, int side) {
    Gif gif = screen(width, height);
    gif.blocks.push_back(filled(0, 0, width, height));
    for (int i = 0; i < frames; ++i) {
        gif.blocks.push_back(gifwriter::graphicControl(0, -1, 2));
        gif.blocks.push_back(nothing(1, 1, side, side));
    }
    return {name, gifwriter::encode(gif)};
}

}  // namespace

std::vector<HostileFile> makeSlowFiles() {
    std::vector<HostileFile> files;
    files.push_back(clears("disposal2_1023_x40000", 1024, 1024, 40000, 1023));
    files.push_back(clears("disposal2_1023_x100000", 1024, 1024, 100000, 1023));
    files.push_back(clears("disposal2_cells_x40000", 8000, 6000, 40000, 5000));
    // Two pixels at far corners of the largest screen, and clears that never take both.
    Gif corners = screen(65535, 65535);
    corners.blocks.push_back(filled(0, 0, 1, 1));
    corners.blocks.push_back(filled(65534, 65534, 1, 1));
    for (int i = 0; i < 40000; ++i) {
        corners.blocks.push_back(gifwriter::graphicControl(0, -1, 2));
        corners.blocks.push_back(nothing(1, 1, 65534, 65534));
    }
    files.push_back({"disposal2_65535_corners_x40000", gifwriter::encode(corners)});
    // A screen of 0 by 0 grown one pixel each way by every image, past the exact bound.
    Gif diagonal = screen(0, 0);
    for (int k = 0; k < 3000; ++k) {
        diagonal.blocks.push_back(filled(k, k, 1, 1));
    }
    files.push_back({"zero_screen_diagonal_x3000", gifwriter::encode(diagonal)});
    // Growing one column at a time at the exact bound's edge.
    Gif columns = screen(0, 1000);
    columns.blocks.push_back(filled(0, 0, 1000, 1000));
    for (int k = 1000; k < 1100; ++k) {
        columns.blocks.push_back(filled(k, 0, 1, 1000));
    }
    files.push_back({"zero_side_columns_x100", gifwriter::encode(columns)});
    // Interlaced images of the whole exact picture whose data stops after the first pass: each
    // of the other rows shows the first pass's row that covers it, 7 rows drawn for every one
    // decoded.
    Gif loading = screen(1024, 1024);
    Image firstPass = filled(0, 0, 1, 1);
    firstPass.width = firstPass.height = 1024;
    firstPass.interlaced = true;
    firstPass.rawData = oneColour(1024 * 128);
    for (int i = 0; i < 2000; ++i) {
        loading.blocks.push_back(firstPass);
    }
    files.push_back({"interlaced_first_pass_x2000", gifwriter::encode(loading)});
    return files;
}

HostileFile makeLargestKeptFile() {
    Gif gif = screen(48045, 65535);
    gif.blocks.push_back(gifwriter::graphicControl(0, -1, 3));
    gif.blocks.push_back(filled(0, 0, 48045, 65535));
    gif.blocks.push_back(filled(100, 100, 1, 1));
    return {"disposal3_48045x65535", gifwriter::encode(gif)};
}

HostileFile makeLargestLoadedFile() {
    Gif gif = screen(0, 0);
    gif.blocks.push_back(filled(0, 0, 724, 724));
    gif.blocks.push_back(filled(1023, 0, 1, 1));
    gif.blocks.push_back(gifwriter::graphicControl(0, -1, 3));
    Image cut = filled(0, 0, 1, 1);
    cut.width = cut.height = 1024;
    cut.interlaced = true;
    // The first three passes and half the fourth.
    cut.rawData = oneColour(1024 * (512 + 256));
    gif.blocks.push_back(cut);
    gif.blocks.push_back(filled(100, 100, 1, 1));
    return {"interlaced_cut_disposal3_0x0_to_1024x1024", gifwriter::encode(gif)};
}

}  // namespace pixtone_bench
