#include "print/print_job.h"

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "print/page_layout.h"

namespace pixtone {

void PrintJob::printColumn(int column) {
    // The paper cell has no dots, so a column that no image reached has five blank lines.
    const bool blank = builder_.blankColumn(column);
    if (blank) {
        if (!lineBlank_) {
            line_.fill(0);  // blank columns in a row clear the line once
        }
    } else {
        builder_.lookUpShades(column, shades_);
    }
    lineBlank_ = blank;
    for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
        if (!blank) {
            builder_.buildRasterLine(shades_, cellRow, line_);
        }
        port_.sendBytes(page::kTransferCommand);
        port_.sendBytes(line_.data(), line_.size());
    }
    port_.endColumn();
}

void PrintJob::reportTakenColumns() {
    while (reported_ < page::kColumns && page::columnOffset(reported_ + 1) <= port_.handedOver()) {
        console_.progress("output col ", reported_);
        ++reported_;
    }
}

void PrintJob::printImage() {
    console_.report("\n");
    try {
        port_.sendBytes(page::kSetUp);
        for (int column = 0; column < page::kColumns; ++column) {
            printColumn(column);
            reportTakenColumns();
            if (caughtEndingSignal() != 0 || keyboard_.charWaiting()) {
                break;
            }
        }
        port_.flush();
        reportTakenColumns();
    } catch (const PrinterFailed&) {
        reportTakenColumns();  // the columns taken whole before the write that failed
        throw;
    }
    // A signal is not a key: the keys typed stay where they are.
    if (caughtEndingSignal() == 0 && keyboard_.charWaiting()) {
        keyboard_.readChar();
    }
    port_.sendBytes(page::kEnd);
    port_.finish();
}

}  // namespace pixtone
