// The page through a real spooler: a private cupsd with a raw queue whose device is a TCP
// listener of the test's own on 127.0.0.1, the way a network printer takes raw PCL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/loopback_printer.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing_support::difference;
using testing_support::findProgram;
using testing_support::kPageBytes;
using testing_support::LoopbackPrinter;
using testing_support::readFile;

constexpr const char* kQueue = "pixtone";

// Whether user lp can reach into folder: its spooled files are read by backends that run as lp.
// A forked copy of the test asks, as lp: no program is run.
bool lpCanReach(const fs::path& folder, uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid == 0) {
        const bool reached = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                             access(folder.c_str(), X_OK) == 0;
        _exit(reached ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A cupsd of the test's own, for the test's duration: its configuration, spool, cache, state
// and logs in a folder of its own, its only listener a Unix socket there.
class PrivateSpooler {
public:
    PrivateSpooler(const std::string& cupsd, const fs::path& scratch) {
        // cupsd runs no job as root: as root its folders belong to lp, whose jobs must reach
        // them. A socket path must fit its address; when either fails the folder goes to /tmp.
        const passwd* lp = geteuid() == 0 ? getpwnam("lp") : nullptr;
        if (geteuid() == 0 && lp == nullptr) {
            error_ = "there is no user lp to run the jobs";
            return;
        }
        std::error_code ignored;
        fs::create_directories(scratch, ignored);
        std::string pattern = (scratch / "cupsd-XXXXXX").string();
        const bool reachable = lp == nullptr || lpCanReach(scratch, lp->pw_uid, lp->pw_gid);
        if (!reachable || pattern.size() + sizeof "/cupsd.sock" > sizeof(sockaddr_un{}.sun_path)) {
            pattern = "/tmp/pixtone-cupsd-XXXXXX";
        }
        if (mkdtemp(pattern.data()) == nullptr) {
            error_ = "cannot make " + pattern + ": " + std::strerror(errno);
            return;
        }
        dir_ = pattern;
        socket_ = (dir_ / "cupsd.sock").string();
        for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log"}) {
            fs::create_directories(dir_ / sub);
        }
        writeConfiguration(lp != nullptr);
        if (lp != nullptr) {
            std::vector<fs::path> owned{dir_};
            for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
                owned.push_back(entry.path());
            }
            for (const fs::path& path : owned) {
                if (lchown(path.c_str(), lp->pw_uid, lp->pw_gid) != 0) {
                    error_ = "cannot give " + path.string() + " to lp: " + std::strerror(errno);
                    return;
                }
            }
        }
        start(cupsd);
    }
    ~PrivateSpooler() {
        stop();
        std::error_code ignored;
        if (!dir_.empty()) {
            fs::remove_all(dir_, ignored);
        }
    }
    PrivateSpooler(const PrivateSpooler&) = delete;
    PrivateSpooler& operator=(const PrivateSpooler&) = delete;

    const std::string& error() const { return error_; }
    // For CUPS_SERVER.
    const std::string& socket() const { return socket_; }
    std::string log() const { return readFile(dir_ / "log" / "error_log") + readFile(output()); }

private:
    fs::path output() const { return dir_ / "log" / "cupsd.out"; }

    void writeConfiguration(bool asLp) {
        std::ofstream(dir_ / "cupsd.conf") << "Listen " << socket_ << R"(
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";
        std::ofstream files(dir_ / "cups-files.conf");
        if (asLp) {
            files << "User lp\nGroup lp\nSystemGroup root\n";
        }
        files << "ServerRoot " << dir_.string() << "\nRequestRoot " << (dir_ / "spool").string()
              << "\nTempDir " << (dir_ / "spool/tmp").string() << "\nCacheDir "
              << (dir_ / "cache").string() << "\nStateDir " << (dir_ / "state").string()
              << "\nErrorLog " << (dir_ / "log/error_log").string() << "\nAccessLog "
              << (dir_ / "log/access_log").string() << "\nPageLog "
              << (dir_ / "log/page_log").string() << "\n";
    }

    void start(const std::string& cupsd) {
        const int logFile = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        testing_support::ProcessOptions options;
        options.argv = {cupsd, "-f",
                        "-c",  (dir_ / "cupsd.conf").string(),
                        "-s",  (dir_ / "cups-files.conf").string()};
        options.out = {testing_support::Output::Descriptor, {}, logFile};
        options.err = {testing_support::Output::Descriptor, {}, logFile};
        options.endsWithTheTest = true;  // however the test ends, also when it is killed
        options.timeLimit = 1h;          // it serves until stop()
        cupsd_.emplace(options);
        close(logFile);
        const auto deadline = Clock::now() + 30s;
        while (!accepting()) {
            if (!cupsd_->running()) {
                const int status = cupsd_->finish().status;
                cupsd_.reset();
                error_ = "cupsd ended at once, status " + std::to_string(status) + ":\n" + log();
                return;
            }
            if (Clock::now() > deadline) {
                error_ = "cupsd does not listen on " + socket_ + ":\n" + log();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    bool accepting() const {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        const bool connected =
            connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        return connected;
    }

    void stop() {
        if (cupsd_) {
            cupsd_->stop(SIGTERM, 10s);
            cupsd_.reset();
        }
    }

    fs::path dir_;
    std::string socket_;
    std::string error_;
    std::optional<testing_support::Process> cupsd_;
};

// A picture with every colour index, so that the page holds every kind of raster byte.
std::vector<std::uint8_t> sampleGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        gif.globalTable.push_back({v, static_cast<std::uint8_t>(255 - v), v});
    }
    gifwriter::Image image;
    image.width = 640;
    image.height = 480;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            image.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) ^ (x / 5)));
        }
    }
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

class Spooler : public testing::Test {
protected:
    void SetUp() override {
        const std::string cupsd = findProgram("cupsd");
        lpadmin_ = findProgram("lpadmin");
        lp_ = findProgram("lp");
        if (cupsd.empty() || lpadmin_.empty() || lp_.empty()) {
            GTEST_SKIP() << "CUPS is not installed (cupsd, lpadmin and lp: Debian's cups, "
                            "cups-client and cups-bsd)";
        }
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

        printer_ = std::make_unique<LoopbackPrinter>(180s);
        ASSERT_EQ(printer_->error(), "");
        spooler_ = std::make_unique<PrivateSpooler>(cupsd, PIXTONE_SPOOLER_SCRATCH);
        ASSERT_EQ(spooler_->error(), "");
        const auto added =
            spool({lpadmin_, "-p", kQueue, "-E", "-v",
                   "socket://127.0.0.1:" + std::to_string(printer_->port()), "-m", "raw"});
        ASSERT_EQ(added.status, 0) << added.err << spooler_->log();
    }
    void TearDown() override {
        spooler_.reset();
        printer_.reset();
        std::error_code ignored;
        if (!work_.empty()) {
            fs::remove_all(work_, ignored);
        }
    }

    // A client command of the private spooler.
    testing_support::ProcessResult spool(const std::vector<std::string>& argv) const {
        return testing_support::runProcess(argv, {"CUPS_SERVER=" + spooler_->socket()});
    }
    void expectPagePrinted() {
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
    const std::string pipeline =
        R"(cd "$4" && { PIXTONE_PRINTER=- "$1" "$2"; echo "pixtone exit status $?" >&2; } | )"
        R"("$3" -d "$5")";
    const auto queued =
        spool({"/bin/sh", "-c", pipeline, "sh", PIXTONE_BIN, gif_, lp_, work_, kQueue});
    ASSERT_EQ(queued.status, 0) << queued.err;
    EXPECT_TRUE(queued.err.ends_with("pixtone exit status 0\n")) << queued.err;
    expectPagePrinted();
}

}  // namespace
