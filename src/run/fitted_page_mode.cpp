/*
 * Composes the images of a GIF into one picture of luminances and scales it into the page's
 * printable cells. beginScreen comes first, then placeImage for each image, and finishDecoding
 * last, which lays out, shades and builds the page; note reads the layout it leaves.
 */
#include "run/fitted_page_mode.h"

#include <string>

#include "image/luminance.h"

namespace pixtone {

// cells_ is built from area_, so area_ must stay declared before it in the class.
FittedPageMode::FittedPageMode(const PageFormat& format, const FitOptions& options, int frameLimit)
    : format_(format),
      area_(printableCells(format.cells, format.paper, format.resolution)),
      frameLimit_(frameLimit),
      cells_(format.cells, area_, options) {}

void FittedPageMode::beginScreen(int width, int height) {
    // The picture's cells are cut as the page's will be where the picture's size is fixed.
    picture_.beginScreen(width, height, cells_);
}

void FittedPageMode::placeImage(const ImagePlacement& placement, const ImageColours& colours) {
    // An index beyond the table is black.
    LuminanceTable table{};
    for (int i = 0; i < colours.count; ++i) {
        const PaletteEntry& c = colours.entries[i];
        table[static_cast<std::size_t>(i)] = luminance(c.red, c.green, c.blue);
    }
    picture_.placeImage(placement, table);
}

const ShadedPage* FittedPageMode::finishDecoding(const Palette& /*palette*/) {
    if (!picture_.hasImage()) {
        return nullptr;
    }
    // The layout is kept as a member for note. The returned page belongs to this mode and goes
    // with it.
    fitted_ = cells_.layoutOf(picture_.width(), picture_.height());
    fittedShades(picture_, fitted_, format_.cells, shades_);
    return &page_.emplace(format_, area_, fitted_, shades_);
}

std::string FittedPageMode::note() const {
    return "fitted picture " + std::to_string(picture_.width()) + " x " +
           std::to_string(picture_.height()) + " to " + std::to_string(fitted_.visibleWidth) +
           " x " + std::to_string(fitted_.visibleHeight) + " cells, " +
           (fitted_.upright ? "upright" : "turned");
}

}  // namespace pixtone
