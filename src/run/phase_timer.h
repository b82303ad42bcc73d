#pragma once

#include <cstdint>

namespace pixtone {

class TickCounter;

// Times a phase in whole ticks of the PC timer.
class PhaseTimer {
public:
    explicit PhaseTimer(TickCounter& ticks) : ticks_(ticks) {}

    void startTimer();
    // Seconds since the last startTimer, a whole number of ticks; the count wraps at 2^32.
    double elapsedSeconds() const;

private:
    TickCounter& ticks_;
    std::uint32_t startTicks_ = 0;
};

}  // namespace pixtone
