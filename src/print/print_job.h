#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "print/raster_line_builder.h"

namespace pixtone {

class Console;
class Keyboard;
class PrinterDevice;

// Every byte for printer 0 goes through here. Bytes are gathered and handed to the system a
// column at a time; printer 0 is opened when the first byte is sent. With noPrint set nothing
// is opened or sent. A printer that cannot be opened or written ends the run.
class PrinterPort {
public:
    PrinterPort(bool noPrint, PrinterDevice& device, Console& console)
        : noPrint_(noPrint), device_(device), console_(console) {}

    void sendByte(std::uint8_t byte) {
        if (noPrint_) {
            return;
        }
        if (!opened_) {
            open();
        }
        if (used_ == buffer_.size()) {
            handOver();
        }
        buffer_[used_++] = byte;
    }
    void sendBytes(const std::uint8_t* bytes, std::size_t count);
    void sendString(const char* text);
    void sendEscape(const char* text);
    // Gives the gathered bytes to the system now.
    void handOver();

private:
    void open();

    bool noPrint_;
    PrinterDevice& device_;
    Console& console_;
    bool opened_ = false;
    std::size_t used_ = 0;
    std::array<std::uint8_t, 4096> buffer_{};
};

// The page: set-up, five raster transfers per store column, end sequence. Any key stops it
// after the current column; the page is always closed and ejected.
class PrintJob {
public:
    PrintJob(const RasterLineBuilder& builder, PrinterPort& port, Console& console,
             Keyboard& keyboard)
        : builder_(builder), port_(port), console_(console), keyboard_(keyboard) {}

    void printImage();
    void printColumn(int column);

private:
    const RasterLineBuilder& builder_;
    PrinterPort& port_;
    Console& console_;
    Keyboard& keyboard_;
    ColumnShades shades_{};
    RasterLine line_{};
};

}  // namespace pixtone
