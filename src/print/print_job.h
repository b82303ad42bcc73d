#pragma once

#include "print/printer_port.h"
#include "print/raster_line_builder.h"

namespace pixtone {

class Console;
class Keyboard;

// The page: set-up, five raster transfers per store column, end sequence. Any key, or an ending
// signal, stops it after the current column; the page is always closed and ejected.
class PrintJob {
public:
    PrintJob(const RasterLineBuilder& builder, PrinterPort& port, Console& console,
             Keyboard& keyboard)
        : builder_(builder), port_(port), console_(console), keyboard_(keyboard) {}

    void printImage();

private:
    // The five raster transfers of a store column.
    void printColumn(int column);
    // The progress line of each column that printer 0 has taken whole and that has none yet:
    // no column's line shows before its bytes were handed over.
    void reportTakenColumns();

    const RasterLineBuilder& builder_;
    PrinterPort& port_;
    Console& console_;
    Keyboard& keyboard_;
    ColumnShades shades_{};
    RasterLine line_{};
    bool lineBlank_ = true;  // line_ holds no dots: blank columns in a row fill it once
    int reported_ = 0;       // columns whose progress line has been written
};

}  // namespace pixtone
