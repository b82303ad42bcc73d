// libFuzzer target: a whole run of the program on the fuzzer's bytes as the GIF file.
//
// The bytes go to an in-memory file that the run opens by name, so the run driver, the header,
// the colour tables, every block and image, the shade table and the print phase all run as they
// do for a user. The console is discarded, no key is ever pressed, and printer 0 only counts
// what it receives. Beyond the sanitizers, every run must end with one of the program's exit
// statuses, the printer must get a whole page exactly when the run completes, and the page may
// have dots only where an image wrote: no more than a solid cell's for each written position.
// Each input runs twice, on the decoder's fast path and on its plain one, which must end the
// same, with the same store and page.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "image/image_store.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer_route.h"
#include "platform/tick_counter.h"
#include "print/page_layout.h"
#include "print/shaded_page.h"
#include "run/run_driver.h"

namespace {

namespace page = pixtone::page;

class NoKeys final : public pixtone::Keyboard {
public:
    bool charWaiting() override { return false; }
    int readChar() override { return -1; }
};

// Phase times play no part here.
class StillTicks final : public pixtone::TickCounter {
public:
    std::uint32_t readTicks() override { return 0; }
};

// Printer 0 that keeps only the size and the ends of the page.
class CountingPrinter final : public pixtone::PrinterRoute {
public:
    const std::string& name() const override { return name_; }
    pixtone::PrinterOutcome open(const pixtone::FileIdentity&, pixtone::PrinterWatch&) override {
        ++opens;
        return {};
    }
    pixtone::PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                                  pixtone::PrinterWatch&) override {
        for (std::size_t i = 0; i < count && received + i < head.size(); ++i) {
            head[received + i] = static_cast<char>(bytes[i]);
        }
        received += count;
        for (std::size_t i = 0; i < count; ++i) {
            bits += static_cast<std::size_t>(std::popcount(bytes[i]));
        }
        // The last bytes of the page so far, oldest first.
        const std::size_t keep = count < tail.size() ? count : tail.size();
        tail.erase(0, keep);
        tail.append(reinterpret_cast<const char*>(bytes + count - keep), keep);
        return {};
    }

    int opens = 0;
    std::size_t received = 0;
    std::size_t bits = 0;  // set bits of every byte, commands included
    std::string head = std::string(page::kSetUp.size(), '\0');
    std::string tail = std::string(page::kEnd.size(), '\0');

private:
    std::string name_ = "counting";
};

// What the print phase was handed: on the default page the decoded store and how many of its
// positions an image wrote; on a fitted page its shades and how many cells are not paper.
class StoreCopy final : public pixtone::RunObserver {
public:
    void decoded(const pixtone::ImageStore& store, const pixtone::ShadedPage* page) override {
        positions = 0;
        if (page != nullptr && page->format().columns * page->format().cellsAcross() <=
                                   static_cast<int>(indices.size())) {
            const pixtone::PageFormat& format = page->format();
            const int across = format.cellsAcross();
            pixtone::ColumnShades shades{};
            for (int x = 0; x < format.columns; ++x) {
                page->lookUpShades(x, shades);
                for (int k = 0; k < across; ++k) {
                    positions += shades[static_cast<std::size_t>(k)] != format.cells.paperShade();
                    indices[static_cast<std::size_t>(x * across + k)] =
                        shades[static_cast<std::size_t>(k)];
                }
            }
            return;
        }
        for (int x = 0; x < pixtone::ImageStore::kColumns; ++x) {
            const std::uint8_t* column = store.columnOf(x);
            for (int y = 0; y < pixtone::ImageStore::kRows; ++y) {
                const bool written = store.written(x, y);
                positions += written ? 1 : 0;
                // Index and whether written, apart: an unwritten position reads 255 too.
                indices[static_cast<std::size_t>(x * pixtone::ImageStore::kRows + y)] =
                    static_cast<std::uint16_t>(column[y] | (written ? 0x100 : 0));
            }
        }
    }
    std::size_t positions = 0;
    std::array<std::uint16_t,
               std::size_t{pixtone::ImageStore::kColumns} * pixtone::ImageStore::kRows>
        indices{};
};

// One whole run on the in-memory file.
struct Outcome {
    int status = 0;
    CountingPrinter printer;
    StoreCopy store;
};

// Set bits of the page's commands: the set-up, a transfer command per raster line and the end.
std::size_t commandBits() {
    std::size_t bits = 0;
    auto add = [&](std::string_view text, std::size_t times) {
        for (const char c : text) {
            bits += times * static_cast<std::size_t>(std::popcount(static_cast<unsigned char>(c)));
        }
    };
    add(page::kSetUp, 1);
    add(page::kTransferCommand, std::size_t{page::kColumns} * page::kCellRows);
    add(page::kEnd, 1);
    return bits;
}

[[noreturn]] void fail(const char* what, int status) {
    std::fprintf(stderr, "pixtone_fuzz: %s (exit status %d)\n", what, status);
    std::abort();
}

const std::size_t kCommandBits = commandBits();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("pixtone-fuzz.gif", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        fail("no in-memory file", -1);
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            fail("cannot fill the in-memory file", -1);
        }
        done += static_cast<std::size_t>(n);
    }

    // Inputs of odd size print the fitted picture, the others the default page.
    const bool fit = size % 2 == 1;
    const auto run = [fit](pixtone::LzwDecoder::Path decoderPath, Outcome& outcome) {
        pixtone::Console console(pixtone::Console::Mode::Discard);
        NoKeys keyboard;
        StillTicks ticks;
        pixtone::RunContext context{console, keyboard, outcome.printer, ticks};
        context.observer = &outcome.store;
        context.decoderPath = decoderPath;
        const char* argv[] = {"pixtone", path.c_str(), "--fit"};
        outcome.status = pixtone::runPixtone(fit ? 3 : 2, argv, context);
    };
    // Static: a store copy is large, and a run's outcome is all filled in again.
    static Outcome fast;
    static Outcome plain;
    fast = Outcome{};
    plain = Outcome{};
    run(pixtone::LzwDecoder::Path::Fast, fast);
    run(pixtone::LzwDecoder::Path::Plain, plain);
    const int status = fast.status;
    if (plain.status != status || plain.printer.received != fast.printer.received ||
        plain.printer.bits != fast.printer.bits ||
        (status == 0 && plain.store.indices != fast.store.indices)) {
        fail("the fast and the plain decoder ended differently", status);
    }
    if (fit && status == 2) {
        fail("--fit ended a run for data that stopped short", status);
    }
    const CountingPrinter& printer = fast.printer;
    const StoreCopy& written = fast.store;

    switch (status) {
        case 0:
            if (printer.received != page::kPageBytes || printer.head != page::kSetUp ||
                printer.tail != page::kEnd) {
                fail("a completed run did not send one whole page", status);
            }
            // A cell has at most 30 dots; a position no image wrote, or a paper cell, has none.
            if (printer.bits - kCommandBits > 30 * written.positions) {
                fail("the page has dots where no image wrote", status);
            }
            break;
        case 1:
        case 2:
        case 255:
            if (printer.opens != 0 || printer.received != 0) {
                fail("a failed run reached the printer", status);
            }
            break;
        default:
            fail("an exit status the program does not have", status);
    }
    return 0;
}
