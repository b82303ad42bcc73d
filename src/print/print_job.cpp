#include "print/print_job.h"

#include <cstring>

#include "image/image_store.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "run/console.h"
#include "run/run_driver.h"

namespace pixtone {

void PrinterPort::open() {
    if (int error = device_.open(); error != 0) {
        fatalError(console_, "cannot open printer %s: %s", shownName(device_.name()).c_str(),
                   std::strerror(error));
    }
    opened_ = true;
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

void PrinterPort::sendString(const char* text) {
    sendBytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

void PrinterPort::sendEscape(const char* text) {
    sendByte(27);
    sendString(text);
}

void PrinterPort::handOver() {
    if (used_ == 0) {
        return;
    }
    console_.flush();  // a slow printer must not hold back the progress line
    if (int error = device_.write(buffer_.data(), used_); error != 0) {
        used_ = 0;
        fatalError(console_, "cannot write to printer %s: %s", shownName(device_.name()).c_str(),
                   std::strerror(error));
    }
    used_ = 0;
}

void PrintJob::printColumn(int column) {
    builder_.lookUpShades(column, shades_);
    for (int cellRow = 0; cellRow < 5; ++cellRow) {
        builder_.buildRasterLine(shades_, cellRow, line_);
        port_.sendEscape("*b300W");
        port_.sendBytes(line_.data(), line_.size());
    }
    port_.handOver();
}

void PrintJob::printImage() {
    console_.print("\n");
    port_.sendEscape("E");
    port_.sendEscape("*p0x-125Y");
    port_.sendEscape("*t300R");
    port_.sendEscape("*r1A");
    for (int column = 0; column < ImageStore::kColumns; ++column) {
        printColumn(column);
        console_.progress("output col ", column);
        if (keyboard_.charWaiting()) {
            break;
        }
    }
    if (keyboard_.charWaiting()) {
        keyboard_.readChar();
    }
    port_.sendEscape("*rB");
    port_.sendByte(12);
    port_.sendEscape("E");
    port_.handOver();
}

}  // namespace pixtone
