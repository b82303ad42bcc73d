// The spooler's filter giftopixtone: run by hand as the spooler runs it, and through a private
// cupsd with a queue made from the PPD whose device is a TCP listener of the test's own. Every
// page is checked against the page pixtone -q prints itself for the options the test names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/private_spooler.h"
#include "support/process.h"
#include "support/run_harness.h"
#include "support/terminal_gifs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::difference;
using testing_support::Input;
using testing_support::kColumnBytes;
using testing_support::kEndBytes;
using testing_support::kPageBytes;
using testing_support::kSetupBytes;
using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::readFile;
using testing_support::TempDir;

constexpr const char* kQueue = "laser";
const std::string kPageEnd =
    "\x1b*rB\f\x1b"
    "E";

// A picture in two images, the second over part of the first, so that the frame printed shows.
std::vector<std::uint8_t> sampleGif() {
    gifwriter::Gif gif = testing_support::everyIndexPicture();
    gifwriter::Image patch;
    patch.left = 100;
    patch.top = 80;
    patch.width = 200;
    patch.height = 120;
    patch.pixels.assign(200 * 120, 0);
    gif.blocks.push_back(patch);
    return gifwriter::encode(gif);
}

// Whether the process has taken the signal sent to it (it is no longer pending), within the wait.
bool waitUntilTaken(pid_t pid, int sig, std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    const unsigned long long bit = 1ULL << (sig - 1);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool pending = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
        }
        if (!pending) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// pixtone refuses it: a screen and a colour table, but no image.
std::vector<std::uint8_t> refusedGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}};
    return gifwriter::encode(gif);
}

// The file's second image is given up (a code that names no string), with pixtone's warning.
std::vector<std::uint8_t> damagedGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 16;
    gif.screenHeight = 16;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {64, 64, 64}};
    gifwriter::Image image = gifwriter::CodeStream(2).clear().data(7).end().image(16, 16, 2);
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

// The page pixtone itself prints for the file with these options.
std::string pixtonePage(const std::string& gif, std::vector<std::string> options) {
    std::vector<std::string> argv{PIXTONE_BIN, "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(gif);
    const auto printed = testing_support::runProcess(argv, {"PIXTONE_PRINTER=-"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    return printed.out;
}

std::string repeated(const std::string& page, int times) {
    std::string pages;
    for (int i = 0; i < times; ++i) {
        pages += page;
    }
    return pages;
}

// The PPD as built, with some of its defaults changed as lpadmin -o changes a queue's copy.
std::string ppdWithDefaults(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& defaults) {
    std::string ppd = readFile(PIXTONE_PPD);
    for (const auto& [name, value] : defaults) {
        const std::string line = "*Default" + name + ": ";
        const std::size_t at = ppd.find(line);
        EXPECT_NE(at, std::string::npos) << name;
        ppd.replace(at + line.size(), ppd.find('\n', at) - at - line.size(), value);
    }
    std::ofstream(path) << ppd;
    return path;
}

// The filter run by hand as the spooler runs it: laid out as the package installs it, beside
// pixtone, and with the queue's PPD named by the environment.
class FilterRun : public testing::Test {
protected:
    void SetUp() override {
        const fs::path root = dir_.path();
        fs::create_directories(root / "lib/cups/filter");
        fs::create_directories(root / "bin");
        filter_ = (root / "lib/cups/filter/giftopixtone").string();
        fs::copy_file(GIFTOPIXTONE_BIN, filter_);
        fs::copy_file(PIXTONE_BIN, root / "bin/pixtone");
        gif_ = dir_.write("photo.gif", sampleGif());
    }

    ProcessOptions filterRun(const std::string& copies, const std::string& options,
                             const std::string& ppd, bool fromStandardInput) const {
        ProcessOptions run;
        run.argv = {filter_, "7", "user", "photo", copies, options};
        if (fromStandardInput) {
            run.in = {Input::File, {}, gif_};
        } else {
            run.argv.push_back(gif_);
        }
        run.environment = {"PPD=" + ppd, "TMPDIR=" + dir_.path()};
        return run;
    }

    TempDir dir_;
    std::string filter_;
    std::string gif_;
};

struct OptionsCase {
    const char* options;                                        // argv[5]
    std::vector<std::pair<std::string, std::string>> defaults;  // the queue's, in its PPD
    std::vector<std::string> pixtone;                           // the same page from pixtone
};

TEST_F(FilterRun, JobOptionsAndQueueDefaultsGivePixtonesOwnPage) {
    const std::vector<OptionsCase> cases{
        {"", {}, {"--fit"}},
        {"print-scaling=auto", {}, {"--fit"}},
        {"print-scaling=none", {}, {}},
        {"fit-to-page=false", {}, {}},
        {"pixtone-frame=1 job-uuid=urn:uuid:1 number-up=1", {}, {"--fit", "--frame", "1"}},
        {"pixtone-frame=last", {}, {"--fit"}},
        {"", {{"print-scaling", "none"}}, {}},
        {"print-scaling=fit", {{"print-scaling", "none"}}, {"--fit"}},
        {"", {{"pixtone-frame", "1"}}, {"--fit", "--frame", "1"}},
        {"print-scaling=none", {{"PageSize", "Letter"}, {"Resolution", "300dpi"}}, {}},
        {"media=A4", {}, {"--fit", "--paper", "a4"}},
        {"PageSize=Letter", {}, {"--fit", "--paper", "letter"}},
        {"", {{"PageSize", "A4"}}, {"--fit", "--paper", "a4"}},
        {"media=Letter", {{"PageSize", "A4"}}, {"--fit", "--paper", "letter"}},
        {"print-scaling=fill orientation-requested=3 Resolution=600dpi",
         {},
         {"--fill", "--orientation", "portrait", "--resolution", "600"}},
        {"landscape",
         {{"print-scaling", "fill"}, {"Resolution", "600dpi"}},
         {"--fill", "--orientation", "landscape", "--resolution", "600"}},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        const std::string ppd = ppdWithDefaults(dir_.file("queue.ppd"), c.defaults);
        const auto printed = testing_support::runProcess(filterRun("1", c.options, ppd, false));
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.err, "PAGE: 1 1\n");
        EXPECT_EQ(difference(printed.out, pixtonePage(gif_, c.pixtone)), "");
    }
}

TEST_F(FilterRun, EveryCopyIsAWholePageFromAFileOrStandardInput) {
    const std::string page = pixtonePage(gif_, {"--fit"});
    for (const bool fromStandardInput : {false, true}) {
        SCOPED_TRACE(fromStandardInput ? "standard input" : "file");
        const auto printed =
            testing_support::runProcess(filterRun("3", "", PIXTONE_PPD, fromStandardInput));
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.err, "PAGE: 1 1\nPAGE: 1 1\nPAGE: 1 1\n");
        EXPECT_EQ(difference(printed.out, repeated(page, 3)), "");
    }
    // Nothing of the kept input stays behind in the spooler's temporary folder.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("giftopixtone-")) << entry.path();
    }
}

// What the spooler shows as the job's message: pixtone's own words, without its prefixes.
TEST_F(FilterRun, PixtonesMessagesGetTheSpoolersPrefixes) {
    const std::string refused = dir_.write("refused.gif", refusedGif());
    auto run = filterRun("2", "", PIXTONE_PPD, false);
    run.argv.back() = refused;
    auto printed = testing_support::runProcess(run);
    EXPECT_EQ(printed.status, 1);
    EXPECT_EQ(printed.err, "ERROR: no image to print\n");
    EXPECT_EQ(printed.out, "");

    const std::string damaged = dir_.write("damaged.gif", damagedGif());
    run.argv.back() = damaged;
    run.argv[4] = "1";
    printed = testing_support::runProcess(run);
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.err, "WARNING: image 1 of " + damaged +
                               " is damaged; it is kept as far as it decoded\nPAGE: 1 1\n");
    EXPECT_EQ(difference(printed.out, pixtonePage(damaged, {"--fit"})), "");

    run = filterRun("1", "print-scaling=bogus", PIXTONE_PPD, false);
    printed = testing_support::runProcess(run);
    EXPECT_EQ(printed.status, 1);
    EXPECT_EQ(printed.err, "ERROR: print-scaling=bogus is not none, fit, fill or auto\n");
    EXPECT_EQ(printed.out, "");
}

// SIGTERM, as the spooler cancels a job, while the page waits for a reader of the filter's
// standard output: the page ends after whole columns, as pixtone ends it, and no copy follows.
TEST_F(FilterRun, CancelInTheMiddleOfThePageEndsItCleanly) {
    Process filter(filterRun("2", "print-scaling=none", PIXTONE_PPD, false));
    // Read until the page has begun; the pipe then fills and pixtone waits inside a column.
    ASSERT_TRUE(filter.waitForOutput("\x1b*b300W", 60s));
    std::this_thread::sleep_for(200ms);
    kill(filter.pid(), SIGTERM);
    // The page must not be read on before the filter has passed the signal on: a loaded
    // machine could otherwise let pixtone finish the page first. The filter takes it from a
    // signal descriptor and hands it on at once; pixtone, held by the full pipe, takes it
    // before it writes again.
    ASSERT_TRUE(waitUntilTaken(filter.pid(), SIGTERM, 60s));
    std::this_thread::sleep_for(300ms);
    const auto ended = filter.finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    const std::string page = pixtonePage(gif_, {});
    ASSERT_GT(ended.out.size(), kSetupBytes + kEndBytes);
    ASSERT_LT(ended.out.size(), kPageBytes);
    const std::size_t sent = ended.out.size() - kEndBytes;
    EXPECT_EQ((sent - kSetupBytes) % kColumnBytes, 0u) << sent;
    EXPECT_EQ(difference(ended.out, page.substr(0, sent) + kPageEnd), "");
}

// Before the first byte of the page nothing is sent that would feed a sheet.
TEST_F(FilterRun, CancelBeforeThePageSendsNothing) {
    const auto gif = sampleGif();
    auto run = filterRun("1", "", PIXTONE_PPD, true);
    run.in = {Input::Writer, {}, {}};
    Process filter(run);
    filter.write(std::string(gif.begin(), gif.begin() + 1000));
    std::this_thread::sleep_for(300ms);
    kill(filter.pid(), SIGTERM);
    const auto ended = filter.finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "");
}

// A queue of a private cupsd made from the PPD, whose device is a printer of the test's own.
class FilterQueue : public testing::Test {
protected:
    void SetUp() override {
        const std::string cupsd = testing_support::findProgram("cupsd");
        lpadmin_ = testing_support::findProgram("lpadmin");
        lp_ = testing_support::findProgram("lp");
        cancel_ = testing_support::findProgram("cancel");
        lpstat_ = testing_support::findProgram("lpstat");
        if (cupsd.empty() || lpadmin_.empty() || lp_.empty() || cancel_.empty() ||
            lpstat_.empty()) {
            GTEST_SKIP() << "CUPS is not installed (cupsd, lpadmin, lp, cancel and lpstat: "
                            "Debian's cups, cups-client and cups-bsd)";
        }
        gif_ = dir_.write("photo.gif", sampleGif());
        printer_ = std::make_unique<testing_support::LoopbackPrinter>(180s);
        ASSERT_EQ(printer_->error(), "");
        spooler_ = std::make_unique<testing_support::PrivateSpooler>(
            cupsd, PIXTONE_SPOOLER_SCRATCH,
            testing_support::PrivateSpooler::Programs{{GIFTOPIXTONE_BIN}, {PIXTONE_BIN}});
        ASSERT_EQ(spooler_->error(), "");
        // No SNMP: the listener is no printer to ask.
        const auto added = spooler_->client(
            {lpadmin_, "-p", kQueue, "-E", "-v",
             "socket://127.0.0.1:" + std::to_string(printer_->port()) + "/?snmp=false", "-P",
             PIXTONE_PPD});
        ASSERT_EQ(added.status, 0) << added.err << spooler_->log();
    }
    void TearDown() override {
        spooler_.reset();
        printer_.reset();
    }

    // Queues the file with these lp options; the job's id.
    std::string print(const std::string& file, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{lp_, "-d", kQueue};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file);
        const auto queued = spooler_->client(argv);
        EXPECT_EQ(queued.status, 0) << queued.err;
        // "request id is laser-1 (1 file(s))"
        const std::size_t at = queued.out.find(kQueue);
        return at == std::string::npos ? "" : queued.out.substr(at, queued.out.find(' ', at) - at);
    }
    std::string nextDocument() {
        const auto document = printer_->nextDocument(120s);
        EXPECT_TRUE(document) << "nothing reached the printer\n" << spooler_->log();
        return document.value_or("");
    }

    TempDir dir_;
    std::string lpadmin_, lp_, cancel_, lpstat_;
    std::string gif_;
    std::unique_ptr<testing_support::LoopbackPrinter> printer_;
    std::unique_ptr<testing_support::PrivateSpooler> spooler_;
};

TEST_F(FilterQueue, JobsArriveAsPixtonesOwnPages) {
    struct Job {
        std::vector<std::string> lp;
        std::vector<std::string> pixtone;
        int copies;
    };
    const std::vector<Job> jobs{
        {{}, {"--fit"}, 1},
        {{"-o", "print-scaling=none"}, {}, 1},
        {{"-o", "media=A4"}, {"--fit", "--paper", "a4"}, 1},
        {{"-n", "2"}, {"--fit"}, 2},
        {{"-o", "print-scaling=fit", "-o", "pixtone-frame=1"}, {"--fit", "--frame", "1"}, 1},
    };
    for (const Job& job : jobs) {
        print(gif_, job.lp);
    }
    for (const Job& job : jobs) {
        SCOPED_TRACE(testing::PrintToString(job.lp));
        EXPECT_EQ(difference(nextDocument(), repeated(pixtonePage(gif_, job.pixtone), job.copies)),
                  "");
    }
}

TEST_F(FilterQueue, TheQueuesDefaultFromLpadminHolds) {
    const auto changed = spooler_->client({lpadmin_, "-p", kQueue, "-o", "print-scaling=none"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    print(gif_);
    EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, {})), "");
}

// Today's pipe into the queue: CUPS types a page that starts with ESC E as raw.
TEST_F(FilterQueue, RawPclGoesThroughUntouched) {
    const std::string page = pixtonePage(gif_, {});
    const std::string file = (fs::path(dir_.path()) / "page.pcl").string();
    std::ofstream(file) << page;
    print(file);
    EXPECT_EQ(difference(nextDocument(), page), "");
}

// The spooler's backend buffers megabytes on its connection, so the job has many copies: the
// printer holds back after its first bytes, and the cancel finds pixtone inside a later copy.
TEST_F(FilterQueue, CancelInTheMiddleOfThePageArrivesAsACleanEnd) {
    constexpr int kCopies = 8;
    printer_->holdAfter(64 * 1024);
    const std::string job =
        print(gif_, {"-n", std::to_string(kCopies), "-o", "print-scaling=none"});
    ASSERT_TRUE(printer_->waitUntilHeld(120s)) << spooler_->log();
    std::this_thread::sleep_for(500ms);
    const auto cancelled = spooler_->client({cancel_, job});
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    printer_->resume();
    const std::string document = nextDocument();
    const std::string page = pixtonePage(gif_, {});
    ASSERT_LT(document.size(), kCopies * kPageBytes) << spooler_->log();
    const std::size_t whole = document.size() / kPageBytes;
    const std::size_t sent = document.size() - whole * kPageBytes - kEndBytes;
    ASSERT_GE(sent, kSetupBytes) << document.size();
    EXPECT_EQ((sent - kSetupBytes) % kColumnBytes, 0u) << sent;
    EXPECT_EQ(difference(document,
                         repeated(page, static_cast<int>(whole)) + page.substr(0, sent) + kPageEnd),
              "");
}

// The job stops with pixtone's message as its printer-state message; nothing is printed.
TEST_F(FilterQueue, ARefusedGifGivesTheJobPixtonesMessage) {
    const std::string job = print(dir_.write("refused.gif", refusedGif()));
    std::string status;
    for (int tries = 0; tries < 600 && status.find("no image to print") == std::string::npos;
         ++tries) {
        std::this_thread::sleep_for(100ms);
        status = spooler_->client({lpstat_, "-l", "-p", kQueue}).out;
    }
    EXPECT_NE(status.find("no image to print"), std::string::npos) << status << spooler_->log();
    print(gif_);
    EXPECT_EQ(difference(nextDocument(), pixtonePage(gif_, {"--fit"})), "");
}

}  // namespace
