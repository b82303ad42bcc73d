#pragma once

#include <cstdint>

#include <time.h>

namespace pixtone {

// The one clock of every wait, window and phase time of the run: CLOCK_MONOTONIC, which never
// steps back and has a step of a microsecond or less (the coarse clock's 4 ms is too coarse
// for the keyboard's 1 ms window).
inline constexpr clockid_t kRunClock = CLOCK_MONOTONIC;

inline std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(kRunClock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t monotonicMs() {
    return monotonicNs() / 1'000'000;
}

}  // namespace pixtone
