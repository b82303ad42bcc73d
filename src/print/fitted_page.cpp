#include "print/fitted_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "image/composed_picture.h"
#include "image/row_tiles.h"
#include "print/shade_table.h"

namespace pixtone {
namespace {

// A scale as a fraction.
struct Scale {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
};

bool isLarger(Scale a, Scale b) {
    return a.num * b.den > b.num * a.den;
}

Scale smaller(Scale a, Scale b) {
    return isLarger(a, b) ? b : a;
}

Scale larger(Scale a, Scale b) {
    return isLarger(b, a) ? b : a;
}

// side * scale rounded half up, at least 1 and at most the bound.
int scaled(int side, Scale scale, int area) {
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(side) * scale.num;
    const auto size = static_cast<std::int64_t>((twice + scale.den) / (2 * scale.den));
    return static_cast<int>(std::clamp<std::int64_t>(size, 1, area));
}

// n div d for n below 2^53, from a floating estimate set right by whole numbers: a 64-bit
// division per fitted cell would cost more than the rest of the fit.
std::uint64_t quotient(std::uint64_t n, std::uint64_t d, double inverse) {
    auto q = static_cast<std::uint64_t>(static_cast<double>(n) * inverse);
    while (q > 0 && q * d > n) {
        --q;
    }
    while ((q + 1) * d <= n) {
        ++q;
    }
    return q;
}

}  // namespace

FitLayout fitLayout(int pictureWidth, int pictureHeight, const CellGeometry& cells,
                    const CellArea& area, const FitOptions& options) {
    FitLayout layout;
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return layout;
    }
    const auto w = static_cast<std::uint64_t>(pictureWidth);
    const auto h = static_cast<std::uint64_t>(pictureHeight);
    const auto columns = static_cast<std::uint64_t>(area.columns);
    const auto across = static_cast<std::uint64_t>(area.across);
    const bool fill = options.rule == FitRule::Fill;
    // Turned, picture x runs along the columns and y across the line; upright the other way.
    const Scale turned =
        fill ? larger({columns, w}, {across, h}) : smaller({columns, w}, {across, h});
    const Scale upright =
        fill ? larger({across, w}, {columns, h}) : smaller({across, w}, {columns, h});
    switch (options.orientation) {
        case Orientation::Portrait:
            layout.upright = true;
            break;
        case Orientation::Landscape:
            layout.upright = false;
            break;
        case Orientation::Auto:
            // Fit: the larger picture; fill: the larger share of it kept, that is the smaller
            // scale. Turned on a tie.
            layout.upright = cells == kCells5x5 &&
                             (fill ? isLarger(turned, upright) : isLarger(upright, turned));
            break;
    }
    const Scale scale = layout.upright ? upright : turned;
    const int areaX = layout.upright ? area.across : area.columns;
    const int areaY = layout.upright ? area.columns : area.across;
    // A filled picture is not held to the area: its window is.
    const int boundX = fill ? std::numeric_limits<int>::max() : areaX;
    const int boundY = fill ? std::numeric_limits<int>::max() : areaY;
    layout.width = scaled(pictureWidth, scale, boundX);
    layout.height = scaled(pictureHeight, scale, boundY);
    layout.visibleWidth = std::min(layout.width, areaX);
    layout.visibleHeight = std::min(layout.height, areaY);
    layout.cropX = (layout.width - layout.visibleWidth) / 2;
    layout.cropY = (layout.height - layout.visibleHeight) / 2;
    layout.offsetX = (areaX - layout.visibleWidth) / 2;
    layout.offsetY = (areaY - layout.visibleHeight) / 2;
    return layout;
}

PageCells::Count FitCells::fittedCells(int pictureWidth, int pictureHeight) const {
    const FitLayout layout = layoutOf(pictureWidth, pictureHeight);
    const auto cells =
        static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    if (cells > ComposedPicture::kMaxCells) {
        return Count{};
    }
    return Count{layout.width, layout.height};
}

void fittedShades(const ComposedPicture& picture, const FitLayout& layout,
                  const CellGeometry& cells, std::vector<std::uint8_t>& shades) {
    const int fw = layout.width;
    const int fh = layout.height;
    // The window of the scaled picture that prints: columns [x0, x0 + vw), rows [y0, y0 + vh).
    const int x0 = layout.cropX;
    const int y0 = layout.cropY;
    const int vw = layout.visibleWidth;
    const int vh = layout.visibleHeight;
    // Every entry is written below.
    shades.resize(static_cast<std::size_t>(vw) * static_cast<std::size_t>(vh));
    if (vw == 0 || vh == 0) {
        return;
    }
    if (picture.keepsFitted(fw, fh)) {
        // The picture kept them as it changed: only the shades are left to take.
        // n m div 51200 for eighths m, in floats that the compiler takes four at a time: n m
        // is a whole number below 2^21, held exactly, and the half added keeps the float's
        // error (below 2^-19) from taking a multiple of 51200 under it.
        const auto n = static_cast<float>(cells.shades);
        constexpr float inverse = 1.0F / 51200.0F;
        for (int j = 0; j < vh; ++j) {
            const std::uint16_t* means = picture.fittedRow(y0 + j) + x0;
            std::uint8_t* out =
                shades.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(vw);
            for (int i = 0; i < vw; ++i) {
                out[i] = static_cast<std::uint8_t>(
                    static_cast<int>((n * static_cast<float>(means[i]) + 0.5F) * inverse));
            }
        }
        return;
    }
    // In units of 1/fw of a pixel across and 1/fh down, fitted cell (i, j) covers
    // [i W, (i + 1) W) by [j H, (j + 1) H), and the picture's cell column c covers
    // [edge(c) fw, edge(c + 1) fw): every overlap is a whole number.
    const auto W = static_cast<std::uint64_t>(picture.width());
    const auto H = static_cast<std::uint64_t>(picture.height());
    const auto uw = static_cast<std::uint64_t>(fw);
    const auto uh = static_cast<std::uint64_t>(fh);
    const int across = picture.cellsAcross();
    const int down = picture.cellsDown();
    const auto shadesCount = static_cast<std::uint64_t>(cells.shades);
    const std::uint64_t divisor = kLuminanceSteps * W * H;
    const double inverse = 1.0 / static_cast<double>(divisor);
    // A fitted row's weights down add up to H, so a column's sum stays below 6300 * 65535.
    std::vector<std::uint32_t> columnSums(static_cast<std::size_t>(across));
    // The cell columns that each visible fitted column covers and by how much, once for all
    // rows: visible column i takes entries [first[i], first[i + 1]).
    std::vector<std::uint32_t> first(static_cast<std::size_t>(vw) + 1);
    std::vector<std::uint32_t> coveredColumn;
    std::vector<std::uint32_t> coveredWidth;
    coveredColumn.reserve(static_cast<std::size_t>(across + vw));
    coveredWidth.reserve(static_cast<std::size_t>(across + vw));
    int cx = 0;
    for (int i = 0; i < vw; ++i) {
        const std::uint64_t left = static_cast<std::uint64_t>(x0 + i) * W;
        const std::uint64_t right = left + W;
        first[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(coveredColumn.size());
        while (static_cast<std::uint64_t>(picture.columnEdge(cx + 1)) * uw <= left) {
            ++cx;
        }
        for (int c = cx; c < across; ++c) {
            const auto c0 = static_cast<std::uint64_t>(picture.columnEdge(c)) * uw;
            if (c0 >= right) {
                break;
            }
            const auto c1 = static_cast<std::uint64_t>(picture.columnEdge(c + 1)) * uw;
            coveredColumn.push_back(static_cast<std::uint32_t>(c));
            coveredWidth.push_back(
                static_cast<std::uint32_t>(std::min(c1, right) - std::max(c0, left)));
        }
    }
    first[static_cast<std::size_t>(vw)] = static_cast<std::uint32_t>(coveredColumn.size());
    int firstRow = 0;
    for (int j = 0; j < vh; ++j) {
        const std::uint64_t top = static_cast<std::uint64_t>(y0 + j) * H;
        const std::uint64_t bottom = top + H;
        std::fill(columnSums.begin(), columnSums.end(), 0);
        while (static_cast<std::uint64_t>(picture.rowEdge(firstRow + 1)) * uh <= top) {
            ++firstRow;
        }
        for (int cy = firstRow; cy < down; ++cy) {
            const auto c0 = static_cast<std::uint64_t>(picture.rowEdge(cy)) * uh;
            if (c0 >= bottom) {
                break;
            }
            const auto c1 = static_cast<std::uint64_t>(picture.rowEdge(cy + 1)) * uh;
            const auto weight =
                static_cast<std::uint32_t>(std::min(c1, bottom) - std::max(c0, top));
            const std::uint16_t* means = picture.cellRow(cy);
            std::uint32_t* sums = columnSums.data();
            if (weight <= 0xFFFF) {
                // 16 by 16 bits, which the compiler does eight at a time.
                const auto narrow = static_cast<std::uint16_t>(weight);
                for (int c = 0; c < across; ++c) {
                    sums[c] +=
                        static_cast<std::uint32_t>(narrow) * static_cast<std::uint32_t>(means[c]);
                }
            } else {
                for (int c = 0; c < across; ++c) {
                    sums[c] += weight * means[c];
                }
            }
        }
        std::uint8_t* out =
            shades.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(vw);
        for (int i = 0; i < vw; ++i) {
            std::uint64_t sum = 0;
            for (std::uint32_t k = first[static_cast<std::size_t>(i)];
                 k < first[static_cast<std::size_t>(i) + 1]; ++k) {
                sum += static_cast<std::uint64_t>(coveredWidth[k]) * columnSums[coveredColumn[k]];
            }
            out[i] = static_cast<std::uint8_t>(quotient(shadesCount * sum, divisor, inverse));
        }
    }
}

FittedPage::FittedPage(const PageFormat& format, const CellArea& area, const FitLayout& layout,
                       const std::vector<std::uint8_t>& shades)
    : format_(format), across_(format.cellsAcross()) {
    const int vw = layout.visibleWidth;
    const int vh = layout.visibleHeight;
    if (vw == 0 || vh == 0) {
        return;
    }
    firstColumn_ = layout.upright ? layout.offsetY : layout.offsetX;
    endColumn_ = firstColumn_ + (layout.upright ? vh : vw);
    // Turned, picture x runs down the columns and y along the line from the area's first cell,
    // which is the line's cell across_ - area.across; upright, picture y runs down the columns
    // and x along the line from its first cell, backwards in a column's shades.
    bandLength_ = layout.upright ? vw : vh;
    bandStart_ =
        layout.upright ? across_ - layout.offsetX - vw : across_ - area.across + layout.offsetY;
    const auto band = static_cast<std::size_t>(bandLength_);
    // Every byte is written below.
    bands_ = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(endColumn_ - firstColumn_) * band);
    const auto width = static_cast<std::size_t>(vw);
    if (layout.upright) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(vh); ++j) {
            std::reverse_copy(shades.data() + j * width, shades.data() + (j + 1) * width,
                              bands_.get() + j * band);
        }
        return;
    }
    // Turned, the bands are the shades' columns: tiles of 16 and 8 rows, the last rows by one.
    std::vector<std::uint8_t*> columns(width);
    for (std::size_t i = 0; i < width; ++i) {
        columns[i] = bands_.get() + i * band;
    }
    const int sixteens = vh / 16 * 16;
    const int eights = (vh - sixteens) / 8 * 8;
    moveRows(shades.data(), width, sixteens, vw, columns.data(), 0);
    moveRows(shades.data() + static_cast<std::size_t>(sixteens) * width, width, eights, vw,
             columns.data(), sixteens);
    for (int j = sixteens + eights; j < vh; ++j) {
        const std::uint8_t* row = shades.data() + static_cast<std::size_t>(j) * width;
        for (std::size_t i = 0; i < width; ++i) {
            columns[i][j] = row[i];
        }
    }
}

void FittedPage::lookUpShades(int column, ColumnShades& shades) const {
    const auto paper = static_cast<std::uint8_t>(format_.cells.paperShade());
    std::uint8_t* out = shades.data();
    if (column < firstColumn_ || column >= endColumn_) {
        std::memset(out, paper, static_cast<std::size_t>(across_));
        return;
    }
    const auto start = static_cast<std::size_t>(bandStart_);
    const auto band = static_cast<std::size_t>(bandLength_);
    std::memset(out, paper, start);
    std::memcpy(out + start, bands_.get() + static_cast<std::size_t>(column - firstColumn_) * band,
                band);
    std::memset(out + start + band, paper, static_cast<std::size_t>(across_) - start - band);
}

}  // namespace pixtone
