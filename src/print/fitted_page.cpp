#include "print/fitted_page.h"

#include <algorithm>
#include <array>

#include "image/composed_picture.h"
#include "image/image_store.h"
#include "print/shade_table.h"

namespace pixtone {
namespace {

// A scale as a fraction.
struct Scale {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
};

Scale smaller(Scale a, Scale b) {
    return a.num * b.den <= b.num * a.den ? a : b;
}

bool larger(Scale a, Scale b) {
    return a.num * b.den > b.num * a.den;
}

// side * scale rounded half up, at least 1 and at most the area's side.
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

FitLayout fitLayout(int pictureWidth, int pictureHeight, const CellGeometry& cells) {
    FitLayout layout;
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return layout;
    }
    const auto w = static_cast<std::uint64_t>(pictureWidth);
    const auto h = static_cast<std::uint64_t>(pictureHeight);
    const int rows = fitRows(cells);
    const Scale turned = smaller({kFitColumns, w}, {static_cast<std::uint64_t>(rows), h});
    // Upright, picture x runs across the line's 467 cells and y down its 637 columns.
    const Scale upright = smaller({static_cast<std::uint64_t>(rows), w}, {kFitColumns, h});
    layout.upright = cells == kCells5x5 && larger(upright, turned);
    const Scale scale = layout.upright ? upright : turned;
    const int areaX = layout.upright ? rows : kFitColumns;
    const int areaY = layout.upright ? kFitColumns : rows;
    layout.width = scaled(pictureWidth, scale, areaX);
    layout.height = scaled(pictureHeight, scale, areaY);
    layout.offsetX = (areaX - layout.width) / 2;
    layout.offsetY = (areaY - layout.height) / 2;
    return layout;
}

void fittedShades(const ComposedPicture& picture, const FitLayout& layout,
                  const CellGeometry& cells, std::vector<std::uint8_t>& shades) {
    const int fw = layout.width;
    const int fh = layout.height;
    // Every entry is written below.
    shades.resize(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh));
    if (fw == 0 || fh == 0) {
        return;
    }
    if (picture.keepsFitted(fw, fh)) {
        // The picture kept them as it changed: only the shades are left to take.
        // n m div 51200 for eighths m, in floats that the compiler takes four at a time: n m
        // is a whole number below 2^21, held exactly, and the half added keeps the float's
        // error (below 2^-19) from taking a multiple of 51200 under it.
        const auto n = static_cast<float>(cells.shades);
        constexpr float inverse = 1.0F / 51200.0F;
        for (int j = 0; j < fh; ++j) {
            const std::uint16_t* means = picture.fittedRow(j);
            std::uint8_t* out =
                shades.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(fw);
            for (int i = 0; i < fw; ++i) {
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
    const std::uint64_t divisor = 6400 * W * H;
    const double inverse = 1.0 / static_cast<double>(divisor);
    // A fitted row's weights down add up to H, so a column's sum stays below 6300 * 65535.
    std::vector<std::uint32_t> columnSums(static_cast<std::size_t>(across));
    // The cell columns that each fitted column covers and by how much, once for all rows:
    // fitted column i takes entries [first[i], first[i + 1]).
    std::vector<std::uint32_t> first(static_cast<std::size_t>(fw) + 1);
    std::vector<std::uint32_t> coveredColumn;
    std::vector<std::uint32_t> coveredWidth;
    coveredColumn.reserve(static_cast<std::size_t>(across + fw));
    coveredWidth.reserve(static_cast<std::size_t>(across + fw));
    int cx = 0;
    for (int i = 0; i < fw; ++i) {
        const std::uint64_t left = static_cast<std::uint64_t>(i) * W;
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
    first[static_cast<std::size_t>(fw)] = static_cast<std::uint32_t>(coveredColumn.size());
    int firstRow = 0;
    for (int j = 0; j < fh; ++j) {
        const std::uint64_t top = static_cast<std::uint64_t>(j) * H;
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
            shades.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(fw);
        for (int i = 0; i < fw; ++i) {
            std::uint64_t sum = 0;
            for (std::uint32_t k = first[static_cast<std::size_t>(i)];
                 k < first[static_cast<std::size_t>(i) + 1]; ++k) {
                sum += static_cast<std::uint64_t>(coveredWidth[k]) * columnSums[coveredColumn[k]];
            }
            out[i] = static_cast<std::uint8_t>(quotient(shadesCount * sum, divisor, inverse));
        }
    }
}

void writeFittedPage(const std::vector<std::uint8_t>& shades, const FitLayout& layout,
                     const CellGeometry& cells, ImageStore& store) {
    const auto paper = static_cast<std::uint8_t>(cells.paperShade());
    const int firstRow = fitFirstRow(cells);
    store.setExpand2x(false);
    PixelTarget& target = store;
    target.beginImage(ImageStore::kColumns, ImageStore::kRows, false);
    for (int y = 0; y < ImageStore::kRows; ++y) {
        std::uint8_t* line = target.rowBuffer(y);
        std::fill_n(line, ImageStore::kColumns, paper);
        if (!layout.upright) {
            const int j = y - firstRow - layout.offsetY;
            if (j >= 0 && j < layout.height) {
                std::copy_n(shades.begin() + static_cast<std::ptrdiff_t>(j) * layout.width,
                            layout.width, line + layout.offsetX);
            }
        } else {
            // Store row 479 is the line's first cell; picture y runs along the store's columns.
            const int i = ImageStore::kRows - 1 - y - layout.offsetX;
            if (i >= 0 && i < layout.width) {
                for (int j = 0; j < layout.height; ++j) {
                    line[static_cast<std::size_t>(layout.offsetY + j)] =
                        shades[static_cast<std::size_t>(j) *
                                   static_cast<std::size_t>(layout.width) +
                               static_cast<std::size_t>(i)];
                }
            }
        }
        target.rowWritten(y, ImageStore::kColumns);
    }
    target.endImage();
}

}  // namespace pixtone
