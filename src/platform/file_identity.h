#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace pixtone {

// Which file an open descriptor is, by device and inode: the same under every name, through hard
// and symbolic links, whatever bytes the name holds. Printer 0 must never be the GIF.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static FileIdentity of(const struct stat& info) {
        return {true, static_cast<std::uint64_t>(info.st_dev),
                static_cast<std::uint64_t>(info.st_ino)};
    }
    bool is(const struct stat& info) const {
        return known && static_cast<std::uint64_t>(info.st_dev) == device &&
               static_cast<std::uint64_t>(info.st_ino) == inode;
    }
};

}  // namespace pixtone
