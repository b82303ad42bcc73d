#include "platform/printer.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixtone {

std::string printerZeroPath() {
    const char* set = std::getenv("PIXTONE_PRINTER");
    return set != nullptr ? std::string(set) : std::string("/dev/lp0");
}

PrinterPath::~PrinterPath() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int PrinterPath::open() {
    if (fd_ >= 0) {
        return 0;
    }
    // O_CREAT without O_TRUNC: a missing name becomes a regular file, while a device or FIFO
    // that is there is opened as it is. Only a regular file is then emptied.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

int PrinterPath::write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t done = ::write(fd_, bytes, count);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (done == 0) {
            return EIO;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return 0;
}

}  // namespace pixtone
