#include "print/print_job.h"

#include <cstring>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "print/page_layout.h"

namespace pixtone {

void PrinterPort::open() {
    if (const PrinterOutcome outcome = device_.open(gif_, *this); !outcome.done()) {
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
        console_.error("\npixtone: waiting for printer " + shownName(device_.name()) + "\n");
    }
}

void PrinterPort::sendBytes(const std::uint8_t* bytes, std::size_t count) {
    if (noPrint_ || count == 0) {
        return;
    }
    if (!opened_) {
        open();
    }
    while (count > 0) {
        if (used_ == buffer_.size()) {
            handOver();
        }
        std::size_t room = buffer_.size() - used_;
        std::size_t step = count < room ? count : room;
        std::memcpy(buffer_.data() + used_, bytes, step);
        used_ += step;
        bytes += step;
        count -= step;
    }
}

void PrinterPort::handOver() {
    if (used_ == 0) {
        return;
    }
    console_.flush();  // a slow printer must not hold back the progress line
    const PrinterOutcome outcome = device_.write(buffer_.data(), used_, *this);
    used_ = 0;
    if (!outcome.done()) {
        fail(PrinterFailed::Step::Write, outcome);
    }
}

void PrinterPort::finish() {
    if (!opened_) {
        return;
    }
    handOver();
    if (const PrinterOutcome outcome = device_.finish(*this); !outcome.done()) {
        fail(PrinterFailed::Step::Write, outcome);
    }
    opened_ = false;
    page_.reset();
}

void PrintJob::printColumn(int column) {
    builder_.lookUpShades(column, shades_);
    for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
        builder_.buildRasterLine(shades_, cellRow, line_);
        port_.sendBytes(page::kTransferCommand);
        port_.sendBytes(line_.data(), line_.size());
    }
    port_.handOver();
}

void PrintJob::printImage() {
    console_.print("\n");
    port_.sendBytes(page::kSetUp);
    for (int column = 0; column < page::kColumns; ++column) {
        printColumn(column);
        console_.progress("output col ", column);
        if (caughtEndingSignal() != 0 || keyboard_.charWaiting()) {
            break;
        }
    }
    // A signal is not a key: the keys typed stay where they are.
    if (caughtEndingSignal() == 0 && keyboard_.charWaiting()) {
        keyboard_.readChar();
    }
    port_.sendBytes(page::kEnd);
    port_.finish();
}

}  // namespace pixtone
