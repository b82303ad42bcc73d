#pragma once

#include <cstdint>

namespace pixtone {

// Length of one tick of the PC timer, the unit in which phases are timed.
inline constexpr double kSecondsPerTick = 0.05492540954;

// Where the run's phase times come from: whole ticks, modulo 2^32.
class TickCounter {
public:
    virtual ~TickCounter() = default;
    virtual std::uint32_t readTicks() = 0;
};

// Ticks of the monotonic clock. It never steps back, so a phase that spans midnight is still
// timed correctly.
class ClockTicks final : public TickCounter {
public:
    std::uint32_t readTicks() override;
};

}  // namespace pixtone
