#pragma once

#include <array>
#include <cstddef>

namespace pixtone::interlace {

// GIF's four interlaced passes: the first row of each and the rows between its rows.
inline constexpr int kPasses = 4;
inline constexpr std::array<int, kPasses> kStart{0, 4, 2, 1};
inline constexpr std::array<int, kPasses> kStep{8, 8, 4, 2};

// While an interlaced image loads, browsers draw each row of a pass also over the rows around
// it that later passes fill: so many rows above it and below it. Within a pass these ranges
// never overlap, and they only ever cover rows of later passes.
inline constexpr std::array<int, kPasses> kCoverAbove{3, 1, 0, 0};
inline constexpr std::array<int, kPasses> kCoverBelow{4, 2, 1, 0};
inline constexpr int kMostAbove = 3;

// The pass a row belongs to.
constexpr int passOf(int row) {
    return row % 8 == 0 ? 0 : row % 8 == 4 ? 1 : row % 4 == 2 ? 2 : 3;
}

// The row of pass `pass` whose cover reaches row `row` (not the row itself), or -1.
constexpr int coveringRow(int row, int pass) {
    const auto p = static_cast<std::size_t>(pass);
    const int from = row + kCoverAbove[p] - kStart[p];
    if (from < 0) {
        return -1;
    }
    const int covering = kStart[p] + from / kStep[p] * kStep[p];
    return covering != row && covering + kCoverBelow[p] >= row ? covering : -1;
}

static_assert(coveringRow(5, 0) == 8 && coveringRow(4, 0) == 0 && coveringRow(3, 1) == 4 &&
              coveringRow(7, 1) == -1 && coveringRow(7, 2) == 6 && coveringRow(5, 2) == -1 &&
              coveringRow(1, 3) == -1 && coveringRow(8, 0) == -1);

}  // namespace pixtone::interlace
