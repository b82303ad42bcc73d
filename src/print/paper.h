#pragma once

#include <array>
#include <string_view>

namespace pixtone {

// A rectangle of dots on the paper: columns [left, right), rows [top, bottom).
struct DotArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr bool contains(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
};

// Where a PCL printer puts things on one size of paper, in dots from its top left corner, in
// portrait, at 300 dots an inch unless made for another resolution (atResolution).
struct Paper {
    std::string_view name;  // as --paper takes it
    int pageSize;           // the PCL page size number of ESC &l#A
    int width;
    int height;
    // The logical page, which horizontal positions and raster lines are measured from; it runs
    // the whole length of the sheet, and the printer prints nothing to the left or right of it.
    int logicalLeft;
    int logicalWidth;
    int topMargin;  // where vertical position 0 lies
    // Where the cursor stands after a reset: the first baseline, three quarters of a 50-dot
    // line (6 lines an inch) below the top margin.
    double homeY;
    // The band along every edge that no PCL printer puts toner on (1/6 inch).
    int unprintableEdge;
    int resolution = 300;

    // Where dots can land and be printed: the logical page less the unprintable band.
    constexpr DotArea printableArea() const {
        const int logicalRight = logicalLeft + logicalWidth;
        return {logicalLeft > unprintableEdge ? logicalLeft : unprintableEdge, unprintableEdge,
                logicalRight < width - unprintableEdge ? logicalRight : width - unprintableEdge,
                height - unprintableEdge};
    }

    // The same paper measured in dots of another resolution.
    constexpr Paper atResolution(int dpi) const {
        const auto scaled = [&](int dots) { return dots * dpi / resolution; };
        return {name,
                pageSize,
                scaled(width),
                scaled(height),
                scaled(logicalLeft),
                scaled(logicalWidth),
                scaled(topMargin),
                homeY * dpi / resolution,
                scaled(unprintableEdge),
                dpi};
    }
};

inline constexpr std::array<Paper, 2> kPapers{{
    {"letter", 2, 2550, 3300, 75, 2400, 150, 150 + 0.75 * 50, 50},
    {"a4", 26, 2480, 3508, 71, 2338, 150, 150 + 0.75 * 50, 50},
}};

inline constexpr const Paper& kLetter = kPapers[0];

// The paper of that name, or nullptr.
constexpr const Paper* paperNamed(std::string_view name) {
    for (const Paper& paper : kPapers) {
        if (paper.name == name) {
            return &paper;
        }
    }
    return nullptr;
}

// The paper of a PCL page size number, or nullptr.
constexpr const Paper* paperOfPageSize(int pageSize) {
    for (const Paper& paper : kPapers) {
        if (paper.pageSize == pageSize) {
            return &paper;
        }
    }
    return nullptr;
}

}  // namespace pixtone
