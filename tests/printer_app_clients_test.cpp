// pixtone-printer-app as real clients meet it: its web pages in a headless browser, and a
// private CUPS spooler that prints to it through a driverless queue.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/pcl_cells.h"
#include "support/printer_app_fixture.h"
#include "support/printer_app_server.h"
#include "support/private_spooler.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::LoopbackPrinter;
using testing_support::PrinterAppServer;

// Drives a running printer application through outside programs and checks what comes back. For
// the web pages, chromium loads a URL and prints the rendered document, which the test searches
// for text. For printing, a private CUPS spooler gets a queue aimed at the server, lp hands it a
// picture, and the document the server sends on is read back as raster cells. Tests whose programs
// are not installed are skipped. The spooler lives in the fixture, so its log can still be shown
// when a test fails partway.
class PrinterAppClients : public testing_support::PrinterAppTest {
protected:
    void TearDown() override {
        if (HasFailure() && spooler_) {
            std::cerr << "the spooler's log:\n" << spooler_->log();
        }
        // The spooler is a client of the server, so it goes before the base class tears down the
        // rest; its log has to be read before this reset.
        spooler_.reset();
        PrinterAppTest::TearDown();
    }

    std::string page(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    // The page as a browser renders it: its document after the scripts ran.
    testing_support::ProcessResult browse(const std::string& chromium, const std::string& url) {
        // The profile directory here and HOME below both lie in the test's work directory, so a
        // run neither reads nor changes the user's own browser profile.
        std::vector<std::string> argv{chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + (work_ / "browser").string()};
        if (geteuid() == 0) {
            argv.emplace_back("--no-sandbox");  // chromium refuses to run as root with its sandbox
        }
        // Writes the document to standard output once the page has loaded, which is why callers
        // search the result's out.
        argv.emplace_back("--dump-dom");
        argv.push_back(url);
        return testing_support::runProcess(argv, {"HOME=" + work_.string()});
    }

    // Null unless a test starts a spooler, hence the check in TearDown.
    std::unique_ptr<testing_support::PrivateSpooler> spooler_;
};

TEST_F(PrinterAppClients, WebPagesRenderInABrowser) {
    const std::string chromium = testing_support::findProgram("chromium");
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (Debian's chromium)";
    }
    const auto home = browse(chromium, page("/"));
    ASSERT_EQ(home.status, 0) << home.err;
    EXPECT_NE(home.out.find("pixtone printer application"), std::string::npos) << home.out;
    // The angle brackets ask for an element whose whole text is the printer's name; the word
    // inside a link's address would not match.
    EXPECT_NE(home.out.find(">laser<"), std::string::npos) << home.out;
    EXPECT_NE(home.out.find("pixtone.invalid"), std::string::npos) << "the footer's link";

    const auto printer = browse(chromium, page("/laser/"));
    ASSERT_EQ(printer.status, 0) << printer.err;
    for (const char* shown : {"laser", "Idle", "pixtone PCL halftone", "Jobs"}) {
        EXPECT_NE(printer.out.find(shown), std::string::npos) << shown << "\n" << printer.out;
    }

    // The application's own page for adding a printer, which searches for no device.
    const auto add = browse(chromium, page("/addprinter"));
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_NE(add.out.find("socket://"), std::string::npos) << add.out;
    EXPECT_TRUE(server_->running());
    EXPECT_TRUE(server_->answers(kPrinter));
}

// Listing devices searches DNS-SD in PAPPL, which aborts without an Avahi daemon: the
// application's listing goes without it, and nothing goes down.
TEST_F(PrinterAppClients, ListingDevicesTakesNothingDown) {
    const auto listed = server_->command({"devices"});
    // An ordinary error exit is accepted. The limit follows the shell's convention of 128 plus the
    // signal number for a killed program, where an abort (signal 6) reads as 134.
    EXPECT_LT(listed.status, 128) << listed.err;
    EXPECT_TRUE(server_->running());
    EXPECT_TRUE(server_->answers(kPrinter));
}

// A CUPS queue made driverless (lpadmin -m everywhere) asks the application what it takes and
// sends raster pages: they arrive in pixtone's cells, not in a dither.
TEST_F(PrinterAppClients, DriverlessCupsQueuePrintsInPixtonesCells) {
    const std::string cupsd = testing_support::findProgram("cupsd");
    const std::string lpadmin = testing_support::findProgram("lpadmin");
    const std::string lp = testing_support::findProgram("lp");
    if (cupsd.empty() || lpadmin.empty() || lp.empty()) {
        GTEST_SKIP() << "CUPS is not installed (cupsd, lpadmin and lp: Debian's cups, "
                        "cups-client and cups-bsd)";
    }
    // The system's filters, which turn a picture into the raster pages the queue sends.
    testing_support::PrivateSpooler::Programs programs;
    // With an error code given, a missing directory yields an empty range instead of an exception,
    // and the filter list stays empty.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter", ignored)) {
        if (entry.is_regular_file()) {
            programs.filters.push_back(entry.path().string());
        }
    }
    // Stored in the member before its error is checked, so a spooler that fails to start still
    // gets its log printed by TearDown.
    spooler_ =
        std::make_unique<testing_support::PrivateSpooler>(cupsd, PIXTONE_SPOOLER_SCRATCH, programs);
    ASSERT_EQ(spooler_->error(), "");
    // The server must already be answering, because the everywhere model queries the printer while
    // the queue is made. Placed after -p, -E enables the queue and lets it accept jobs; before -p
    // it would ask for encryption.
    const auto added = spooler_->client({lpadmin, "-p", "everywhere", "-E", "-m", "everywhere",
                                         "-v", server_->printerUri(kPrinter)});
    ASSERT_EQ(added.status, 0) << added.err << spooler_->log();

    gifwriter::Gif gif;
    gif.screenWidth = 64;
    gif.screenHeight = 64;
    for (int i = 0; i < 64; ++i) {
        gif.globalTable.push_back(gifwriter::grey6(i));
    }
    gifwriter::Image image;
    image.width = 64;
    image.height = 64;
    // The index is the column, so each row runs through the 64 table entries from left to right:
    // pixel 65 is column 1 of row 1 and gets index 1.
    for (int i = 0; i < 64 * 64; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(i % 64));
    }
    gif.blocks.push_back(image);
    const std::string gifFile = (work_ / "ramp.gif").string();
    ASSERT_TRUE(gifwriter::writeFile(gifFile, gifwriter::encode(gif)));

    std::vector<std::uint8_t> ramp(64 * 64);
    // Integer division gives the row, so this ramp runs from top to bottom: row 0 is 0 and row 63
    // is 252, which still fits a byte.
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::uint8_t>(i / 64 * 4);
    }
    const std::string pngFile = writeGreyPng("ramp.png", ramp, 64);
    ASSERT_FALSE(pngFile.empty());

    struct Sent {
        std::string file;
        std::vector<std::string> options;
    };
    // The raw option makes CUPS pass the GIF on unfiltered, so the application decodes it; the PNG
    // has no such option and goes through the filters. Each document is read before the next job
    // is queued, which ties it to its file.
    for (const Sent& sent : {Sent{gifFile, {"-o", "raw"}}, Sent{pngFile, {}}}) {
        const std::string& file = sent.file;
        std::vector<std::string> argv{lp, "-d", "everywhere"};
        argv.insert(argv.end(), sent.options.begin(), sent.options.end());
        argv.push_back(file);
        const auto queued = spooler_->client(argv);
        ASSERT_EQ(queued.status, 0) << queued.err;
        const std::string document = nextDocument();
        const auto printed = testing_support::readRasterPage(document);
        ASSERT_TRUE(printed) << file << ": " << document.size() << " bytes, not a raster page\n"
                             << spooler_->log();
        std::string where;
        EXPECT_TRUE(testing_support::everyCellIsAPattern(*printed, &where))
            << file << ": " << where;
        int inked = 0;
        // A cell is five raster lines high, so lines divided by five gives rows. Taking every
        // fourth row and column of a 637-row page samples 160 by 120 cells, 19200 in all, and the
        // 1000 required below is about 5 percent of them.
        for (int row = 0; row < static_cast<int>(printed->lines.size()) / 5; row += 4) {
            for (int x = 0; x < 480; x += 4) {
                const int shade = testing_support::cellShade(*printed, x, row);
                // Shade 25 is blank paper and 0 is the darkest, so 0 to 24 count as inked; a
                // negative result is left out.
                inked += shade >= 0 && shade < 25 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 1000) << file << ": the picture prints";
    }
}

}  // namespace
