// The built program with a pseudo-terminal as its controlling terminal: keys come from it,
// whatever standard input is, and arrive at once and unechoed; keys not taken stay on it; a
// run in the background leaves it alone; however the run ends, its settings are as before.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/keyboard.h"

#include "support/expected_layout.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/run_harness.h"
#include "support/terminal_gifs.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// What the program's standard input is: the terminal, a file, or a pipe holding the given bytes
// (at most a pipe's buffer) and closed behind them.
Input fromTerminal() {
    return {Input::Terminal, {}, {}};
}
Input fromFile(const std::string& path) {
    return {Input::File, {}, path};
}
Input piped(const std::vector<std::uint8_t>& bytes) {
    return {Input::Bytes, {bytes.begin(), bytes.end()}, {}};
}

// The program with the terminal as its controlling terminal and standard input as given, run
// by itself or as a job of a shell; its output to /dev/null, standard error to errPath.
ProcessOptions onTerminal(const PseudoTerminal& terminal, std::vector<std::string> argv,
                          const std::string& printer, const std::string& errPath,
                          const Input& input) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.environment = {"PIXTONE_PRINTER=" + printer};
    options.terminal = terminal.slave();
    options.in = input;
    options.out = {Output::Null, {}, -1};
    options.err = {Output::File, errPath, -1};
    return options;
}

std::vector<std::string> pixtoneWith(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PIXTONE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The program by itself, in a session of its own.
ProcessOptions run(const PseudoTerminal& terminal, const std::vector<std::string>& args,
                   const std::string& printer, const std::string& errPath,
                   const Input& input = fromTerminal()) {
    return onTerminal(terminal, pixtoneWith(args), printer, errPath, input);
}

// The program as a job of a shell in a session with the terminal as its controlling terminal:
// in a process group of its own, started in the foreground or the background. toBackground
// stops it and lets it go on in the background, as Ctrl-Z and bg do; toForeground is fg. The
// shell's exit status is the job's, or 200 when anything else stopped it.
ProcessOptions job(const PseudoTerminal& terminal, const std::vector<std::string>& args,
                   const std::string& printer, const std::string& errPath, bool foreground,
                   const Input& input = fromTerminal()) {
    std::vector<std::string> argv{PIXTONE_JOB_SHELL_BIN, foreground ? "foreground" : "background"};
    const std::vector<std::string> program = pixtoneWith(args);
    argv.insert(argv.end(), program.begin(), program.end());
    return onTerminal(terminal, std::move(argv), printer, errPath, input);
}
void toBackground(const Process& shell) {
    kill(shell.pid(), SIGUSR1);
}
void toForeground(const Process& shell) {
    kill(shell.pid(), SIGUSR2);
}

// In smallGif(): the first byte of image data, after the minimum code size.
constexpr std::size_t kDataStart = kGifHeaderBytes + colorTableBytes(4) + kImageDescriptorBytes + 1;

TEST(Terminal, SettingsComeBackAfterEveryEndOfTheRun) {
    TempDir dir;
    const std::string small = dir.write("small.gif", smallGif());
    auto cut = smallGif();
    const std::string invalid = dir.write("invalid.gif", {cut.begin(), cut.begin() + 6});
    const std::string noData = dir.write("nodata.gif", {cut.begin(), cut.begin() + kDataStart});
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
        {"standard input is a terminal", {"-q", "-"}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal terminal;
        EXPECT_EQ(runProcess(run(terminal, c.args, printer, dir.file("err.txt"))).status, c.status)
            << readFile(dir.file("err.txt"));
        EXPECT_TRUE(terminal.restored());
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
        PseudoTerminal terminal;
        Process child(run(terminal, {c.file}, fifo, err));
        ASSERT_TRUE(terminal.waitForKeyMode()) << "echo and canonical mode stay on while running";
        const termios running = terminal.now();
        EXPECT_EQ(running.c_lflag & ISIG, terminal.before().c_lflag & ISIG) << "Ctrl-C still works";
        if (c.keys != nullptr) {
            terminal.type(c.keys);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(child.pid(), SIGTERM);
        }
        EXPECT_EQ(child.finish().status, c.status);
        EXPECT_EQ(readFile(err), c.errText);
        EXPECT_TRUE(terminal.restored());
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
        {"standard input the terminal", gif, fromTerminal()},
        {"standard input the GIF file", "/dev/stdin", fromFile(gif)},
        {"the GIF piped in", "/dev/stdin", piped(smallGif())},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::filesystem::remove(page);
        PseudoTerminal terminal;
        terminal.type(c.keys);
        EXPECT_EQ(runProcess(run(terminal, {way.file}, page, err, way.input)).status, c.status);
        EXPECT_EQ(readFile(err), c.status == 255 ? "\n\npixtone abort: aborted by Esc\n\n" : "");
        if (c.lastColumn < 0) {
            EXPECT_FALSE(std::filesystem::exists(page));
        } else {
            EXPECT_EQ(readFile(page).size(), pageBytesWithColumns(c.lastColumn + 1));
        }
        EXPECT_TRUE(terminal.restored());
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
    for (const Input& input : {fromTerminal(), fromFile("/dev/null")}) {
        SCOPED_TRACE(input.kind == Input::Terminal ? "standard input the terminal"
                                                   : "standard input a file");
        PseudoTerminal terminal;
        terminal.type("x\n");
        const auto shell = runProcess(job(terminal, {gif}, page, err, /*foreground=*/false, input));
        EXPECT_EQ(shell.status, 0) << readFile(err);
        EXPECT_EQ(readFile(page).size(), kPageBytes);
        EXPECT_TRUE(terminal.restored());
        EXPECT_EQ(terminal.waiting(), "x\n");
    }
}

TEST(Terminal, ARunSentToTheBackgroundNeitherReadsNorStopsAndTakesKeysAgainInTheForeground) {
    TempDir dir;
    const std::string slow = dir.write("slow.gif", slowGif());
    const std::string err = dir.file("err.txt");
    PseudoTerminal terminal;
    Process shell(job(terminal, {slow, "noprint"}, dir.file("page.pcl"), err, true));
    ASSERT_TRUE(terminal.waitForKeyMode());
    toBackground(shell);  // Ctrl-Z, then bg
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!terminal.restored() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(terminal.restored()) << "stopped: settings back";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    terminal.type("k\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(shell.running()) << "the run ended or was stopped: " << shell.finish().status
                                 << readFile(err);
    int waitingBytes = 0;
    ioctl(terminal.slave(), FIONREAD, &waitingBytes);
    EXPECT_EQ(waitingBytes, 2) << "the line typed for the shell stays there";
    EXPECT_TRUE(terminal.restored());

    toForeground(shell);  // fg: the keys waiting are the run's again
    ASSERT_TRUE(terminal.waitForKeyMode());
    terminal.type("\x1b");
    EXPECT_EQ(shell.finish().status, 255);
    EXPECT_EQ(readFile(err), "\n\npixtone abort: aborted by Esc\n\n");
    EXPECT_TRUE(terminal.restored());
    EXPECT_EQ(terminal.waiting(), "");
}

// "-" reads the GIF from standard input, which a terminal cannot be: refused before the banner,
// and nothing is read from it.
TEST(Terminal, DashOnATerminalIsRefused) {
    TempDir dir;
    PseudoTerminal terminal;
    terminal.type("GIF89a");
    ProcessOptions options = run(terminal, {"-"}, dir.file("page.pcl"), dir.file("err.txt"));
    options.out = {Output::File, dir.file("out.txt"), -1};
    EXPECT_EQ(runProcess(options).status, 255);
    EXPECT_EQ(readFile(dir.file("out.txt")), "");
    EXPECT_EQ(readFile(dir.file("err.txt")), "pixtone: -: standard input is a terminal\n");
    EXPECT_EQ(terminal.waiting(), "GIF89a");
    EXPECT_FALSE(std::filesystem::exists(dir.file("page.pcl")));
}

// The key reader rests for 1 ms after a look that found no key: a key that has come by then is
// seen at the next look. In a child whose controlling terminal is the pseudo-terminal, so that
// the reader counts itself in the foreground; the child's status is the number of keys missed.
TEST(Terminal, AKeyTypedAfterAnEmptyLookIsSeenOnceTheMillisecondIsOver) {
    PseudoTerminal terminal;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = terminal.slave();
        termios raw{};
        if (setsid() < 0 || ioctl(fd, TIOCSCTTY, 0) != 0 || tcgetattr(fd, &raw) != 0) {
            _exit(100);
        }
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
        pixtone::TerminalKeyReader keys(fd);
        constexpr int kTrials = 40;
        int missed = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            if (keys.charWaiting()) {
                _exit(101);  // nothing was typed yet
            }
            const auto look = Clock::now();
            // Typed a little later each time, 0.1 to 3 ms after the look.
            const auto typedAt = look + std::chrono::microseconds(100 + 75 * trial);
            while (Clock::now() < typedAt) {
            }
            terminal.type("k");
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) {
                _exit(102);
            }
            // The key has come; once the quiet millisecond is over, one look finds it.
            while (Clock::now() < look + std::chrono::microseconds(1050)) {
            }
            if (!keys.charWaiting() || keys.readChar() != 'k') {
                ++missed;
                while (keys.readChar() < 0) {
                }
            }
        }
        _exit(missed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "keys missed (over 100: the set-up failed)";
}

}  // namespace
