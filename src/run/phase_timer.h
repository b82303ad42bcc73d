#pragma once

#include <cstdint>

namespace pixtone {

using TickSource = std::uint32_t (*)(void* context);

// Times a phase in whole ticks of the PC timer.
class PhaseTimer {
public:
    // By default the platform's tick counter; tests pass a source of their own.
    PhaseTimer();
    PhaseTimer(TickSource source, void* context) : source_(source), context_(context) {}

    void startTimer() { startTicks_ = source_(context_); }
    // Seconds since the last startTimer, a whole number of ticks.
    double elapsedSeconds() const;

private:
    TickSource source_;
    void* context_ = nullptr;
    std::uint32_t startTicks_ = 0;
};

}  // namespace pixtone
