#include "platform/standard_stream.h"

#include <array>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace pixtone {
namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

}  // namespace

int standardStreamNamed(std::string path) {
    const std::string own = "/proc/" + std::to_string(getpid());
    // As many links as the system follows in one open.
    for (int links = 0; links <= 40; ++links) {
        char* real = realpath(folderOf(path).c_str(), nullptr);
        if (real == nullptr) {
            return -1;
        }
        const std::string folder = real;
        std::free(real);
        const std::size_t slash = path.rfind('/');
        const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        const bool descriptors = folder == own + "/fd" ||
                                 (folder.starts_with(own + "/task/") && folder.ends_with("/fd"));
        if (descriptors && last.size() == 1 && last[0] >= '0' && last[0] <= '2') {
            return last[0] - '0';
        }
        struct stat info {};
        std::array<char, PATH_MAX> target{};
        const ssize_t length = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                                   ? readlink(path.c_str(), target.data(), target.size() - 1)
                                   : -1;
        if (length <= 0) {
            return -1;
        }
        const std::string link(target.data(), static_cast<std::size_t>(length));
        path = link.starts_with("/") ? link : folder + "/" + link;
    }
    return -1;
}

}  // namespace pixtone
