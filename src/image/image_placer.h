#pragma once

#include "image/palette.h"

namespace pixtone {

// Where an image goes on the screen and how it is drawn, as its descriptor and its graphic
// control extension give it.
struct ImagePlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int transparent = -1;  // the colour index that is not drawn; -1: every index is drawn
    int disposal = 0;      // 2: its rectangle back to paper, 3: the screen back as before it
};

// An image's own colour table: its local table, else the global one; an index from count on
// is beyond it.
struct ImageColours {
    const PaletteEntry* entries = nullptr;
    int count = 0;
};

// Told where each image goes, before the decoder begins it, by a mode that places images.
class ImagePlacer {
public:
    virtual ~ImagePlacer() = default;
    virtual void placeImage(const ImagePlacement& placement, const ImageColours& colours) = 0;

protected:
    ImagePlacer() = default;
    ImagePlacer(const ImagePlacer&) = default;
    ImagePlacer& operator=(const ImagePlacer&) = default;
};

}  // namespace pixtone
