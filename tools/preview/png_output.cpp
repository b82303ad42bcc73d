#include "preview/png_output.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pixtone::preview {

namespace {

constexpr png_uint_32 kDotsPerMetre = 11811;  // 300 dpi

[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves it by longjmp on failure.
bool encode(std::FILE* file, const PageBitmap& page) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kPageWidth, kPageHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, kDotsPerMetre, kDotsPerMetre, PNG_RESOLUTION_METER);
    // Filters do not pay on 1-bit rows.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Grey 0 is black in PNG; the bitmap has 1 for black.
    png_set_invert_mono(png);
    for (int y = 0; y < kPageHeight; ++y) {
        png_write_row(png, page.row(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string writePng(const std::string& path, const PageBitmap& page) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
    }
    // mkstemp makes the file private; the image gets the mode of any new file.
    fchmod(fd, newFileMode());
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return std::string("cannot write: ") + std::strerror(error);
    }
    errno = 0;
    const bool encoded = encode(file, page);
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (encoded && !closed) {
        error = errno;
    }
    if (!encoded || !closed) {
        unlink(temporary.c_str());
        return std::string("cannot write: ") + (error != 0 ? std::strerror(error) : "PNG error");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return std::string("cannot write: ") + std::strerror(error);
    }
    return {};
}

}  // namespace pixtone::preview
