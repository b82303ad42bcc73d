/*
 * Turns the monotonic clock's nanoseconds into whole timer ticks.
 */
#include "platform/tick_counter.h"

#include "platform/monotonic_clock.h"

namespace pixtone {

std::uint32_t ClockTicks::readTicks() {
    const double seconds = static_cast<double>(monotonicNs()) * 1e-9;
    // Through 64 bits, because converting a double beyond 32 bits directly is undefined.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds / kSecondsPerTick));
}

}  // namespace pixtone
