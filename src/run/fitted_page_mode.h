#pragma once

#include <optional>
#include <vector>

#include "image/composed_picture.h"
#include "print/fitted_page.h"
#include "run/page_mode.h"

namespace pixtone {

// The fitted page (--fit, --fill): the picture as a viewer shows it (every image at its place
// in its own colours, transparency, disposal), up to image N of --frame N, scaled into the
// printable cells of the page's paper.
class FittedPageMode final : public PageMode, private ImagePlacer {
public:
    FittedPageMode(const PageFormat& format, const FitOptions& options, int frameLimit);

    // Viewers pay the byte no heed.
    GifBlockReader::AspectRule aspectRule() const override {
        return GifBlockReader::AspectRule::Ignored;
    }
    void beginScreen(int width, int height) override;
    PixelTarget& target() override { return picture_; }
    ImagePlacer* placer() override { return this; }
    int frameLimit() const override { return frameLimit_; }
    bool endsAtDataEnd() const override { return true; }
    bool takesKeyAtEnd() const override { return true; }
    // Null when no image with pixels was placed.
    const ShadedPage* finishDecoding(const Palette& palette) override;
    // The picture's size, the fitted size in cells and the turn.
    std::string note() const override;

private:
    void placeImage(const ImagePlacement& placement, const ImageColours& colours) override;

    PageFormat format_;
    CellArea area_;
    int frameLimit_;
    FitCells cells_;
    ComposedPicture picture_;
    FitLayout fitted_;
    std::vector<std::uint8_t> shades_;
    std::optional<FittedPage> page_;
};

}  // namespace pixtone
