#pragma once

#include <optional>

#include "image/image_store.h"
#include "print/shade_table.h"
#include "print/store_page.h"
#include "run/page_mode.h"

namespace pixtone {

// The default page: every image (up to image N of --frame N) into the store from its corner,
// one palette for all of them, the store printed through the shade table of the final palette.
class DefaultPageMode final : public PageMode {
public:
    // expand2x: every pixel becomes a 2 by 2 block.
    DefaultPageMode(ImageStore& store, const PageFormat& format, bool expand2x, int frameLimit)
        : store_(store), format_(format), expand2x_(expand2x), frameLimit_(frameLimit) {}

    GifBlockReader::AspectRule aspectRule() const override {
        return GifBlockReader::AspectRule::MustBeZero;
    }
    void beginScreen(int /*width*/, int /*height*/) override { store_.setExpand2x(expand2x_); }
    PixelTarget& target() override { return store_; }
    ImagePlacer* placer() override { return nullptr; }
    int frameLimit() const override { return frameLimit_; }
    bool endsAtDataEnd() const override { return false; }
    bool takesKeyAtEnd() const override { return false; }
    const ShadedPage* finishDecoding(const Palette& palette) override {
        buildShadeTable(palette, format_.cells, shades_);
        return &page_.emplace(store_, shades_, format_);
    }

private:
    ImageStore& store_;
    PageFormat format_;
    bool expand2x_;
    int frameLimit_;
    ShadeTable shades_{};
    std::optional<StorePage> page_;
};

}  // namespace pixtone
