#include "run/decode_phase.h"

namespace pixtone {

const ShadedPage* DecodePhase::decode(const ScreenDescriptor& screen, PageMode& mode) {
    mode.beginScreen(screen.width, screen.height);
    sequencer_.setTarget(mode.target());
    decoder_.setEndAtDataEnd(mode.endsAtDataEnd());
    reader_.setImageLimit(mode.frameLimit());
    if (ImagePlacer* placer = mode.placer()) {
        reader_.placeImagesWith(*placer);
    }
    reader_.readGlobalColorTable(screen);
    reader_.readBlocks();
    if (mode.takesKeyAtEnd()) {
        // A key typed while images without row ends decode is taken now, not by the page.
        sequencer_.takeKey();
    }
    return mode.finishDecoding(palette_);
}

}  // namespace pixtone
