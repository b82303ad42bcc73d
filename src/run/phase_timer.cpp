#include "run/phase_timer.h"

#include "platform/tick_counter.h"

namespace pixtone {

PhaseTimer::PhaseTimer() : source_([](void*) { return readTicks(); }) {}

double PhaseTimer::elapsedSeconds() const {
    const auto ticks = static_cast<std::int32_t>(source_(context_) - startTicks_);
    return static_cast<double>(ticks) * kSecondsPerTick;
}

}  // namespace pixtone
