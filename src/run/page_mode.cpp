/*
 * Builds the page mode that the settings ask for, with the page format worked out first from the
 * same settings.
 */
#include "run/page_mode.h"

#include <stdexcept>

#include "run/default_page_mode.h"
#include "run/fitted_page_mode.h"
#include "run/run_settings.h"

namespace pixtone {

std::unique_ptr<PageMode> makePageMode(const RunSettings& settings, ImageStore& store) {
    const PageFormat format =
        pageFormat(settings.mode, settings.cells, settings.paper, settings.resolution);
    switch (settings.mode) {
        case PrintMode::DefaultPage:
            // The mode keeps a reference to the store, so the store must outlive it. The fitted
            // mode composes into a picture of its own and takes no store.
            return std::make_unique<DefaultPageMode>(store, format, settings.expand2x,
                                                     settings.frameLimit);
        case PrintMode::FittedPage:
            return std::make_unique<FittedPageMode>(format, settings.fit, settings.frameLimit);
        case PrintMode::GreyRaster:
            break;
    }
    // Grey raster pages come as lines, not as a GIF (GreyRasterPage).
    throw std::logic_error("no GIF decodes into a grey raster page");
}

}  // namespace pixtone
