#pragma once

#include <cstdint>

namespace pixtone {

// Bytes a row buffer keeps past its last visible column: a decoder writes strings 8 bytes at a
// time, so a string that ends anywhere in the row may overwrite up to 7 bytes behind it, which
// the next strings overwrite or nothing reads.
inline constexpr std::uint32_t kStringSlack = 8;

// Where the pixel sequencer puts an image's visible rows: the image store, or any other picture
// made from the decoded rows. Its calls come per image and per row, never per pixel.
class PixelTarget {
public:
    // Which part of an image lands in the target: the first `columns` columns of the first
    // `rows` rows, in image coordinates.
    struct Visible {
        std::uint32_t columns;
        int rows;
    };

    virtual ~PixelTarget() = default;

    // A new image, width and height as its descriptor gives them.
    virtual Visible beginImage(int width, int height, bool interlaced) = 0;
    // The buffer of visible image row y, the pixel of column x at x: room for the visible
    // columns and kStringSlack bytes more. Asked once per row an image reaches, in the order
    // it reaches them; valid until the next row is asked for or the image ends.
    virtual std::uint8_t* rowBuffer(int y) = 0;
    // Row y's first `columns` pixels are written (fewer than the visible columns when the
    // image's data stopped inside the row); told once per row that was asked for.
    virtual void rowWritten(int y, std::uint32_t columns) = 0;
    // The image ended, however it ended: decoded, damaged, its data stopped short or Esc.
    virtual void endImage() = 0;

protected:
    PixelTarget() = default;
    PixelTarget(const PixelTarget&) = default;
    PixelTarget& operator=(const PixelTarget&) = default;
};

}  // namespace pixtone
