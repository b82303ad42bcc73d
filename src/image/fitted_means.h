#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixtone {

// The fitted page's means, kept while the cells of a picture cut where the page's cells are
// change: each fitted cell the area-weighted mean of the cells it covers. A cell lies inside one
// fitted cell, or is the one row or column of pixels that two of them share, so a cell's change
// goes to one, two or four fitted cells, by its shares of them. The sums are kept to
// 1/65536 of luminance, so that the shares rounded at each change add up to no more than a slip
// in the last unit; the page reads eighths of luminance, refreshed where the cells changed.
class FittedMeans {
public:
    // Keeps the means of across by down fitted cells over cells cut at the edges, all paper.
    void cut(const std::vector<int>& xEdges, const std::vector<int>& yEdges, int across, int down,
             std::uint16_t paper);
    // Keeps none.
    void clear();
    bool keeps(int across, int down) const {
        return across_ > 0 && across_ == across && down_ == down;
    }

    // Cell (cx, cy) changed by `change`, taken in at once.
    void follow(int cx, int cy, int change);
    // Cell cx of a cell row changed by `change`: gathered along the row, then taken into its
    // fitted rows by fold, which is cheaper than following each cell.
    void gather(int cx, double change) {
        const auto x = static_cast<std::size_t>(cx);
        double* at = rowChange_.data() + column_[x];
        at[0] += change * columnShare_[x];
        at[1] += change * columnRest_[x];
    }
    // The changes gathered for cells [cx0, cx1) of cell row cy, into the fitted means.
    void fold(int cy, int cx0, int cx1);
    // The eighths of the fitted cells over cells [cx0, cx1) by [cy0, cy1), after they changed.
    void refresh(int cx0, int cy0, int cx1, int cy1);

    // The means of fitted row j in eighths of luminance (rounded down): 0 to 50400.
    const std::uint16_t* row(int j) const {
        return eighths_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(across_);
    }

private:
    static constexpr int kShift = 16;

    int across_ = 0, down_ = 0;
    std::int32_t paperEighths_ = 0;
    std::vector<std::int32_t> sums_;      // in units of 1 >> kShift
    std::vector<std::uint16_t> eighths_;  // what the page reads: 2 bytes a fitted cell
    // For each cell column the fitted column it lies in and its share of that column's width
    // and of the next one's, as fractions of 65536 (rows alike, fractions of 1).
    std::vector<std::uint32_t> column_, rowOf_;
    std::vector<double> columnShare_, columnRest_, rowShare_, rowRest_;
    std::vector<double> rowChange_;  // per fitted column, one more for a shared last column
};

}  // namespace pixtone
