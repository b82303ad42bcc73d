#pragma once

#include "gif/gif_block_reader.h"
#include "image/image_store.h"
#include "print/cell_geometry.h"
#include "print/fitted_page.h"
#include "print/paper.h"
#include "print/print_mode.h"

namespace pixtone {

// Fixed before the decode phase and never changed afterwards.
struct RunSettings {
    bool noPrint = false;  // a second word on the command line: nothing goes to the printer
    CellGeometry cells = kCells5x5;  // 5 by 6 for screens 200, 350 or 400 lines high
    bool expand2x = false;           // screen narrower than 640: every pixel becomes a 2 by 2 block
    PrintMode mode = PrintMode::DefaultPage;  // --fit or --fill: the fitted page
    FitOptions fit;                           // --fill, --orientation
    const Paper* paper = nullptr;             // --paper; null: the page names none
    int resolution = page::kResolution;       // --resolution, of a fitted page
    int frameLimit = 0;                       // --frame N; 0 when not given, meaning the last image
};

// The settings of a run on a file with this logical screen. Only the screen's size counts, never
// the sizes of its images.
inline RunSettings settingsFor(const ScreenDescriptor& screen, bool noPrint) {
    RunSettings settings;
    settings.noPrint = noPrint;
    settings.cells = cellsForScreenHeight(screen.height);
    settings.expand2x = screen.width < ImageStore::kColumns;
    return settings;
}

}  // namespace pixtone
