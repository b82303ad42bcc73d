/*
 * Measures a phase as the difference between two tick readings.
 */
#include "run/phase_timer.h"

#include "platform/tick_counter.h"

namespace pixtone {

void PhaseTimer::startTimer() {
    startTicks_ = ticks_.readTicks();
}

double PhaseTimer::elapsedSeconds() const {
    // Unsigned subtraction carries across the wrap: from 0xFFFFFFFE to 3 is 5 ticks.
    const auto ticks = static_cast<std::int32_t>(ticks_.readTicks() - startTicks_);
    return static_cast<double>(ticks) * kSecondsPerTick;
}

}  // namespace pixtone
