// The built program with a pseudo-terminal as standard input: while it runs, keys arrive at
// once and unechoed; however the run ends, the terminal's settings are as they were before.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "gifwriter/gif_writer.h"
#include "support/run_harness.h"

namespace {

using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> smallGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {64, 64, 64}};
    gifwriter::Image image;
    image.width = 4;
    image.height = 2;
    image.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

// Rows of one pixel from long strings: millions of row ends, each a look at the keyboard, so
// the run is still decoding when the test acts. An image ends at its last row, so the rows come
// in 400 images of 65535.
std::vector<std::uint8_t> slowGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {1, 1, 1}, {2, 2, 2}};
    gifwriter::CodeStream s(2);
    s.clear().data(0);
    for (long pixels = 1; pixels < 65535;) {
        pixels += s.next() - 4;  // entry e is e - 4 zeros long
        s.data(s.next());
    }
    s.end();
    for (int i = 0; i < 400; ++i) {
        gif.blocks.push_back(s.image(1, 65535, 2));
    }
    return gifwriter::encode(gif);
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal with settings no program would choose by itself, so that a partial
// restore shows.
class Terminal {
public:
    Terminal() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        termios t{};
        tcgetattr(slave_, &t);
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_lflag &= static_cast<tcflag_t>(~ECHOCTL);
        t.c_cc[VMIN] = 3;
        t.c_cc[VTIME] = 7;
        tcsetattr(slave_, TCSANOW, &t);
        tcgetattr(slave_, &before_);
    }
    ~Terminal() {
        close(master_);
        close(slave_);
    }

    termios now() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    const termios& before() const { return before_; }
    void type(const char* keys) const {
        EXPECT_EQ(write(master_, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
    }

    // The program in a session of its own with this terminal as its controlling terminal and
    // standard input; its output to /dev/null, standard error to errPath.
    pid_t start(const std::vector<std::string>& args, const std::string& printer,
                const std::string& errPath) const {
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            const int null = open("/dev/null", O_WRONLY);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(slave_, 0);
            dup2(null, 1);
            dup2(err, 2);
            setenv("PIXTONE_PRINTER", printer.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(PIXTONE_BIN)};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            closefrom(3);
            execv(PIXTONE_BIN, argv.data());
            _exit(127);
        }
        return pid;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

// Exit status, or 128 + signal; kills a run that goes on past the guard.
int finish(pid_t pid, std::chrono::seconds guard = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + guard;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the running program has the terminal deliver keys at once and unechoed.
bool waitForKeyMode(const Terminal& terminal) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const termios t = terminal.now();
        if ((t.c_lflag & (ECHO | ICANON)) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Terminal, SettingsComeBackAfterEveryEndOfTheRun) {
    TempDir dir;
    const std::string small = dir.write("small.gif", smallGif());
    auto cut = smallGif();
    const std::string invalid = dir.write("invalid.gif", {cut.begin(), cut.begin() + 6});
    const std::string noData = dir.write("nodata.gif", {cut.begin(), cut.begin() + 13 + 12 + 11});
    cut.resize(cut.size() - 4);  // inside the last sub-block
    const std::string shortBlock = dir.write("short.gif", cut);
    const std::string notGif = dir.write("text.gif", {'h', 'e', 'l', 'l', 'o'});
    const std::string printer = dir.file("page.pcl");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"completed run", {small}, 0},
        {"completed run, noprint", {small, "noprint"}, 0},
        {"usage", {}, 255},
        {"cannot open", {dir.file("missing")}, 255},
        {"not a GIF file", {notGif}, 255},
        {"Invalid format", {invalid}, 1},
        {"Premature end of data", {noData}, 2},
        {"PrematureEOF", {shortBlock}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        const pid_t pid = terminal.start(c.args, printer, dir.file("err.txt"));
        EXPECT_EQ(finish(pid), c.status) << readFile(dir.file("err.txt"));
        EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));
    }
}

TEST(Terminal, KeysArriveUnechoedAndSettingsComeBackAfterEscCtrlCAndSigterm) {
    TempDir dir;
    const std::string slow = dir.write("slow.gif", slowGif());
    const std::string small = dir.write("small.gif", smallGif());
    const std::string fifo = dir.file("printer");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nobody reads it: opening it waits for ever
    const std::string err = dir.file("err.txt");
    struct Case {
        const char* name;
        std::string file;
        const char* keys;  // typed once the run is going; none: SIGTERM instead
        int status;
        std::string errText;
    } cases[] = {
        {"Esc while decoding", slow, "\x1b", 255, "\n\npixtone abort: aborted by Esc\n\n"},
        {"Ctrl-C while decoding", slow, "\x03", 128 + SIGINT, ""},
        {"SIGTERM while the printer does not answer", small, nullptr, 128 + SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        const pid_t pid = terminal.start({c.file}, fifo, err);
        ASSERT_TRUE(waitForKeyMode(terminal)) << "echo and canonical mode stay on while running";
        const termios running = terminal.now();
        EXPECT_EQ(running.c_lflag & ISIG, terminal.before().c_lflag & ISIG) << "Ctrl-C still works";
        if (c.keys != nullptr) {
            terminal.type(c.keys);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(finish(pid), c.status);
        EXPECT_EQ(readFile(err), c.errText);
        EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));
    }
}

}  // namespace
