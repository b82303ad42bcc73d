#pragma once

#include <cstdint>

#include "platform/monotonic_clock.h"
#include "platform/printer_route.h"

namespace pixtone {

// Inside the printer code: how long one operation has waited, and telling the watch once when
// it has waited long.
class PrinterPatience {
public:
    explicit PrinterPatience(PrinterWatch& watch) : watch_(watch), startMs_(nowMs()) {}

    // Tells the watch when the time has come; true once it has been told.
    bool check() {
        if (!told_ && nowMs() - startMs_ >= kPrinterPatienceMs) {
            told_ = true;
            watch_.waitingLong();
        }
        return told_;
    }
    // Milliseconds until the watch is to be told, for a poll; -1 (for ever) once it has been.
    int msLeft() const {
        if (told_) {
            return -1;
        }
        const std::int64_t left = startMs_ + kPrinterPatienceMs - nowMs();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    std::int64_t startMs() const { return startMs_; }

    static std::int64_t nowMs() { return monotonicMs(); }

private:
    PrinterWatch& watch_;
    std::int64_t startMs_;
    bool told_ = false;
};

}  // namespace pixtone
