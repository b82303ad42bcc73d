// pixtone-printer-app end to end: a server of the test's own, a printer of the test's own on
// 127.0.0.1 that takes raw PCL, and jobs sent as a user's client sends them.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/pcl_cells.h"
#include "support/printer_app_fixture.h"
#include "support/printer_app_server.h"
#include "support/private_spooler.h"
#include "support/process.h"
#include "support/terminal_gifs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::difference;
using testing_support::JobOptions;
using testing_support::JobStatus;
using testing_support::LoopbackPrinter;
using testing_support::PrinterAppServer;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPageEnd =
    "\x1b*rB\x0c\x1b"
    "E";

using testing_support::everyIndexPicture;

// Three frames of different greys over one another: which one prints shows the frame.
Bytes threeFrames() {
    gifwriter::Gif gif;
    gif.screenWidth = 90;
    gif.screenHeight = 60;
    gif.globalTable = {gifwriter::grey6(0), gifwriter::grey6(20), gifwriter::grey6(40),
                       gifwriter::grey6(63)};
    for (std::uint8_t index = 0; index < 3; ++index) {
        gifwriter::Image frame;
        frame.left = static_cast<std::uint16_t>(index * 20);
        frame.width = 40;
        frame.height = 60;
        frame.pixels.assign(40 * 60, index);
        gif.blocks.push_back(frame);
    }
    return gifwriter::encode(gif);
}

class PrinterApp : public testing_support::PrinterAppTest {
protected:
    void SetUp() override {
        PrinterAppTest::SetUp();
        if (!HasFatalFailure()) {
            gif_ = write("every-index.gif", gifwriter::encode(everyIndexPicture()));
        }
    }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = (work_ / name).string();
        EXPECT_TRUE(gifwriter::writeFile(path, bytes));
        return path;
    }
    // What pixtone -q prints for the file with these options, as PIXTONE_PRINTER=- has it.
    std::string pixtonePage(const std::string& gif, const std::vector<std::string>& words) const {
        std::vector<std::string> argv{PIXTONE_BIN, "-q"};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.push_back(gif);
        const auto printed = testing_support::runProcess(argv, {"PIXTONE_PRINTER=-"});
        EXPECT_EQ(printed.status, 0) << printed.err;
        return printed.out;
    }
    int print(const std::string& file, const std::string& format, const JobOptions& options = {}) {
        std::string problem;
        const int id = server_->print(kPrinter, file, format, options, &problem);
        EXPECT_NE(id, 0) << problem;
        return id;
    }
    // The document of a job that is refused before a byte of it is sent: the connection made
    // for it, empty.
    void expectEmptyDocument() { EXPECT_EQ(nextDocument().size(), 0u); }

    std::string gif_;
};

TEST_F(PrinterApp, GifThroughSubmitIsPixtonesPage) {
    struct Case {
        std::vector<std::string> options;  // the submit command's
        std::vector<std::string> words;    // pixtone's
    };
    const Case cases[] = {
        {{}, {"--fit"}},
        {{"-o", "print-scaling=none"}, {}},
        {{"-o", "print-scaling=fit"}, {"--fit"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"submit", "-d", kPrinter};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(gif_);
        const auto submitted = server_->command(words);
        ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
        EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, c.words)), "")
            << testing::PrintToString(c.options);
    }
}

TEST_F(PrinterApp, GifThroughIpptoolIsPixtonesPage) {
    const std::string ipptool = testing_support::findProgram("ipptool");
    if (ipptool.empty()) {
        GTEST_SKIP() << "ipptool is not installed (Debian's cups-ipp-utils)";
    }
    struct Case {
        std::string attributes;  // the job's, as ipptool's ATTR lines
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"ATTR keyword print-scaling none", {}},
        {"ATTR keyword print-scaling fit", {"--fit"}},
        {"ATTR keyword print-scaling auto", {"--fit"}},
        {"ATTR keyword print-scaling none ATTR keyword media iso_a4_210x297mm", {"--paper", "a4"}},
        {"ATTR keyword media iso_a4_210x297mm", {"--fit", "--paper", "a4"}},
    };
    const std::string test = (work_ / "print-job.test").string();
    for (const Case& c : cases) {
        std::ofstream(test) << R"({
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR mimeMediaType document-format image/gif
  GROUP job-attributes-tag
  )" << c.attributes << R"(
  FILE $filename
  STATUS successful-ok
}
)";
        const auto sent = testing_support::runProcess(
            {ipptool, "-t", "-f", gif_, server_->printerUri(kPrinter), test});
        ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
        EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, c.words)), "") << c.attributes;
    }
}

// Options as IPP clients send them, each mapped to pixtone's command line.
TEST_F(PrinterApp, JobAttributesMapToPixtonesOptions) {
    const std::string frames = write("frames.gif", threeFrames());
    struct Case {
        std::string file;
        JobOptions options;
        std::vector<std::string> words;
        int copies;
    };
    const Case cases[] = {
        {gif_, {{"copies", "2"}, {"print-scaling", "none"}}, {}, 2},
        {frames, {{"pixtone-frame", "2"}}, {"--fit", "--frame", "2"}, 1},
        {frames, {{"print-scaling", "auto-fit"}}, {"--fit"}, 1},
        {gif_,
         {{"print-scaling", "fill"}, {"orientation-requested", "3"}},
         {"--fill", "--orientation", "portrait"},
         1},
        {gif_,
         {{"printer-resolution", "600dpi"}, {"media", "na_letter_8.5x11in"}},
         {"--fit", "--paper", "letter", "--resolution", "600"},
         1},
    };
    for (const Case& c : cases) {
        const int id = print(c.file, "image/gif", c.options);
        std::string want;
        for (int i = 0; i < c.copies; ++i) {
            want += pixtonePage(c.file, c.words);
        }
        EXPECT_EQ(difference(nextDocument(), want), "") << testing::PrintToString(c.words);
        EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "completed");
    }
}

// application/octet-stream is a GIF when pixtone would take it as one: by its first byte alone.
TEST_F(PrinterApp, OctetStreamThatPixtoneReadsAsAGifIsPrintedAsOne) {
    Bytes bytes = gifwriter::encode(everyIndexPicture());
    std::copy_n("Gxxxxx", 6, bytes.begin());
    const std::string odd = write("odd-signature.bin", bytes);
    print(odd, "application/octet-stream", {{"print-scaling", "none"}});
    EXPECT_EQ(difference(nextDocument(), pixtonePage(odd, {})), "");
}

TEST_F(PrinterApp, FilesPixtoneRefusesAbortTheirJobsWithItsMessage) {
    const Bytes whole = gifwriter::encode(everyIndexPicture());
    Bytes aspect = whole;
    aspect[12] = 49;  // the pixel aspect ratio byte
    struct Case {
        std::string name;
        Bytes bytes;
        JobOptions options;
        std::string message;
    };
    Bytes noImage(whole.begin(), whole.begin() + 13 + 3 * 256);  // the header and table alone
    noImage.push_back(0x3B);
    const JobOptions defaultPage{{"print-scaling", "none"}};
    const Case cases[] = {
        {"png.gif", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, {}, "- is not a GIF file"},
        {"short.gif", {'G', 'I', 'F', '8', '9', 'a', 1}, defaultPage, "Invalid format"},
        {"aspect.gif", aspect, defaultPage, "Invalid format"},
        {"cut.gif", Bytes(whole.begin(), whole.begin() + 2000), defaultPage, "PrematureEOF"},
        {"no-image.gif", noImage, {}, "no image to print"},
    };
    for (const Case& c : cases) {
        const int id = print(write(c.name, c.bytes), "image/gif", c.options);
        const JobStatus status = server_->waitForEnd(kPrinter, id, 60s);
        EXPECT_EQ(status.state, "aborted") << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        EXPECT_EQ(status.reasons, std::vector<std::string>{"document-format-error"}) << c.name;
        expectEmptyDocument();
    }
    EXPECT_TRUE(server_->answers(kPrinter));
    print(gif_, "image/gif", {{"print-scaling", "none"}});
    EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, {})), "");
}

// A file made to break a decoder: a code that names no string. pixtone keeps what decoded, and
// the job tells of pixtone's warning.
TEST_F(PrinterApp, HostileFilePrintsWhatDecodedWithPixtonesWarning) {
    gifwriter::Gif gif = everyIndexPicture();
    gif.blocks = {
        gifwriter::CodeStream(8).clear().data(1).data(2).data(300).end().image(64, 48, 8)};
    const std::string hostile = write("hostile.gif", gifwriter::encode(gif));
    const int id = print(hostile, "image/gif");
    EXPECT_EQ(difference(nextDocument(), pixtonePage(hostile, {"--fit"})), "");
    const JobStatus status = server_->waitForEnd(kPrinter, id, 60s);
    EXPECT_EQ(status.state, "completed");
    EXPECT_EQ(status.reasons, std::vector<std::string>{"warnings-detected"});
    EXPECT_NE(server_->log().find("pixtone warning: image 1 of - is damaged; it is kept as far as "
                                  "it decoded"),
              std::string::npos);
}

TEST_F(PrinterApp, OctetStreamThatIsNoGifIsAborted) {
    const int id = print(write("text.bin", {'h', 'e', 'l', 'l', 'o'}), "application/octet-stream");
    EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "aborted");
    expectEmptyDocument();
    EXPECT_TRUE(server_->answers(kPrinter));
}

// A printer that cannot be reached ends its job with the reason; the queue goes on, and the next
// job prints once the printer is there.
TEST_F(PrinterApp, UnreachablePrinterEndsTheJobWithTheReason) {
    const int port = testing_support::unusedLoopbackPort();
    ASSERT_EQ(server_->addPrinter("gone", "socket://127.0.0.1:" + std::to_string(port)), "");
    std::string problem;
    const int id = server_->print("gone", gif_, "image/gif", {}, &problem);
    ASSERT_NE(id, 0) << problem;
    const JobStatus status = server_->waitForEnd("gone", id, 60s);
    EXPECT_EQ(status.state, "aborted");
    EXPECT_EQ(status.message, "cannot reach printer socket://127.0.0.1:" + std::to_string(port) +
                                  ": Connection refused");

    LoopbackPrinter back(120s, port);
    ASSERT_EQ(back.error(), "");
    const int next = server_->print("gone", gif_, "image/gif", {{"print-scaling", "none"}});
    const auto document = back.nextDocument(60s);
    ASSERT_TRUE(document);
    EXPECT_EQ(difference(*document, pixtonePage(gif_, {})), "");
    EXPECT_EQ(server_->waitForEnd("gone", next, 60s).state, "completed");
}

// A printer that stops taking bytes holds its job, shown as waiting, while the server serves
// others; when it takes them again the page arrives whole.
TEST_F(PrinterApp, StalledPrinterHoldsItsJobNotTheServer) {
    LoopbackPrinter other(120s);
    ASSERT_EQ(other.error(), "");
    ASSERT_EQ(server_->addPrinter("other", other.uri()), "");
    const int id = print(gif_, "image/gif", {{"print-scaling", "none"}});
    printer_->holdAfter(100000);
    ASSERT_TRUE(printer_->waitUntilHeld(60s));
    JobStatus status;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         status.message != "waiting for printer" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        status = server_->job(kPrinter, id).value_or(JobStatus{});
    }
    EXPECT_EQ(status.state, "processing");
    EXPECT_EQ(status.message, "waiting for printer");
    server_->print("other", gif_, "image/gif", {{"print-scaling", "none"}});
    const auto elsewhere = other.nextDocument(60s);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(difference(*elsewhere, pixtonePage(gif_, {})), "");

    printer_->resume();
    EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, {})), "");
    EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "completed");
}

// Cancelled while its page is being sent, a job ends the page as pixtone ends one: the column
// being sent is finished, then the end of raster graphics, a form feed and a reset.
TEST_F(PrinterApp, CancelInMidPageEndsThePageCleanly) {
    using namespace testing_support;
    const int id = print(gif_, "image/gif", {{"print-scaling", "none"}});
    printer_->holdAfter(100000);
    ASSERT_TRUE(printer_->waitUntilHeld(60s));
    ASSERT_TRUE(server_->cancel(kPrinter, id));
    printer_->resume();
    const std::string document = nextDocument();
    const std::string page = pixtonePage(gif_, {});
    ASSERT_GT(document.size(), kSetupBytes + kEndBytes);
    const std::size_t body = document.size() - kSetupBytes - kEndBytes;
    EXPECT_LT(document.size(), page.size());
    EXPECT_EQ(body % kColumnBytes, 0u) << document.size();
    EXPECT_EQ(document.substr(0, document.size() - kEndBytes), page.substr(0, kSetupBytes + body));
    EXPECT_TRUE(document.ends_with(kPageEnd));
    EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "canceled");
}

// A PWG raster page of 8-bit grey lines at 300 dpi, as CUPS and phones send one: white but for
// the given 5 by 5-dot squares of grey, in the sheet's dots.
struct GreySquare {
    int x, y;
    std::uint8_t grey;
};

void writePwgPage(const std::string& path, const char* media,
                  const std::vector<GreySquare>& squares) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterInitPWGHeader(&header, pwgMediaForPWG(media), "sgray_8", 300, 300,
                                        "one-sided", nullptr));
    ASSERT_TRUE(cupsRasterWriteHeader2(raster, &header));
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (int y = 0; y < static_cast<int>(header.cupsHeight); ++y) {
        std::fill(line.begin(), line.end(), 255);
        for (const GreySquare& square : squares) {
            if (y >= square.y && y < square.y + 5) {
                std::fill_n(line.begin() + square.x, 5, square.grey);
            }
        }
        ASSERT_EQ(cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine),
                  header.cupsBytesPerLine);
    }
    cupsRasterClose(raster);
    close(fd);
}

// The cells on Letter at 300 dpi start where pixtone's page puts its first raster line's first
// dot: sheet dot 75 (the logical page's left edge), line 62; 480 cells across, 637 rows.
TEST_F(PrinterApp, PwgRasterPagePrintsInPixtonesCellsWithTheirShades) {
    struct Cell {
        int x, row;
        std::uint8_t grey;
        int shade;  // 26 * (100 * (grey div 4)) div 6400
    };
    const Cell cells[] = {{7, 3, 128, 13}, {100, 200, 200, 20}, {479, 636, 0, 0}, {0, 0, 100, 10}};
    std::vector<GreySquare> squares;
    for (const Cell& c : cells) {
        squares.push_back({75 + 5 * c.x, 62 + 5 * c.row, c.grey});
    }
    const std::string pwg = (work_ / "page.pwg").string();
    writePwgPage(pwg, "na_letter_8.5x11in", squares);
    const int id = print(pwg, "image/pwg-raster");
    const auto page = testing_support::readRasterPage(nextDocument());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->setUp,
              "\x1b"
              "E\x1b&l2A\x1b*p0x-125Y\x1b*t300R\x1b*r1A");
    EXPECT_EQ(page->end, kPageEnd);
    ASSERT_EQ(page->lines.size(), 637u * 5);
    EXPECT_EQ(page->lines[0].size(), 300u);
    for (const Cell& c : cells) {
        EXPECT_EQ(testing_support::cellShade(*page, c.x, c.row), c.shade) << c.x << "," << c.row;
    }
    EXPECT_EQ(testing_support::cellShade(*page, 8, 3), 25);
    std::string where;
    EXPECT_TRUE(testing_support::everyCellIsAPattern(*page, &where)) << where;
    EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "completed");
}

// A4 pages select their paper; a PNG is decoded by PAPPL and printed in cells too.
TEST_F(PrinterApp, A4AndPngPagesPrintInCells) {
    const std::string pwg = (work_ / "a4.pwg").string();
    writePwgPage(pwg, "iso_a4_210x297mm", {{71, 62, 0}});
    print(pwg, "image/pwg-raster", {{"media", "iso_a4_210x297mm"}});
    auto page = testing_support::readRasterPage(nextDocument());
    ASSERT_TRUE(page);
    EXPECT_TRUE(
        page->setUp.starts_with("\x1b"
                                "E\x1b&l26A"))
        << page->setUp;
    EXPECT_EQ(testing_support::cellShade(*page, 0, 0), 0);

    // A PNG of a grey ramp, 64 by 64.
    std::vector<std::uint8_t> ramp(64 * 64);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::uint8_t>(i % 64 * 4);
    }
    const std::string png = writeGreyPng("ramp.png", ramp, 64);
    ASSERT_FALSE(png.empty());
    const int id = print(png, "image/png");
    page = testing_support::readRasterPage(nextDocument());
    ASSERT_TRUE(page);
    std::string where;
    EXPECT_TRUE(testing_support::everyCellIsAPattern(*page, &where)) << where;
    std::set<int> shades;  // the ramp, scaled to the page, shows many of them
    for (int row = 0; row < 637; row += 3) {
        for (int x = 0; x < 480; x += 3) {
            shades.insert(testing_support::cellShade(*page, x, row));
        }
    }
    EXPECT_GE(shades.size(), 10u);
    EXPECT_EQ(server_->waitForEnd(kPrinter, id, 60s).state, "completed");
}

// The server's peak resident memory, from the kernel's account of it.
long peakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// 40 jobs from 8 clients at once over 2 printers: every job completes, every page arrives
// whole and exact, and the server's memory stays bounded.
TEST_F(PrinterApp, FortyJobsFromEightClientsOverTwoPrintersAllPrintExactly) {
    LoopbackPrinter second(600s);
    ASSERT_EQ(second.error(), "");
    ASSERT_EQ(server_->addPrinter("second", second.uri()), "");
    const std::string pages[2] = {pixtonePage(gif_, {}), pixtonePage(gif_, {"--fit"})};
    const JobOptions options[2] = {{{"print-scaling", "none"}}, {{"print-scaling", "fit"}}};
    constexpr int kClients = 8;
    constexpr int kJobsEach = 5;
    struct Sent {
        std::string printer;
        int id = 0;
        int page = 0;
    };
    std::vector<std::vector<Sent>> sent(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int j = 0; j < kJobsEach; ++j) {
                Sent job{(c + j) % 2 == 0 ? kPrinter : "second", 0, (c * kJobsEach + j) % 2};
                job.id = server_->print(job.printer, gif_, "image/gif", options[job.page]);
                sent[static_cast<std::size_t>(c)].push_back(job);
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    // PAPPL keeps a printer's connection from job to job while jobs wait, and takes them in an
    // order of its own: each printer gets its jobs' pages whole, one after another, on one
    // connection or more.
    int owed[2][2] = {};
    for (const auto& jobs : sent) {
        for (const Sent& job : jobs) {
            ASSERT_NE(job.id, 0) << "a job was refused";
            ++owed[job.printer == kPrinter ? 0 : 1][job.page];
        }
    }
    LoopbackPrinter* printers[2] = {printer_.get(), &second};
    for (int p = 0; p < 2; ++p) {
        const std::size_t total = owed[p][0] * pages[0].size() + owed[p][1] * pages[1].size();
        std::string got;
        while (got.size() < total) {
            const auto document = printers[p]->nextDocument(120s);
            ASSERT_TRUE(document) << "printer " << p << " got " << got.size() << " of " << total;
            got += *document;
        }
        EXPECT_EQ(got.size(), total) << "printer " << p;
        for (std::size_t at = 0; at < got.size();) {
            const int which = got.compare(at, pages[0].size(), pages[0]) == 0   ? 0
                              : got.compare(at, pages[1].size(), pages[1]) == 0 ? 1
                                                                                : -1;
            ASSERT_NE(which, -1) << "printer " << p << ": no whole page at byte " << at;
            --owed[p][which];
            at += pages[which].size();
        }
        EXPECT_EQ(owed[p][0], 0) << "printer " << p;
        EXPECT_EQ(owed[p][1], 0) << "printer " << p;
    }
    for (const auto& jobs : sent) {
        for (const Sent& job : jobs) {
            const JobStatus status = server_->waitForEnd(job.printer, job.id, 60s);
            EXPECT_EQ(status.state, "completed") << job.id << ": " << status.message;
        }
    }
    // PAPPL's own threads and buffers, and no page held whole: well under a sixth of the pages.
    const long peak = peakKib(server_->pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "KiB";
}

}  // namespace
