/*
 * Works out in integer arithmetic which page a GIF scene should give, for comparison with the
 * program's. The frames are first laid over one another on a canvas of luminances, each frame
 * reduced beforehand to the colour indices that really show. That canvas is then scaled, turned if
 * this makes it larger, and averaged over the page's cells. The same scene can also be turned into
 * a GIF for the writer, so that picture and expectation have one source.
 */
#include "support/fit_reference.h"

#include <algorithm>

namespace reference {
namespace {

// White's luminance: (30 + 59 + 11) * 63 = 6300.
constexpr long kPaper = 6300;

// Each channel is cut to six bits first, so the result runs from 0 to 6300; pure red gives 30 * 63
// = 1890.
long luminance(const gifwriter::Rgb& c) {
    return 30L * (c.r >> 2) + 59L * (c.g >> 2) + 11L * (c.b >> 2);
}

struct Canvas {
    long width = 0, height = 0;
    std::vector<long> y;
    // Unchecked: callers clip x and row to the canvas first.
    long& at(long x, long row) { return y[static_cast<std::size_t>(row * width + x)]; }
};

Canvas compose(const FitScene& scene) {
    std::size_t count = scene.frames.size();
    if (scene.frameLimit > 0) {
        count = std::min(count, static_cast<std::size_t>(scene.frameLimit));
    }
    // A known side grows to hold the first image; a side of 0 is the extent of the images that
    // have pixels.
    Canvas canvas;
    canvas.width = scene.screenWidth;
    canvas.height = scene.screenHeight;
    if (count > 0) {
        const FitFrame& first = scene.frames[0];
        // With a 320 wide screen, a first image 40 wide at left 300 widens the canvas to 340.
        // Later images do not widen a known side; they are clipped when drawn.
        if (scene.screenWidth > 0) {
            canvas.width = std::max<long>(canvas.width, first.left + first.width);
        }
        if (scene.screenHeight > 0) {
            canvas.height = std::max<long>(canvas.height, first.top + first.height);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const FitFrame& f = scene.frames[i];
        if (f.width == 0 || f.height == 0) {
            continue;
        }
        if (scene.screenWidth == 0) {
            canvas.width = std::max<long>(canvas.width, f.left + f.width);
        }
        if (scene.screenHeight == 0) {
            canvas.height = std::max<long>(canvas.height, f.top + f.height);
        }
    }
    canvas.y.assign(static_cast<std::size_t>(canvas.width * canvas.height), kPaper);
    std::vector<long> before;
    int disposal = 0;
    const FitFrame* last = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        // The frame before goes as its disposal says.
        if (last != nullptr && disposal == 2) {
            // Clipped to the canvas, since a frame may reach past its edges.
            for (long r = last->top; r < std::min<long>(canvas.height, last->top + last->height);
                 ++r) {
                for (long x = last->left;
                     x < std::min<long>(canvas.width, last->left + last->width); ++x) {
                    canvas.at(x, r) = kPaper;
                }
            }
        } else if (last != nullptr && disposal == 3) {
            // The copy was taken when that same frame was about to be drawn, so it is filled by
            // now.
            canvas.y = before;
        }
        const FitFrame& f = scene.frames[i];
        if (f.disposal == 3) {
            // Must come after the previous frame's disposal and before this frame's pixels, or the
            // restored picture would be wrong.
            before = canvas.y;
        }
        const auto& table = f.localTable.empty() ? scene.globalTable : f.localTable;
        const std::vector<int> shown = shownFrame(f);
        for (long p = 0; p < static_cast<long>(shown.size()); ++p) {
            // A frame without pixels never gets here, so the width divided by is not 0.
            const long x = f.left + p % f.width;
            const long r = f.top + p / f.width;
            const int index = shown[static_cast<std::size_t>(p)];
            if (x >= canvas.width || r >= canvas.height || index < 0) {
                continue;
            }
            // An index beyond the colour table counts as black.
            canvas.at(x, r) = static_cast<std::size_t>(index) < table.size()
                                  ? luminance(table[static_cast<std::size_t>(index)])
                                  : 0;
        }
        // The disposal is applied only when another frame follows, so the last frame stays on the
        // returned canvas.
        last = &f;
        disposal = f.disposal;
    }
    return canvas;
}

// round(side * num / den), halves up.
long roundedScale(long side, long num, long den) {
    // For side 3 and scale 637/2, 1911 / 2 gives 955 with rest 1, and the half rounds up to 956.
    const long whole = side * num / den;
    const long rest = side * num - whole * den;
    return 2 * rest >= den ? whole + 1 : whole;
}

// Overlap of [a0, a1) and [b0, b1).
long overlap(long a0, long a1, long b0, long b1) {
    return std::max(0L, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

// The result has one index per pixel in picture order; -1 marks a pixel that is transparent or
// that neither data nor a copy reached.
std::vector<int> shownFrame(const FitFrame& f) {
    const long width = f.width;
    const long height = f.height;
    std::vector<int> shown(static_cast<std::size_t>(width * height), -1);
    std::vector<bool> arrived(shown.size(), false);
    // The rows in the file's order, each with how far its copies reach.
    struct Row {
        long y, above, below;
    };
    std::vector<Row> order;
    if (f.interlaced) {
        // First row of each pass, then how many rows above and below receive copies. In the first
        // pass row 8 covers rows 5 to 12.
        const Row passes[] = {{0, 3, 4}, {4, 1, 2}, {2, 0, 1}, {1, 0, 0}};
        const long steps[] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p) {
            for (long y = passes[p].y; y < height; y += steps[p]) {
                order.push_back({y, passes[p].above, passes[p].below});
            }
        }
    } else {
        for (long y = 0; y < height; ++y) {
            order.push_back({y, 0, 0});
        }
    }
    // A negative count means complete data. With width 10 and 25 decoded pixels, two rows arrive
    // whole and the third has its first 5 columns.
    long left = f.decodedPixels < 0 ? width * height : std::min(f.decodedPixels, width * height);
    for (const Row& row : order) {
        if (left <= 0) {
            break;
        }
        const long columns = std::min(width, left);
        left -= columns;
        for (long x = 0; x < columns; ++x) {
            const auto at = static_cast<std::size_t>(row.y * width + x);
            shown[at] = f.pixels[at];
            arrived[at] = true;
        }
        // Copies never cover a pixel's own data but do replace earlier copies. With height 8 and
        // only rows 0 and 4 arrived, row 0 is copied to 1 to 4, then row 4 takes over 3 and fills
        // 5 and 6; row 7 stays -1.
        for (long y = std::max(0L, row.y - row.above); y <= row.y + row.below && y < height; ++y) {
            for (long x = 0; x < columns; ++x) {
                const auto at = static_cast<std::size_t>(y * width + x);
                if (!arrived[at]) {
                    shown[at] = f.pixels[static_cast<std::size_t>(row.y * width + x)];
                }
            }
        }
    }
    // Done after the copying, so copies of a transparent pixel are transparent too.
    for (int& index : shown) {
        if (index == f.transparent) {
            index = -1;
        }
    }
    return shown;
}

FitPage fitPage(const FitScene& scene) {
    const Canvas canvas = compose(scene);
    FitPage page;
    page.pictureWidth = static_cast<int>(canvas.width);
    page.pictureHeight = static_cast<int>(canvas.height);
    // Decided by the height the screen states, not by the canvas, which images may have enlarged.
    const bool tall =
        scene.screenHeight == 200 || scene.screenHeight == 350 || scene.screenHeight == 400;
    const long shades = tall ? 31 : 26;
    const long rows = tall ? 389 : 467;
    const long firstRow = tall ? 11 : 13;
    // Paper is shade 25 of 26 or 30 of 31, as the division truncates.
    const long paperShade = shades * kPaper / 6400;
    page.store.assign(640 * 480, static_cast<std::uint8_t>(paperShade));
    page.mean.assign(640 * 480, static_cast<double>(kPaper));
    const long W = canvas.width;
    const long H = canvas.height;
    // An empty picture leaves a page of bare paper, and the divisions below never see a zero side.
    if (W == 0 || H == 0) {
        return page;
    }
    // Scales as fractions num / den; a / b < c / d when a d < c b.
    long tn = 637, td = W;
    // Takes the smaller of the two scales so that both sides fit. For 320 by 200 on a 200 line
    // screen, 389 * 320 < 637 * 200, so the scale is 389/200 and the fitted size 622 by 389.
    if (rows * td < tn * H) {
        tn = rows;
        td = H;
    }
    long un = 467, ud = W;
    if (637 * ud < un * H) {
        un = 637;
        ud = H;
    }
    // Turned only when that is strictly larger; a tie stays as it is. A 100 by 300 picture gets
    // 637/300 upright against 467/300.
    page.upright = !tall && un * td > tn * ud;
    const long num = page.upright ? un : tn;
    const long den = page.upright ? ud : td;
    const long areaX = page.upright ? 467 : 637;
    const long areaY = page.upright ? 637 : rows;
    // The lower bound keeps a very thin picture visible: a side of 1 at 637/2000 would round to 0.
    const long fw = std::clamp(roundedScale(W, num, den), 1L, areaX);
    const long fh = std::clamp(roundedScale(H, num, den), 1L, areaY);
    page.fittedWidth = static_cast<int>(fw);
    page.fittedHeight = static_cast<int>(fh);
    const long offX = (areaX - fw) / 2;
    const long offY = (areaY - fh) / 2;
    for (long j = 0; j < fh; ++j) {
        for (long i = 0; i < fw; ++i) {
            // In 1/fw pixels across and 1/fh down: the cell is [i W, (i+1) W) by [j H, (j+1) H).
            unsigned long long sum = 0;
            for (long r = j * H / fh; r < H && r * fh < (j + 1) * H; ++r) {
                // The weights are exact overlaps. With W = 3 and fw = 2, the first cell [0, 3)
                // takes 2 of pixel 0 and 1 of pixel 1. A cell's weights add up to W * H, the area
                // divided by below.
                const long wy = overlap(j * H, (j + 1) * H, r * fh, (r + 1) * fh);
                for (long x = i * W / fw; x < W && x * fw < (i + 1) * W; ++x) {
                    const long wx = overlap(i * W, (i + 1) * W, x * fw, (x + 1) * fw);
                    sum +=
                        static_cast<unsigned long long>(wx * wy) *
                        static_cast<unsigned long>(canvas.y[static_cast<std::size_t>(r * W + x)]);
                }
            }
            const auto area = static_cast<unsigned long long>(W) * static_cast<unsigned long>(H);
            // A single truncating division at the end, so no rounding of the mean can shift a
            // shade.
            const auto shade = static_cast<std::uint8_t>(shades * sum / (6400 * area));
            long column = 0, row = 0;
            if (page.upright) {
                // A quarter turn: the picture's left edge lies at the bottom row and its rows run
                // along the page's columns.
                row = 479 - (offX + i);
                column = offY + j;
            } else {
                column = offX + i;
                row = firstRow + offY + j;
            }
            // The page is stored column by column, 480 cells each.
            const auto at = static_cast<std::size_t>(column * 480 + row);
            page.store[at] = shade;
            page.mean[at] = static_cast<double>(sum) / static_cast<double>(area);
        }
    }
    return page;
}

gifwriter::Gif gifOf(const FitScene& scene) {
    gifwriter::Gif gif;
    gif.screenWidth = static_cast<std::uint16_t>(scene.screenWidth);
    gif.screenHeight = static_cast<std::uint16_t>(scene.screenHeight);
    gif.globalTable = scene.globalTable;
    for (const FitFrame& f : scene.frames) {
        // The control block precedes its image because in a GIF it applies to the image that
        // follows. The scene's frame limit and decoded pixel counts do not go into the file.
        gif.blocks.push_back(
            gifwriter::graphicControl(0, f.transparent, static_cast<std::uint8_t>(f.disposal)));
        gifwriter::Image image;
        image.left = static_cast<std::uint16_t>(f.left);
        image.top = static_cast<std::uint16_t>(f.top);
        image.width = static_cast<std::uint16_t>(f.width);
        image.height = static_cast<std::uint16_t>(f.height);
        image.localTable = f.localTable;
        image.interlaced = f.interlaced;
        image.pixels = f.pixels;
        gif.blocks.push_back(image);
    }
    return gif;
}

}  // namespace reference
