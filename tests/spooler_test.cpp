// The page through a real spooler: a private cupsd with a raw queue whose device is a TCP
// listener of the test's own on 127.0.0.1, the way a network printer takes raw PCL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/private_spooler.h"
#include "support/process.h"
#include "support/terminal_gifs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::difference;
using testing_support::findProgram;
using testing_support::kPageBytes;
using testing_support::LoopbackPrinter;
using testing_support::PrivateSpooler;
using testing_support::readFile;

constexpr const char* kQueue = "pixtone";

std::vector<std::uint8_t> sampleGif() {
    return gifwriter::encode(testing_support::everyIndexPicture());
}

// SetUp runs pixtone once straight into a file and keeps those bytes in page_; each test then
// sends a page through the queue and compares what the listener received with them.
class Spooler : public testing::Test {
protected:
    void SetUp() override {
        const std::string cupsd = findProgram("cupsd");
        lpadmin_ = findProgram("lpadmin");
        lp_ = findProgram("lp");
        // Checked before anything is created: after a skip work_ is still empty and both pointers
        // are null, which TearDown copes with.
        if (cupsd.empty() || lpadmin_.empty() || lp_.empty()) {
            GTEST_SKIP() << "CUPS is not installed (cupsd, lpadmin and lp: Debian's cups, "
                            "cups-client and cups-bsd)";
        }
        // mkdtemp replaces the six X's in place, so the string must be writable and afterwards
        // holds the directory's real name.
        std::string pattern = testing::TempDir() + "spooler_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        gif_ = (work_ / "sample.gif").string();
        ASSERT_TRUE(gifwriter::writeFile(gif_, sampleGif()));
        const std::string page = (work_ / "page.pcl").string();
        const auto printed =
            testing_support::runProcess({PIXTONE_BIN, gif_}, {"PIXTONE_PRINTER=" + page});
        ASSERT_EQ(printed.status, 0) << printed.err;
        page_ = readFile(page);
        ASSERT_EQ(page_.size(), kPageBytes);

        // The listener comes before the queue, because its port is part of the queue's device
        // address.
        printer_ = std::make_unique<LoopbackPrinter>(180s);
        ASSERT_EQ(printer_->error(), "");
        spooler_ = std::make_unique<PrivateSpooler>(cupsd, PIXTONE_SPOOLER_SCRATCH);
        ASSERT_EQ(spooler_->error(), "");
        // After -p, -E enables the queue and lets it accept jobs; placed before it, the option
        // would ask for encryption instead.
        const auto added =
            spool({lpadmin_, "-p", kQueue, "-E", "-v",
                   "socket://127.0.0.1:" + std::to_string(printer_->port()), "-m", "raw"});
        ASSERT_EQ(added.status, 0) << added.err << spooler_->log();
    }
    void TearDown() override {
        // The spooler goes first, so that it never outlives the printer its queue points to.
        spooler_.reset();
        printer_.reset();
        std::error_code ignored;
        if (!work_.empty()) {
            fs::remove_all(work_, ignored);
        }
    }

    // A client command of the private spooler.
    testing_support::ProcessResult spool(const std::vector<std::string>& argv) const {
        return spooler_->client(argv);
    }
    void expectPagePrinted() {
        // A fatal assertion returns only from this helper, not from the test, so it stays the last
        // call of each test.
        const auto document = printer_->nextDocument(120s);
        ASSERT_TRUE(document) << "nothing reached the printer\n" << spooler_->log();
        EXPECT_EQ(difference(*document, page_), "");
    }

    std::string lpadmin_;
    std::string lp_;
    fs::path work_;
    std::string gif_;
    std::string page_;  // as pixtone writes it to a file
    std::unique_ptr<LoopbackPrinter> printer_;
    std::unique_ptr<PrivateSpooler> spooler_;
};

// The spooler and its raw queue on their own: a page file that starts with ESC E is taken as
// raw and handed over unchanged.
TEST_F(Spooler, PageFileReachesThePrinterUnchanged) {
    const auto queued = spool({lp_, "-d", kQueue, (work_ / "page.pcl").string()});
    ASSERT_EQ(queued.status, 0) << queued.err;
    expectPagePrinted();
}

TEST_F(Spooler, PagePipedFromPixtoneReachesThePrinterUnchanged) {
    // The word "sh" after the script is $0, so $1 is pixtone, $2 the GIF, $3 lp, $4 the work
    // directory and $5 the queue. A pipeline's status is that of its last command, here lp, so
    // pixtone's own status is written to standard error.
    const std::string pipeline =
        R"(cd "$4" && { PIXTONE_PRINTER=- "$1" "$2"; echo "pixtone exit status $?" >&2; } | )"
        R"("$3" -d "$5")";
    const auto queued =
        spool({"/bin/sh", "-c", pipeline, "sh", PIXTONE_BIN, gif_, lp_, work_, kQueue});
    ASSERT_EQ(queued.status, 0) << queued.err;
    // Without this a failing pixtone would go unnoticed whenever lp still succeeded.
    EXPECT_TRUE(queued.err.ends_with("pixtone exit status 0\n")) << queued.err;
    expectPagePrinted();
}

}  // namespace
