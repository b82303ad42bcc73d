#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixtone {

// Which cells of a picture may hold anything but paper, a bit a cell, and per cell row how many
// of its words have a bit set: a cell without its bit is paper. So giving a rectangle back to
// paper visits only what was drawn in it since it was last paper, and a row of paper costs one
// look, however often the same rectangle is given back.
class InkMap {
public:
    // across by down cells, all paper.
    void reset(int across, int down) {
        words_ = (static_cast<std::size_t>(across) + 63) / 64;
        bits_.assign(words_ * static_cast<std::size_t>(down), 0);
        inked_.assign(static_cast<std::size_t>(down), 0);
    }

    // Cells [cx0, cx1) of row cy may hold ink.
    void mark(int cy, int cx0, int cx1) {
        if (cx0 >= cx1) {
            return;
        }
        std::uint64_t* row = bits_.data() + static_cast<std::size_t>(cy) * words_;
        std::uint32_t& inked = inked_[static_cast<std::size_t>(cy)];
        const auto first = static_cast<std::size_t>(cx0) / 64;
        const auto last = static_cast<std::size_t>(cx1 - 1) / 64;
        auto set = [&](std::size_t w, std::uint64_t mask) {
            inked += row[w] == 0 ? 1 : 0;
            row[w] |= mask;
        };
        set(first, maskOf(first, cx0, cx1));
        for (std::size_t w = first + 1; w < last; ++w) {
            set(w, ~std::uint64_t{0});
        }
        if (last > first) {
            set(last, maskOf(last, cx0, cx1));
        }
    }

    // For every marked cell of [cx0, cx1) in row cy, in order, stillInked(cx) says whether it
    // still holds ink; those that do not lose their mark.
    template <typename StillInked>
    void visit(int cy, int cx0, int cx1, StillInked stillInked) {
        std::uint32_t& inked = inked_[static_cast<std::size_t>(cy)];
        if (inked == 0 || cx0 >= cx1) {
            return;
        }
        std::uint64_t* row = bits_.data() + static_cast<std::size_t>(cy) * words_;
        const auto first = static_cast<std::size_t>(cx0) / 64;
        const auto last = static_cast<std::size_t>(cx1 - 1) / 64;
        for (std::size_t w = first; w <= last; ++w) {
            std::uint64_t found = row[w] & maskOf(w, cx0, cx1);
            if (found == 0) {
                continue;
            }
            std::uint64_t cleared = 0;
            while (found != 0) {
                const int bit = std::countr_zero(found);
                found &= found - 1;
                if (!stillInked(static_cast<int>(w * 64) + bit)) {
                    cleared |= std::uint64_t{1} << bit;
                }
            }
            row[w] &= ~cleared;
            inked -= row[w] == 0 ? 1 : 0;
        }
    }

private:
    // The bits of word w that lie in [cx0, cx1).
    static std::uint64_t maskOf(std::size_t w, int cx0, int cx1) {
        const auto begin = static_cast<std::size_t>(cx0);
        const auto end = static_cast<std::size_t>(cx1);
        const std::size_t lo = begin > w * 64 ? begin - w * 64 : 0;
        const std::size_t hi = end < (w + 1) * 64 ? end - w * 64 : 64;
        const std::uint64_t upTo = hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1;
        return upTo & ~((std::uint64_t{1} << lo) - 1);
    }

    std::size_t words_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> inked_;
};

}  // namespace pixtone
