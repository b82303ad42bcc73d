#pragma once

#include "gif/code_reader.h"
#include "gif/gif_block_reader.h"
#include "gif/gif_stream.h"
#include "gif/lzw_decoder.h"
#include "gif/pixel_sequencer.h"
#include "image/composed_picture.h"
#include "image/image_store.h"
#include "image/palette.h"
#include "print/fitted_page.h"
#include "print/shade_table.h"
#include "run/run_settings.h"

namespace pixtone {

class Console;
class Keyboard;

// The decoding chain of a run, wired once: the GIF file, its block reader, the code reader, the
// LZW decoder and the pixel sequencer, which writes into the store; and, after the last block,
// the shade table. The run reads the header through it, fixes its settings, and then decodes.
// What ends the run on the way comes out as the pieces throw it (NotAGifFile, InvalidFormat,
// DataEndedEarly, FileEndedInSubBlock, AbortedByEsc).
class DecodePhase {
public:
    DecodePhase(ImageStore& store, Console& console, Keyboard& keyboard, ImageWarnings& warnings,
                LzwDecoder::Path path = LzwDecoder::Path::Fast)
        : store_(store),
          codes_(stream_),
          sequencer_(store, console, keyboard),
          decoder_(codes_, sequencer_, path),
          reader_(stream_, palette_, decoder_, warnings) {}
    DecodePhase(const DecodePhase&) = delete;
    DecodePhase& operator=(const DecodePhase&) = delete;

    // To be opened before the header is read.
    GifStream& file() { return stream_; }

    ScreenDescriptor readScreenHeader() { return reader_.readScreenHeader(); }
    void readAspectRatio(GifBlockReader::AspectRule rule) { reader_.readAspectRatio(rule); }

    // The global colour table, every block of the file into the store, then the shades of the
    // final palette: the part of the run that the decode time measures.
    // With fit set, the images are composed into the picture instead, which is fitted into the
    // store as shades, and the shade table is the identity; a picture without an image that has
    // pixels is not fitted (the run prints nothing then).
    void decode(const ScreenDescriptor& screen, const RunSettings& settings, ShadeTable& shades);

    // After a fitted decode: the picture's size and where it went.
    const ComposedPicture& picture() const { return picture_; }
    const FitLayout& fitted() const { return fitted_; }

private:
    ImageStore& store_;
    GifStream stream_;
    Palette palette_{};
    CodeReader codes_;
    PixelSequencer sequencer_;
    LzwDecoder decoder_;
    GifBlockReader reader_;
    FitCells fitCells_{kCells5x5};
    ComposedPicture picture_;
    FitLayout fitted_;
};

}  // namespace pixtone
