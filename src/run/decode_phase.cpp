#include "run/decode_phase.h"

#include "image/image_store.h"

namespace pixtone {

void DecodePhase::decode(const ScreenDescriptor& screen, const RunSettings& settings,
                         ShadeTable& shades) {
    store_.setExpand2x(settings.expand2x);
    reader_.setImageLimit(settings.frameLimit);
    if (!settings.fit) {
        reader_.readGlobalColorTable(screen);
        reader_.readBlocks();
        buildShadeTable(palette_, settings.cells, shades);
        return;
    }
    // The picture's cells are cut as the page's will be where the picture's size is fixed.
    fitCells_ = FitCells(settings.cells);
    picture_.beginScreen(screen.width, screen.height, fitCells_);
    reader_.composeInto(picture_);
    sequencer_.setTarget(picture_);
    decoder_.setEndAtDataEnd(true);
    reader_.readGlobalColorTable(screen);
    reader_.readBlocks();
    // A key typed while images without row ends decode is taken now, not by the page.
    sequencer_.takeKey();
    if (!picture_.hasImage()) {
        return;
    }
    fitted_ = fitLayout(picture_.width(), picture_.height(), settings.cells);
    std::vector<std::uint8_t> cells;
    fittedShades(picture_, fitted_, settings.cells, cells);
    writeFittedPage(cells, fitted_, settings.cells, store_);
    for (std::size_t i = 0; i < shades.size(); ++i) {
        shades[i] = static_cast<std::uint8_t>(i);
    }
}

}  // namespace pixtone
