// Benchmarks of the decoder against giflib and Wuffs, of the print phase and of whole runs of the
// binary, followed by a summary of ratios of medians. The machines this runs on are shared and
// noisy, so every pair is timed in the same run with the repetitions shuffled together, and only
// ratios of medians are judged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench_images.h"
#include "gif/gif_block_reader.h"
#include "gifwriter/gif_writer.h"
#include "hostile_files.h"
#include "image/composed_picture.h"
#include "image/image_store.h"
#include "platform/console.h"
#include "platform/printer_route.h"
#include "print/fitted_page.h"
#include "print/page_layout.h"
#include "print/print_job.h"
#include "print/raster_line_builder.h"
#include "print/shade_table.h"
#include "print/store_page.h"
#include "run/decode_phase.h"
#include "run/page_mode.h"
#include "run/run_settings.h"
#include "support/process.h"
#include "support/scripted_keyboard.h"

#ifdef PIXTONE_BENCH_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#ifdef PIXTONE_BENCH_HAVE_WUFFS
#include "wuffs_driver.h"
#endif

namespace {

using pixtone_bench::BenchImage;

namespace page = pixtone::page;

const std::string kWritePageBenchmark =
    "print/write_" + std::to_string(page::kPageBytes) + "_bytes_to_file";

class NoWarnings final : public pixtone::ImageWarnings {
public:
    void damaged(int) override {}
    void codeSizeTooLarge(int, int) override {}
};

// A file that every decoder decodes in memory, and the most pixtone's time may be of giflib's
// and of Wuffs': "<= r", or empty for none.
struct DecodeCase {
    BenchImage image;
    std::string target;
    std::string wuffsTarget;
};

// A whole run of pixtone --fit on a file, timed against a whole process of Wuffs decoding it.
struct FitCase {
    std::string name;
    std::string path;
    std::string target;
};

// What the benchmarks work on, made before the first one runs.
struct Workload {
    std::string dir;  // temporary folder for files
    std::vector<DecodeCase> decodeCases;
    const BenchImage* small = nullptr;  // 640 by 480, every pixel reaches the store
    const BenchImage* huge = nullptr;   // the 8000 by 8000 one, for the memory comparison
    std::string smallPath;
    std::string hugePath;
    std::string tinyPath;  // 1 by 1, for the fixed cost of a run
    std::string pagePath;
    std::vector<FitCase> fitCases;  // none when the program has no --fit
    // For --fit: 100 images of 640 by 480, a 4000 by 3000 photo, and a 640 by 480 photo placed
    // on a 65535 by 65535 screen.
    std::string photosPath;
    std::string photo4000Path;
    std::string screenPath;
};

Workload* workload = nullptr;

std::string writeTemp(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = workload->dir + "/" + name;
    if (!gifwriter::writeFile(path, bytes)) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// ---- decoding in-process -------------------------------------------------------------------

// The decode phase of a run, reading from memory.
class PixtoneDecoder {
public:
    PixtoneDecoder()
        : console_(pixtone::Console::Mode::Discard), phase_(store_, console_, keys_, warnings_) {
        if (!store_.allocateImageStore()) {
            throw std::bad_alloc();
        }
    }

    // false when the run would have ended inside the decoder.
    bool decode(const std::vector<std::uint8_t>& gif) {
        try {
            phase_.file().openMemory(gif.data(), gif.size());
            const pixtone::ScreenDescriptor screen = phase_.readScreenHeader();
            phase_.readAspectRatio(pixtone::GifBlockReader::AspectRule::MustBeZero);
            settings_ = pixtone::settingsFor(screen, false);
            mode_ = pixtone::makePageMode(settings_, store_);
            page_ = phase_.decode(screen, *mode_);
            return true;
        } catch (...) {
            return false;
        }
    }

    const pixtone::ImageStore& store() const { return store_; }
    // The default page of the store.
    const pixtone::ShadedPage& page() const { return *page_; }

private:
    pixtone::Console console_;
    testing_support::ScriptedKeyboard keys_;  // none
    NoWarnings warnings_;
    pixtone::ImageStore store_;
    pixtone::RunSettings settings_;
    std::unique_ptr<pixtone::PageMode> mode_;
    const pixtone::ShadedPage* page_ = nullptr;
    pixtone::DecodePhase phase_;
};

// The store must hold the top-left 640 by 480 pixels of the file's last image (which covers
// every earlier one), so that no benchmark times a broken decoder.
bool storeHoldsImage(const pixtone::ImageStore& store, const BenchImage& image) {
    for (int y = 0; y < pixtone::ImageStore::kRows && y < image.height; ++y) {
        for (int x = 0; x < pixtone::ImageStore::kColumns && x < image.width; ++x) {
            const std::size_t p =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                static_cast<std::size_t>(x);
            if (store.columnOf(x)[y] != image.pixels[p]) {
                return false;
            }
        }
    }
    return true;
}

// Pixels of all the file's images.
double pixelsOf(const BenchImage& image) {
    return static_cast<double>(image.width) * static_cast<double>(image.height) * image.images;
}

void setPixelCounters(benchmark::State& state, const BenchImage& image) {
    const double pixels = pixelsOf(image);
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image.gif.size()));
}

void decodePixtone(benchmark::State& state, const BenchImage* image) {
    auto decoder = std::make_unique<PixtoneDecoder>();
    if (!decoder->decode(image->gif) || !storeHoldsImage(decoder->store(), *image)) {
        state.SkipWithError("pixtone decoded the image wrongly");
        return;
    }
    for (auto _ : state) {
        bool ok = decoder->decode(image->gif);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    setPixelCounters(state, *image);
}

#ifdef PIXTONE_BENCH_HAVE_GIFLIB
struct MemoryInput {
    const std::uint8_t* next;
    const std::uint8_t* end;
};

int readMemory(GifFileType* file, GifByteType* out, int count) {
    auto* in = static_cast<MemoryInput*>(file->UserData);
    const auto left = static_cast<std::size_t>(in->end - in->next);
    const std::size_t n = std::min(left, static_cast<std::size_t>(count));
    std::memcpy(out, in->next, n);
    in->next += n;
    return static_cast<int>(n);
}

// Every image of the file decoded and kept, as DGifSlurp does.
bool slurp(const BenchImage& image) {
    const std::vector<std::uint8_t>& gif = image.gif;
    MemoryInput in{gif.data(), gif.data() + gif.size()};
    int error = 0;
    GifFileType* file = DGifOpen(&in, readMemory, &error);
    if (file == nullptr) {
        return false;
    }
    const bool ok = DGifSlurp(file) == GIF_OK && file->ImageCount == image.images;
    benchmark::DoNotOptimize(file->SavedImages);
    DGifCloseFile(file, &error);
    return ok;
}

void decodeGiflib(benchmark::State& state, const BenchImage* image) {
    if (!slurp(*image)) {
        state.SkipWithError("giflib could not read the image");
        return;
    }
    for (auto _ : state) {
        bool ok = slurp(*image);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    setPixelCounters(state, *image);
}
#endif

#ifdef PIXTONE_BENCH_HAVE_WUFFS
// Wuffs writes the whole screen; its top-left 640 by 480 must be the image's, as for pixtone.
bool frameHoldsImage(const wuffs_driver* driver, const BenchImage& image) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* pixels = wuffs_driver_pixels(driver, &width, &height);
    if (width != static_cast<std::uint32_t>(image.width) ||
        height != static_cast<std::uint32_t>(image.height)) {
        return false;
    }
    for (int y = 0; y < pixtone::ImageStore::kRows && y < image.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        if (std::memcmp(pixels + row, image.pixels.data() + row,
                        std::min<std::size_t>(width, pixtone::ImageStore::kColumns)) != 0) {
            return false;
        }
    }
    return true;
}

void decodeWuffs(benchmark::State& state, const BenchImage* image) {
    std::unique_ptr<wuffs_driver, void (*)(wuffs_driver*)> driver(wuffs_driver_new(),
                                                                  wuffs_driver_free);
    if (!driver ||
        wuffs_driver_decode(driver.get(), image->gif.data(), image->gif.size()) != image->images ||
        !frameHoldsImage(driver.get(), *image)) {
        state.SkipWithError("Wuffs decoded the image wrongly");
        return;
    }
    for (auto _ : state) {
        long frames = wuffs_driver_decode(driver.get(), image->gif.data(), image->gif.size());
        benchmark::DoNotOptimize(frames);
        benchmark::ClobberMemory();
    }
    setPixelCounters(state, *image);
}
#endif

// ---- the print phase -------------------------------------------------------------------------

class PrintSetup {
public:
    explicit PrintSetup(const BenchImage& image) { decoder_.decode(image.gif); }
    const pixtone::ImageStore& store() const { return decoder_.store(); }
    const pixtone::ShadedPage& page() const { return decoder_.page(); }

private:
    PixtoneDecoder decoder_;
};

// Every line of the page from both code paths of the builder must be the same, so that the
// portable path, which this machine may never take in a run, is checked too.
bool pathsAgree(const PrintSetup& setup) {
    using Builder = pixtone::RasterLineBuilder;
    const pixtone::ShadedPage& storePage = setup.page();
    const Builder fastest(storePage.format(), Builder::Path::Fastest);
    const Builder portable(storePage.format(), Builder::Path::Portable);
    pixtone::ColumnShades shades{};
    pixtone::RasterLine a{};
    pixtone::RasterLine b{};
    for (int column = 0; column < pixtone::ImageStore::kColumns; ++column) {
        storePage.lookUpShades(column, shades);
        for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
            fastest.buildRasterLine(shades, cellRow, a.data());
            portable.buildRasterLine(shades, cellRow, b.data());
            if (a != b) {
                return false;
            }
        }
    }
    return true;
}

// All 3200 lines as the print job builds them: a column's shades once, then its five lines.
void buildLines(benchmark::State& state, const BenchImage* image,
                pixtone::RasterLineBuilder::Path path) {
    PrintSetup setup(*image);
    if (!pathsAgree(setup)) {
        state.SkipWithError("the builder's code paths give different lines");
        return;
    }
    const pixtone::ShadedPage& storePage = setup.page();
    const pixtone::RasterLineBuilder builder(storePage.format(), path);
    pixtone::ColumnShades shades{};
    pixtone::RasterLine line{};
    for (auto _ : state) {
        for (int column = 0; column < pixtone::ImageStore::kColumns; ++column) {
            storePage.lookUpShades(column, shades);
            for (int cellRow = 0; cellRow < page::kCellRows; ++cellRow) {
                builder.buildRasterLine(shades, cellRow, line.data());
                benchmark::DoNotOptimize(line.data());
                benchmark::ClobberMemory();
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page::kColumns *
                            page::kCellRows * static_cast<std::int64_t>(page::kLineBytes));
}

// The whole print phase of a printing run, printer 0 a file.
void printToFile(benchmark::State& state, const BenchImage* image) {
    PrintSetup setup(*image);
    const pixtone::ShadedPage& storePage = setup.page();
    pixtone::Console console(pixtone::Console::Mode::Discard);
    testing_support::ScriptedKeyboard keys;  // none
    for (auto _ : state) {
        pixtone::PathRoute printer(workload->pagePath);
        pixtone::PrinterPort port(false, printer, console);
        pixtone::PrintJob job(storePage, port, console, keys);
        try {
            job.printImage();
        } catch (const pixtone::PrinterFailed&) {
            state.SkipWithError("the print job could not write its file");
            break;
        }
    }
    struct stat info {};
    if (stat(workload->pagePath.c_str(), &info) != 0 ||
        static_cast<std::size_t>(info.st_size) != page::kPageBytes) {
        state.SkipWithError("the page has the wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page::kPageBytes));
}

// The build of a fitted page from a composed 4000 by 3000 picture (cells larger than a pixel):
// the fitted means and the shaded page they make, against print/build_and_send_to_file.
void buildFittedPage(benchmark::State& state, const BenchImage* image) {
    const pixtone::PageFormat format =
        pixtone::pageFormat(pixtone::PrintMode::FittedPage, pixtone::kCells5x5, nullptr, 300);
    const pixtone::CellArea area = pixtone::printableCells(pixtone::kCells5x5, nullptr, 300);
    const pixtone::FitLayout layout =
        pixtone::fitLayout(image->width, image->height, pixtone::kCells5x5, area, {});
    pixtone::ComposedPicture picture;
    const pixtone::FitCells cells(pixtone::kCells5x5, area, {});
    picture.beginScreen(image->width, image->height, cells);
    pixtone::LuminanceTable luminance{};
    for (std::size_t i = 0; i < luminance.size(); ++i) {
        luminance[i] = static_cast<std::uint16_t>(i * 6300 / 255);
    }
    picture.placeImage({0, 0, image->width, image->height, -1, 0}, luminance);
    pixtone::PixelTarget& target = picture;
    target.beginImage(image->width, image->height, false);
    for (int y = 0; y < image->height; ++y) {
        std::memcpy(target.rowBuffer(y),
                    image->pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width),
                    static_cast<std::size_t>(image->width));
        target.rowWritten(y, static_cast<std::uint32_t>(image->width));
    }
    target.endImage();
    std::vector<std::uint8_t> shades;
    for (auto _ : state) {
        pixtone::fittedShades(picture, layout, pixtone::kCells5x5, shades);
        const pixtone::FittedPage fitted(format, area, layout, shades);
        benchmark::DoNotOptimize(&fitted);
    }
}

// What writing a page costs at the least: the file created or truncated and a whole page
// written in the pieces the print job hands over (set-up with the first column, one write per
// column, the end sequence), then closed.
bool writePage(const std::string& path, const std::vector<std::uint8_t>& page) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    std::size_t at = 0;
    auto put = [&](std::size_t count) {
        if (ok && ::write(fd, page.data() + at, count) != static_cast<ssize_t>(count)) {
            ok = false;
        }
        at += count;
    };
    put(page::columnOffset(1));
    for (int column = 1; column < page::kColumns; ++column) {
        put(page::kColumnBytes);
    }
    put(page::kEnd.size());
    ::close(fd);
    return ok && at == page::kPageBytes;
}

void writeFileBaseline(benchmark::State& state) {
    std::vector<std::uint8_t> page(page::kPageBytes, 0x5A);
    for (auto _ : state) {
        if (!writePage(workload->pagePath, page)) {
            state.SkipWithError("cannot write the page file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page::kPageBytes));
}

// ---- whole runs of the binary ----------------------------------------------------------------

// Runs a program with standard input and output on /dev/null and PIXTONE_PRINTER set; the exit
// status.
int runChild(const std::vector<std::string>& args, const std::string& printer,
             bool errorsToo = false) {
    testing_support::ProcessOptions options;
    options.argv = args;
    options.environment = {"PIXTONE_PRINTER=" + printer};
    options.out = {testing_support::Output::Null, {}, -1};
    // Errors too: to /dev/null, for runs that warn of many images.
    options.err =
        errorsToo ? testing_support::Output{testing_support::Output::Null, {}, -1}
                  : testing_support::Output{testing_support::Output::Descriptor, {}, STDERR_FILENO};
    options.timeLimit = {};  // timed: waited for without polling
    return testing_support::runProcess(options).status;
}

// Peak resident memory in KiB of a whole run of the program with these arguments after its
// name, printer 0 a file; -1 when the run did not complete.
long peakMemoryKib(const std::vector<std::string>& programArgs) {
    const std::string result = workload->dir + "/rss.txt";
    std::vector<std::string> args{PIXTONE_PEAK_RSS_BIN, result, PIXTONE_BIN};
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    if (runChild(args, workload->pagePath) != 0) {
        return -1;
    }
    int status = -1;
    long kib = -1;
    if (FILE* in = std::fopen(result.c_str(), "r")) {
        if (std::fscanf(in, "%d %ld", &status, &kib) != 2) {
            status = -1;
        }
        std::fclose(in);
    }
    std::remove(result.c_str());
    return status == 0 ? kib : -1;
}

void wholeRun(benchmark::State& state, std::vector<std::string> args) {
    const std::string printer = workload->pagePath;
    if (runChild(args, printer) != 0) {
        state.SkipWithError("the program did not complete");
        return;
    }
    for (auto _ : state) {
        if (runChild(args, printer) != 0) {
            state.SkipWithError("the program did not complete");
            break;
        }
    }
}

// ---- the summary -----------------------------------------------------------------------------

double seconds(const benchmark::BenchmarkReporter::Run& run) {
    double perUnit = 1e9;
    switch (run.time_unit) {
        case benchmark::kNanosecond:
            perUnit = 1e9;
            break;
        case benchmark::kMicrosecond:
            perUnit = 1e6;
            break;
        case benchmark::kMillisecond:
            perUnit = 1e3;
            break;
        case benchmark::kSecond:
            perUnit = 1;
            break;
    }
    return run.GetAdjustedRealTime() / perUnit;
}

// The console report as usual, and every repetition's time kept by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(seconds(run));
            }
        }
        benchmark::ConsoleReporter::ReportRuns(reports);
    }

    // Median in seconds; 0 when the benchmark did not run.
    double median(const std::string& name) const {
        auto found = times_.find(name);
        if (found == times_.end() || found->second.empty()) {
            return 0;
        }
        std::vector<double> t = found->second;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// "  (target <= r: met)" for a target "< r" or "<= r"; nothing for an empty one.
void printTarget(double ratio, const std::string& target) {
    if (target.empty()) {
        return;
    }
    const bool inclusive = target.rfind("<=", 0) == 0;
    const double limit = std::atof(target.c_str() + (inclusive ? 2 : 1));
    std::printf("  (target %s: %s)", target.c_str(),
                verdict(inclusive ? ratio <= limit : ratio < limit));
}

// One timed line against its yardstick: "label  time  ratio  (target: met)". Lines whose
// benchmarks did not run (filtered out, failed) say so.
void ratioLine(const char* label, double time, double yardstick, const std::string& target) {
    if (time <= 0 || yardstick <= 0) {
        std::printf("  %-44s not run\n", label);
        return;
    }
    const double ratio = time / yardstick;
    std::printf("  %-44s %8.3f ms  ratio %.3f", label, time * 1e3, ratio);
    printTarget(ratio, target);
    std::printf("\n");
}

void summarise(const CollectingReporter& r) {
    std::printf(
        "\n==== summary: medians of the repetitions, which ran shuffled together; ratios are\n"
        "     pixtone's time over the yardstick's\n");
    std::printf(
        "\ndecode of a whole file in memory, every pixel placed in the store or dropped as in "
        "a run\n(Mpixel/s counts the pixels of all the file's images):\n");
    for (const DecodeCase& c : workload->decodeCases) {
        const BenchImage& image = c.image;
        const double pixels = pixelsOf(image);
        const double ours = r.median("decode/pixtone/" + image.name);
        const double theirs = r.median("decode/giflib/" + image.name);
        if (ours <= 0) {
            std::printf("  %-22s not run\n", image.name.c_str());
            continue;
        }
        std::printf("  %-22s %8.2f ms %7.1f Mpixel/s", image.name.c_str(), ours * 1e3,
                    pixels / ours / 1e6);
        std::printf("\n");
        if (theirs > 0) {
            std::printf("    giflib DGifSlurp %8.2f ms %7.1f Mpixel/s  ratio %.3f", theirs * 1e3,
                        pixels / theirs / 1e6, ours / theirs);
            printTarget(ours / theirs, c.target);
            std::printf("\n");
        }
        const double wuffs = r.median("decode/wuffs/" + image.name);
        if (wuffs > 0) {
            std::printf("    Wuffs std/gif    %8.2f ms %7.1f Mpixel/s  ratio %.3f", wuffs * 1e3,
                        pixels / wuffs / 1e6, ours / wuffs);
            printTarget(ours / wuffs, c.wuffsTarget);
            std::printf("\n");
        }
    }

    const double write = r.median(kWritePageBenchmark);
    std::printf("\nprint phase, against writing %zu bytes to a file (%.3f ms):\n", page::kPageBytes,
                write * 1e3);
    ratioLine("build all 3200 lines (5x5 cells)", r.median("print/build_3200_lines"), write,
              "< 0.1");
    ratioLine("build all 3200 lines (5x6 cells)", r.median("print/build_3200_lines_5x6"), write,
              "");
    ratioLine("build all 3200 lines (5x5, portable code)",
              r.median("print/build_3200_lines_portable"), write, "");
    ratioLine("build and send them to a file", r.median("print/build_and_send_to_file"), write, "");

    const double baseline = r.median("run/baseline_read_gif_write_page");
    std::printf(
        "\nwhole run of the binary on a 640x480 GIF, against a process that only reads the "
        "GIF\nand writes %zu bytes to a file (%.3f ms):\n",
        page::kPageBytes, baseline * 1e3);
    ratioLine("pixtone noprint", r.median("run/pixtone_640x480_noprint"), baseline, "");
    ratioLine("pixtone, printer 0 a file", r.median("run/pixtone_640x480_printer_file"), baseline,
              "<= 1.3");

    const double start = r.median("run/bin_true");
    std::printf("\nfixed cost of a run, against starting /bin/true (%.3f ms):\n", start * 1e3);
    ratioLine("pixtone noprint on a 1x1 GIF", r.median("run/pixtone_1x1_noprint"), start, "<= 1.3");

    if (!workload->fitCases.empty()) {
        std::printf(
            "\nwhole run of pixtone --fit noprint, against a process of Wuffs decoding the "
            "file:\n");
        for (const FitCase& c : workload->fitCases) {
            ratioLine(c.name.c_str(), r.median("run/pixtone_fit_" + c.name),
                      r.median("run/wuffs_" + c.name), c.target);
        }
    }
}

void measureMemory() {
    long small = 0;
    long huge = 0;
    long tiny = 0;
    for (int i = 0; i < 3; ++i) {
        small = std::max(small, peakMemoryKib({workload->smallPath}));
        huge = std::max(huge, peakMemoryKib({workload->hugePath}));
        tiny = std::max(tiny, peakMemoryKib({workload->tinyPath, "noprint"}));
    }
    if (small <= 0 || huge <= 0 || tiny <= 0) {
        std::printf("\npeak resident memory: a run did not complete\n");
        return;
    }
    const long difference = huge - small;
    std::printf("\npeak resident memory of a whole run, printing to a file (max of 3 runs):\n");
    std::printf("  640x480 GIF      %7ld KiB (file %zu bytes)\n", small,
                workload->small->gif.size());
    std::printf("  8000x8000 GIF    %7ld KiB (file %zu bytes)\n", huge, workload->huge->gif.size());
    std::printf("  difference       %7ld KiB  (target within 1024 KiB: %s)\n", difference,
                verdict(difference <= 1024 && difference >= -1024));
    std::printf("  1x1 GIF, noprint %7ld KiB\n", tiny);
}

// Peak memory of --fit runs: a huge photo against a small one, and the largest screen.
void measureFitMemory() {
    long small = 0;
    long huge = 0;
    long screen = 0;
    for (int i = 0; i < 3; ++i) {
        small = std::max(small, peakMemoryKib({"--fit", workload->smallPath}));
        huge = std::max(huge, peakMemoryKib({"--fit", workload->hugePath}));
        screen = std::max(screen, peakMemoryKib({"--fit", workload->screenPath}));
    }
    if (small <= 0 || huge <= 0 || screen <= 0) {
        std::printf("\npeak resident memory of --fit: a run did not complete\n");
        return;
    }
    std::printf("\npeak resident memory of --fit runs, printing to a file (max of 3 runs):\n");
    std::printf("  640x480 GIF      %7ld KiB\n", small);
    std::printf("  8000x8000 GIF    %7ld KiB, %ld KiB more (target within 8192 KiB: %s)\n", huge,
                huge - small, verdict(huge - small <= 8192));
    std::printf("  65535x65535 screen %5ld KiB (target below 16384 KiB: %s)\n", screen,
                verdict(screen < 16384));
}

// Whole --fit runs of the files made to be slow, each timed as the best of three, in seconds
// per KiB of file; and the peak memory of the file that keeps the most for disposal 3.
void measureHostileFiles() {
    std::printf(
        "\nwhole runs of pixtone -q --fit FILE noprint on files made to be slow "
        "(best of 3):\n");
    double worst = 0;
    std::string worstName;
    for (const pixtone_bench::HostileFile& file : pixtone_bench::makeSlowFiles()) {
        const std::string path = writeTemp("hostile.gif", file.gif);
        double best = 1e9;
        bool completed = true;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            completed = runChild({PIXTONE_BIN, "-q", "--fit", path, "noprint"}, workload->pagePath,
                                 true) == 0 &&
                        completed;
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::remove(path.c_str());
        const double kib = static_cast<double>(file.gif.size()) / 1024.0;
        const double perKib = best / kib;
        std::printf("  %-32s %9.0f KiB %8.3f s %9.3f ms/KiB%s\n", file.name.c_str(), kib, best,
                    1000 * perKib, completed ? "" : "  (did not complete)");
        if (file.name == "disposal2_1023_x40000") {
            std::printf("  %-32s target under 2 s: %s\n", "", verdict(best < 2.0));
        }
        if (perKib > worst) {
            worst = perKib;
            worstName = file.name;
        }
    }
    std::printf("  worst per KiB: %s, %.3f ms/KiB\n", worstName.c_str(), 1000 * worst);
    for (const pixtone_bench::HostileFile& kept :
         {pixtone_bench::makeLargestKeptFile(), pixtone_bench::makeLargestLoadedFile()}) {
        const std::string path = writeTemp("hostile.gif", kept.gif);
        const long kib = peakMemoryKib({"-q", "--fit", path});
        std::remove(path.c_str());
        std::printf("  %s: peak resident memory %ld KiB (target below 16384 KiB: %s)\n",
                    kept.name.c_str(), kib, verdict(kib > 0 && kib < 16384));
    }
}

void makeWorkload() {
    char dirTemplate[] = "/tmp/pixtone-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    workload->dir = dirTemplate;
    std::fprintf(stderr, "making the benchmark images ...\n");
    // Targets for pixtone's time over giflib's. Where every decoded pixel reaches the store
    // (the 640 by 480 files), pixtone is to be as fast as the fastest decoders that also write
    // every pixel; on the large files it may pass over what falls outside the store, and there
    // its target is half their time.
    auto& cases = workload->decodeCases;
    using namespace pixtone_bench;
    // Against Wuffs, which writes every pixel into a frame buffer, pixtone is to be faster where
    // both write every pixel, and to pass over what falls outside the store in a quarter (photo)
    // or an eighth (one colour) of Wuffs' time.
    cases.push_back({makePhotos("photo8_640x480x100", 640, 480, 100), "<= 0.36", "<= 0.8"});
    cases.push_back({makeNoise("noise8_640x480x100", 640, 480, 100), "<= 0.36", "<= 0.8"});
    cases.push_back({makeFlat("flat8_640x480x100", 640, 480, 100), "<= 0.04", "<= 0.8"});
    cases.push_back({makePhoto("photo8_4000x3000", 4000, 3000, 8, false), "<= 0.22", "<= 0.25"});
    cases.push_back({makeFlat("flat8_4000x3000", 4000, 3000, 1), "<= 0.075", "<= 0.12"});
    cases.push_back({makePhoto("photo8_8000x8000", 8000, 8000, 8, false), "<= 0.5", ""});
    const std::size_t huge = cases.size() - 1;
    cases.push_back({makePhoto("photo1_4000x3000", 4000, 3000, 1, false), "", ""});
    cases.push_back({makePhoto("interlaced8_4000x3000", 4000, 3000, 8, true), "", ""});
    cases.push_back({makePhoto("photo8_640x480", 640, 480, 8, false), "", ""});
    workload->small = &cases.back().image;
    workload->huge = &cases[huge].image;
    for (const DecodeCase& c : cases) {
        std::fprintf(stderr, "  %-22s %10zu bytes, %.3f bytes per pixel\n", c.image.name.c_str(),
                     c.image.gif.size(), bytesPerPixel(c.image));
    }
    workload->smallPath = writeTemp("small.gif", workload->small->gif);
    workload->hugePath = writeTemp("huge.gif", workload->huge->gif);
    workload->tinyPath = writeTemp("tiny.gif", makePhoto("photo8_1x1", 1, 1, 8, false).gif);
    workload->pagePath = workload->dir + "/page.pcl";
    workload->photosPath = writeTemp("photos.gif", cases[0].image.gif);
    workload->photo4000Path = writeTemp("photo4000.gif", cases[3].image.gif);
    // The small photo's file with its screen made 65535 by 65535 and its image moved into the
    // middle: bytes 6 to 9 are the screen's size, the image descriptor follows the tables.
    std::vector<std::uint8_t> screen = workload->small->gif;
    screen[6] = screen[7] = screen[8] = screen[9] = 0xFF;
    const std::size_t descriptor = 13 + 3 * 256;
    if (screen[descriptor] == 0x2C) {
        screen[descriptor + 1] = screen[descriptor + 3] = 0x00;
        screen[descriptor + 2] = screen[descriptor + 4] = 0x80;
    }
    workload->screenPath = writeTemp("screen.gif", screen);
#ifdef PIXTONE_BENCH_HAVE_WUFFS
    workload->fitCases.push_back({"photo8_640x480x100", workload->photosPath, "<= 1.0"});
    workload->fitCases.push_back({"photo8_4000x3000", workload->photo4000Path, "<= 1.0"});
#endif
}

void removeWorkload() {
    for (const char* name : {"small.gif", "huge.gif", "tiny.gif", "page.pcl", "photos.gif",
                             "photo4000.gif", "screen.gif"}) {
        std::remove((workload->dir + "/" + name).c_str());
    }
    ::rmdir(workload->dir.c_str());
}

void registerBenchmarks() {
    for (const DecodeCase& c : workload->decodeCases) {
        const BenchImage& image = c.image;
        benchmark::RegisterBenchmark(("decode/pixtone/" + image.name).c_str(), decodePixtone,
                                     &image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef PIXTONE_BENCH_HAVE_GIFLIB
        benchmark::RegisterBenchmark(("decode/giflib/" + image.name).c_str(), decodeGiflib, &image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
#ifdef PIXTONE_BENCH_HAVE_WUFFS
        benchmark::RegisterBenchmark(("decode/wuffs/" + image.name).c_str(), decodeWuffs, &image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
    static BenchImage matrix5x6 = pixtone_bench::makePhoto("photo8_640x400", 640, 400, 8, false);
    using Path = pixtone::RasterLineBuilder::Path;
    benchmark::RegisterBenchmark("print/build_3200_lines", buildLines, workload->small,
                                 Path::Fastest)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("print/build_3200_lines_5x6", buildLines, &matrix5x6,
                                 Path::Fastest)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("print/build_3200_lines_portable", buildLines, workload->small,
                                 Path::Portable)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("print/build_and_send_to_file", printToFile, workload->small)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("fit/build_page_4000x3000", buildFittedPage,
                                 &workload->decodeCases[3].image)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(kWritePageBenchmark.c_str(), writeFileBaseline)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();

    const std::string small = workload->smallPath;
    benchmark::RegisterBenchmark("run/baseline_read_gif_write_page", wholeRun,
                                 std::vector<std::string>{PIXTONE_BASELINE_BIN, small})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("run/pixtone_640x480_noprint", wholeRun,
                                 std::vector<std::string>{PIXTONE_BIN, small, "noprint"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("run/pixtone_640x480_printer_file", wholeRun,
                                 std::vector<std::string>{PIXTONE_BIN, small})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{"run/pixtone_fit_640x480x100", workload->photosPath},
          {"run/pixtone_fit_4000x3000", workload->photo4000Path},
          {"run/pixtone_fit_65535x65535_screen", workload->screenPath}}) {
        benchmark::RegisterBenchmark(name.c_str(), wholeRun,
                                     std::vector<std::string>{PIXTONE_BIN, "--fit", path})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("run/bin_true", wholeRun, std::vector<std::string>{"/bin/true"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "run/pixtone_1x1_noprint", wholeRun,
        std::vector<std::string>{PIXTONE_BIN, workload->tinyPath, "noprint"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef PIXTONE_BENCH_HAVE_WUFFS
    for (const FitCase& c : workload->fitCases) {
        benchmark::RegisterBenchmark(
            ("run/pixtone_fit_" + c.name).c_str(), wholeRun,
            std::vector<std::string>{PIXTONE_BIN, "--fit", c.path, "noprint"})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("run/wuffs_" + c.name).c_str(), wholeRun,
                                     std::vector<std::string>{PIXTONE_WUFFS_BIN, c.path})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults that make the ratios trustworthy; any of them can be given on the command line.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.2";
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!given("--benchmark_repetitions")) {
        args.insert(args.begin() + 1, repetitions.data());
    }
    if (!given("--benchmark_enable_random_interleaving")) {
        args.insert(args.begin() + 1, interleave.data());
    }
    if (!given("--benchmark_min_time")) {
        args.insert(args.begin() + 1, minTime.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    Workload data;
    workload = &data;
    makeWorkload();
    registerBenchmarks();
#ifndef PIXTONE_BENCH_HAVE_GIFLIB
    std::fprintf(stderr,
                 "giflib was not found at build time: no decode ratios "
                 "(install libgif-dev and build again)\n");
#endif
#ifndef PIXTONE_BENCH_HAVE_WUFFS
    std::fprintf(stderr,
                 "Wuffs was not given at build time: no ratios against it (configure with "
                 "-DPIXTONE_WUFFS_SOURCE=.../wuffs-v0.4.c, as bench/run.sh does when it finds "
                 "one)\n");
#endif
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summarise(reporter);
    measureMemory();
    measureFitMemory();
    measureHostileFiles();
    benchmark::Shutdown();
    removeWorkload();
    return 0;
}
