#include "print/print_job.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "print/page_layout.h"

namespace pixtone {

PrintJob::PrintJob(const ShadedPage& page, PrinterPort& port, Console& console, Keyboard& keyboard)
    : page_(page),
      builder_(page.format()),
      port_(port),
      console_(console),
      keyboard_(keyboard),
      setUp_(page.format().setUp()),
      transfer_(page.format().transferCommand()),
      columnBytes_(page.format().columnBytes()),
      columns_(page.format().columns),
      inked_(page.inkedColumns()),
      line_(page.format().lineBytes(), 0) {
    port_.setColumnBytes(columnBytes_);
}

void PrintJob::printColumn(int column) {
    page_.lookUpShades(column, shades_);
    lineBlank_ = false;
    // Every cell has kCellRows lines (page_layout.h), a count the compiler may unroll.
    for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
        builder_.buildRasterLine(shades_, cellRow, line_.data());
        port_.sendBytes(transfer_);
        port_.sendBytes(line_.data(), line_.size());
    }
    port_.endColumn();
}

// Inline, so that in the page's loop a blank column costs no call.
inline void PrintJob::printBlankColumn() {
    // The paper cell has no dots, so a column with no ink has blank lines.
    if (!lineBlank_) {
        std::fill(line_.begin(), line_.end(), 0);  // blank columns in a row clear it once
        lineBlank_ = true;
    }
    const std::uint8_t* line = line_.data();
    const std::size_t lineBytes = line_.size();
    const std::string_view transfer = transfer_;
    for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
        port_.sendBytes(transfer);
        port_.sendBytes(line, lineBytes);
    }
    port_.endColumn();
}

void PrintJob::reportTakenColumns() {
    const int columns = columns_;
    while (reported_ < columns &&
           setUp_.size() + static_cast<std::size_t>(reported_ + 1) * columnBytes_ <=
               port_.handedOver()) {
        console_.progress("output col ", reported_);
        ++reported_;
    }
}

void PrintJob::printImage() {
    console_.report("\n");
    try {
        port_.sendBytes(setUp_);
        for (int column = 0; column < columns_; ++column) {
            if (column >= inked_.first && column < inked_.end) {
                printColumn(column);
            } else {
                printBlankColumn();
            }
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
