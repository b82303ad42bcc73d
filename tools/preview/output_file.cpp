#include "preview/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "preview/patient_open.h"

namespace pixtone::preview {

namespace {

// Large enough that the system sees few writes; a PNG page is some tens of kilobytes.
constexpr std::size_t kBufferBytes = 64 * 1024;

// Short whatever the output's name, so that it fits beside any name the folder can hold.
constexpr const char* kTemporaryName = "pixtone-preview-XXXXXX";

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that path names once every symlink at its end is followed; it need not exist.
// Returns 0 or the error number.
int followLinks(const std::string& path, std::string& at) {
    // As many links as the system itself follows before it gives up.
    constexpr int kMaxLinks = 40;
    at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return 0;
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the directory that holds the link.
        const std::size_t slash = at.rfind('/');
        if (!target.starts_with('/') && slash != std::string::npos) {
            target.insert(0, at, 0, slash + 1);
        }
        // A link that leads somewhere its text does not, as /proc/self/fd/1 does to a pipe
        // ("pipe:[N]"), is opened as it is.
        struct stat through {};
        struct stat named {};
        if (stat(at.c_str(), &through) == 0 && lstat(target.c_str(), &named) != 0) {
            return 0;
        }
        at = std::move(target);
    }
    return ELOOP;
}

// A new owner clears the set-user-ID and set-group-ID bits, so this comes before the mode.
void keepOwner(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // A user who may not give the file away keeps it, with the old group if a member of it.
        [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

bool isSpared(const std::string& path, const FileIdentity& spared) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && spared.is(info);
}

OutputFailure failure(OutputFailure::Step step, int error) {
    return {step, error};
}

}  // namespace

OutputFile::OutputFile(std::string path, FileIdentity spared)
    : path_(std::move(path)), spared_(spared) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

std::optional<OutputFailure> OutputFile::check() {
    if (path_ == kStandardOutput) {
        struct stat info {};
        if (fstat(STDOUT_FILENO, &info) == 0 && spared_.is(info)) {
            return failure(OutputFailure::Step::IsSpared, 0);
        }
        return {};
    }
    std::string target;
    if (followLinks(path_, target) == 0 && isSpared(target, spared_)) {
        return failure(OutputFailure::Step::IsSpared, 0);
    }
    return {};
}

std::optional<OutputFailure> OutputFile::open(const std::function<void()>& waiting) {
    buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
    if (path_ == kStandardOutput) {
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            return failure(OutputFailure::Step::Write, errno);
        }
        return {};
    }
    if (const int error = followLinks(path_, target_); error != 0) {
        return failure(OutputFailure::Step::Write, error);
    }
    struct stat old {};
    if (stat(target_.c_str(), &old) != 0) {
        return replace(nullptr);
    }
    if (!S_ISREG(old.st_mode)) {
        // A device or FIFO is where the output is meant to go, not a file to replace.
        const int fd = openPatiently(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, waiting);
        if (fd < 0) {
            return failure(OutputFailure::Step::Open, errno);
        }
        if (isatty(fd)) {
            close(fd);
            return failure(OutputFailure::Step::IsTerminal, 0);
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            fd_ = fd;
            return {};
        }
        // It became a regular file after the look above: replaced like one.
        close(fd);
        old = opened;
    }
    if (spared_.is(old)) {
        return failure(OutputFailure::Step::IsSpared, 0);
    }
    return replace(&old);
}

// Makes the temporary file beside target_ that finish renames to it; old is the file it
// replaces.
std::optional<OutputFailure> OutputFile::replace(const struct stat* old) {
    const std::size_t slash = target_.rfind('/');
    temporary_ = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    temporary_ += kTemporaryName;
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temporary_.clear();
        return failure(OutputFailure::Step::CreateTemporary, errno);
    }
    // mkstemp makes the file private; the output gets the mode of the file it replaces, or that
    // of any new file.
    if (old != nullptr) {
        keepOwner(fd_, *old);
    }
    fchmod(fd_, old != nullptr ? old->st_mode & 07777 : newFileMode());
    return {};
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0 && writeError_ == 0) {
        const std::size_t room = std::min(count, kBufferBytes - buffered_);
        std::memcpy(buffer_.get() + buffered_, bytes, room);
        buffered_ += room;
        bytes += room;
        count -= room;
        if (buffered_ == kBufferBytes) {
            flush();
        }
    }
    return writeError_ == 0;
}

bool OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffered_ && writeError_ == 0) {
        const ssize_t wrote = ::write(fd_, buffer_.get() + done, buffered_ - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (errno != EINTR) {
            writeError_ = errno;
        }
    }
    buffered_ = 0;
    return writeError_ == 0;
}

std::optional<OutputFailure> OutputFile::closeFile() {
    // A file system may report a failed write only now. The descriptor is gone after EINTR
    // too, and nothing is lost then.
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) {
        return failure(OutputFailure::Step::Write, errno);
    }
    return {};
}

std::optional<OutputFailure> OutputFile::finish() {
    if (!flush()) {
        return failure(OutputFailure::Step::Write, writeError_);
    }
    if (const auto closed = closeFile()) {
        return closed;
    }
    if (temporary_.empty()) {
        return {};
    }
    // The spared file may have been linked to the name meanwhile.
    if (isSpared(target_, spared_)) {
        return failure(OutputFailure::Step::IsSpared, 0);
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return failure(OutputFailure::Step::Write, errno);
    }
    temporary_.clear();
    return {};
}

}  // namespace pixtone::preview
