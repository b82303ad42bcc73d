#pragma once

#include <string>
#include <vector>

#include "print/printer_port.h"
#include "print/raster_line_builder.h"
#include "print/shaded_page.h"

namespace pixtone {

class Console;
class Keyboard;

// The page: set-up, the raster transfers of every column, end sequence. Any key, or an ending
// signal, stops it after the current column; the page is always closed and ejected.
class PrintJob {
public:
    PrintJob(const ShadedPage& page, PrinterPort& port, Console& console, Keyboard& keyboard);

    void printImage();

private:
    // The raster transfers of a column, and of one with no ink.
    void printColumn(int column);
    void printBlankColumn();
    // The progress line of each column that printer 0 has taken whole and that has none yet:
    // no column's line shows before its bytes were handed over.
    void reportTakenColumns();

    const ShadedPage& page_;
    RasterLineBuilder builder_;
    PrinterPort& port_;
    Console& console_;
    Keyboard& keyboard_;
    std::string setUp_;
    std::string transfer_;
    std::size_t columnBytes_;
    int columns_;       // of the page's form, read once
    ColumnSpan inked_;  // read once
    ColumnShades shades_{};
    std::vector<std::uint8_t> line_;
    bool lineBlank_ = true;  // line_ holds no dots: blank columns in a row fill it once
    int reported_ = 0;       // columns whose progress line has been written
};

}  // namespace pixtone
