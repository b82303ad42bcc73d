#include "preview/png_output.h"

#include <png.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pixtone::preview {

namespace {

// 300 dpi is 11811 dots a metre.
png_uint_32 dotsPerMetre(int dpi) {
    return static_cast<png_uint_32>(dpi * 10000 / 254);
}

// The 2-bit greys of the printable style.
constexpr unsigned kInk = 0;
constexpr unsigned kLostInk = 1;
constexpr unsigned kUnprintable = 2;
constexpr unsigned kPaper = 3;

// What libpng's callbacks reach: where the bytes go, and whether an allocation failed.
struct Encoding {
    OutputFile& out;
    bool outOfMemory = false;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

png_voidp allocate(png_structp png, png_alloc_size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        static_cast<Encoding*>(png_get_mem_ptr(png))->outOfMemory = true;
    }
    return block;
}

void release(png_structp, png_voidp block) {
    std::free(block);
}

void writeBytes(png_structp png, png_bytep bytes, png_size_t count) {
    if (!static_cast<Encoding*>(png_get_io_ptr(png))->out.write(bytes, count)) {
        png_error(png, "write failed");
    }
}

void flushNothing(png_structp) {}

// The 2-bit greys of 8 dots, leftmost in the top bits, for each byte of the bitmap: all of
// them inside the printable area, or all outside it.
struct ShadedBytes {
    std::array<std::uint16_t, 256> inside{};
    std::array<std::uint16_t, 256> outside{};
};

constexpr ShadedBytes makeShadedBytes() {
    ShadedBytes table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned inside = 0;
        unsigned outside = 0;
        for (int dot = 7; dot >= 0; --dot) {
            const bool ink = (byte >> dot) & 1;
            inside = inside << 2 | (ink ? kInk : kPaper);
            outside = outside << 2 | (ink ? kLostInk : kUnprintable);
        }
        table.inside[byte] = static_cast<std::uint16_t>(inside);
        table.outside[byte] = static_cast<std::uint16_t>(outside);
    }
    return table;
}

constexpr ShadedBytes kShadedBytes = makeShadedBytes();

// Row y of the printable style into row, which holds 2 bytes for each byte of a bitmap row. A
// byte across an edge of the area is shaded dot by dot.
void shadeRow(const PageBitmap& page, const DotArea& printable, int y, png_bytep row) {
    const std::uint8_t* bits = page.row(y);
    const bool rowInside = y >= printable.top && y < printable.bottom;
    for (int i = 0; i < page.rowBytes(); ++i) {
        const int left = 8 * i;
        unsigned grey = 0;
        if (!rowInside || left + 7 < printable.left || left >= printable.right) {
            grey = kShadedBytes.outside[bits[i]];
        } else if (left >= printable.left && left + 7 < printable.right) {
            grey = kShadedBytes.inside[bits[i]];
        } else {
            for (int dot = left; dot < left + 8; ++dot) {
                const bool ink = (bits[i] >> (7 - (dot - left))) & 1;
                grey = grey << 2 | (printable.contains(dot, y) ? (ink ? kInk : kPaper)
                                                               : (ink ? kLostInk : kUnprintable));
            }
        }
        row[2 * i] = static_cast<png_byte>(grey >> 8);
        row[2 * i + 1] = static_cast<png_byte>(grey);
    }
}

// Kept free of C++ objects with destructors: libpng leaves it by longjmp on failure. shaded
// holds a row of the printable style.
bool encode(Encoding& encoding, const PageBitmap& page, PngStyle style, png_bytep shaded) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, onPngError,
                                                onPngWarning, &encoding, allocate, release);
    if (png == nullptr) {
        encoding.outOfMemory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        encoding.outOfMemory = true;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoding, writeBytes, flushNothing);
    const bool plain = style == PngStyle::Plain;
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width()),
                 static_cast<png_uint_32>(page.height()), plain ? 1 : 2, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, dotsPerMetre(page.paper().resolution),
                 dotsPerMetre(page.paper().resolution), PNG_RESOLUTION_METER);
    // Filters do not pay on rows of so few greys.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    if (plain) {
        // Grey 0 is black in PNG; the bitmap has 1 for black.
        png_set_invert_mono(png);
    }
    const DotArea printable = page.paper().printableArea();
    for (int y = 0; y < page.height(); ++y) {
        if (plain) {
            png_write_row(png, page.row(y));
        } else {
            shadeRow(page, printable, y, shaded);
            png_write_row(png, shaded);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

PngResult writePng(OutputFile& out, const PageBitmap& page, PngStyle style) {
    std::vector<png_byte> shaded(style == PngStyle::Plain ? 0 : 2 * page.rowBytes());
    Encoding encoding{out};
    if (encode(encoding, page, style, shaded.data())) {
        return PngResult::Written;
    }
    if (encoding.outOfMemory) {
        return PngResult::OutOfMemory;
    }
    return out.writeError() != 0 ? PngResult::WriteFailed : PngResult::Failed;
}

}  // namespace pixtone::preview
