#include "run/decode_phase.h"

#include "image/image_store.h"

namespace pixtone {

void DecodePhase::decode(const ScreenDescriptor& screen, const RunSettings& settings,
                         ShadeTable& shades) {
    store_.setExpand2x(settings.expand2x);
    reader_.readGlobalColorTable(screen);
    reader_.readBlocks();
    buildShadeTable(palette_, settings.matrix5x6, shades);
}

}  // namespace pixtone
