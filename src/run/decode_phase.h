#pragma once

#include "gif/code_reader.h"
#include "gif/gif_block_reader.h"
#include "gif/gif_stream.h"
#include "gif/lzw_decoder.h"
#include "gif/pixel_sequencer.h"
#include "image/image_store.h"
#include "image/palette.h"
#include "run/page_mode.h"

namespace pixtone {

class Console;
class Keyboard;

// The decoding chain of a run, wired once: the GIF file, its block reader, the code reader, the
// LZW decoder and the pixel sequencer, which writes into the mode's target. The run reads the
// header through it, fixes its settings, and then decodes. What ends the run on the way comes out
// as the pieces throw it (NotAGifFile, InvalidFormat, DataEndedEarly, FileEndedInSubBlock,
// AbortedByEsc).
class DecodePhase {
public:
    DecodePhase(ImageStore& store, Console& console, Keyboard& keyboard, ImageWarnings& warnings,
                LzwDecoder::Path path = LzwDecoder::Path::Fast)
        : codes_(stream_),
          sequencer_(store, console, keyboard),
          decoder_(codes_, sequencer_, path),
          reader_(stream_, palette_, decoder_, warnings) {}
    DecodePhase(const DecodePhase&) = delete;
    DecodePhase& operator=(const DecodePhase&) = delete;

    // To be opened before the header is read.
    GifStream& file() { return stream_; }

    ScreenDescriptor readScreenHeader() { return reader_.readScreenHeader(); }
    void readAspectRatio(GifBlockReader::AspectRule rule) { reader_.readAspectRatio(rule); }

    // The global colour table and every block of the file into the mode's target, then the
    // mode's page of the final palette: the part of the run that the decode time measures.
    // Null when the mode has nothing to print.
    const ShadedPage* decode(const ScreenDescriptor& screen, PageMode& mode);

private:
    GifStream stream_;
    Palette palette_{};
    CodeReader codes_;
    PixelSequencer sequencer_;
    LzwDecoder decoder_;
    GifBlockReader reader_;
};

}  // namespace pixtone
