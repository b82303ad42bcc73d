/*
 * Gathers the bytes of a page in one buffer and hands them to the printer route in larger writes.
 * The first non-empty piece opens the route; a full buffer, a column's end or finish() can trigger
 * a write. A failed route call leaves as PrinterFailed.
 */
#include "print/printer_port.h"

#include <cstring>

#include "platform/console.h"
#include "platform/shown_name.h"

namespace pixtone {

void PrinterPort::open() {
    if (const PrinterOutcome outcome = route_.open(gif_, *this); !outcome.done()) {
        fail(PrinterFailed::Step::Open, outcome);
    }
    opened_ = true;
    page_.emplace();
}

void PrinterPort::fail(PrinterFailed::Step step, const PrinterOutcome& outcome) {
    throw PrinterFailed{step, outcome.failure};
}

void PrinterPort::waitingLong() {
    if (!toldWaiting_) {
        toldWaiting_ = true;
        console_.error("\npixtone: waiting for printer " + shownName(route_.name()) + "\n");
    }
}

void PrinterPort::gather(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (!opened_) {
        open();
    }
    while (count > 0) {
        if (used_ == buffer_.size()) {
            flush();
        }
        std::size_t room = buffer_.size() - used_;
        std::size_t step = count < room ? count : room;
        std::memcpy(buffer_.data() + used_, bytes, step);
        used_ += step;
        bytes += step;
        count -= step;
    }
}

void PrinterPort::flush() {
    if (used_ == 0) {
        return;
    }
    if (route_.writesMayWait()) {
        console_.flush();  // a slow printer must not hold back the progress line
    }
    const PrinterOutcome outcome = route_.write(buffer_.data(), used_, *this);
    // Counted before the throw, so that PrintJob can still report the columns taken whole by a
    // write that failed partway.
    handedOver_ += outcome.done() ? used_ : outcome.delivered;
    used_ = 0;
    if (!outcome.done()) {
        fail(PrinterFailed::Step::Write, outcome);
    }
}

void PrinterPort::endGatheredColumn() {
    // From an empty buffer with columnBytes_ at 1500, 43 columns leave 1036 of 65536 bytes, so the
    // 43rd flushes and no column is split between writes.
    if (route_.writesMayWait() || buffer_.size() - used_ < columnBytes_) {
        flush();
    }
}

void PrinterPort::finish() {
    if (!opened_) {
        return;
    }
    flush();
    if (route_.writesMayWait()) {
        console_.flush();  // the printer may take a while to take the last bytes
    }
    if (const PrinterOutcome outcome = route_.finish(*this); !outcome.done()) {
        fail(PrinterFailed::Step::Write, outcome);
    }
    // Reached only when the route finished without failure; bytes sent later would open it again.
    opened_ = false;
    page_.reset();
}

}  // namespace pixtone
