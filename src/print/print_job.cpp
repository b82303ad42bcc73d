#include "print/print_job.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "print/page_layout.h"

namespace pixtone {

PrintJob::PrintJob(const ShadedPage& page, PrinterPort& port, Console& console, Keyboard& keyboard,
                   RasterLineBuilder::Path path)
    : page_(page),
      builder_(page.format(), path),
      port_(port),
      console_(console),
      keyboard_(keyboard),
      setUp_(page.format().setUp()),
      transfer_(page.format().transferCommand()),
      columnBytes_(page.format().columnBytes()),
      columns_(page.format().columns),
      line_(page.format().lineBytes(), 0) {
    port_.setColumnBytes(columnBytes_);
}

void PrintJob::printColumn(int column) {
    // The paper cell has no dots, so a column that no image reached has blank lines.
    const bool blank = page_.blankColumn(column);
    if (blank) {
        if (!lineBlank_) {
            std::fill(line_.begin(), line_.end(), 0);  // blank columns in a row clear it once
        }
    } else {
        page_.lookUpShades(column, shades_);
    }
    lineBlank_ = blank;
    // Every cell has kCellRows lines (page_layout.h), a count the compiler may unroll.
    const std::uint8_t* line = line_.data();
    const std::size_t lineBytes = line_.size();
    const std::string_view transfer = transfer_;
    for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
        if (!blank) {
            builder_.buildRasterLine(shades_, cellRow, line_.data());
        }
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
