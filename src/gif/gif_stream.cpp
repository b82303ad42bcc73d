/*
 * Supplies the GIF's bytes from a file, standard input or the caller's memory through one pair of
 * pointers, next_ and end_. For a descriptor they start out equal, so the first read falls through
 * to refill, which loads the buffer. Once ended_ is set, refill leaves the descriptor alone until
 * a stream is opened again.
 */
#include "gif/gif_stream.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixtone {

GifStream::~GifStream() {
    if (fd_ >= 0 && ownsFd_) {
        ::close(fd_);
    }
}

bool GifStream::openFile(const char* name) {
    // A FIFO waits here for its writer; a signal (a stop and a continue) does not end the wait.
    int fd;
    while ((fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return take(fd, true);
}

bool GifStream::standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool GifStream::openStandardInput() {
    if (standardInputIsTerminal()) {
        return false;
    }
    return take(STDIN_FILENO, false);
}

bool GifStream::take(int fd, bool owned) {
    // A directory as standard input is read, and its read error ends the file.
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    // Standard input is kept even when fstat fails, with a default identity; a file opened by name
    // is closed and refused.
    if (owned && (!known || S_ISDIR(info.st_mode))) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    identity_ = known ? FileIdentity::of(info) : FileIdentity{};
    ownsFd_ = owned;
    ended_ = false;
    // After a failed fstat st_mode is still 0, neither regular nor block, so reads count as ones
    // that may wait.
    mayWait_ = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    next_ = end_ = buffer_.data();
    return true;
}

void GifStream::openMemory(const std::uint8_t* data, std::size_t size) {
    fd_ = -1;
    identity_ = {};
    ended_ = false;
    next_ = data;
    end_ = data + size;
}

int GifStream::refill() {
    if (ended_ || fd_ < 0) {
        ended_ = true;
        return -1;
    }
    if (beforeRead_ != nullptr) {
        beforeRead_(beforeReadContext_, mayWait_);
    }
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got > 0) {
            next_ = buffer_.data();
            end_ = next_ + got;
            return *next_++;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes and any error but EINTR end the stream alike; the equal pointers send every
        // later readByte back to refill.
        ended_ = true;
        next_ = end_ = buffer_.data();
        return -1;
    }
}

bool GifStream::skip(std::size_t count) {
    while (count > 0) {
        auto here = static_cast<std::size_t>(end_ - next_);
        if (here == 0) {
            if (refill() < 0) {
                return false;
            }
            // refill has already taken the first new byte, so it counts towards the skip.
            --count;
            continue;
        }
        std::size_t step = here < count ? here : count;
        next_ += step;
        count -= step;
    }
    return true;
}

}  // namespace pixtone
