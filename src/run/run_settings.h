#pragma once

namespace pixtone {

// Fixed before the decode phase and never changed afterwards.
struct RunSettings {
    bool noPrint = false;    // a second word on the command line: nothing goes to the printer
    bool matrix5x6 = false;  // screen 200, 350 or 400 lines high: 31 shades in 5 by 6 cells
    bool expand2x = false;   // screen narrower than 640: every pixel becomes a 2 by 2 block
};

}  // namespace pixtone
