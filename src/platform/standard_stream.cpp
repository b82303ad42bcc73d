/*
 * Follows a path link by link, resolving just the folder at each step, and stops at the first name
 * 0, 1 or 2 found in the process's own descriptor folder.
 */
#include "platform/standard_stream.h"

#include "platform/path_links.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace pixtone {
int standardStreamNamed(std::string path) {
    const std::string own = "/proc/" + std::to_string(getpid());
    // As many links as the system follows in one open.
    for (int links = 0; links <= 40; ++links) {
        // The last name stays unresolved: resolving it too would pass through the descriptor's
        // link to the file or terminal behind it, and the stream's number would be lost.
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
        const std::optional<std::string> target = linkTarget(path);
        if (!target) {
            return -1;
        }
        path = followLink(path, *target, folder);
    }
    return -1;
}

}  // namespace pixtone
