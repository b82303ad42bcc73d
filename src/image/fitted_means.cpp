#include "image/fitted_means.h"

#include <algorithm>

namespace pixtone {
namespace {

// To the nearest whole number, halves away from 0.
std::int32_t rounded(double v) {
    return static_cast<std::int32_t>(v + (v < 0 ? -0.5 : 0.5));
}

// For cells cut at `edges` where `fitted` equal parts of them are: the part each cell lies in,
// and its share of that part and of the next, as fractions of `unit`.
void shares(const std::vector<int>& edges, int fitted, double unit,
            std::vector<std::uint32_t>& part, std::vector<double>& share,
            std::vector<double>& rest) {
    const std::size_t cells = edges.size() - 1;
    part.assign(cells, 0);
    share.assign(cells, 0);
    rest.assign(cells, 0);
    // In units of 1/fitted of a pixel, part i is [i p, (i + 1) p) for p pixels.
    const auto p = static_cast<std::uint64_t>(edges.back());
    const auto f = static_cast<std::uint64_t>(fitted);
    const double perUnit = unit / static_cast<double>(p);
    for (std::size_t c = 0; c < cells; ++c) {
        const std::uint64_t c0 = static_cast<std::uint64_t>(edges[c]) * f;
        const std::uint64_t c1 = static_cast<std::uint64_t>(edges[c + 1]) * f;
        const std::uint64_t i = c0 / p;
        const std::uint64_t end = std::min(c1, (i + 1) * p);
        part[c] = static_cast<std::uint32_t>(i);
        share[c] = static_cast<double>(end - c0) * perUnit;
        rest[c] = static_cast<double>(c1 - end) * perUnit;
    }
}

}  // namespace

void FittedMeans::cut(const std::vector<int>& xEdges, const std::vector<int>& yEdges, int across,
                      int down, std::uint16_t paper) {
    across_ = across;
    down_ = down;
    paperEighths_ = std::int32_t{paper} * 8;
    sums_.assign(static_cast<std::size_t>(across) * static_cast<std::size_t>(down),
                 std::int32_t{paper} << kShift);
    eighths_.assign(sums_.size(), static_cast<std::uint16_t>(paperEighths_));
    shares(xEdges, across, double{1 << kShift}, column_, columnShare_, columnRest_);
    shares(yEdges, down, 1.0, rowOf_, rowShare_, rowRest_);
    rowChange_.assign(static_cast<std::size_t>(across) + 1, 0);
}

void FittedMeans::clear() {
    across_ = down_ = 0;
    sums_.clear();
    eighths_.clear();
}

void FittedMeans::refresh(int cx0, int cy0, int cx1, int cy1) {
    if (across_ == 0 || cx0 >= cx1 || cy0 >= cy1) {
        return;
    }
    // A shared cell row or column reaches into the next fitted one.
    const auto i0 = column_[static_cast<std::size_t>(cx0)];
    const auto j0 = rowOf_[static_cast<std::size_t>(cy0)];
    const auto i1 = std::min<std::uint32_t>(column_[static_cast<std::size_t>(cx1 - 1)] + 2,
                                            static_cast<std::uint32_t>(across_));
    const auto j1 = std::min<std::uint32_t>(rowOf_[static_cast<std::size_t>(cy1 - 1)] + 2,
                                            static_cast<std::uint32_t>(down_));
    const auto across = static_cast<std::size_t>(across_);
    for (std::size_t j = j0; j < j1; ++j) {
        const std::int32_t* from = sums_.data() + j * across;
        std::uint16_t* to = eighths_.data() + j * across;
        for (std::size_t i = i0; i < i1; ++i) {
            to[i] =
                static_cast<std::uint16_t>(std::clamp(from[i] >> (kShift - 3), 0, paperEighths_));
        }
    }
}

void FittedMeans::fold(int cy, int cx0, int cx1) {
    const auto y = static_cast<std::size_t>(cy);
    const auto across = static_cast<std::size_t>(across_);
    std::int32_t* row = sums_.data() + rowOf_[y] * across;
    const double down = rowShare_[y];
    const double next = rowRest_[y];
    const std::size_t i1 =
        std::min<std::size_t>(column_[static_cast<std::size_t>(cx1 - 1)] + std::size_t{2}, across);
    for (std::size_t i = column_[static_cast<std::size_t>(cx0)]; i < i1; ++i) {
        const double change = rowChange_[i];
        rowChange_[i] = 0;
        row[i] += rounded(change * down);
        if (next > 0) {
            row[i + across] += rounded(change * next);
        }
    }
}

void FittedMeans::follow(int cx, int cy, int change) {
    // The cell lies in one fitted cell, or two or four when it is a shared row or column.
    const auto x = static_cast<std::size_t>(cx);
    const auto y = static_cast<std::size_t>(cy);
    const auto across = static_cast<std::size_t>(across_);
    std::int32_t* at = sums_.data() + rowOf_[y] * across + column_[x];
    const double down = change * rowShare_[y];
    const double next = change * rowRest_[y];
    at[0] += rounded((down * columnShare_[x]));
    if (columnRest_[x] > 0) {
        at[1] += rounded((down * columnRest_[x]));
    }
    if (next > 0 || next < 0) {
        at[across] += rounded((next * columnShare_[x]));
        if (columnRest_[x] > 0) {
            at[across + 1] += rounded((next * columnRest_[x]));
        }
    }
}

}  // namespace pixtone
