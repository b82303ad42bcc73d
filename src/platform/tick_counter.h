#pragma once

#include <cstdint>

namespace pixtone {

// Length of one tick of the PC timer, the unit in which phases are timed.
inline constexpr double kSecondsPerTick = 0.05492540954;

// Whole ticks of a monotonic clock, modulo 2^32. The clock never steps back, so a phase that
// spans midnight is still timed correctly.
std::uint32_t readTicks();

}  // namespace pixtone
