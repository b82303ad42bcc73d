/*
 * Gives the tests a print path that stays on this machine: a thread that plays a raw network
 * printer, and a cupsd with folders of its own. The thread takes one connection at a time and
 * appends what it read to a list that nextDocument() hands out in order of arrival; one mutex
 * guards that list and the hold state. The spooler's constructor makes the folder, writes the
 * configuration, gives it all to lp when root, lays out the programs, then starts cupsd and waits
 * for its socket. A failure noted in error_ ends that sequence, so callers look at error() first.
 */
#include "support/private_spooler.h"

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

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// PATH's own folders win, since the sbin ones are appended. Empty entries are skipped, so
// "/usr/bin::/bin" never looks in the current folder, and an unset PATH leaves just the two sbin
// folders.
std::string findProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin";
    std::istringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        const std::string path = dir + "/" + name;
        if (!dir.empty() && access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// The position counts from 0. When one text is the start of the other it is the shorter length:
// "ab" against "abc" gives 2 bytes instead of 3, different at byte 2.
std::string difference(const std::string& got, const std::string& want) {
    if (got == want) {
        return {};
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    return "the printer got " + std::to_string(got.size()) + " bytes instead of " +
           std::to_string(want.size()) + ", the first different at byte " + std::to_string(at);
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
// Returns 0 when any step fails.
int unusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

LoopbackPrinter::LoopbackPrinter(std::chrono::seconds lifetime, int port)
    : deadline_(Clock::now() + lifetime) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    // Taken over by every connection accepted.
    const int receiveBuffer = 16 * 1024;
    const int reuse = 1;  // a port just given up, named again
    // The order counts: the receive buffer is set before listen so that accepted connections
    // inherit it, and the reuse option before bind, which it affects. The chain stops at its first
    // failure, so errno still belongs to that call.
    if (listener_ < 0 ||
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0 ||
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port_ are set. After a failure above there is no thread,
    // which the destructor's joinable() test allows for.
    thread_ = std::thread([this] { serve(); });
}

// Both loops of the thread look at stop_ at least every 100 ms or so, so the join is short. The
// listener is closed after it, because the thread still polls that descriptor until then.
LoopbackPrinter::~LoopbackPrinter() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

// The test on the count is needed because arrived_ also announces a hold. Documents stay in the
// list and taken_ moves on, so one that came before the call is returned at once.
std::optional<std::string> LoopbackPrinter::nextDocument(std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, wait, [this] { return documents_.size() > taken_; })) {
        return std::nullopt;
    }
    return documents_[taken_++];
}

void LoopbackPrinter::holdAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    holdAfter_ = bytes;
}

// holding_ stays set until resume(), so a hold that began before this call counts too.
bool LoopbackPrinter::waitUntilHeld(std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, wait, [this] { return holding_; });
}

// Both are cleared together: with the limit left in place, receive() would hold again on its next
// pass. No notification is needed, as the held loop looks again every 10 ms.
void LoopbackPrinter::resume() {
    std::lock_guard lock(mutex_);
    holdAfter_ = 0;
    holding_ = false;
}

bool LoopbackPrinter::running() const {
    return !stop_ && Clock::now() < deadline_;
}

void LoopbackPrinter::serve() {
    while (running()) {
        pollfd waiting{listener_, POLLIN, 0};
        // The timeout brings the loop back to running() even when nobody connects.
        if (poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection =
            accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127) {
            receive(connection);
        }
        close(connection);
    }
}

// Reads to the end of the data; closing afterwards tells the sender it was all taken.
void LoopbackPrinter::receive(int connection) {
    std::string document;
    char buffer[65536];
    while (running()) {
        std::size_t room = sizeof buffer;
        {
            // Reads are cut so that the document stops exactly at the limit. With a limit of
            // 100000, a full first read takes 65536 bytes, the next at most 34464, and then room
            // is 0. The lock ends with this block, so resume() can get in while the loop sleeps.
            std::lock_guard lock(mutex_);
            if (holdAfter_ != 0 && document.size() >= holdAfter_) {
                if (!holding_) {
                    holding_ = true;
                    arrived_.notify_all();
                }
                room = 0;
            } else if (holdAfter_ != 0) {
                room = std::min(room, holdAfter_ - document.size());
            }
        }
        if (room == 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = read(connection, buffer, room);
        // An interrupted read is tried again; the end of the data or any other error ends the
        // document with what has come so far.
        if (n > 0) {
            document.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    // Also reached when the lifetime or stop_ ends the loop, so a document may be partial, and a
    // connection that sent nothing adds an empty one.
    std::lock_guard lock(mutex_);
    documents_.push_back(std::move(document));
    arrived_.notify_all();
}

namespace {

// Whether user lp can reach into folder: its spooled files are read by backends that run as lp.
// A forked copy of the test asks, as lp: no program is run.
bool lpCanReach(const fs::path& folder, uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The groups go first and the user last, because after setuid the child has no right left
        // to change its groups. _exit keeps the copy from running the test's exit handlers or
        // flushing its buffered output a second time.
        const bool reached = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                             access(folder.c_str(), X_OK) == 0;
        _exit(reached ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait counts as not reachable, which merely sends the folder to /tmp.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The helpers of the system's CUPS that a private ServerBin links to: every folder but filter/.
constexpr const char* kSystemServerBin = "/usr/lib/cups";

}  // namespace

PrivateSpooler::PrivateSpooler(const std::string& cupsd, const fs::path& scratch,
                               const Programs& programs) {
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
    // sizeof counts the closing NUL, so "/cupsd.sock" takes 12. With Linux's 108-byte sun_path, a
    // pattern of up to 96 characters stays in scratch; mkdtemp does not change its length.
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
        // mkdtemp makes the folder for its owner alone, so the folder itself must go to lp along
        // with its contents.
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
    if (layOutPrograms(programs)) {
        start(cupsd);
    }
}

PrivateSpooler::~PrivateSpooler() {
    // The daemon goes first, so that it no longer writes into the folder being removed.
    stop();
    std::error_code ignored;
    if (!dir_.empty()) {
        fs::remove_all(dir_, ignored);
    }
}

std::string PrivateSpooler::log() const {
    // The second file holds cupsd's standard output and error, where complaints made before its
    // error log is open end up.
    return readFile(dir_ / "log" / "error_log") + readFile(output());
}

ProcessResult PrivateSpooler::client(const std::vector<std::string>& argv) const {
    // The CUPS library takes a value that starts with a slash as the path of a Unix socket.
    return runProcess(argv, {"CUPS_SERVER=" + socket_});
}

void PrivateSpooler::writeConfiguration(bool asLp) {
    // With no authentication and a policy that allows every operation, clients can add queues and
    // print without a password. The stream is a temporary, so the file is complete at the end of
    // the statement.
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
    // A cupsd not started as root cannot change user, so these lines are for root alone.
    if (asLp) {
        files << "User lp\nGroup lp\nSystemGroup root\n";
    }
    // string() matters here: a path streamed directly would be written in quotes.
    files << "FileDevice No\nServerRoot " << dir_.string() << "\nServerBin "
          << (dir_ / "lib/cups").string() << "\nRequestRoot " << (dir_ / "spool").string()
          << "\nTempDir " << (dir_ / "spool/tmp").string() << "\nCacheDir "
          << (dir_ / "cache").string() << "\nStateDir " << (dir_ / "state").string()
          << "\nErrorLog " << (dir_ / "log/error_log").string() << "\nAccessLog "
          << (dir_ / "log/access_log").string() << "\nPageLog " << (dir_ / "log/page_log").string()
          << "\n";
}

// Made after the folder was given to lp, so that all of it stays the test's own: CUPS refuses
// a filter, or a folder of one, that another user could change (and says "No such file").
bool PrivateSpooler::layOutPrograms(const Programs& programs) {
    const fs::path serverBin = dir_ / "lib/cups";
    std::error_code error;
    fs::create_directories(serverBin / "filter", error);
    fs::create_directories(dir_ / "bin", error);
    // Links suffice for the helpers. If the system folder is missing, the loop simply has nothing
    // to do.
    for (const auto& entry : fs::directory_iterator(kSystemServerBin, error)) {
        if (entry.path().filename() != "filter") {
            fs::create_directory_symlink(entry.path(), serverBin / entry.path().filename(), error);
        }
    }
    // A copy belongs to the user running the tests and gets mode 0755 whatever the source had,
    // which a link could not give.
    auto copyInto = [this, &error](const std::string& program, const fs::path& folder) {
        const fs::path to = folder / fs::path(program).filename();
        if (!fs::copy_file(program, to, fs::copy_options::overwrite_existing, error)) {
            error_ = "cannot copy " + program + ": " + error.message();
            return false;
        }
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        return true;
    };
    for (const std::string& filter : programs.filters) {
        if (!copyInto(filter, serverBin / "filter")) {
            return false;
        }
    }
    for (const std::string& binary : programs.binaries) {
        if (!copyInto(binary, dir_ / "bin")) {
            return false;
        }
    }
    // Set explicitly because new folders follow the umask: 002 would leave them 0775, writable by
    // the group, and CUPS would refuse the filters.
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& folder : {dir_ / "lib", serverBin, serverBin / "filter", dir_ / "bin"}) {
        fs::permissions(folder, shared);
    }
    return true;
}

void PrivateSpooler::start(const std::string& cupsd) {
    const int logFile = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions options;
    // With -f cupsd stays in the foreground, so the process watched here is the daemon itself.
    options.argv = {cupsd, "-f",
                    "-c",  (dir_ / "cupsd.conf").string(),
                    "-s",  (dir_ / "cups-files.conf").string()};
    options.out = {Output::Descriptor, {}, logFile};
    options.err = {Output::Descriptor, {}, logFile};
    options.endsWithTheTest = true;  // however the test ends, also when it is killed
    options.timeLimit = 1h;          // it serves until stop()
    cupsd_.emplace(options);
    close(logFile);
    const auto deadline = Clock::now() + 30s;
    while (!accepting()) {
        // Ended before it listened, often over its configuration. The reset leaves stop() nothing
        // to do; after the timeout below cupsd_ stays set, and the destructor ends it.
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

bool PrivateSpooler::accepting() const {
    // A connection is tried because the socket's file can exist before anyone listens on it. The
    // :: is needed, as the member socket() hides the system call.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

void PrivateSpooler::stop() {
    if (cupsd_) {
        // SIGTERM lets cupsd shut down by itself; after 10 seconds it is killed.
        cupsd_->stop(SIGTERM, 10s);
        cupsd_.reset();
    }
}

}  // namespace testing_support
