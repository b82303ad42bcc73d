// pixtone-samples DIR: writes the sample GIFs that show what the halftone does.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "gifwriter/gif_writer.h"

namespace {

using gifwriter::Rgb;

// How the printing program grades a palette entry: N shades, 0 black, N-1 white.
int shadeOf(Rgb c, int shades) {
    // The weights add up to 100 and the 6-bit channels stop at 63, so the weighted sum is at most
    // 6300. Dividing by 6400 therefore keeps the result below shades: white with 26 shades gives
    // 26 * 6300 / 6400 = 25.
    return shades * (30 * (c.r >> 2) + 59 * (c.g >> 2) + 11 * (c.b >> 2)) / 6400;
}

// The middle of the 6-bit grey levels that land on this shade.
Rgb greyForShade(int shade, int shades) {
    // Both bounds are divisions rounded up, the inverse of the truncation in shadeOf. For shade 1
    // of 26, lo is 89 / 26 = 3 and hi is 153 / 26 - 1 = 4, so level 3 is used, and shadeOf takes
    // 26 * 300 / 6400 back to 1. Up to 64 shades, each one has at least one level of its own.
    const int lo = (64 * shade + shades - 1) / shades;
    const int hi = (64 * (shade + 1) + shades - 1) / shades - 1;
    return gifwriter::grey6((lo + std::min(hi, 63)) / 2);
}

// Photo palette: four 64-entry ramps (the warm one has 63), entry 255 black.
constexpr int kGrey = 0, kBlue = 64, kGreen = 128, kWarm = 192;
// The warm ramp stops at 254 to leave this index free.
constexpr uint8_t kBlack = 255;

// Blends each channel separately, a at t = 0 and b at t = 1. t must stay within 0..1, or the
// rounded value may not fit in a byte.
Rgb lerp(Rgb a, Rgb b, double t) {
    auto mix = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(x + (y - x) * t));
    };
    return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

std::vector<Rgb> photoPalette() {
    std::vector<Rgb> p(256);
    // Dividing by 63 rather than 64 makes the last entry of each ramp reach its end colour
    // exactly.
    for (int i = 0; i < 64; ++i) {
        const double t = i / 63.0;
        p[kGrey + i] = gifwriter::grey6(i);
        p[kBlue + i] = lerp({0, 8, 48}, {215, 235, 255}, t);
        p[kGreen + i] = lerp({0, 28, 0}, {205, 250, 150}, t);
    }
    for (int i = 0; i < 63; ++i) {
        p[kWarm + i] = lerp({40, 18, 0}, {255, 245, 170}, i / 62.0);
    }
    p[kBlack] = Rgb{};
    return p;
}

// Index in a ramp for t in 0..1.
uint8_t ramp(int base, double t) {
    // Has to agree with the ramp lengths in photoPalette. With 64 here, the brightest warm tone
    // would come out as index 255, which is black.
    const int size = base == kWarm ? 63 : 64;
    // Clamping lets the pictures add ripples and glows without checking the sum, since an
    // overshoot cannot run into the next ramp. For example, ramp(kBlue, 0.5) rounds 31.5 up to 32
    // and returns 96.
    const int i = static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (size - 1)));
    return static_cast<uint8_t>(base + i);
}

// Glyphs are 5 columns by 7 rows, '#' marking a dot. Canvas::text reads exactly that many cells,
// so a new entry needs seven strings of five characters.
constexpr std::array<std::pair<char, std::array<std::string_view, 7>>, 25> kFont{{
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
}};

// A drawing surface of palette indexes rather than colours, so what a pixel looks like depends on
// the table later passed to singleImage or given to the frame. Later drawing replaces earlier
// drawing, with no blending.
class Canvas {
public:
    Canvas(int width, int height, uint8_t background)
        : width_(width),
          height_(height),
          pixels_(static_cast<size_t>(width * height), background) {}

    int width() const { return width_; }
    int height() const { return height_; }
    // Moves the pixels out but leaves the width and height as they were. Nothing may be drawn
    // afterwards, because set would still accept coordinates that no longer have storage behind
    // them.
    std::vector<uint8_t> take() { return std::move(pixels_); }

    // Points outside the canvas are dropped, so the shapes built on this may hang over an edge.
    // Without the test on x, a point past the right edge would land on the next row.
    void set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
            pixels_[static_cast<size_t>(y * width_ + x)] = c;
        }
    }
    // Covers x to x + w - 1 and y to y + h - 1. A zero or negative size draws nothing.
    void rect(int x, int y, int w, int h, uint8_t c) {
        for (int yy = y; yy < y + h; ++yy) {
            for (int xx = x; xx < x + w; ++xx) {
                set(xx, yy, c);
            }
        }
    }
    // Includes the centre row and column, so the disc is 2 * r + 1 pixels across and a radius of 0
    // still gives one pixel.
    void disc(int cx, int cy, int r, uint8_t c) {
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    set(x, y, c);
                }
            }
        }
    }
    // Arrow pointing right: shaft from x to the head, head ending at x + length.
    void arrowRight(int x, int cy, int length, int thickness, uint8_t c) {
        // The head is as long as twice the shaft's thickness, and length has to exceed that for a
        // shaft to show.
        const int head = thickness * 2;
        rect(x, cy - thickness / 2, length - head, thickness, c);
        for (int i = 0; i < head; ++i) {
            // The half height shrinks from the full thickness to zero. With thickness 24 the head
            // has 48 columns: the first is 49 pixels tall, and the last has 24 * 1 / 48 = 0, a
            // single pixel.
            const int half = thickness * (head - i) / head;
            rect(x + length - head + i, cy - half, 1, 2 * half + 1, c);
        }
    }
    // x and y give the top left corner of the first character, and scale is the side of the square
    // drawn for each dot.
    void text(int x, int y, int scale, std::string_view s, uint8_t c) {
        for (char ch : s) {
            const auto glyph = std::find_if(kFont.begin(), kFont.end(),
                                            [ch](const auto& g) { return g.first == ch; });
            if (glyph != kFont.end()) {
                for (int row = 0; row < 7; ++row) {
                    for (int col = 0; col < 5; ++col) {
                        if (glyph->second[row][col] == '#') {
                            rect(x + col * scale, y + row * scale, scale, scale, c);
                        }
                    }
                }
            }
            // Five columns and one blank. The step is taken for characters without a glyph too,
            // which is how the space in a title becomes a gap.
            x += 6 * scale;
        }
    }
    // Leaves out the blank column after the last character, so that centred text is truly centred:
    // "PIX" at scale 12 is 3 * 72 - 12 = 204 wide. Empty text is handled apart, as the formula
    // would give a negative width.
    static int textWidth(int scale, std::string_view s) {
        return s.empty() ? 0 : static_cast<int>(s.size()) * 6 * scale - scale;
    }
    // Replaces the whole canvas, so it has to run before any shapes are drawn.
    void eachPixel(const std::function<uint8_t(int, int)>& colour) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                pixels_[static_cast<size_t>(y * width_ + x)] = colour(x, y);
            }
        }
    }

private:
    int width_, height_;
    // Row by row from the top, width_ entries to a row.
    std::vector<uint8_t> pixels_;
};

struct Sample {
    // File name inside the output directory. A name that starts with "ramp" also makes rampIsExact
    // check the palette.
    std::string name;
    gifwriter::Gif gif;
    // For the ramps this is the number of palette entries to check; for the other samples it is
    // only reported by main.
    int shades;
};

// Wraps the canvas as a GIF whose screen is exactly the size of the picture, and empties the
// canvas in doing so. The image is the only block, so blocks[0] is the picture until a caller
// inserts something before it; photoAt relies on this.
gifwriter::Gif singleImage(Canvas& canvas, std::vector<Rgb> palette, bool interlaced = false) {
    gifwriter::Gif gif;
    gif.screenWidth = static_cast<uint16_t>(canvas.width());
    gif.screenHeight = static_cast<uint16_t>(canvas.height());
    gif.globalTable = std::move(palette);
    gifwriter::Image image;
    image.width = gif.screenWidth;
    image.height = gif.screenHeight;
    image.interlaced = interlaced;
    image.pixels = canvas.take();
    gif.blocks.push_back(std::move(image));
    return gif;
}

// A band per shade, numbered, above "PIX", an arrow and a disc, so a page printed upside down
// or mirrored shows at once.
Sample rampSample(int shades, int width, int height) {
    // White and black sit at the top of the table because the bands use indexes 0 to shades - 1,
    // where index and shade are the same number. rampIsExact depends on that match.
    constexpr uint8_t kWhite = 254;
    std::vector<Rgb> palette(256);
    for (int s = 0; s < shades; ++s) {
        palette[static_cast<size_t>(s)] = greyForShade(s, shades);
    }
    palette[kWhite] = gifwriter::grey6(63);
    palette[kBlack] = Rgb{};

    Canvas c(width, height, kWhite);
    const int margin = 16;
    const std::string title = std::to_string(shades) + " SHADES";
    c.text(margin, 12, 4, title, kBlack);

    // Rounding down leaves some pixels over, and left shares them between the two sides. At 640
    // wide, 31 shades give bands of 608 / 31 = 19 pixels, 589 in total, starting at x = 25.
    const int bandWidth = (width - 2 * margin) / shades;
    const int left = (width - bandWidth * shades) / 2;
    const int top = 60;
    const int bandHeight = height * 45 / 100;
    for (int s = 0; s < shades; ++s) {
        const int x = left + s * bandWidth;
        c.rect(x, top, bandWidth, bandHeight, static_cast<uint8_t>(s));
        // Two-digit labels are wider than a band: odd shades go on a second line.
        const std::string label = std::to_string(s);
        // The offset may be negative: a two-digit label is 22 pixels wide, so on a 19 pixel band
        // it starts one pixel to the left of it.
        c.text(x + (bandWidth - Canvas::textWidth(2, label)) / 2,
               top + bandHeight + 6 + (s % 2) * 18, 2, label, kBlack);
    }
    c.rect(left - 2, top - 2, bandWidth * shades + 4, 2, kBlack);  // frame edge above the ramp

    // The two label lines end 38 pixels below the bands, so 52 keeps the large figures clear of
    // them.
    const int lower = top + bandHeight + 52;
    // Seven rows of dots have to fit above the bottom edge with 10 pixels to spare. A 480 high
    // page would allow 142 / 7 = 20, so the limit of 12 applies.
    const int scale = std::min(12, (height - lower - 10) / 7);
    c.text(margin + 14, lower, scale, "PIX", kBlack);
    const int mid = lower + scale * 7 / 2;
    c.arrowRight(margin + 14 + Canvas::textWidth(scale, "PIX") + 30, mid, 150, scale * 2, kBlack);
    c.disc(width - margin - 14 - scale * 4, mid, scale * 4, kBlack);
    // A plain disc looks the same when turned or mirrored; the hole up and to the left of its
    // centre gives it a direction.
    c.disc(width - margin - 14 - scale * 5, mid - scale * 2, scale, kWhite);  // off-centre hole

    const std::string name = "ramp" + std::to_string(shades) + ".gif";
    return {name, singleImage(c, palette), shades};
}

// Screen 320x200: printed enlarged 2x.
Sample enlargeSample() {
    Canvas c(320, 200, kBlack);
    const int horizon = 140;
    c.eachPixel([&](int x, int y) -> uint8_t {
        if (y < horizon) {
            // The sky brightens from 0.35 at the top to nearly 0.9 at the horizon. The product
            // comes before the division, so y / horizon is never worked out in integers.
            return ramp(kBlue, 0.35 + 0.55 * y / horizon);
        }
        return ramp(kGreen, 0.55 - 0.35 * (y - horizon) / 60.0 + 0.05 * std::sin(x / 9.0));
    });
    c.disc(262, 40, 22, ramp(kWarm, 1.0));
    // House: walls, roof, door, window.
    c.rect(70, 95, 100, 70, ramp(kWarm, 0.75));
    for (int i = 0; i < 40; ++i) {
        // Each row going up is one pixel shorter at both ends, and one more at every third row.
        // The eaves are 120 wide, 10 beyond the walls on each side, and the top row at i = 39 is
        // 120 - 2 * 52 = 16 wide.
        c.rect(60 + i + i / 3, 95 - i, 120 - 2 * (i + i / 3), 1, ramp(kWarm, 0.25));
    }
    c.rect(90, 125, 24, 40, ramp(kWarm, 0.1));
    c.rect(130, 110, 26, 22, ramp(kBlue, 0.9));
    c.rect(142, 110, 2, 22, kBlack);
    c.rect(130, 120, 26, 2, kBlack);
    c.text(8, 8, 3, "2X", kBlack);
    return {"enlarge.gif", singleImage(c, photoPalette()), 31};
}

// 640x350 is printed with 5x6 cells.
Sample ega350Sample() {
    constexpr int kShades = 31;
    std::vector<Rgb> palette = photoPalette();
    for (int s = 0; s < kShades; ++s) {
        // Takes over warm entries 192 to 222, so this picture must not use ramp(kWarm, ...) for
        // anything else. The strip at the bottom addresses these entries directly.
        palette[static_cast<size_t>(kWarm + s)] = greyForShade(s, kShades);  // exact-shade strip
    }
    Canvas c(640, 350, kBlack);
    c.eachPixel([](int x, int y) -> uint8_t {
        const double dx = x - 470, dy = y - 130;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < 110) {
            // The cosine swings the grey between black and white, with one full ring about every
            // 44 pixels.
            return ramp(kGrey, 0.5 + 0.5 * std::cos(d / 7.0));  // rings
        }
        return ramp(kBlue, 0.2 + 0.6 * y / 350.0);
    });
    c.text(30, 40, 8, "EGA", kBlack);
    c.text(30, 120, 8, "350", ramp(kGrey, 1.0));
    for (int i = 0; i < 8; ++i) {
        c.rect(30 + i * 20, 200, 10, 10, kBlack);
        c.rect(40 + i * 20, 210, 10, 10, kBlack);
    }
    const int band = 600 / kShades;
    for (int s = 0; s < kShades; ++s) {
        c.rect(20 + s * band, 280, band, 60, static_cast<uint8_t>(kWarm + s));
    }
    return {"ega350.gif", singleImage(c, palette), kShades};
}

// Interlaced rows in the wrong order would break the diagonals and the letters.
Sample interlacedSample() {
    Canvas c(640, 480, kBlack);
    c.eachPixel([](int x, int y) -> uint8_t {
        if (y < 200) {
            // Integer division groups the diagonals by 16, so x + y from 0 to 15 is white, 16 to
            // 31 dark, and so on.
            return ((x + y) / 16) % 2 == 0 ? ramp(kGrey, 1.0) : ramp(kGrey, 0.15);
        }
        return ramp(kGrey, 0.1 + 0.8 * x / 639.0);
    });
    c.rect(0, 220, 640, 100, ramp(kGrey, 1.0));
    c.text(20, 236, 10, "INTERLACED", kBlack);
    c.disc(540, 400, 60, kBlack);
    c.arrowRight(60, 400, 300, 24, ramp(kGrey, 1.0));
    gifwriter::Gif gif = singleImage(c, photoPalette(), true);
    // The older signature is enough here, as the file holds a single image and no graphic control
    // block, which came with GIF89a.
    gif.signature = "GIF87a";
    return {"interlaced.gif", std::move(gif), 26};
}

// The main sample: sky, sun, mountains, lake, hills, a lit sphere and a tree.
Sample photoSample() {
    const int horizon = 250;
    // Stays between 141 and 229, above the horizon at 250, so the division by horizon - ridge(x)
    // below cannot meet zero. It also stays below the sun, whose lower edge is at 129.
    auto ridge = [](double x) {
        return 185 + 28 * std::sin(x / 53.0) + 16 * std::sin(x / 23.0 + 1);
    };
    // Stays between 260 and 320, so there is always some lake between the horizon and the hills.
    auto shore = [](double x) {
        return 290 + 22 * std::sin(x / 90.0 + 0.5) + 8 * std::sin(x / 31.0);
    };
    Canvas c(640, 480, kBlack);
    c.eachPixel([&](int x, int y) -> uint8_t {
        const double sunDist = std::hypot(x - 470.0, y - 95.0);
        if (y < horizon) {
            if (sunDist < 34) {
                return ramp(kWarm, 1.0);
            }
            if (y > ridge(x)) {
                return ramp(kBlue, 0.18 + 0.22 * (y - ridge(x)) / (horizon - ridge(x)));
            }
            // The last term is a glow that fades with distance from the sun, down to about a third
            // at 70 pixels.
            return ramp(kBlue, 0.4 + 0.4 * y / horizon + 0.3 * std::exp(-sunDist / 70.0));
        }
        if (y < shore(x)) {
            const double depth = (y - horizon) / 60.0;
            return ramp(kBlue, 0.55 - 0.3 * depth + 0.06 * std::sin(y * 1.3 + x * 0.05));
        }
        // Slope of the shoreline, taken from its neighbours on both sides. y grows downwards, so a
        // positive value is ground falling away to the right; it is darkened below, which matches
        // the light from the left on the sphere.
        const double slope = (shore(x + 1) - shore(x - 1)) / 2;
        return ramp(kGreen,
                    0.7 - 0.45 * (y - shore(x)) / 190.0 - 0.25 * slope + 0.015 * std::sin(x / 7.0));
    });
    // Sphere lit from the upper left, with its shadow.
    const double cx = 170, cy = 380, r = 62;
    for (int y = 300; y < 470; ++y) {
        for (int x = 90; x < 300; ++x) {
            // The shadow is a flat ellipse, 75 by 12 in half axes, set to the right of the
            // sphere's foot. It is written before the sphere, which replaces it where they
            // overlap.
            const double sx = (x - 205) / 75.0, sy = (y - 440) / 12.0;
            if (sx * sx + sy * sy <= 1) {
                c.set(x, y, ramp(kGreen, 0.08));
            }
            const double nx = (x - cx) / r, ny = (y - cy) / r;
            const double nn = nx * nx + ny * ny;
            if (nn <= 1) {
                // Height of the sphere's surface towards the viewer, from x² + y² + z² = 1. The
                // test on nn keeps the root real.
                const double nz = std::sqrt(1 - nn);
                // Cosine of the angle between the surface and a light from the upper left front.
                // The light vector is very close to unit length, so the value tops out at about 1,
                // where 0.06 + 0.8 + 0.14 just reaches white. The 30th power confines the last
                // part to a small highlight.
                const double lambert = std::max(0.0, -0.5 * nx - 0.55 * ny + 0.67 * nz);
                c.set(x, y, ramp(kGrey, 0.06 + 0.8 * lambert + 0.14 * std::pow(lambert, 30)));
            }
        }
    }
    // Tree: round trunk, crown of three lit discs.
    for (int y = 300; y < 410; ++y) {
        for (int x = 510; x < 532; ++x) {
            // Half a sine wave across the 22 columns makes the trunk dark at both edges and
            // brightest in the middle, at 0.45.
            c.set(x, y, ramp(kWarm, 0.1 + 0.35 * std::sin((x - 510) / 22.0 * 3.14159)));
        }
    }
    // Drawn after the trunk so the leaves cover its top, and with the largest disc last so that it
    // lies in front of the other two.
    for (const auto& [tx, ty, tr] :
         std::array<std::array<double, 3>, 3>{{{495, 295, 36}, {552, 300, 34}, {521, 265, 48}}}) {
        for (int y = static_cast<int>(ty - tr); y <= ty + tr; ++y) {
            for (int x = static_cast<int>(tx - tr); x <= tx + tr; ++x) {
                const double d = std::hypot(x - tx, y - ty);
                if (d <= tr) {
                    // Distance from a point up and to the left of the disc's centre: 0 there,
                    // giving the brightest green, and just over 1 at the opposite edge.
                    const double lit =
                        std::hypot(x - (tx - tr / 2), y - (ty - tr / 2)) / (1.6 * tr);
                    c.set(x, y, ramp(kGreen, 0.55 - 0.45 * lit + 0.05 * std::sin(x * 0.9 + y)));
                }
            }
        }
    }
    return {"photo.gif", singleImage(c, photoPalette()), 26};
}

// The main sample's picture at another size, each pixel the nearest one of the original.
Canvas photoAt(int width, int height) {
    Sample photo = photoSample();
    const auto& image = std::get<gifwriter::Image>(photo.gif.blocks[0]);
    Canvas c(width, height, kBlack);
    c.eachPixel([&](int x, int y) {
        // Multiplying before dividing keeps the fractions in the scaling, and the result stays
        // below 640 and 480: at width 1165, x = 1164 maps to 639. The two constants must match the
        // canvas in photoSample. Indexes are copied, not colours, so the result needs photoPalette
        // as its table.
        return image.pixels[static_cast<size_t>((y * 480 / height) * 640 + x * 640 / width)];
    });
    return c;
}

// A photo larger than the page holds: the default page prints its top-left 640 by 480.
Sample bigPhotoSample() {
    Canvas c = photoAt(1165, 859);
    return {"bigphoto.gif", singleImage(c, photoPalette()), 26};
}

// A 32 by 32 icon on a transparent background: a patch in a corner of the default page.
Sample iconSample() {
    Canvas c(32, 32, 0);
    c.disc(16, 16, 14, 1);
    // Leaves a dark outline two pixels wide from the disc below.
    c.disc(16, 16, 12, 2);
    c.rect(10, 10, 4, 5, 1);
    c.rect(19, 10, 4, 5, 1);
    for (int x = 9; x <= 23; ++x) {
        // The sine pushes the middle of the mouth down from row 19 to row 22, which on a canvas
        // with y growing downwards is a smile.
        const int y = 19 + static_cast<int>(std::lround(3 * std::sin((x - 9) / 14.0 * 3.14159)));
        c.rect(x, y, 1, 2, 1);
    }
    gifwriter::Gif gif =
        singleImage(c, {Rgb{0, 0, 0}, Rgb{40, 30, 20}, Rgb{250, 200, 60}, Rgb{255, 255, 255}});
    // A graphic control block applies to the image that follows it, so it has to go in front. It
    // makes index 0, the canvas background, transparent.
    gif.blocks.insert(gif.blocks.begin(), gifwriter::graphicControl(0, 0));
    return {"icon.gif", std::move(gif), 26};
}

// Five frames over the photo at 320 by 240: a sprite with its own table and transparency
// (disposal 2: gone before the next), a patch undone by disposal 3, and a disc that stays. A
// viewer ends on the photo with the disc and a white rectangle; the default page draws every
// frame from its corner.
Sample animationSample() {
    Canvas back = photoAt(320, 240);
    gifwriter::Gif gif = singleImage(back, photoPalette());
    // Disposal 1 leaves the photo in place for the later frames to be drawn over.
    gif.blocks.insert(gif.blocks.begin(), gifwriter::graphicControl(10, -1, 1));
    // Appends a frame as a control block and its image, in that order, and empties the canvas
    // passed in. An empty local table means the frame's indexes refer to the photo palette.
    auto frame = [&](int left, int top, Canvas& canvas, std::vector<Rgb> local, int transparent,
                     int disposal) {
        gif.blocks.push_back(
            gifwriter::graphicControl(10, transparent, static_cast<uint8_t>(disposal)));
        gifwriter::Image image;
        image.left = static_cast<uint16_t>(left);
        image.top = static_cast<uint16_t>(top);
        image.width = static_cast<uint16_t>(canvas.width());
        image.height = static_cast<uint16_t>(canvas.height());
        image.localTable = std::move(local);
        image.pixels = canvas.take();
        gif.blocks.push_back(std::move(image));
    };
    Canvas sprite(80, 60, 0);
    sprite.text(4, 12, 4, "PIX", 1);
    sprite.rect(0, 52, 80, 8, 2);
    frame(30, 20, sprite, {Rgb{0, 0, 0}, Rgb{20, 20, 20}, Rgb{255, 255, 255}, Rgb{128, 128, 128}},
          0, 2);
    Canvas patch(100, 80, ramp(kWarm, 0.2));
    patch.text(8, 30, 3, "UNDO", ramp(kGrey, 0.95));
    frame(200, 130, patch, {}, -1, 3);
    // The background index is also the transparent one passed below, so only the disc shows. Its
    // dark centre uses the grey ramp instead of kBlack, which would leave a hole.
    Canvas disc(60, 60, kBlack);
    disc.disc(30, 30, 26, ramp(kGrey, 0.9));
    disc.disc(30, 30, 14, ramp(kGrey, 0.1));
    frame(150, 90, disc, {}, kBlack, 0);
    return {"animation.gif", std::move(gif), 26};
}

// Every exact-shade band must land where its label says.
bool rampIsExact(const Sample& sample) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Names without the prefix pass unchecked.
    if (sample.name.rfind("ramp", 0) != 0) {
        return true;
    }
    for (int s = 0; s < sample.shades; ++s) {
        if (shadeOf(sample.gif.globalTable[static_cast<size_t>(s)], sample.shades) != s) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixtone-samples DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // Succeeds when the directory already exists. With the error code argument, a failure is
    // reported here instead of thrown.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "pixtone-samples: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    // Holds functions rather than finished samples, so each picture is built only when its turn
    // comes and freed before the next.
    const std::vector<std::function<Sample()>> makers = {
        [] { return rampSample(26, 640, 480); },
        [] { return rampSample(31, 640, 400); },
        enlargeSample,
        ega350Sample,
        interlacedSample,
        photoSample,
        bigPhotoSample,
        iconSample,
        animationSample,
    };
    for (const auto& make : makers) {
        const Sample sample = make();
        // Checked before encoding, so a ramp with a wrong grey is not written. Any failure ends
        // the run, leaving the files already written in place.
        if (!rampIsExact(sample)) {
            std::fprintf(stderr, "pixtone-samples: %s: ramp grey misses its shade\n",
                         sample.name.c_str());
            return 1;
        }
        const std::vector<uint8_t> bytes = gifwriter::encode(sample.gif);
        const std::filesystem::path path = dir / sample.name;
        if (!gifwriter::writeFile(path.string(), bytes)) {
            std::fprintf(stderr, "pixtone-samples: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s  %ux%u  %d shades  %zu bytes\n", path.c_str(), sample.gif.screenWidth,
                    sample.gif.screenHeight, sample.shades, bytes.size());
    }
    return 0;
}
