#include "run/fitted_page_mode.h"

#include <cstdio>

#include "image/luminance.h"

namespace pixtone {

FittedPageMode::FittedPageMode(const PageFormat& format, const FitOptions& options, int frameLimit)
    : format_(format),
      area_(printableCells(format.cells, format.paper, format.resolution)),
      options_(options),
      frameLimit_(frameLimit) {}

void FittedPageMode::beginScreen(int width, int height) {
    // The picture's cells are cut as the page's will be where the screen's size fixes them, as
    // long as the page's cells are few enough to keep; otherwise the picture keeps cells of its
    // own (a filled picture of a narrow screen, say, scaled far past the area).
    const FitLayout screenFit = fitLayout(width, height, format_.cells, area_, options_);
    const auto cells =
        static_cast<std::uint64_t>(screenFit.width) * static_cast<std::uint64_t>(screenFit.height);
    const bool keep = cells <= ComposedPicture::kMaxCells;
    picture_.beginScreen(width, height, keep ? screenFit.width : 0, keep ? screenFit.height : 0);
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

const ShadedPage& FittedPageMode::finishDecoding(const Palette& /*palette*/) {
    fitted_ = fitLayout(picture_.width(), picture_.height(), format_.cells, area_, options_);
    fittedShades(picture_, fitted_, format_.cells, shades_);
    return page_.emplace(format_, area_, fitted_, shades_);
}

std::string FittedPageMode::note() const {
    char text[96];
    std::snprintf(text, sizeof text, "fitted picture %d x %d to %d x %d cells, %s",
                  picture_.width(), picture_.height(), fitted_.visibleWidth, fitted_.visibleHeight,
                  fitted_.upright ? "upright" : "turned");
    return text;
}

}  // namespace pixtone
