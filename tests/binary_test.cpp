// The built program as a user runs it: standard input not a terminal, printer 0 a file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/process.h"
#include "support/reference_model.h"
#include "support/run_harness.h"

using testing_support::completedTranscript;
using testing_support::runProcess;
using testing_support::Stdin;
using testing_support::TempDir;

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Picture {
    std::vector<gifwriter::Rgb> palette;
    std::vector<std::uint8_t> pixels;  // row-major
    std::vector<std::uint8_t> gif;
};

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
    gifwriter::Gif gif;
    gif.screenWidth = kWidth;
    gif.screenHeight = kHeight;
    gif.globalTable = p.palette;
    gifwriter::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.interlaced = true;
    image.pixels = p.pixels;
    gif.blocks.push_back(image);
    p.gif = gifwriter::encode(gif);
    return p;
}

// The page straight from the encoded pixels and the cell descriptions of the model: no
// decoding involved.
std::vector<std::uint8_t> expectedPage(const Picture& p) {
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
    return {page.begin(), page.end()};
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

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    EXPECT_EQ(printed.size(), 982431u);
    EXPECT_TRUE(printed == expectedPage(p)) << "the page differs from the one the pixels give";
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

TEST(Binary, FailuresEndWithTheirMessageAndStatus) {
    TempDir dir;
    dir.write("photo.gif", picture().gif);
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::vector<std::string> args;
        std::string printer;
        std::string input;
        int status;
        std::string errEnd;
    } cases[] = {
        {{}, "", "", 255, "usage> pixtone filenoext [noprint]\n\n"},
        {{dir.file("none")}, "", "", 255, "cannot open " + dir.file("none") + ".gif\n\n"},
        {{dir.file("photo")},
         "/dev/full",
         "",
         255,
         "cannot write to printer /dev/full: No space left on device\n\n"},
        {{dir.file("photo")},
         dir.file("folder"),
         "",
         255,
         "cannot open printer " + dir.file("folder") + ": Is a directory\n\n"},
        {{dir.file("photo")},
         dir.file("no/such/dir"),
         "",
         255,
         "cannot open printer " + dir.file("no/such/dir") + ": No such file or directory\n\n"},
        {{dir.file("photo"), "noprint"}, "", "\x1b", 255, "aborted by Esc\n\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{PIXTONE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env;
        if (!c.printer.empty()) {
            env.push_back("PIXTONE_PRINTER=" + c.printer);
        }
        auto result = runProcess(argv, env, c.input, c.input.empty() ? Stdin::Null : Stdin::Pipe);
        EXPECT_EQ(result.status, c.status) << c.errEnd;
        EXPECT_TRUE(result.err.starts_with("\n\npixtone abort: ")) << result.err;
        EXPECT_TRUE(result.err.ends_with(c.errEnd)) << result.err;
    }
}

TEST(Binary, KeysOnAPipeStopThePageAfterTheColumnInWhichTheyArrive) {
    // Bytes already on the pipe are keys: one non-Esc key per decoded row goes first, and the
    // key left over stops the page after column 0. Whether the pipe is closed behind them or
    // stays open, none is skipped or seen late.
    TempDir dir;
    dir.write("photo.gif", picture().gif);
    const std::string page = dir.file("page.pcl");
    for (const Stdin kind : {Stdin::Pipe, Stdin::PipeHeldOpen}) {
        SCOPED_TRACE(kind == Stdin::Pipe ? "closed pipe" : "pipe held open");
        auto result = runProcess({PIXTONE_BIN, dir.file("photo")}, {"PIXTONE_PRINTER=" + page},
                                 std::string(kHeight + 1, 'k'), kind);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFile(page).size(), 24u + 1535u + 7u);
        EXPECT_TRUE(result.out.find("\routput col 0 \n pixtone print phase") != std::string::npos);
    }
}

}  // namespace
