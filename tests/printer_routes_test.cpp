// Where the built program sends its page: standard output, a network printer's raw port, a
// device path; what it refuses (a terminal, the GIF itself, a device that is not there); and
// how it waits for a printer that does not take the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/model_check.h"
#include "support/process.h"
#include "support/run_harness.h"

namespace {

using testing_support::kPageBytes;
using testing_support::Output;
using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::readFile;
using testing_support::runProcess;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// The built program on the GIF, standard input and output /dev/null, standard error to a file.
ProcessOptions pixtoneOn(const std::string& gif, const std::string& printer,
                         const std::string& errPath) {
    ProcessOptions options;
    options.argv = {PIXTONE_BIN, gif};
    // The printer is chosen through the environment, not on the command line, so the tests of
    // standard output and of an unset variable start from these options and change only what they
    // need.
    options.environment = {"PIXTONE_PRINTER=" + printer};
    options.out = {Output::Null, {}, -1};
    // The file takes standard error alone, while the console of an ordinary run goes to /dev/null.
    // Many tests can therefore compare the whole file with one message, or with nothing.
    options.err = {Output::File, errPath, -1};
    return options;
}

// Builds the same picture on each call. The SameFile tests rely on this: they encode a fresh copy
// and later compare it byte for byte with the reference's GIF to show that it was not changed.
std::vector<std::uint8_t> pictureGif() {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    for (int i = 0; i < 256; ++i) {
        // Red rises, blue falls and green is mixed by the exclusive or, so no two entries are
        // alike: entry 0 is (0, 85, 255) and entry 255 is (255, 170, 0).
        gif.globalTable.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 85),
                                   static_cast<std::uint8_t>(255 - i)});
    }
    gifwriter::Image image;
    image.width = 640;
    image.height = 480;
    image.pixels.resize(640 * 480);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // The index grows by one every three columns and by seven every five rows, and the cast
        // keeps it modulo 256. The last pixel, column 639 of row 479, gives 213 + 670 = 883, which
        // is stored as 115.
        image.pixels[i] = static_cast<std::uint8_t>((i % 640) / 3 + (i / 640) * 7 / 5);
    }
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

// Elapsed times differ from run to run, so each is replaced by a fixed one before two consoles are
// compared: "took 1.234 seconds" becomes "took 0.000 seconds". The pattern demands exactly three
// decimals, so the form of the number is still checked, as is all the other text.
std::string withTimesZeroed(const std::string& console) {
    static const std::regex time("took [0-9]+\\.[0-9]{3} seconds");
    return std::regex_replace(console, time, "took 0.000 seconds");
}

// A picture, and the page and console of a run that prints it to a file: what every other
// route must deliver too.
struct Reference {
    // The checks here are EXPECT because the fatal ASSERT forms return from the function and
    // cannot be used in a constructor. After a failed run the object still exists, and the
    // comparisons made with it fail in their turn.
    Reference() {
        gif = dir.write("photo.gif", pictureGif());
        const auto run = runProcess({PIXTONE_BIN, gif}, {"PIXTONE_PRINTER=" + dir.file("page")});
        EXPECT_EQ(run.status, 0) << run.err;
        console = withTimesZeroed(run.out);
        page = readFile(dir.file("page"));
        // Checks the reference against a size known independently of the run. A page cut short
        // here would otherwise become the measure for the other routes.
        EXPECT_EQ(page.size(), kPageBytes);
    }
    // Declared first because the constructor writes the GIF and the page into it. The path in gif
    // points into this directory, so the directory has to last as long as the tests that print
    // from it.
    TempDir dir;
    std::string gif;
    std::string console;
    std::string page;
};

// The reference run is made once, at the first call, and its result is shared by the tests of this
// process. They may read its GIF but must not write to it, which is why the SameFile tests make
// copies of their own.
const Reference& reference() {
    static const Reference r;
    return r;
}

// The frame that the program puts round an abort message: a blank line before and after. Tests
// compare with the whole of it, so text printed after the message fails them too.
std::string aborted(const std::string& message) {
    return "\n\npixtone abort: " + message + "\n\n";
}

// ------------------------------------------------------------------ standard output

TEST(StandardOutput, CarriesThePageWhileTheConsoleGoesToStandardError) {
    const Reference& ref = reference();
    auto run = runProcess({PIXTONE_BIN, ref.gif}, {"PIXTONE_PRINTER=-"});
    EXPECT_EQ(run.status, 0);
    // The page is binary and long, so it is compared inside EXPECT_TRUE, which keeps a mismatch
    // from dumping both pages into the test log.
    EXPECT_TRUE(testing_support::samePage(run.out, ref.page))
        << "the page on standard output differs";
    EXPECT_EQ(withTimesZeroed(run.err), ref.console);

    // A message of the run comes after the progress lines, on the same stream.
    run = runProcess({PIXTONE_BIN, ref.dir.file("none")}, {"PIXTONE_PRINTER=-"});
    EXPECT_EQ(run.status, 255);
    // A run that fails before printing leaves standard output empty, since whatever reads it would
    // take a message there for part of the page.
    EXPECT_EQ(run.out, "");
    // The argument was given without an extension, and the message names the file with .gif added.
    EXPECT_EQ(run.err, "\npixtone v1.03x 20OCT90 - Tarquell ...\n" +
                           aborted("cannot open " + ref.dir.file("none") + ".gif"));
}

TEST(StandardOutput, ATerminalIsRefusedWithoutAByteOnIt) {
    const Reference& ref = reference();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TempDir dir;
    ProcessOptions options = pixtoneOn(ref.gif, "-", dir.file("err"));
    // Replaces the /dev/null set by pixtoneOn, so that the slave side of the pseudo-terminal is
    // the program's standard output.
    options.out = {Output::Descriptor, {}, slave};
    EXPECT_EQ(runProcess(options).status, 255);
    close(slave);
    const std::string console = readFile(dir.file("err"));
    EXPECT_TRUE(console.ends_with(aborted("cannot open printer -: standard output is a terminal")))
        << console;
    // This text begins a progress line. Its absence shows that the terminal was refused before any
    // column was sent, not after the first write.
    EXPECT_TRUE(console.find("\routput col") == std::string::npos);
    // With nothing written, a blocking read could wait for ever if some process still held the
    // slave side. Now it returns -1 at once, while a byte that had arrived would still be read.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(master, &byte, 1), -1) << "something reached the terminal";
    close(master);
}

TEST(StandardOutput, ClosedAtTheStartIsRefusedOnlyAsThePrinter) {
    // The program puts /dev/null in place of a closed standard output; a page sent there
    // would be lost and the run reported as printed, also when a path names that stream.
    const Reference& ref = reference();
    TempDir dir;
    struct Case {
        std::string printer;
        // Adds the word noprint to the command line. A closed standard output is then no obstacle,
        // although the printer is still named as "-".
        bool noprint;
        int status;
        std::string errEnd;
    } cases[] = {
        {"-", false, 255, aborted("cannot open printer -: standard output is closed")},
        {"-", true, 0, " seconds ...\n"},
        {"/dev/stdout", false, 255,
         aborted("cannot open printer /dev/stdout: standard output is closed")},
        {"/dev/fd/1", false, 255,
         aborted("cannot open printer /dev/fd/1: standard output is closed")},
        {"/proc/self/fd/1", false, 255,
         aborted("cannot open printer /proc/self/fd/1: standard output is closed")},
        {"/dev/null", false, 0, ""},
        {dir.file("page"), false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer + (c.noprint ? " noprint" : ""));
        // The shell closes standard output with >&- and then replaces itself with the program, so
        // the status is the program's own. The arguments after the script become "$0", the
        // program, and "$1", the GIF.
        const auto run =
            runProcess({"/bin/sh", "-c",
                        c.noprint ? "exec \"$0\" \"$1\" noprint >&-" : "exec \"$0\" \"$1\" >&-",
                        PIXTONE_BIN, ref.gif},
                       {"PIXTONE_PRINTER=" + c.printer});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.ends_with(c.errEnd)) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err.find("\routput col"), std::string::npos) << "a column was sent";
        }
    }
    // The cases share one directory, but only the last of them names a file in it as the printer,
    // so one check after the loop is enough.
    EXPECT_TRUE(readFile(dir.file("page")) == ref.page) << "the page to a file differs";
}

// ------------------------------------------------------------------ terminals

// A pseudo-terminal in raw mode, so that what reaches it is the bytes sent.
struct Terminal {
    Terminal() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        // Without this the terminal's output processing would turn each line feed of the page into
        // a carriage return and a line feed, and the comparison with the reference would fail.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        // Lets drain() return as soon as nothing is waiting, so that it can be called again and
        // again while the child runs.
        fcntl(master, F_SETFL, O_NONBLOCK);
        name = ttyname(slave);
    }
    // The test's own slave descriptor stays open until here, so the terminal is not hung up when
    // the child closes its copies.
    ~Terminal() {
        close(master);
        close(slave);
    }
    // What has reached it so far.
    const std::string& drain() {
        char buffer[65536];
        ssize_t got;
        // The loop ends when read returns 0 or -1, which includes finding nothing to read for now.
        // The bytes are added to those of earlier calls, so the result is everything since the
        // terminal was made, not only what is new.
        while ((got = read(master, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }
    int master = -1;
    int slave = -1;
    std::string name;
    std::string received;
};

TEST(TerminalPath, TheUsersTerminalIsRefusedWithoutAPageByteOnIt) {
    const Reference& ref = reference();
    enum Where { Controlling, StandardOutput, StandardError };
    struct Case {
        const char* what;
        Where where;
        // The two forms of each pair reach the same terminal by different paths, so a check that
        // compared path names alone would miss one of them.
        bool byItsOwnName;  // else by the name of what it is to the run
    } cases[] = {
        {"/dev/tty", Controlling, false},       {"controlling by name", Controlling, true},
        {"/dev/stdout", StandardOutput, false}, {"standard output by name", StandardOutput, true},
        {"/dev/stderr", StandardError, false},  {"standard error by name", StandardError, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Terminal terminal;
        TempDir dir;
        const char* alias = c.where == Controlling      ? "/dev/tty"
                            : c.where == StandardOutput ? "/dev/stdout"
                                                        : "/dev/stderr";
        const std::string printer = c.byItsOwnName ? terminal.name : alias;
        ProcessOptions options = pixtoneOn(ref.gif, printer, dir.file("err"));
        if (c.where == Controlling) {
            // Only one of the three roles is given to the terminal in each case. The other streams
            // keep the settings of pixtoneOn, so a refusal can only come from the role under test.
            options.terminal = terminal.slave;
        } else if (c.where == StandardOutput) {
            options.out = {Output::Descriptor, {}, terminal.slave};
        } else {
            options.err = {Output::Descriptor, {}, terminal.slave};
        }
        Process child(options);
        // A pseudo-terminal holds only a small amount of unread data. Draining it while waiting
        // keeps a child that writes to it from blocking for ever.
        EXPECT_EQ(child.finish([&] { terminal.drain(); }).status, 255);
        const std::string message =
            aborted("cannot open printer " + printer + ": it is the terminal");
        // When the terminal is the standard error, nothing goes to the file and the message has to
        // be looked for in what the terminal received.
        const std::string err =
            c.where == StandardError ? terminal.drain() : readFile(dir.file("err"));
        EXPECT_TRUE(err.ends_with(message)) << err;
        // The terminal may rightly hold console text or the message itself, so it cannot be
        // required to be empty. This sequence stands for the page instead.
        EXPECT_EQ(terminal.drain().find("\x1b*r1A"), std::string::npos) << "the page reached it";
    }
}

TEST(TerminalPath, APrinterOnATerminalPortOfItsOwnGetsThePage) {
    // A serial printer: a terminal that is neither the run's controlling terminal nor one of
    // its output streams, while it has a terminal of each kind.
    const Reference& ref = reference();
    Terminal user;
    Terminal printer;
    TempDir dir;
    ProcessOptions options = pixtoneOn(ref.gif, printer.name, dir.file("err"));
    // The user's terminal is both the controlling terminal and standard output, so the run has to
    // tell the two terminals apart and not refuse every terminal it is given.
    options.terminal = user.slave;
    options.out = {Output::Descriptor, {}, user.slave};
    Process child(options);
    // Both terminals are emptied during the run: the console fills one and the page the other, and
    // either of them when full would stop the child.
    EXPECT_EQ(child
                  .finish([&] {
                      user.drain();
                      printer.drain();
                  })
                  .status,
              0);
    EXPECT_EQ(readFile(dir.file("err")), "");
    // The last call to drain() picks up bytes written just before the child ended. Raw mode makes
    // an exact comparison with the page possible.
    EXPECT_TRUE(printer.drain() == ref.page) << "the page differs";
}

// ------------------------------------------------------------------ network printers

// A printer's raw port on the loopback interface: takes one connection and keeps what it
// receives; after `closeAfter` bytes it drops the connection instead.
class Listener {
public:
    // With port 0 the system picks a free port, which port() then reports. On failure fd_ is -1
    // and no thread is started, so callers must ask ready() before using the object. The default
    // closeAfter sets no limit.
    explicit Listener(int family = AF_INET, std::uint16_t port = 0,
                      std::size_t closeAfter = SIZE_MAX)
        : closeAfter_(closeAfter) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Lets the fixed port 9100 be bound again while a connection of an earlier test run is
        // still in its closing wait.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        }
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_, 1) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // Reads back the address actually bound, the only way to learn the port when 0 was asked
        // for.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        // Started last, because serve() uses the descriptor at once. From here on received_
        // belongs to the thread until it has been joined.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptor is closed, since serve() may still be polling it,
    // and because destroying a std::thread that is still joinable ends the process.
    ~Listener() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ready() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // What arrived, once the run has ended (so has its connection, if it made one).
    std::string received() {
        // Joining first makes it certain that the thread has finished writing received_, which has
        // no lock. If a connection is open, the join waits for its end, so calling this during the
        // run could wait long. A second call finds nothing to join and returns the same bytes.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        bool last = false;
        // Polls in steps of 50 ms so that stop_ is noticed. Once it is set, one more poll with no
        // delay follows: a short run may have connected and ended between the last timeout and the
        // setting of stop_, and its connection then still waits to be accepted with its data.
        while (poll(&p, 1, last ? 0 : 50) == 0) {
            if (last) {
                return;  // the run never connected
            }
            last = stop_;
        }
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[65536];
        for (;;) {
            // Reads never go beyond closeAfter_, so the subtraction cannot wrap below zero. With a
            // limit of 100000, full reads take 65536 and then 34464 bytes. The room is then 0,
            // which is treated like the end of the stream and closes the connection.
            const std::size_t room = std::min(sizeof buffer, closeAfter_ - received_.size());
            const ssize_t got = room == 0 ? 0 : read(connection, buffer, room);
            if (got <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        close(connection);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::size_t closeAfter_;
    // Set by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::string received_;
    std::thread thread_;
};

struct HostForm {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores. That is why the address itself is not used.
    const char* name;
    int family;
    const char* host;  // before ":PORT"
    bool defaultPort;  // no ":PORT": the listener is on 9100
};

class Socket : public ::testing::TestWithParam<HostForm> {};

TEST_P(Socket, PageArrivesByteForByte) {
    const HostForm& form = GetParam();
    const Reference& ref = reference();
    // Without a port in the name the program has to find the printer on 9100, so the listener must
    // have exactly that port. If it is taken, or the machine has no IPv6 loopback, the test is
    // skipped and not failed.
    Listener printer(form.family, form.defaultPort ? 9100 : 0);
    if (!printer.ready()) {
        GTEST_SKIP() << "no such listener on this machine";
    }
    std::string name = std::string("socket://") + form.host;
    if (!form.defaultPort) {
        name += ':';
        name += std::to_string(printer.port());
    }
    const auto run = runProcess({PIXTONE_BIN, ref.gif}, {"PIXTONE_PRINTER=" + name});
    EXPECT_EQ(run.status, 0) << run.err;
    // With a network printer standard output stays free for the console, so standard error has to
    // remain empty in a good run.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(withTimesZeroed(run.out), ref.console);
    EXPECT_TRUE(testing_support::samePage(printer.received(), ref.page));
}

INSTANTIATE_TEST_SUITE_P(HostForms, Socket,
                         ::testing::Values(HostForm{"IPv4", AF_INET, "127.0.0.1", false},
                                           HostForm{"Name", AF_INET, "localhost", false},
                                           HostForm{"IPv6", AF_INET6, "[::1]", false},
                                           HostForm{"DefaultPort", AF_INET, "127.0.0.1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketFailure, EndsWithItsMessage) {
    const Reference& ref = reference();
    // A port that was free a moment ago.
    std::uint16_t unused = 0;
    {
        // The probe is destroyed at the end of this block, before the run starts. Its port then
        // has no listener, and connecting to it is refused.
        Listener probe;
        ASSERT_TRUE(probe.ready());
        unused = probe.port();
    }
    const std::string refused = "socket://127.0.0.1:" + std::to_string(unused);
    // The cases with a bad port show that the port is checked before the name is looked up, as
    // printer:0 is refused for its port and not for its host. A colon with nothing after it is an
    // error too and does not mean port 9100, while a bracket left open is treated as an unknown
    // name.
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {refused, "cannot open printer " + refused + ": Connection refused"},
        {"socket://[::1", "cannot open printer socket://[::1: Name or service not known"},
        {"socket://printer:0",
         "cannot open printer socket://printer:0: the port is not a number from 1 to 65535"},
        {"socket://127.0.0.1:abc",
         "cannot open printer socket://127.0.0.1:abc: the port is not a number from 1 to 65535"},
        {"socket://[::1]:65536",
         "cannot open printer socket://[::1]:65536: the port is not a number from 1 to 65535"},
        {"socket://127.0.0.1:",
         "cannot open printer socket://127.0.0.1:: the port is not a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        const auto run = runProcess({PIXTONE_BIN, ref.gif}, {"PIXTONE_PRINTER=" + c.name});
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.err.ends_with(aborted(c.message))) << run.err;
    }
}

TEST(SocketFailure, AListenerThatClosesInMidPageIsAWriteFailure) {
    const Reference& ref = reference();
    Listener printer(AF_INET, 0, 100000);
    ASSERT_TRUE(printer.ready());
    const std::string name = "socket://127.0.0.1:" + std::to_string(printer.port());
    const auto run = runProcess({PIXTONE_BIN, ref.gif}, {"PIXTONE_PRINTER=" + name});
    EXPECT_EQ(run.status, 255);
    // Only the start is compared. The reason after it depends on when the closed connection is
    // noticed: the write may find it reset or already broken.
    EXPECT_TRUE(run.err.starts_with("\n\npixtone abort: cannot write to printer " + name + ": "))
        << run.err;
    // The full 100000 bytes show that the page was under way when the connection was dropped, so
    // the failure is one of writing and not of connecting.
    EXPECT_EQ(printer.received().size(), 100000u);
}

// ------------------------------------------------------------------ paths

TEST(DevicePath, AMissingDeviceIsAnErrorAndNothingIsMade) {
    const Reference& ref = reference();
    TempDir dir;
    std::filesystem::create_directory_symlink("/dev", dir.file("devices"));
    // The process number keeps the name apart from those of other test runs on the same machine.
    const std::string missing = "pixtone-test-missing-" + std::to_string(getpid());
    struct Case {
        std::string printer;
        // The second case names the device relative to /dev as the current directory, and the
        // third goes through a linked folder. Neither printer name begins with /dev/, so looking
        // at the start of the name would not be enough to recognize a device.
        std::string workingDir;
    } cases[] = {
        {"/dev/" + missing, ""},
        {missing, "/dev"},
        {dir.file("devices/" + missing), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        TempDir out;
        ProcessOptions options = pixtoneOn(ref.gif, c.printer, out.file("err"));
        options.workingDir = c.workingDir;
        EXPECT_EQ(runProcess(options).status, 255);
        EXPECT_EQ(readFile(out.file("err")),
                  aborted("cannot open printer " + c.printer + ": No such file or directory"));
        // remove() returns true only if there was something to delete, so this both detects a file
        // made by the run and clears it away before the next case.
        if (std::filesystem::remove("/dev/" + missing)) {
            ADD_FAILURE() << "a file was made in /dev";
        }
    }
}

TEST(DevicePath, AnEmptySettingIsTheFirstParallelPort) {
    // Where the port exists the run could open it and really print, so the test only makes sense
    // without it.
    if (std::filesystem::exists("/dev/lp0")) {
        GTEST_SKIP() << "this machine has a parallel port";
    }
    const Reference& ref = reference();
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "unset");
        TempDir out;
        ProcessOptions options = pixtoneOn(ref.gif, "", out.file("err"));
        // An inherited PIXTONE_PRINTER would defeat the unset case, so clearing the list of
        // additions is not enough and the variable is removed from the child's environment as
        // well.
        if (!empty) {
            options.environment.clear();
            options.unset = {"PIXTONE_PRINTER"};
        }
        EXPECT_EQ(runProcess(options).status, 255);
        EXPECT_EQ(readFile(out.file("err")),
                  aborted("cannot open printer /dev/lp0: No such file or directory"));
        EXPECT_FALSE(std::filesystem::exists("/dev/lp0"));
    }
}

TEST(SameFile, ThePrinterIsNeverTheGif) {
    const Reference& ref = reference();
    TempDir dir;
    // A copy of the test's own, because a run that wrongly accepted it as the printer would
    // overwrite it, and the shared reference GIF would be lost for the other tests.
    const std::string gif = dir.write("photo.gif", pictureGif());
    // The hard link has another name but is the same file, and resolving symbolic links does not
    // lead from one name to the other. The two can be recognized as one only by the identity of
    // the file.
    std::filesystem::create_hard_link(gif, dir.file("hard"));
    std::filesystem::create_symlink(gif, dir.file("soft"));
    for (const std::string& printer : {gif, dir.file("hard"), dir.file("soft"), std::string("-")}) {
        SCOPED_TRACE(printer);
        ProcessOptions options = pixtoneOn(dir.file("photo"), printer, dir.file("err"));
        // For "-", standard output is the GIF, opened as `>>` would.
        const int out = open(gif.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // Only this case uses the descriptor. The others keep standard output on /dev/null and
        // reach the GIF by its path.
        if (printer == "-") {
            options.out = {Output::Descriptor, {}, out};
        }
        EXPECT_EQ(runProcess(options).status, 255);
        close(out);
        EXPECT_TRUE(readFile(dir.file("err"))
                        .ends_with(aborted("cannot open printer " + printer +
                                           ": it is the GIF file being printed")))
            << readFile(dir.file("err"));
        // The message alone would not show that the GIF survived: opening it for writing with
        // truncation before the check would already have emptied it.
        EXPECT_TRUE(readFile(gif) == readFile(ref.gif)) << "the GIF was changed";
    }
}

TEST(SameFile, IsDecidedOnTheFileThatOpenedWhateverBytesItsNameHolds) {
    // The GIF given without .gif, or by a link, and printer 0 the GIF under another of its
    // names; then a file of its own whose name is the GIF's as messages show it, which is a
    // printer like any other.
    const Reference& ref = reference();
    struct Case {
        const char* what;
        // Some of these literals are split in two because a hexadecimal escape takes in every
        // hexadecimal digit that follows: written in one piece, the b after \x7f would become part
        // of the number.
        std::string name;
        // The name as messages show it: a control byte becomes a backslash, an x and two
        // hexadecimal digits, so a tab is shown as \x09. Printable UTF-8 stays as it is, but a C1
        // control encoded in UTF-8 is shown as its two escaped bytes.
        std::string shown;
    } cases[] = {
        {"tab", "a\tb", "a\\x09b"},
        {"line feed", "a\nb", "a\\x0ab"},
        {"escape", "a\x1b[2Jb", "a\\x1b[2Jb"},
        {"delete",
         "a\x7f"
         "b",
         "a\\x7fb"},
        {"C1 byte",
         "a\x9b"
         "2Jb",
         "a\\x9b2Jb"},
        {"C1 in UTF-8",
         "a\xc2\x9b"
         "b",
         "a\\xc2\\x9bb"},
        {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string gif = dir.write(c.name + ".gif", pictureGif());
        std::filesystem::create_hard_link(gif, dir.file(c.name + "-hard"));
        std::filesystem::create_symlink(gif, dir.file(c.name + "-soft"));
        const struct {
            // The first run gives the GIF's name without .gif, while the other two give links
            // whose whole names lack it. The file must be found both ways, and the printer is each
            // time another path to it.
            std::string argument;
            std::string printer;
            std::string printerShown;
        } runs[] = {
            {dir.file(c.name), gif, dir.file(c.shown + ".gif")},
            {dir.file(c.name + "-soft"), dir.file(c.name + "-hard"), dir.file(c.shown + "-hard")},
            {dir.file(c.name + "-hard"), dir.file(c.name + "-soft"), dir.file(c.shown + "-soft")},
        };
        for (const auto& r : runs) {
            ProcessOptions options = pixtoneOn(r.argument, r.printer, dir.file("err"));
            EXPECT_EQ(runProcess(options).status, 255);
            EXPECT_TRUE(readFile(dir.file("err"))
                            .ends_with(aborted("cannot open printer " + r.printerShown +
                                               ": it is the GIF file being printed")))
                << readFile(dir.file("err"));
            EXPECT_TRUE(readFile(gif) == readFile(ref.gif)) << "the GIF was changed";
        }
        // For the plain UTF-8 name both forms are equal, so the other file would be the GIF itself
        // and the copy would fail on an existing file.
        if (c.shown != c.name) {
            const std::string other = dir.file(c.shown + ".gif");
            // The file starts with the same contents as the GIF, and its path is what messages
            // would show for the GIF. Neither may cause a refusal: for the GIF named with a tab,
            // this one has a real backslash, x, 0 and 9 in its name.
            std::filesystem::copy_file(ref.gif, other);
            ProcessOptions options = pixtoneOn(dir.file(c.name), other, dir.file("err"));
            EXPECT_EQ(runProcess(options).status, 0) << readFile(dir.file("err"));
            // The copied GIF must have been replaced by the page completely, with nothing of the
            // old contents left behind it.
            EXPECT_TRUE(readFile(other) == ref.page) << "the file of the shown name differs";
            EXPECT_TRUE(readFile(gif) == readFile(ref.gif)) << "the GIF was changed";
        }
    }
}

// ------------------------------------------------------------------ a private mount namespace

// Whether this machine lets the tests run a program in a private mount namespace (as root),
// where what it mounts, and whatever a faulty run makes there, is gone when it ends.
bool privateMountsWork() {
    // Tried once for each test process. A missing unshare or a lack of privilege gives a status
    // other than 0, and the tests that need the namespace are then skipped.
    static const bool work =
        runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}).status == 0;
    return work;
}

// The program run by a shell in a private mount namespace: `setup` first, `after` once the
// program has ended (without it the program takes the shell's place, so that a signal sent to
// the child reaches it); the shell's "$0" is the program, "$1" the GIF, "$2" and on `extra`.
ProcessOptions inPrivateMounts(const std::string& setup, const std::string& after,
                               const std::string& gif, const std::vector<std::string>& extra,
                               const std::string& printer, const std::string& errPath) {
    ProcessOptions options = pixtoneOn(gif, printer, errPath);
    // A failed setup exits with 99, which no test expects, so it cannot pass for a result of the
    // program. With `after`, the program's status is saved first and returned at the end, whatever
    // `after` itself returns. Without it, unshare, the shell and the program follow each other in
    // the same process through exec. Private propagation keeps the mounts from spreading outside.
    options.argv = {"/usr/bin/unshare",
                    "-m",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    setup + " || exit 99; " +
                        (after.empty() ? "exec \"$0\" \"$1\""
                                       : "\"$0\" \"$1\"; status=$?; " + after + "; exit $status"),
                    PIXTONE_BIN,
                    gif};
    // Added behind the GIF, so the first extra argument is "$2" in both `setup` and `after`.
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    return options;
}

TEST(DevicePath, ALinkThatLeadsIntoDevIsNeverFollowedToMakeAFile) {
    // Dangling links of the test's own into /dev, with a /dev of the namespace's own that
    // holds nothing: whatever the run makes there shows, and is gone with the namespace.
    if (!privateMountsWork()) {
        GTEST_SKIP() << "no private mount namespace here (not root?)";
    }
    const Reference& ref = reference();
    TempDir dir;
    std::filesystem::create_symlink("/dev/lp0", dir.file("myprinter"));
    std::filesystem::create_symlink("myprinter", dir.file("chain"));
    std::filesystem::create_directory_symlink("/dev", dir.file("devices"));
    std::filesystem::create_symlink(dir.file("devices/lp1"), dir.file("through-folder"));
    // One step up for each slash in the directory's path leads to the root: for /tmp/abc this is
    // "../../", and the link becomes ../../dev/usb/lp0, which is resolved from the directory that
    // holds it.
    std::string up;
    for (const char c : dir.path()) {
        up += c == '/' ? "../" : "";
    }
    std::filesystem::create_symlink(up + "dev/usb/lp0", dir.file("relative"));
    for (const std::string link : {"myprinter", "chain", "through-folder", "relative"}) {
        SCOPED_TRACE(link);
        // The folder /dev/usb is made so that the relative link fails only for want of its last
        // part. Without the folder no file could be created there, and the case would prove
        // nothing. The listing is written to the test's directory, since the namespace's /dev is
        // gone afterwards.
        const ProcessOptions options = inPrivateMounts(
            "mount -t tmpfs pixtone-test /dev && mkdir /dev/usb", "ls -AR /dev > \"$2\"", ref.gif,
            {dir.file("listing")}, dir.file(link), dir.file("err"));
        EXPECT_EQ(runProcess(options).status, 255);
        EXPECT_EQ(readFile(dir.file("err")),
                  aborted("cannot open printer " + dir.file(link) + ": No such file or directory"));
        // The exact listing of a /dev that holds only the empty usb folder. Any file made through
        // one of the links would add a line.
        EXPECT_EQ(readFile(dir.file("listing")), "/dev:\nusb\n\n/dev/usb:\n")
            << "a file was made in /dev";
    }
    // Where /dev is not the target, a dangling link still makes its file.
    TempDir out;
    std::filesystem::create_symlink(out.file("page"), dir.file("elsewhere"));
    // Shows that dangling links are not refused as such: this one leads to an ordinary directory,
    // and its target is created and receives the page.
    EXPECT_EQ(runProcess(pixtoneOn(ref.gif, dir.file("elsewhere"), out.file("err"))).status, 0);
    EXPECT_TRUE(readFile(out.file("page")) == ref.page);
}

TEST(SocketWait, ANameLookupThatDoesNotAnswerIsNamedAndCtrlCEndsIt) {
    // A resolver of the test's own that never answers, as the only name server of a namespace.
    if (!privateMountsWork()) {
        GTEST_SKIP() << "no private mount namespace here (not root?)";
    }
    const Reference& ref = reference();
    const std::string server = "127.77." + std::to_string(getpid() % 250) + ".1";
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;  // another run of this test may listen there too: neither answers
    setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, server.c_str(), &address.sin_addr);
    // The socket is bound but never read, and must stay open until the run has ended. Without it
    // the system would report the port as unreachable, and the lookup could fail at once instead
    // of waiting.
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    TempDir dir;
    const std::string conf = dir.file("resolv.conf");
    // One attempt of 20 seconds outlasts the 7 seconds of this test, so the lookup is still
    // waiting when the message is due and when the signal is sent.
    const std::string text = "nameserver " + server + "\noptions timeout:20 attempts:1\n";
    dir.write("resolv.conf", {text.begin(), text.end()});
    const std::string printer = "socket://printer.example.invalid";
    // No `after` is given, so the program has taken over the child's process and the signal below
    // reaches it and not a shell.
    Process child(inPrivateMounts("mount --bind \"$2\" /etc/resolv.conf", "", ref.gif, {conf},
                                  printer, dir.file("err")));
    // The two sleeps enclose the moment of the message: nothing may be there after 4.5 seconds,
    // and it must be there after 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(readFile(dir.file("err")), "") << "told too early";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(readFile(dir.file("err")), "\npixtone: waiting for printer " + printer + "\n");
    kill(child.pid(), SIGINT);
    // 128 plus the signal's number is the shell's way of reporting an end by a signal, here 128 +
    // 2 = 130.
    EXPECT_EQ(child.finish().status, 128 + SIGINT);
    close(silent);
}

// ------------------------------------------------------------------ waiting

// The other end of a FIFO, blocking once open. A run that never comes to its end of the FIFO
// fails the test instead of hanging it.
int openEnd(const std::string& fifo, int mode) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int fd = -1;
    if (mode == O_WRONLY) {
        // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads it, so
        // it is tried again every 5 ms until the run has opened its end or the 60 seconds are
        // over. Any other error ends the loop at once.
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        // Opening for reading without blocking succeeds even when there is no writer, so the open
        // alone says nothing about the run. The poll waits for the first data, because a read
        // before the run had opened its end would return 0 and look like the end of the page.
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && poll(&p, 1, 60000) <= 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        ADD_FAILURE() << "the run never came to its end of " << fifo;
        return -1;
    }
    // Clears O_NONBLOCK, so that later reads and writes wait for the run and do not fail when the
    // FIFO is empty or full.
    fcntl(fd, F_SETFL, 0);
    return fd;
}

// Reads until the end of the stream or an error. On a FIFO the end comes only when the last writer
// has closed it, so this returns once the run has finished with the printer.
std::string readAll(int fd) {
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

TEST(Opens, WaitThroughCtrlZAndFg) {
    // A GIF that is a FIFO without a writer yet, or a printer that is one without a reader: the
    // run waits in the open while it is stopped and continued, then goes on as if nothing was.
    const Reference& ref = reference();
    for (const bool gifIsFifo : {true, false}) {
        SCOPED_TRACE(gifIsFifo ? "GIF" : "printer");
        TempDir dir;
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string page = gifIsFifo ? dir.file("page") : fifo;
        ProcessOptions options = pixtoneOn(gifIsFifo ? fifo : ref.gif, page, dir.file("err"));
        // The default stop on SIGTSTP does not take place in an orphaned process group, so the
        // group that the child belongs to matters here.
        options.ownProcessGroup = true;
        Process child(options);
        // Gives the run time to reach the open in which it is to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 3; ++i) {
            kill(child.pid(), SIGTSTP);
            // Each change of state is awaited before the next signal, because SIGCONT discards a
            // stop signal that is still pending and a round could then pass without any stop.
            ASSERT_TRUE(child.waitUntilStopped());
            kill(child.pid(), SIGCONT);
            ASSERT_TRUE(child.waitUntilContinued());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string printed;
        if (gifIsFifo) {
            const int writer = openEnd(fifo, O_WRONLY);
            const std::string& bytes = readFile(ref.gif);
            // The FIFO is blocking again, so one write waits until the run has taken the whole
            // GIF. Closing the FIFO afterwards gives the run its end of file.
            EXPECT_EQ(write(writer, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            close(writer);
            EXPECT_EQ(child.finish().status, 0);
            printed = readFile(page);
        } else {
            const int reader = openEnd(fifo, O_RDONLY);
            // The page has to be read before waiting for the child, which cannot finish while the
            // FIFO is full.
            printed = readAll(reader);
            close(reader);
            EXPECT_EQ(child.finish().status, 0);
        }
        EXPECT_EQ(readFile(dir.file("err")), "");
        EXPECT_TRUE(testing_support::samePage(printed, ref.page));
    }
}

struct Wait {
    const char* name;
    std::size_t readFirst;  // bytes read before the pause; 0: the FIFO is not even opened
    int trickleMs = 0;      // then, for this long, a little every 100 ms: many short waits
};

class PrinterWait : public ::testing::TestWithParam<Wait> {};

TEST_P(PrinterWait, IsNamedOnceAndTheRunGoesOn) {
    const Reference& ref = reference();
    TempDir dir;
    const std::string fifo = dir.file("printer");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process child(pixtoneOn(ref.gif, fifo, dir.file("err")));
    int reader = -1;
    std::string printed;
    if (GetParam().readFirst > 0) {
        reader = openEnd(fifo, O_RDONLY);
        char buffer[4096];
        // Reads may return less than the buffer holds, so this counts bytes and not reads. Once it
        // stops reading, the FIFO fills up and the next write of the run blocks.
        while (printed.size() < GetParam().readFirst) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got <= 0) {
                ADD_FAILURE() << "the page stopped at " << printed.size();
                break;
            }
            printed.append(buffer, static_cast<std::size_t>(got));
        }
        // With 3000 ms this makes 30 reads of at most 4096 bytes, 122880 in all. Each lets the run
        // go on for a moment, so it meets many short waits and none that is long enough to be
        // told.
        for (int ms = 0; ms < GetParam().trickleMs; ms += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                printed.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    const std::string told = "\npixtone: waiting for printer " + fifo + "\n";
    // Nothing may be told after 4.5 seconds of standstill, and the message must be there after
    // 7.5. In the slow case the page began 3 seconds earlier, so a limit counted from its first
    // write would show the message too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(readFile(dir.file("err")), "") << "told too early";
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(readFile(dir.file("err")), told);
    // In the case where the run waits in the open itself, the reader arrives only now, after the
    // message.
    if (reader < 0) {
        reader = openEnd(fifo, O_RDONLY);
    }
    printed += readAll(reader);
    close(reader);
    EXPECT_EQ(child.finish().status, 0);
    // Compared again after the end, since the rest of the page brings more writes, and none of
    // them may repeat the message.
    EXPECT_EQ(readFile(dir.file("err")), told) << "told once only";
    EXPECT_TRUE(testing_support::samePage(printed, ref.page));
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterWait,
                         ::testing::Values(Wait{"OpenWithoutReader", 0},
                                           Wait{"WriteToAReaderThatPauses", 8192},
                                           // The page's first write began long before the
                                           // one that waits.
                                           Wait{"WriteToASlowReaderThatPauses", 8192, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSizeLimit, AWritePastItIsReported) {
    const Reference& ref = reference();
    TempDir dir;
    ProcessOptions options = pixtoneOn(ref.gif, dir.file("page"), dir.file("err"));
    // A write past this limit also raises SIGXFSZ, which by default ends the process. The status
    // 255 and the message show that the run outlives the signal and reports the error of the
    // write.
    options.fileSizeLimit = 100000;
    EXPECT_EQ(runProcess(options).status, 255);
    EXPECT_EQ(readFile(dir.file("err")),
              aborted("cannot write to printer " + dir.file("page") + ": File too large"));
}

}  // namespace
