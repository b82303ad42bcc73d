/*
 * Works on paths as text and reads symbolic links one step at a time, so a caller can walk a chain
 * by passing each linkTarget result to followLink.
 */
#include "platform/path_links.h"

#include <array>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace pixtone {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For "/a" the slash is at 0, where substr would give an empty string instead of the root.
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

std::optional<std::string> linkTarget(const std::string& path) {
    struct stat info {};
    std::array<char, PATH_MAX> target{};
    const ssize_t length = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                               ? readlink(path.c_str(), target.data(), target.size() - 1)
                               : -1;
    if (length <= 0) {
        return std::nullopt;
    }
    // readlink adds no terminator, so its returned length sets the string's end.
    return std::string(target.data(), static_cast<std::size_t>(length));
}

std::string followLink(const std::string& path, const std::string& target,
                       const std::string& folder) {
    if (target.starts_with("/")) {
        return target;
    }
    return (folder.empty() ? folderOf(path) : folder) + "/" + target;
}

}  // namespace pixtone
