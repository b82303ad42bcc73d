// Signals sent to the built program at several points of decoding and printing, with a
// pseudo-terminal as its controlling terminal and standard input, and a FIFO as printer 0 that
// the test reads at its own pace. Whatever the signal and the moment, the run is killed by the
// signal, the terminal's settings are as before, and an ending signal leaves the printer with a
// whole page, or one ended after whole columns, or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/expected_layout.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/run_harness.h"
#include "support/terminal_gifs.h"

namespace {

using testing_support::kColumnBytes;
using testing_support::kEndBytes;
using testing_support::kPageBytes;
using testing_support::kSetupBytes;
using testing_support::kTransferHeaderBytes;
using testing_support::Output;
using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::PseudoTerminal;
using testing_support::readFile;
using testing_support::slowGif;
using testing_support::smallGif;
using testing_support::TempDir;
using testing_support::transferAt;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The reading end of the printer FIFO, open from the start so that the run never waits for
// it; read only when the test says. The FIFO holds a single page of memory, so that a run
// that is not read is soon waiting inside the write of a column.
class PageReader {
public:
    explicit PageReader(const std::string& fifo)
        : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(fcntl(fd_, F_SETPIPE_SZ, 4096), 0);
    }
    ~PageReader() { close(fd_); }

    // Reads until n bytes have come, and no more.
    void readExactly(std::size_t n) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (page_.size() < n && Clock::now() < deadline) {
            if (!take(n - page_.size())) {
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, 5);
            }
        }
        ASSERT_EQ(page_.size(), n) << "the page did not come";
    }
    // Waits until the page has begun, reading nothing.
    void waitForTheFirstByte() {
        pollfd p{fd_, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 60000), 1) << "the page did not begin";
    }
    // Takes what has come so far.
    const std::string& drain() {
        while (take(SIZE_MAX)) {
        }
        return page_;
    }

private:
    bool take(std::size_t most) {
        char buffer[65536];
        const ssize_t got = read(fd_, buffer, std::min(most, sizeof buffer));
        if (got > 0) {
            page_.append(buffer, static_cast<std::size_t>(got));
        }
        return got > 0;
    }

    int fd_;
    std::string page_;
};

// Empty, or the set-up, whole columns and the end sequence, in that order.
::testing::AssertionResult wholeOrEnded(const std::string& page) {
    if (page.empty()) {
        return ::testing::AssertionSuccess() << "nothing was sent";
    }
    const std::string setup =
        "\x1b"
        "E\x1b*p0x-125Y\x1b*t300R\x1b*r1A";
    const std::string end =
        "\x1b*rB\f\x1b"
        "E";
    if (page.size() < kSetupBytes + kEndBytes ||
        (page.size() - kSetupBytes - kEndBytes) % kColumnBytes != 0) {
        return ::testing::AssertionFailure() << page.size() << " bytes: no whole columns";
    }
    if (!page.starts_with(setup) || !page.ends_with(end)) {
        return ::testing::AssertionFailure() << "the page is not set up and ended";
    }
    const std::size_t columns = (page.size() - kSetupBytes - kEndBytes) / kColumnBytes;
    for (std::size_t line = 0; line < columns * 5; ++line) {
        if (page.compare(transferAt(line), kTransferHeaderBytes, "\x1b*b300W") != 0) {
            return ::testing::AssertionFailure() << "raster line " << line << " is broken";
        }
    }
    return ::testing::AssertionSuccess() << columns << " columns";
}

enum class Moment { Decoding, PrinterNotOpenYet, PrintingFirstColumns, PrintingMidPage };

struct Case {
    int sig;
    const char* sigName;
    Moment moment;
    const char* momentName;
};

// A run with the given moment prepared; the signal is sent by the caller.
struct Rig {
    explicit Rig(Moment moment) {
        fifo = dir.file("printer");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (moment != Moment::PrinterNotOpenYet) {
            reader = std::make_unique<PageReader>(fifo);
        }
        const std::string gif =
            dir.write("picture.gif", moment == Moment::Decoding ? slowGif() : smallGif());
        ProcessOptions options;
        options.argv = {PIXTONE_BIN, gif};
        options.environment = {"PIXTONE_PRINTER=" + fifo};
        options.terminal = terminal.slave();
        options.out = {Output::Null, {}, -1};
        options.err = {Output::File, dir.file("err"), -1};
        options.noCoreFile = true;  // SIGQUIT and SIGXCPU dump core
        options.timeLimit = std::chrono::minutes(1);
        child = std::make_unique<Process>(options);
        EXPECT_TRUE(terminal.waitForKeyMode()) << "the run never had the terminal";
        switch (moment) {
            case Moment::Decoding:
                std::this_thread::sleep_for(milliseconds(20));
                break;
            case Moment::PrinterNotOpenYet:
                std::this_thread::sleep_for(milliseconds(300));
                break;
            case Moment::PrintingFirstColumns:
                reader->waitForTheFirstByte();
                break;
            case Moment::PrintingMidPage:
                reader->readExactly(300000);
                break;
        }
        // The run waits for the printer (or decodes) when the signal comes.
        std::this_thread::sleep_for(milliseconds(50));
    }

    // Exit status or 128 + signal, the printer read meanwhile so that it is never the test that
    // holds the run up; kills a run that goes on for a minute.
    int finish() {
        return child
            ->finish([this] {
                if (reader != nullptr) {
                    reader->drain();
                }
            })
            .status;
    }
    // Sends the signal: the run ends by it, with the terminal's settings as before and no
    // message.
    void expectEndedBy(int sig) {
        kill(child->pid(), sig);
        EXPECT_EQ(finish(), 128 + sig);
        EXPECT_TRUE(terminal.restored());
        EXPECT_EQ(readFile(dir.file("err")), "") << "a signal is no error";
    }
    // What the printer got, once the run has ended.
    std::string page() {
        if (reader == nullptr) {
            reader = std::make_unique<PageReader>(fifo);
        }
        return reader->drain();
    }

    TempDir dir;
    PseudoTerminal terminal;
    std::string fifo;
    std::unique_ptr<PageReader> reader;
    std::unique_ptr<Process> child;
};

class EndingSignal : public ::testing::TestWithParam<Case> {};

TEST_P(EndingSignal, EndsTheRunAfterEndingThePage) {
    const Case& c = GetParam();
    Rig rig(c.moment);
    rig.expectEndedBy(c.sig);
    const std::string page = rig.page();
    EXPECT_TRUE(wholeOrEnded(page));
    if (c.moment == Moment::Decoding || c.moment == Moment::PrinterNotOpenYet) {
        EXPECT_EQ(page.size(), 0u);
    } else {
        EXPECT_GT(page.size(), kSetupBytes + kEndBytes) << "the page was begun";
    }
}

std::vector<Case> endingCases() {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
        {SIGXCPU, "SIGXCPU"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}};
    const std::pair<Moment, const char*> moments[] = {
        {Moment::Decoding, "WhileDecoding"},
        {Moment::PrinterNotOpenYet, "WhileThePrinterDoesNotOpen"},
        {Moment::PrintingFirstColumns, "InTheFirstColumns"},
        {Moment::PrintingMidPage, "InMidPage"}};
    std::vector<Case> cases;
    for (const auto& [sig, sigName] : signals) {
        for (const auto& [moment, momentName] : moments) {
            cases.push_back({sig, sigName, moment, momentName});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(endingCases()),
                         [](const auto& info) {
                             return std::string(info.param.sigName) + "_" + info.param.momentName;
                         });

TEST(EndingSignalWhilePrinting, CtrlCOnTheTerminalEndsThePage) {
    Rig rig(Moment::PrintingMidPage);
    rig.terminal.type("\x03");
    EXPECT_EQ(rig.finish(), 128 + SIGINT);
    EXPECT_TRUE(rig.terminal.restored());
    const std::string page = rig.page();
    EXPECT_TRUE(wholeOrEnded(page));
    EXPECT_LT(page.size(), kPageBytes);
}

TEST(EndingSignalWhilePrinting, APrinterThatTakesNothingMoreIsGivenUpAfterTwoSeconds) {
    for (const int sig : {SIGTERM, SIGALRM}) {
        SCOPED_TRACE(sig);
        Rig rig(Moment::PrintingMidPage);
        const auto sent = Clock::now();
        kill(rig.child->pid(), sig);
        const int status = rig.child->finish().status;
        const auto took = Clock::now() - sent;
        EXPECT_EQ(status, 128 + sig);
        EXPECT_GE(took, milliseconds(1900));
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_TRUE(rig.terminal.restored());
        EXPECT_FALSE(
            rig.page().ends_with("\x1b*rB\f\x1b"
                                 "E"));
    }
}

}  // namespace
