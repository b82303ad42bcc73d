#pragma once

#include <cstdint>

#include <time.h>

namespace pixtone {

// The one clock of every wait, window and phase time of the run: CLOCK_MONOTONIC, which never
// steps back and has a step of a microsecond or less (the coarse clock's 4 ms is too coarse
// for the keyboard's 1 ms window).
inline constexpr clockid_t kRunClock = CLOCK_MONOTONIC;
// The console's clock, read once per progress line: the coarse one costs a third of the fine
// one and its step (one kernel tick, 10 ms at the most) still keeps a line's wait under 20 ms.
inline constexpr clockid_t kConsoleClock = CLOCK_MONOTONIC_COARSE;

inline std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(kRunClock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t coarseMonotonicNs() {
    timespec t{};
    clock_gettime(kConsoleClock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t monotonicMs() {
    return monotonicNs() / 1'000'000;
}

}  // namespace pixtone
