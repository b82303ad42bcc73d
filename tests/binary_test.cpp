// The built program as a user runs it: without a terminal, printer 0 a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/files.h"
#include "support/model_check.h"
#include "support/process.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

using testing_support::colorTableBytes;
using testing_support::completedTranscript;
using testing_support::Input;
using testing_support::kGifHeaderBytes;
using testing_support::kImageDescriptorBytes;
using testing_support::kPageBytes;
using testing_support::readFile;
using testing_support::runProcess;
using testing_support::TempDir;

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Picture {
    std::vector<gifwriter::Rgb> palette;
    std::vector<std::uint8_t> pixels;  // row-major
    std::vector<std::uint8_t> gif;
};

// The picture as one image that covers the screen.
std::vector<std::uint8_t> gifOf(const Picture& p, bool interlaced) {
    gifwriter::Gif gif;
    gif.screenWidth = kWidth;
    gif.screenHeight = kHeight;
    gif.globalTable = p.palette;
    gifwriter::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.interlaced = interlaced;
    image.pixels = p.pixels;
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

Picture picture() {
    Picture p;
    for (int i = 0; i < 256; ++i) {
        p.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>((i * 7) & 255)});
    }
    p.pixels.resize(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - 200, dy = y - 300;
            p.pixels[y * kWidth + x] = static_cast<std::uint8_t>(
                dx * dx + dy * dy < 90 * 90 ? 3 : (x / 3 + (y * y) / 211) & 255);
        }
    }
    p.gif = gifOf(p, /*interlaced=*/true);
    return p;
}

// The page straight from the encoded pixels and the cell descriptions of the model: no
// decoding involved.
std::string expectedPage(const Picture& p) {
    std::string page =
        "\x1b"
        "E\x1b*p0x-125Y\x1b*t300R\x1b*r1A";
    for (int x = 0; x < kWidth; ++x) {
        for (int r = 0; r < 5; ++r) {
            page += "\x1b*b300W";
            std::string line(300, '\0');
            int k = 0;
            for (int y = kHeight - 1; y >= 0; --y) {
                const auto& c = p.palette[p.pixels[y * kWidth + x]];
                const int shade = 26 * (30 * (c.r >> 2) + 59 * (c.g >> 2) + 11 * (c.b >> 2)) / 6400;
                for (int j = 0; j < 5; ++j, ++k) {
                    if (reference::dot5x5(shade, r, j)) {
                        line[k / 8] = static_cast<char>(line[k / 8] | (0x80 >> (k % 8)));
                    }
                }
            }
            page += line;
        }
    }
    page +=
        "\x1b*rB\f\x1b"
        "E";
    return page;
}

std::vector<int> allRows() {
    std::vector<int> rows;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int r = start; r < kHeight; r += step) {
            rows.push_back(r);
        }
    }
    return rows;
}

// Phase times are real here: each must be a whole number of ticks; then they are set to zero.
std::string withTimesZeroed(const std::string& out) {
    static const std::regex time("took ([0-9]+\\.[0-9]{3}) seconds");
    std::string result;
    auto last = out.cbegin();
    for (std::sregex_iterator it(out.begin(), out.end(), time), end; it != end; ++it) {
        const double seconds = std::stod((*it)[1].str());
        const double ticks = seconds / 0.05492540954;
        EXPECT_LT(std::abs(ticks - std::round(ticks)), 0.02) << seconds;
        result.append(last, (*it)[0].first);
        result += "took 0.000 seconds";
        last = (*it)[0].second;
    }
    result.append(last, out.cend());
    return result;
}

TEST(Binary, PrintsThePageToTheFileNamedForPrinterZero) {
    TempDir dir;
    const Picture p = picture();
    dir.write("photo.gif", p.gif);
    const std::string page = dir.file("page.pcl");
    auto result = runProcess({PIXTONE_BIN, dir.file("photo")}, {"PIXTONE_PRINTER=" + page});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(withTimesZeroed(result.out),
              completedTranscript(dir.file("photo.gif"), kWidth, kHeight, 256, allRows()));
    const auto printed = readFile(page);
    EXPECT_EQ(printed.size(), kPageBytes);
    EXPECT_TRUE(testing_support::samePage(printed, expectedPage(p)))
        << "the page differs from the one the pixels give";
}

TEST(Binary, NoprintOpensNothing) {
    TempDir dir;
    dir.write("photo.gif", picture().gif);
    const std::string page = dir.file("page.pcl");
    auto result =
        runProcess({PIXTONE_BIN, dir.file("photo.gif"), "noprint"}, {"PIXTONE_PRINTER=" + page});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_EQ(withTimesZeroed(result.out),
              completedTranscript(dir.file("photo.gif"), kWidth, kHeight, 256, allRows()));
}

TEST(Binary, NamesReachTheConsoleWithoutAControl) {
    // C1 controls raw and in UTF-8 (OSC, ST, CSI), a C0 one and a letter of UTF-8, in the file
    // line and the three timing lines of a printed page.
    TempDir dir;
    const std::string name =
        "c\xc2\x9d"
        "0;PWNED\xc2\x9c \x9b"
        "2J\t\xc3\xa9.gif";
    dir.write(name, picture().gif);
    const std::string page = dir.file("page.pcl");
    const auto result = runProcess({PIXTONE_BIN, dir.file(name)}, {"PIXTONE_PRINTER=" + page});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(withTimesZeroed(result.out),
              completedTranscript(dir.file("c\\xc2\\x9d0;PWNED\\xc2\\x9c \\x9b2J\\x09\xc3\xa9.gif"),
                                  kWidth, kHeight, 256, allRows()));
    EXPECT_EQ(readFile(page).size(), kPageBytes);
}

TEST(Binary, FailuresEndWithTheirMessageAndStatus) {
    TempDir dir;
    dir.write("photo.gif", picture().gif);
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::vector<std::string> args;
        std::string printer;
        int status;
        std::string errEnd;
    } cases[] = {
        {{}, "", 255, "usage> pixtone filenoext [noprint]\n\n"},
        {{dir.file("none")}, "", 255, "cannot open " + dir.file("none") + ".gif\n\n"},
        {{dir.file("photo")},
         "/dev/full",
         255,
         "cannot write to printer /dev/full: No space left on device\n\n"},
        {{dir.file("photo")},
         dir.file("folder"),
         255,
         "cannot open printer " + dir.file("folder") + ": Is a directory\n\n"},
        {{dir.file("photo")},
         dir.file("no/such/dir"),
         255,
         "cannot open printer " + dir.file("no/such/dir") + ": No such file or directory\n\n"},
        {{dir.file("photo")},
         dir.file("no\x1b]0;title\a/page"),
         255,
         "cannot open printer " + dir.file("no\\x1b]0;title\\x07/page") +
             ": No such file or directory\n\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{PIXTONE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env;
        if (!c.printer.empty()) {
            env.push_back("PIXTONE_PRINTER=" + c.printer);
        }
        auto result = runProcess(argv, env);
        EXPECT_EQ(result.status, c.status) << c.errEnd;
        EXPECT_TRUE(result.err.starts_with("\n\npixtone abort: ")) << result.err;
        EXPECT_TRUE(result.err.ends_with(c.errEnd)) << result.err;
    }
}

TEST(Binary, AFileAtItsSizeLimitShowsTheColumnsItTookWhole) {
    // The page goes to a regular file in large writes; a file size limit (given by prlimit,
    // whose write errors are not signals to the run) cuts it short inside the set-up, on a
    // column boundary and inside a column. The progress lines are those of the columns the
    // file took whole; the file holds the start of the page.
    TempDir dir;
    const std::string name = dir.file("photo.gif");
    dir.write("photo.gif", picture().gif);
    const std::string page = dir.file("page.pcl");
    ASSERT_EQ(runProcess({PIXTONE_BIN, name}, {"PIXTONE_PRINTER=" + page}).status, 0);
    const std::string whole = readFile(page);
    ASSERT_EQ(whole.size(), kPageBytes);
    for (std::size_t limit : {std::size_t{20}, std::size_t{24 + 1535 * 24}, std::size_t{100000}}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const auto result =
            runProcess({"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), PIXTONE_BIN, name},
                       {"PIXTONE_PRINTER=" + page});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err,
                  "\n\npixtone abort: cannot write to printer " + page + ": File too large\n\n");
        const std::size_t taken = limit < 24 ? 0 : (limit - 24) / 1535;
        const std::string last = taken == 0 ? std::string(" seconds ...\n\n")
                                            : "\routput col " + std::to_string(taken - 1) + " ";
        EXPECT_TRUE(result.out.ends_with(last)) << result.out.substr(result.out.size() - 40);
        EXPECT_TRUE(testing_support::samePage(readFile(page), whole.substr(0, limit)));
    }
}

TEST(Binary, StandardInputIsNeverTheKeyboard) {
    // Esc and a key for every row and column, on a pipe that is closed behind them or stays
    // open: none is a key, and the page is whole.
    TempDir dir;
    dir.write("photo.gif", picture().gif);
    const std::string page = dir.file("page.pcl");
    for (const Input::Kind kind : {Input::Bytes, Input::BytesHeldOpen}) {
        SCOPED_TRACE(kind == Input::Bytes ? "closed pipe" : "pipe held open");
        for (const std::string& keys : {std::string("\x1b"), std::string(2000, 'k')}) {
            testing_support::ProcessOptions options;
            options.argv = {PIXTONE_BIN, dir.file("photo")};
            options.environment = {"PIXTONE_PRINTER=" + page};
            options.in = {kind, keys, {}};
            auto result = runProcess(options);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(readFile(page).size(), kPageBytes);
        }
    }
}

// The shell's own ways: a loop that reads names from its standard input, and a GIF piped in.
TEST(Binary, AShellLoopReadingNamesPrintsEveryPageAndAPipedGifPrintsWhole) {
    TempDir dir;
    const Picture p = picture();
    const std::vector<std::string> names{dir.write("one.gif", p.gif), dir.write("two.gif", p.gif),
                                         dir.write("three.gif", p.gif)};
    std::string list;
    std::string transcripts;
    for (const std::string& name : names) {
        list += name + "\n";
        transcripts += completedTranscript(name, kWidth, kHeight, 256, allRows());
    }
    dir.write("list", {list.begin(), list.end()});
    auto loop = runProcess({"/bin/sh", "-c",
                            "while read f; do PIXTONE_PRINTER=\"$f.pcl\" \"$0\" \"$f\" || exit; "
                            "done < \"$1\"",
                            PIXTONE_BIN, dir.file("list")});
    EXPECT_EQ(loop.status, 0) << loop.err;
    EXPECT_EQ(withTimesZeroed(loop.out), transcripts);
    for (const std::string& name : names) {
        EXPECT_TRUE(testing_support::samePage(readFile(name + ".pcl"), expectedPage(p))) << name;
    }

    const std::string page = dir.file("piped.pcl");
    auto piped =
        runProcess({"/bin/sh", "-c", "cat \"$1\" | \"$0\" /dev/stdin", PIXTONE_BIN, names[0]},
                   {"PIXTONE_PRINTER=" + page});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(withTimesZeroed(piped.out),
              completedTranscript("/dev/stdin", kWidth, kHeight, 256, allRows()));
    EXPECT_TRUE(testing_support::samePage(readFile(page), expectedPage(p)));
}

TEST(Binary, HelpAndVersionAnswerOnStandardOutputWithoutTheBanner) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    } cases[] = {{{"--help"}, true},
                 {{"-h"}, true},
                 {{"--help", "noprint"}, true},
                 {{"photo.gif", "--help"}, true},
                 {{"--version"}, false},
                 {{"--version", "x"}, false}};
    for (const Case& c : cases) {
        std::vector<std::string> argv{PIXTONE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0]);
        auto result = runProcess(argv);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.find("Tarquell"), std::string::npos);
        if (!c.help) {
            EXPECT_EQ(result.out, "pixtone " PIXTONE_VERSION "\n");
            continue;
        }
        for (const char* part : {"usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]",
                                 "--quiet", "--fit", "--frame N", "PIXTONE_PRINTER", "-  ",
                                 "socket://HOST[:PORT]", "Esc", "any key", "Exit status", "255"}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        }
    }
}

TEST(Binary, OptionsAndWordsWhereverTheyStand) {
    TempDir dir;
    const Picture p = picture();
    dir.write("-x", p.gif);
    const std::string page = dir.file("page.pcl");
    const std::string usage = "usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool printed;
    } cases[] = {
        {{"-x"}, 255, "pixtone: unknown option -x\n" + usage, false},
        {{"--", "-x"}, 0, "", true},
        {{"./-x", "--fit"}, 0, "", true},
        {{"--frame", "2", "--", "-x", "noprint"}, 0, "", false},
        {{"./-x", "--frame"}, 255, "pixtone: --frame needs a whole number from 1\n" + usage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::filesystem::remove(page);
        testing_support::ProcessOptions options;
        options.argv = {PIXTONE_BIN};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.environment = {"PIXTONE_PRINTER=" + page};
        options.workingDir = dir.path();
        auto result = runProcess(options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out.find("Tarquell") != std::string::npos, c.status == 0);
        EXPECT_EQ(std::filesystem::exists(page), c.printed);
    }
}

// "-" is standard input; quiet, with the page on standard output, the pipe carries the page alone.
TEST(Binary, DashReadsTheGifFromAPipe) {
    TempDir dir;
    const Picture p = picture();
    const std::string gif = dir.write("photo.gif", p.gif);
    auto quiet = runProcess({"/bin/sh", "-c", "cat \"$1\" | \"$0\" -q - | cat", PIXTONE_BIN, gif},
                            {"PIXTONE_PRINTER=-"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(quiet.out == expectedPage(p)) << "standard output is not the page alone";

    const std::string page = dir.file("page.pcl");
    auto shown = runProcess({"/bin/sh", "-c", "cat \"$1\" | \"$0\" -", PIXTONE_BIN, gif},
                            {"PIXTONE_PRINTER=" + page});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(withTimesZeroed(shown.out),
              completedTranscript("-", kWidth, kHeight, 256, allRows()));
    EXPECT_TRUE(readFile(page) == expectedPage(p));

    // Standard input is the GIF's own file: printing into it is refused as for a named GIF.
    testing_support::ProcessOptions options;
    options.argv = {PIXTONE_BIN, "-"};
    options.environment = {"PIXTONE_PRINTER=" + gif};
    options.in = {Input::File, {}, gif};
    auto same = runProcess(options);
    EXPECT_EQ(same.status, 255);
    EXPECT_EQ(same.err, "\n\npixtone abort: cannot open printer " + gif +
                            ": it is the GIF file being printed\n\n");
    EXPECT_TRUE(readFile(gif) == std::string(p.gif.begin(), p.gif.end()));
}

TEST(Binary, ProgressLinesShowWhileTheGifKeepsTheRunWaiting) {
    // Part of a GIF on a pipe, the rest held back: every row its bytes complete must be on the
    // console while the run waits for more.
    const std::vector<std::uint8_t> bytes = gifOf(picture(), /*interlaced=*/false);
    // Up to a whole sub-block near the middle of the image data, which starts after the
    // minimum code size.
    std::size_t cut = kGifHeaderBytes + colorTableBytes(256) + kImageDescriptorBytes + 1;
    while (cut < bytes.size() / 2) {
        cut += 1 + bytes[cut];
    }
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    const std::string tail(bytes.begin() + static_cast<long>(cut), bytes.end());
    reference::Input model;
    model.gif = {head.begin(), head.end()};
    model.noPrint = true;
    const std::string modelOut = reference::run(model).out;
    const std::size_t last = modelOut.rfind("\rinput row ");
    ASSERT_NE(last, std::string::npos);
    const std::string lastRow = modelOut.substr(last, modelOut.find(' ', last + 11) + 1 - last);
    ASSERT_GT(std::stoi(lastRow.substr(11)), 100);

    testing_support::ProcessOptions options;
    options.argv = {PIXTONE_BIN, "/dev/stdin", "noprint"};
    options.in.kind = Input::Writer;
    testing_support::Process child(options);
    child.write(head);
    EXPECT_TRUE(child.waitForOutput(lastRow, std::chrono::seconds(10)))
        << "the console stopped before" << lastRow;
    child.write(tail);
    const auto result = child.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<int> rows(kHeight);
    for (int r = 0; r < kHeight; ++r) {
        rows[static_cast<std::size_t>(r)] = r;
    }
    EXPECT_EQ(withTimesZeroed(result.out),
              completedTranscript("/dev/stdin", kWidth, kHeight, 256, rows));
}

// One colour over the screen, then, before the end code, clear codes enough to keep the decoder
// busy a good while after the last row: a stretch with no progress line.
std::vector<std::uint8_t> gifWithLongSurplus(std::size_t clearCodes) {
    std::vector<gifwriter::Code> codes =
        gifwriter::lzwCodes(std::vector<std::uint8_t>(kWidth * kHeight, 1), 2);
    codes.back() = {4, codes.back().width};  // a clear code in place of the end code
    std::size_t bits = 0;
    for (const gifwriter::Code& code : codes) {
        bits += code.width;
    }
    for (; bits % 8 != 0; bits += 3) {
        codes.push_back({4, 3});
    }
    std::vector<std::uint8_t> data = gifwriter::packCodes(codes);
    // Eight clear codes of 3 bits in 3 bytes, then the end code.
    for (std::size_t i = 0; i < clearCodes / 8; ++i) {
        data.insert(data.end(), {0x24, 0x49, 0x92});
    }
    data.push_back(5);
    gifwriter::Gif gif;
    gif.screenWidth = kWidth;
    gif.screenHeight = kHeight;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {9, 9, 9}, {99, 99, 99}};
    gifwriter::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rawData = gifwriter::toSubBlocks(data);
    gif.blocks.push_back(image);
    return gifwriter::encode(gif);
}

TEST(Binary, TheLastProgressLineIsNotHeldWhileTheDecoderGoesOnWithoutOne) {
    TempDir dir;
    const std::string gif = dir.write("surplus.gif", gifWithLongSurplus(60'000'000));
    testing_support::ProcessOptions options;
    options.argv = {PIXTONE_BIN, gif, "noprint"};
    testing_support::Process child(options);
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(child.waitForOutput("shades ...\n", std::chrono::seconds(10)));
    const auto settingsShown = Clock::now();
    ASSERT_TRUE(child.waitForOutput("\rinput row 479 ", std::chrono::seconds(30)));
    const auto lastRowShown = Clock::now();
    ASSERT_TRUE(child.waitForOutput("decode phase", std::chrono::seconds(30)));
    const auto decodedShown = Clock::now();
    const auto result = child.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    const auto ms = [](auto span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    // The rows take a few milliseconds and the surplus far longer: the last row's line comes
    // once it is some 10 ms old, not with the line that ends the phase.
    const auto rowsMs = ms(lastRowShown - settingsShown);
    const auto surplusMs = ms(decodedShown - lastRowShown);
    EXPECT_LT(rowsMs, 80) << "the surplus took " << surplusMs << " ms after it";
    EXPECT_GT(surplusMs, rowsMs);
}

TEST(Binary, OutOfMemoryAnywhereIsAnAllocationFailureAfterTheBanner) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
#else
    // Long names, so that the names too take memory; a page to print, so that every part of
    // the run takes its share.
    TempDir dir;
    const std::string name = dir.file(std::string(60, 'p') + ".gif");
    dir.write(std::string(60, 'p') + ".gif", picture().gif);
    const std::string page = dir.file(std::string(60, 'q') + ".pcl");
    const auto runWithin = [&](long kib) {
        return runProcess(
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
             PIXTONE_BIN, name},
            {"PIXTONE_PRINTER=" + page});
    };
    // The smallest limit at which the run completes, to 4 KiB.
    long low = 1024, high = 256 * 1024;
    ASSERT_EQ(runWithin(high).status, 0);
    while (high - low > 4) {
        const long middle = (low + high) / 2;
        (runWithin(middle).status == 0 ? high : low) = middle;
    }
    // Below it, in steps of 8 KiB, down to where the program cannot even be loaded: every run
    // completes or ends exactly as running out of memory does, never with a signal.
    const std::string banner = "\npixtone v1.03x 20OCT90 - Tarquell ...\n";
    const std::string allocationFailed = "\n\npixtone abort: image allocation failed\n\n";
    int allocationFailures = 0;
    for (long kib = high + 64; kib > high - 2048; kib -= 8) {
        SCOPED_TRACE("address space limit " + std::to_string(kib) + " KiB");
        const auto result = runWithin(kib);
        if (result.status == 127 && result.out.empty()) {
            break;  // the system's loader refused to start it
        }
        if (result.status == 0) {
            EXPECT_EQ(withTimesZeroed(result.out),
                      completedTranscript(name, kWidth, kHeight, 256, allRows()));
            EXPECT_EQ(result.err, "");
            continue;
        }
        EXPECT_EQ(result.status, 255) << result.err;
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err, allocationFailed);
        ++allocationFailures;
    }
    EXPECT_GE(allocationFailures, 8);
#endif
}

}  // namespace
