#include "platform/tick_counter.h"

#include <time.h>

namespace pixtone {

std::uint32_t readTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds =
        static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds / kSecondsPerTick));
}

}  // namespace pixtone
