#include "run/run_driver.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gif/code_reader.h"
#include "gif/gif_stream.h"
#include "gif/gif_stream_reader.h"
#include "gif/lzw_decoder.h"
#include "gif/palette.h"
#include "gif/pixel_sequencer.h"
#include "image/image_store.h"
#include "print/print_job.h"
#include "print/raster_line_builder.h"
#include "print/shade_table.h"
#include "run/console.h"
#include "run/run_settings.h"

namespace pixtone {

void fatalError(Console& console, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> message(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(message.data(), message.size(), format, again);
    va_end(again);
    console.error("\n\npixtone abort: " + std::string(message.data()) + "\n\n");
    throw RunEnd{255};
}

void endRun(Console& console, const char* message, int status) {
    console.print("%s", message);
    throw RunEnd{status};
}

namespace {

// Everything one run owns, alive from start to end.
class Run {
public:
    explicit Run(RunContext& context)
        : context_(context),
          console_(context.console),
          timer_(context.ticks != nullptr ? PhaseTimer(context.ticks, context.ticksContext)
                                          : PhaseTimer()),
          codes_(stream_, console_),
          sequencer_(store_, console_, context.keyboard),
          decoder_(codes_, sequencer_),
          reader_(stream_, palette_, decoder_, console_) {}

    void execute(int argc, const char* const* argv) {
        console_.print("\n%s\n", kBanner);
        store_.allocateImageStore(console_, context_.allocate, context_.release);
        if (argc < 2) {
            fatalError(console_, "usage> pixtone filenoext [noprint]");
        }
        settings_.noPrint = argc >= 3;
        openGifFile(argv[1]);

        const ScreenDescriptor screen = reader_.readScreenHeader(fileName_);
        settings_.matrix5x6 = screen.height == 200 || screen.height == 350 || screen.height == 400;
        console_.print("\nusing %s matrix with %d shades ...", settings_.matrix5x6 ? "5x6" : "5x5",
                       settings_.matrix5x6 ? 31 : 26);
        if (screen.width < 640) {
            settings_.expand2x = true;
            console_.print("\nimage will be expanded 2X");
        }
        store_.setExpand2x(settings_.expand2x);
        console_.print("\n");

        timer_.startTimer();
        reader_.readGlobalColorTable(screen);
        reader_.readBlocks(fileName_);
        buildShadeTable(palette_, settings_.matrix5x6, shades_);
        if (context_.observer != nullptr) {
            context_.observer->decoded(store_);
        }
        const double decodeTime = timer_.elapsedSeconds();
        console_.print("\npixtone decode phase of %s took %.3f seconds ...\n", fileName_.c_str(),
                       decodeTime);

        timer_.startTimer();
        RasterLineBuilder builder(store_, shades_, settings_.matrix5x6);
        PrinterPort port(settings_.noPrint, context_.printer, console_);
        PrintJob job(builder, port, console_, context_.keyboard);
        job.printImage();
        const double printTime = timer_.elapsedSeconds();
        console_.print("\n pixtone print phase of %s took %.3f seconds ...", fileName_.c_str(),
                       printTime);
        console_.print("\n       pixtone total of %s took %.3f seconds ...\n", fileName_.c_str(),
                       printTime + decodeTime);
    }

private:
    void openGifFile(const char* argument) {
        if (stream_.openFile(argument)) {
            fileName_ = argument;
            return;
        }
        std::string withExtension = std::string(argument) + ".gif";
        if (!stream_.openFile(withExtension.c_str())) {
            fatalError(console_, "cannot open %s", withExtension.c_str());
        }
        fileName_ = std::move(withExtension);
    }

    RunContext& context_;
    Console& console_;
    RunSettings settings_;
    PhaseTimer timer_;
    std::string fileName_;
    ImageStore store_;
    GifStream stream_;
    Palette palette_{};
    ShadeTable shades_{};
    CodeReader codes_;
    PixelSequencer sequencer_;
    LzwDecoder decoder_;
    GifStreamReader reader_;
};

}  // namespace

int runPixtone(int argc, const char* const* argv, RunContext& context) {
    int status = 0;
    try {
        auto run = std::make_unique<Run>(context);
        run->execute(argc, argv);
    } catch (const RunEnd& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        // Memory is the one thing the run can run out of.
        context.console.error("\n\npixtone abort: image allocation failed\n\n");
        status = 255;
    }
    context.console.flush();
    return status;
}

}  // namespace pixtone
