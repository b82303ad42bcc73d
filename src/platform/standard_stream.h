#pragma once

#include <string>

namespace pixtone {

// The standard stream (0 to 2) that a path names through the process's own descriptors, as
// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 do, a link to one too; -1 for any other path. A
// stream that was closed at the start is /dev/null by then, where output would be lost.
int standardStreamNamed(std::string path);

}  // namespace pixtone
