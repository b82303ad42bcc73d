#include "platform/printer_route.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/path_links.h"
#include "platform/printer_patience.h"
#include "platform/signals.h"
#include "platform/standard_stream.h"

namespace pixtone {
namespace {

constexpr const char* kIsTheGif = "it is the GIF file being printed";
constexpr const char* kIsATerminal = "standard output is a terminal";
constexpr const char* kIsClosed = "standard output is closed";
constexpr const char* kIsTheTerminal = "it is the terminal";
constexpr std::array<const char*, 3> kStreamIsClosed = {"standard input is closed", kIsClosed,
                                                        "standard error is closed"};

bool inDevices(const std::string& resolved) {
    return resolved == "/dev" || resolved.starts_with("/dev/");
}

// A name that leads into /dev names a device, which is never made: a missing one is an error,
// not a regular file that no printer reads. The whole path is resolved, so that a relative name,
// a folder that is a symbolic link into /dev, and a final link (dangling too: the open would
// make its target) all count.
bool leadsIntoDevices(std::string path) {
    // As many links as the system follows in one open; past that the open fails anyway.
    for (int links = 0; links <= 40; ++links) {
        if (path.starts_with("/dev/")) {
            return true;
        }
        if (char* real = realpath(path.c_str(), nullptr); real != nullptr) {
            const bool devices = inDevices(real);
            std::free(real);
            return devices;
        }
        // Missing: look at what the last part is, if anything.
        const std::optional<std::string> target = linkTarget(path);
        if (!target) {
            // Not a link: the file that the open would make lies in this folder.
            char* folder = realpath(folderOf(path).c_str(), nullptr);
            if (folder == nullptr) {
                return false;  // the open then fails on the missing folder
            }
            const bool devices = inDevices(folder);
            std::free(folder);
            return devices;
        }
        path = followLink(path, *target);
    }
    return false;
}

// The terminal the user reads, which must never get the page: the controlling terminal (under
// any name, /dev/tty too) or that of standard output or standard error. A serial printer on a
// terminal port of its own is none of them.
bool isUsersTerminal(int fd, const struct stat& info) {
    if (!S_ISCHR(info.st_mode) || !isatty(fd)) {
        return false;
    }
    if (tcgetsid(fd) != -1) {
        return true;  // only the controlling terminal tells its session
    }
    for (const int stream : {1, 2}) {
        struct stat other {};
        if (fstat(stream, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == info.st_rdev) {
            return true;
        }
    }
    return false;
}

// Delivers every byte to printer 0's descriptor (unlike the console's writes, which give up at
// the first failure). A regular file takes them at once; anything else may make the write
// wait, for as long as it takes. The write is blocking, so a device gets the bytes in
// its own blocking mode (a parallel port then waits for paper rather than failing), and the
// wake-ups interrupt it only so that the watch can be told; an ending signal that must cut the
// wait short ends the process itself (SignalHandling). A descriptor that someone else left
// non-blocking is waited for with poll.
PrinterOutcome deliverAll(int fd, bool mayWait, const std::uint8_t* bytes, std::size_t count,
                          PrinterWatch& watch, WaitWakeupSeries& wakeUps) {
    PrinterPatience patience(watch);
    bool told = false;
    if (mayWait) {
        wakeUps.cover(patience.startMs());
    }
    const std::size_t total = count;
    const auto failed = [&](int error) {
        wakeUps.stop();
        PrinterOutcome outcome = PrinterOutcome::systemError(error);
        outcome.delivered = total - count;
        return outcome;
    };
    while (count > 0) {
        const ssize_t done = ::write(fd, bytes, count);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
        } else if (done == 0) {
            return failed(EIO);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kPrinterWakeUpEveryMs);
        } else if (errno != EINTR) {
            return failed(errno);
        }
        if (count > 0 && mayWait && !told) {
            told = patience.check();
            if (told) {
                wakeUps.stop();
            } else {
                wakeUps.cover(patience.startMs());
            }
        }
    }
    return {};
}

}  // namespace

PrinterOutcome PrinterOutcome::systemError(int error) {
    return {std::strerror(error)};
}

const char* printerZeroName() {
    const char* set = std::getenv("PIXTONE_PRINTER");
    return set != nullptr && *set != '\0' ? set : kDefaultPrinter;
}

std::unique_ptr<PrinterRoute> printerRouteFor(const std::string& name,
                                              const std::array<bool, 3>& closedAtStart) {
    if (name == kStandardOutputPrinter) {
        return std::make_unique<StandardOutputRoute>(closedAtStart[1]);
    }
    if (name.starts_with(kSocketPrinterPrefix)) {
        return std::make_unique<SocketRoute>(name);
    }
    return std::make_unique<PathRoute>(name, closedAtStart);
}

PathRoute::~PathRoute() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

PrinterOutcome PathRoute::open(const FileIdentity& gif, PrinterWatch& watch) {
    if (fd_ >= 0) {
        return {};
    }
    // A stream closed at the start is /dev/null now: the page would be lost, not printed.
    if (const int stream = standardStreamNamed(path_); stream >= 0 && closedAtStart_[stream]) {
        return {kStreamIsClosed[static_cast<std::size_t>(stream)]};
    }
    // No O_TRUNC: a device or FIFO is opened as it is, and a regular file is emptied only once
    // it is known not to be the GIF.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (leadsIntoDevices(path_) ? 0 : O_CREAT);
    int fd = -1;
    {
        // A FIFO waits here for its reader.
        PrinterPatience patience(watch);
        WaitWakeups wakeUps(kPrinterPatienceMs, kPrinterWakeUpEveryMs);
        while ((fd = ::open(path_.c_str(), flags, 0666)) < 0) {
            if (errno != EINTR) {
                return PrinterOutcome::systemError(errno);
            }
            if (patience.check()) {
                wakeUps.stop();
            }
        }
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return PrinterOutcome::systemError(error);
    }
    if (isUsersTerminal(fd, info)) {
        ::close(fd);
        return {kIsTheTerminal};
    }
    if (gif.is(info)) {
        ::close(fd);
        return {kIsTheGif};
    }
    if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return PrinterOutcome::systemError(error);
    }
    mayWait_ = !S_ISREG(info.st_mode);
    fd_ = fd;
    return {};
}

PrinterOutcome PathRoute::write(const std::uint8_t* bytes, std::size_t count, PrinterWatch& watch) {
    return deliverAll(fd_, mayWait_, bytes, count, watch, wakeUps_);
}

PrinterOutcome PathRoute::finish(PrinterWatch&) {
    wakeUps_.stop();
    if (fd_ < 0) {
        return {};
    }
    // A file system may report a failed write only now. The descriptor is gone after EINTR
    // too, and nothing is lost then.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) {
        return PrinterOutcome::systemError(errno);
    }
    return {};
}

PrinterOutcome StandardOutputRoute::open(const FileIdentity& gif, PrinterWatch&) {
    if (closedAtStart_) {
        return {kIsClosed};
    }
    if (isatty(1)) {
        return {kIsATerminal};
    }
    struct stat info {};
    if (fstat(1, &info) != 0) {
        return PrinterOutcome::systemError(errno);
    }
    if (gif.is(info)) {
        return {kIsTheGif};
    }
    mayWait_ = !S_ISREG(info.st_mode);
    return {};
}

PrinterOutcome StandardOutputRoute::write(const std::uint8_t* bytes, std::size_t count,
                                          PrinterWatch& watch) {
    return deliverAll(1, mayWait_, bytes, count, watch, wakeUps_);
}

}  // namespace pixtone
