#pragma once

#include <cstdint>
#include <cstring>

namespace pixtone {

// Where the decoder puts an image's rows. Per image it answers the visible area in image
// coordinates (the first visibleColumns() columns of the first visibleRows() rows), gives a
// buffer for visible row y (visibleColumns() bytes and 8 more, so that a writer may store 8
// bytes at once from any visible column), is told which part of the row was written, and that
// the image ended, however it ended. Called per row and per run of pixels, never per pixel.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    virtual int visibleColumns() const = 0;
    virtual int visibleRows() const = 0;
    // Rows come in the order the image has them, each once.
    virtual std::uint8_t* rowBuffer(int y) = 0;
    // count pixels of row y from column x on are in its buffer; those before x came earlier.
    virtual void rowWritten(std::uint32_t x, int y, std::uint32_t count) = 0;
    virtual void imageEnded() = 0;

    // count pixels of visible row y from column x on.
    void storePixels(int x, int y, const std::uint8_t* colorIndices, int count) {
        std::memcpy(rowBuffer(y) + x, colorIndices, static_cast<std::size_t>(count));
        rowWritten(static_cast<std::uint32_t>(x), y, static_cast<std::uint32_t>(count));
    }
};

}  // namespace pixtone
