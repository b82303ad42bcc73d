// The built program with a pseudo-terminal as its controlling terminal: keys come from it,
// whatever standard input is, and arrive at once and unechoed; keys not taken stay on it; a
// run in the background leaves it alone; however the run ends, its settings are as before.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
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
#include "support/slow_gif.h"

namespace {

using testing_support::slowGif;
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

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What the program's standard input is: the terminal, a file, or a pipe holding the given bytes
// (at most a pipe's buffer) and closed behind them.
struct Input {
    enum Kind { Terminal, File, Pipe };
    Kind kind = Terminal;
    std::string path;
    std::vector<std::uint8_t> bytes;
};

constexpr int kStoppedByTerminal = 200;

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
    int slave() const { return slave_; }
    void type(const char* keys) const {
        EXPECT_EQ(write(master_, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
    }

    // The bytes waiting on the terminal, taken from it.
    std::string waiting() const {
        termios t = now();
        const termios kept = t;
        t.c_lflag &= static_cast<tcflag_t>(~ICANON);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &t);
        std::string bytes;
        char buffer[256];
        for (ssize_t n; (n = read(slave_, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        tcsetattr(slave_, TCSANOW, &kept);
        return bytes;
    }

    // The program in a session of its own with this terminal as its controlling terminal and
    // standard input as given; its output to /dev/null, standard error to errPath.
    pid_t start(const std::vector<std::string>& args, const std::string& printer,
                const std::string& errPath, const Input& input = {}) const {
        int pipeFds[2] = {-1, -1};
        if (input.kind == Input::Pipe && pipe(pipeFds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            redirect(input, pipeFds, printer, errPath);
            exec(args);
        }
        feed(input, pipeFds);
        return pid;
    }

    // The program as a job of a shell in a session with this terminal as its controlling
    // terminal: in a process group of its own, started in the foreground or the background.
    // toBackground stops it and lets it go on in the background, as Ctrl-Z and bg do;
    // toForeground is fg. The shell's exit status is the job's, or kStoppedByTerminal when
    // anything else stopped it.
    pid_t startJob(const std::vector<std::string>& args, const std::string& printer,
                   const std::string& errPath, bool foreground, const Input& input = {}) const {
        int pipeFds[2] = {-1, -1};
        if (input.kind == Input::Pipe && pipe(pipeFds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return -1;
        }
        const pid_t shell = fork();
        if (shell == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from anywhere
            sigset_t wanted;
            sigemptyset(&wanted);
            for (int sig : {SIGUSR1, SIGUSR2, SIGCHLD}) {
                sigaddset(&wanted, sig);
            }
            sigset_t previous;
            sigprocmask(SIG_BLOCK, &wanted, &previous);
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                if (foreground) {
                    tcsetpgrp(slave_, getpid());
                }
                signal(SIGTTOU, SIG_DFL);
                sigprocmask(SIG_SETMASK, &previous, nullptr);
                redirect(input, pipeFds, printer, errPath);
                exec(args);
            }
            setpgid(job, job);
            dup2(slave_, 0);  // the shell's own hold on the terminal
            closefrom(3);
            for (;;) {
                int sig = 0;
                sigwait(&wanted, &sig);
                int status = 0;
                if (sig == SIGUSR1) {  // Ctrl-Z, then bg
                    kill(-job, SIGTSTP);
                    if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) {
                        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                    }
                    tcsetpgrp(0, getpgrp());
                    kill(-job, SIGCONT);
                } else if (sig == SIGUSR2) {  // fg
                    tcsetpgrp(0, job);
                    kill(-job, SIGCONT);
                }
                const pid_t done = waitpid(job, &status, WNOHANG | WUNTRACED);
                if (done == job && WIFSTOPPED(status)) {
                    kill(job, SIGKILL);
                    waitpid(job, nullptr, 0);
                    _exit(kStoppedByTerminal);
                }
                if (done == job) {
                    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                }
            }
        }
        feed(input, pipeFds);
        return shell;
    }
    static void toBackground(pid_t shell) { kill(shell, SIGUSR1); }
    static void toForeground(pid_t shell) { kill(shell, SIGUSR2); }

private:
    // In the child: standard input as given, output to /dev/null, standard error to errPath.
    void redirect(const Input& input, const int pipeFds[2], const std::string& printer,
                  const std::string& errPath) const {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        switch (input.kind) {
            case Input::Terminal:
                dup2(slave_, 0);
                break;
            case Input::File:
                dup2(open(input.path.c_str(), O_RDONLY), 0);
                break;
            case Input::Pipe:
                dup2(pipeFds[0], 0);
                break;
        }
        dup2(null, 1);
        dup2(err, 2);
        setenv("PIXTONE_PRINTER", printer.c_str(), 1);
    }
    [[noreturn]] static void exec(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(PIXTONE_BIN)};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        closefrom(3);
        execv(PIXTONE_BIN, argv.data());
        _exit(127);
    }
    // In the parent: the bytes for a pipe on standard input, then its end.
    static void feed(const Input& input, int pipeFds[2]) {
        if (input.kind != Input::Pipe) {
            return;
        }
        close(pipeFds[0]);
        std::size_t done = 0;
        while (done < input.bytes.size()) {
            const ssize_t n =
                write(pipeFds[1], input.bytes.data() + done, input.bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        close(pipeFds[1]);
    }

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

// ---------------------------------------------------------------- keys typed ahead

struct TypedAhead {
    const char* name;
    std::string keys;  // on the terminal before the run starts
    int status;
    int lastColumn;    // of the page; -1: no page
    std::string left;  // on the terminal after the run
};

class KeysTypedAhead : public ::testing::TestWithParam<TypedAhead> {};

// The picture has two rows, so decoding looks at the keyboard twice, then printing once per
// column. Standard input is the terminal, the GIF file itself, or a pipe that carries the GIF:
// the keys come from the terminal all the same.
TEST_P(KeysTypedAhead, AreTakenOneKeyPerLookAndTheRestStayOnTheTerminal) {
    const TypedAhead& c = GetParam();
    TempDir dir;
    const std::string gif = dir.write("small.gif", smallGif());
    const std::string page = dir.file("page.pcl");
    const std::string err = dir.file("err.txt");
    struct Way {
        const char* name;
        std::string file;
        Input input;
    } ways[] = {
        {"standard input the terminal", gif, {}},
        {"standard input the GIF file", "/dev/stdin", {Input::File, gif, {}}},
        {"the GIF piped in", "/dev/stdin", {Input::Pipe, {}, smallGif()}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::filesystem::remove(page);
        Terminal terminal;
        terminal.type(c.keys.c_str());
        const pid_t pid = terminal.start({way.file}, page, err, way.input);
        EXPECT_EQ(finish(pid), c.status);
        EXPECT_EQ(readFile(err), c.status == 255 ? "\n\npixtone abort: aborted by Esc\n\n" : "");
        if (c.lastColumn < 0) {
            EXPECT_FALSE(std::filesystem::exists(page));
        } else {
            EXPECT_EQ(readFile(page).size(), 24u + 1535u * (c.lastColumn + 1) + 7u);
        }
        EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));
        EXPECT_EQ(terminal.waiting(), c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeysTypedAhead,
    ::testing::Values(TypedAhead{"NoKey", "", 0, 639, ""}, TypedAhead{"Esc", "\x1b", 255, -1, ""},
                      TypedAhead{"KeyThenEsc", "q\x1b", 255, -1, ""},
                      TypedAhead{"ArrowKeyIsNoEsc", "\x1b[A", 0, 639, ""},
                      TypedAhead{"FunctionKeysAreNoEsc", "\x1bOP\x1b[15;2~", 0, 639, ""},
                      TypedAhead{"EscAfterAnArrowKey", "\x1b[D\x1b", 255, -1, ""},
                      TypedAhead{"KeysNotTakenStay", "abcdef", 0, 0, "def"},
                      TypedAhead{"ArrowKeyStopsThePageWhole", "ab\x1b[1;5Bxyz", 0, 0, "xyz"},
                      TypedAhead{"EscStopsThePage", "ab\x1b", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the background

TEST(Terminal, ARunStartedInTheBackgroundLeavesTheTerminalAlone) {
    // A whole line is waiting, so a read would find it: from the background it would stop the
    // run, and take the line from the shell.
    TempDir dir;
    const std::string gif = dir.write("small.gif", smallGif());
    const std::string page = dir.file("page.pcl");
    const std::string err = dir.file("err.txt");
    for (const Input& input : {Input{}, Input{Input::File, "/dev/null", {}}}) {
        SCOPED_TRACE(input.kind == Input::Terminal ? "standard input the terminal"
                                                   : "standard input a file");
        Terminal terminal;
        terminal.type("x\n");
        const pid_t shell = terminal.startJob({gif}, page, err, /*foreground=*/false, input);
        EXPECT_EQ(finish(shell), 0) << readFile(err);
        EXPECT_EQ(readFile(page).size(), 982431u);
        EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));
        EXPECT_EQ(terminal.waiting(), "x\n");
    }
}

TEST(Terminal, ARunSentToTheBackgroundNeitherReadsNorStopsAndTakesKeysAgainInTheForeground) {
    TempDir dir;
    const std::string slow = dir.write("slow.gif", slowGif());
    const std::string err = dir.file("err.txt");
    Terminal terminal;
    const pid_t shell = terminal.startJob({slow, "noprint"}, dir.file("page.pcl"), err, true);
    ASSERT_TRUE(waitForKeyMode(terminal));
    Terminal::toBackground(shell);  // Ctrl-Z, then bg
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!sameSettings(terminal.now(), terminal.before()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sameSettings(terminal.now(), terminal.before())) << "stopped: settings back";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    terminal.type("k\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, WNOHANG), 0)
        << "the run ended or was stopped: " << WEXITSTATUS(status) << readFile(err);
    int waitingBytes = 0;
    ioctl(terminal.slave(), FIONREAD, &waitingBytes);
    EXPECT_EQ(waitingBytes, 2) << "the line typed for the shell stays there";
    EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));

    Terminal::toForeground(shell);  // fg: the keys waiting are the run's again
    ASSERT_TRUE(waitForKeyMode(terminal));
    terminal.type("\x1b");
    EXPECT_EQ(finish(shell), 255);
    EXPECT_EQ(readFile(err), "\n\npixtone abort: aborted by Esc\n\n");
    EXPECT_TRUE(sameSettings(terminal.now(), terminal.before()));
    EXPECT_EQ(terminal.waiting(), "");
}

}  // namespace
