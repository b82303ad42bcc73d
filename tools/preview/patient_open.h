#pragma once

#include <sys/types.h>

#include <functional>

namespace pixtone::preview {

// How long an open may wait for the other end of a FIFO before the user is told.
inline constexpr int kPatienceSeconds = 5;

// open(2) of path. A FIFO waits there until something opens its other end; if that takes
// kPatienceSeconds, waiting is called once and the wait goes on (an ending signal such as
// Ctrl-C ends it). Returns the descriptor, or -1 with errno set.
int openPatiently(const char* path, int flags, mode_t mode, const std::function<void()>& waiting);

}  // namespace pixtone::preview
