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

std::string reason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Encodes the page onto fd and closes it.
std::string encodeTo(int fd, const PageBitmap& page) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return reason("cannot write", error);
    }
    errno = 0;
    const bool encoded = encode(file, page);
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (encoded && !closed) {
        error = errno;
    }
    if (!encoded || !closed) {
        return std::string("cannot write: ") + (error != 0 ? std::strerror(error) : "PNG error");
    }
    return {};
}

// The file that path names once every symlink at its end is followed; it need not exist.
std::string followLinks(const std::string& path, std::string& why) {
    // As many links as the system itself follows before it gives up.
    constexpr int kMaxLinks = 40;
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return at;
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length < 0) {
            why = reason("cannot write", errno);
            return {};
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the directory that holds the link.
        const std::size_t slash = at.rfind('/');
        if (!target.starts_with('/') && slash != std::string::npos) {
            target.insert(0, at, 0, slash + 1);
        }
        at = std::move(target);
    }
    why = reason("cannot write", ELOOP);
    return {};
}

// A new owner clears the set-user-ID and set-group-ID bits, so this comes before the mode.
void keepOwner(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // A user who may not give the file away keeps it, with the old group if a member of it.
        [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

// Writes a temporary file beside path and renames it to path; old is the file it replaces.
std::string replaceFile(const std::string& path, const struct stat* old, const PageBitmap& page) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return reason("cannot create a temporary file beside it", errno);
    }
    // mkstemp makes the file private; the image gets the mode of the file it replaces, or that
    // of any new file.
    if (old != nullptr) {
        keepOwner(fd, *old);
    }
    fchmod(fd, old != nullptr ? old->st_mode & 07777 : newFileMode());
    std::string why = encodeTo(fd, page);
    if (why.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = reason("cannot write", errno);
    }
    if (!why.empty()) {
        unlink(temporary.c_str());
    }
    return why;
}

}  // namespace

std::string writePng(const std::string& path, const PageBitmap& page) {
    if (path == kStandardOutput) {
        const int fd = dup(STDOUT_FILENO);
        return fd < 0 ? reason("cannot write", errno) : encodeTo(fd, page);
    }
    std::string why;
    const std::string target = followLinks(path, why);
    if (!why.empty()) {
        return why;
    }
    struct stat old {};
    if (stat(target.c_str(), &old) != 0) {
        return replaceFile(target, nullptr, page);
    }
    if (!S_ISREG(old.st_mode)) {
        // A device or FIFO is where the image is meant to go, not a file to replace.
        const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return reason("cannot open", errno);
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            return encodeTo(fd, page);
        }
        // It became a regular file after the look above: replaced like one.
        close(fd);
        old = opened;
    }
    return replaceFile(target, &old, page);
}

}  // namespace pixtone::preview
