#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"

namespace reference {

// What a viewer shows for a GIF described as gifwriter builds it, and the page that --fit
// should make of it: written apart from the program, one full-resolution pixel at a time, with
// exact rational area means.
struct FitFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<gifwriter::Rgb> localTable;  // empty: the global table
    int transparent = -1;
    int disposal = 0;
    std::vector<std::uint8_t> pixels;  // row-major
    bool interlaced = false;
    long decodedPixels = -1;  // how many of them the data holds, in the file's order; -1: all
};

struct FitScene {
    int screenWidth = 0, screenHeight = 0;
    std::vector<gifwriter::Rgb> globalTable;
    std::vector<FitFrame> frames;
    int frameLimit = 0;  // 0: every frame
};

struct FitPage {
    int pictureWidth = 0, pictureHeight = 0;
    int fittedWidth = 0, fittedHeight = 0;
    bool upright = false;
    // 640 * 480 shades, column-major as the store holds them.
    std::vector<std::uint8_t> store;
    // The exact mean luminance (0 to 6300) behind each position, paper outside the picture.
    std::vector<double> mean;
};

FitPage fitPage(const FitScene& scene);

// What of a frame a browser shows once its data is read, row-major: the index of each pixel,
// or -1 where nothing is drawn (a transparent pixel, or one nothing reached). An interlaced
// frame is shown as it loads: each row of passes 1 to 3, as it arrives, is also copied over
// the rows around it that are still to come (3 above and 4 below it, 1 and 2, 0 and 1).
std::vector<int> shownFrame(const FitFrame& frame);

// The GIF file of the scene: the graphic control extension before each frame, and the
// frames' data whole.
gifwriter::Gif gifOf(const FitScene& scene);

}  // namespace reference
