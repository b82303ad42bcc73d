#pragma once

#include <memory>
#include <string>

#include "gif/gif_block_reader.h"
#include "image/image_placer.h"
#include "image/palette.h"
#include "image/pixel_target.h"
#include "print/shaded_page.h"

namespace pixtone {

// What differs between the ways to print a GIF (PrintMode): where the decoded rows go, whether
// and how images are placed, how many images are decoded, whether data that stops short of its
// end code ends the image, and the shaded page handed to the print phase. The decode phase
// asks the mode for each of these; the print phase prints the page it gives.
class PageMode {
public:
    virtual ~PageMode() = default;

    // Whether a pixel aspect ratio byte other than 0 ends the run.
    virtual GifBlockReader::AspectRule aspectRule() const = 0;
    // The logical screen is known; nothing is decoded yet.
    virtual void beginScreen(int width, int height) = 0;
    virtual PixelTarget& target() = 0;
    // Told where each image goes before it is decoded; null when images are not placed.
    virtual ImagePlacer* placer() = 0;
    // Images decoded: the first N; 0 for all of them.
    virtual int frameLimit() const = 0;
    // Data that stops before its end code ends the image, as viewers take it, rather than the
    // run.
    virtual bool endsAtDataEnd() const = 0;
    // Whether the keyboard is looked at once more after the last block, as at a row end: its
    // images may decode long without one (images outside the picture, or passed over).
    virtual bool takesKeyAtEnd() const = 0;
    // After the last block, with the palette as the file left it: the page to print, or null
    // when there is nothing to print.
    virtual const ShadedPage* finishDecoding(const Palette& palette) = 0;
    // A line the mode adds to the run's report after the decoding; empty for none.
    virtual std::string note() const { return {}; }

protected:
    PageMode() = default;
    PageMode(const PageMode&) = default;
    PageMode& operator=(const PageMode&) = default;
};

class ImageStore;
struct RunSettings;

// The mode the settings ask for; the default page decodes into the store.
std::unique_ptr<PageMode> makePageMode(const RunSettings& settings, ImageStore& store);

}  // namespace pixtone
