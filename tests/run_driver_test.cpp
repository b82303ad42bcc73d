// Whole runs in this process: the console transcript and exit status of every way a run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gifwriter/gif_writer.h"
#include "support/expected_layout.h"
#include "support/run_harness.h"

using testing_support::completedTranscript;
using testing_support::runArgs;
using testing_support::runGif;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

// A run that is neither quiet nor answered or refused at its options puts this on standard output
// first. One that ends before it has opened a picture writes nothing else there.
const std::string kBannerLines = "\npixtone v1.03x 20OCT90 - Tarquell ...\n";
const std::string kUsageLine = "usage: pixtone [-q] [--fit] [--frame N] FILE [noprint]\n";

// The whole of standard error for a run that ends with status 255 after its options were accepted.
// Tests compare it exactly, so the blank lines on both sides count.
std::string abort(const std::string& message) {
    return "\n\npixtone abort: " + message + "\n\n";
}

// The width of 15 only pads, it never cuts: a shorter name is moved right, a longer one pushes the
// numbers along. The buffer does cut, at 511 characters, so use this for short paths.
std::string fileLine(const std::string& name, int w, int h, int count) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "\nfile %15s: %5d x %5d x %3d\n", name.c_str(), w, h,
                  count);
    return buffer;
}

// A screen of the given size holding one 4 by 3 image of a 4-entry global table.
gifwriter::Gif smallGif(std::uint16_t width = 640, std::uint16_t height = 480) {
    gifwriter::Gif gif;
    gif.screenWidth = width;
    gif.screenHeight = height;
    // The 4 entries are the last number of the file line, which is why the expected transcripts
    // are asked for with 4.
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {64, 64, 64}};
    gifwriter::Image image;
    image.width = 4;
    image.height = 3;
    // Twelve indices for 4 by 3, row after row. The three rows are the {0, 1, 2} that the expected
    // transcripts list as input rows.
    image.pixels = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1};
    gif.blocks.push_back(image);
    return gif;
}

std::vector<std::uint8_t> bytes(const gifwriter::Gif& gif) {
    return gifwriter::encode(gif);
}

// Works on its own copy, so the caller's bytes stay whole. The size must not exceed the length of
// the data, or resize would append zeros instead of cutting.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> data, std::size_t size) {
    data.resize(size);
    return data;
}

// Offset of the first image's LZW minimum code size byte in smallGif().
RunOptions withArgs(std::vector<std::string> args) {
    // These words follow the file name that runGif supplies, so the first plain one is the second
    // word of the command line. Tests that need another order call runArgs with the full list.
    RunOptions options;
    options.extraArgs = std::move(args);
    return options;
}
RunOptions noprint() {
    return withArgs({"noprint"});
}

// Holds while the image is the first block and follows a global table of 4 entries directly. In
// the format's sizes that is 13 + 12 + 10 = 35; adding a block or resizing the table in smallGif()
// moves it, and the cut files below with it.
constexpr std::size_t kMinCodeSizeAt = testing_support::kGifHeaderBytes +
                                       testing_support::colorTableBytes(4) +
                                       testing_support::kImageDescriptorBytes;

TEST(Run, CompletesWithTheWholeTranscript) {
    TempDir dir;
    auto result = runGif(dir, bytes(smallGif()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, completedTranscript(dir.file("test.gif"), 640, 480, 4, {0, 1, 2}));
    EXPECT_EQ(result.err, "");
    // No second word was given, so the page is printed, and in full.
    EXPECT_EQ(result.page.size(), testing_support::kPageBytes);
}

TEST(Run, NoArgumentGivesTheUsage) {
    auto result = runArgs({});
    EXPECT_EQ(result.status, 255);
    // The missing argument is noticed after the banner is out, so the two streams each carry their
    // own part.
    EXPECT_EQ(result.out, kBannerLines);
    EXPECT_EQ(result.err, abort("usage> pixtone filenoext [noprint]"));
}

TEST(Run, RefusedMemoryComesBeforeTheCommandLine) {
    RunOptions options;
    options.refuseMemory = true;
    // With memory available the empty list would end in the usage message. Getting the allocation
    // message for both lists shows that memory is asked for before the words are looked at.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"whatever"}}) {
        auto result = runArgs(args, options);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, kBannerLines);
        EXPECT_EQ(result.err, abort("image allocation failed"));
    }
}

TEST(Run, OutOfMemoryDuringTheRunComesAfterTheBanner) {
    RunOptions options;
    // Here an allocation fails by exception once the run is under way, instead of being refused at
    // the start. Both must end with the same message and status.
    options.memoryThrows = true;
    auto result = runArgs({"whatever"}, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, kBannerLines);
    EXPECT_EQ(result.err, abort("image allocation failed"));
}

TEST(Run, HelpAndVersionComeInsteadOfTheRun) {
    const std::string version = std::string("pixtone ") + PIXTONE_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        // True when the help text is expected, false for the version line. The option wins
        // wherever it stands, also after a file name and noprint.
        bool help;
    } cases[] = {{{"--help"}, true},
                 {{"-h", "whatever"}, true},
                 {{"whatever", "-h"}, true},
                 {{"--version"}, false},
                 {{"--version", "noprint"}, false},
                 {{"x.gif", "noprint", "--version"}, false}};
    // Repeating each case with memory refused shows that help and version are answered before any
    // is asked for; otherwise status 255 would come back.
    RunOptions noMemory;
    noMemory.refuseMemory = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        for (const RunOptions& options : {RunOptions{}, noMemory}) {
            auto result = runArgs(c.args, options);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            if (c.help) {
                // Help is checked at its beginning, at one option and at its end, so wording in
                // between may change without touching this test. The version line is compared
                // whole.
                EXPECT_TRUE(result.out.starts_with(kUsageLine)) << result.out;
                EXPECT_NE(result.out.find("--frame=N"), std::string::npos) << result.out;
                EXPECT_TRUE(result.out.ends_with("standard error\n")) << result.out;
            } else {
                EXPECT_EQ(result.out, version);
            }
        }
    }
}

// The tick counter is read at the start and end of the decode phase, then of the print phase.
TEST(Run, PhaseTimesAreWholeTicksAndTheTotalIsTheirUnroundedSum) {
    struct Case {
        // Four readings: decode start, decode end, print start, print end. In the first case the
        // 318 ticks from 182 to 500 lie between the phases and belong to no time, so the total
        // stays that of 182 ticks, 9.996. In the second, 32-bit unsigned subtraction gives 0x10 -
        // 0xFFFFFFF0 = 32 ticks, 1.758 seconds.
        std::vector<std::uint32_t> reads;
        // Kept as text because the rounding is what is tested. Adding the shown 0.055 and 0.330 of
        // the last case would give 0.385, so 0.384 can only come from the unrounded values.
        std::string decode, print, total;
    } cases[] = {
        {{0, 182, 500, 500}, "9.996", "0.000", "9.996"},
        // A span across the wrap of the count at 2^32.
        {{0xFFFFFFF0u, 0x10, 0x10, 0x10}, "1.758", "0.000", "1.758"},
        {{40, 40, 0xFFFFFFFFu, 181}, "0.000", "9.996", "9.996"},
        // 0.0549 and 0.3296 show as 0.055 and 0.330; their sum, 0.3845, as 0.384.
        {{7, 8, 100, 106}, "0.055", "0.330", "0.384"},
    };
    TempDir dir;
    const std::string file = dir.write("a.gif", bytes(smallGif()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decode + " " + c.print);
        RunOptions options;
        options.ticks = c.reads;
        auto result = runArgs({file, "noprint"}, options);
        EXPECT_EQ(result.status, 0);
        // The print phase has its line even though noprint keeps the printer closed. Its time is
        // then whatever the last two readings say.
        for (const std::string& line :
             {"\npixtone decode phase of " + file + " took " + c.decode + " seconds ...\n",
              "\n pixtone print phase of " + file + " took " + c.print + " seconds ...",
              "\n       pixtone total of " + file + " took " + c.total + " seconds ...\n"}) {
            EXPECT_NE(result.out.find(line), std::string::npos) << line;
        }
    }
}

TEST(Run, FilesNamedLikeOptionsAreGivenWithTheirFolder) {
    TempDir dir;
    const auto gif = bytes(smallGif());
    // With the folder in front the word no longer begins with a dash, so it is taken as a file
    // name.
    dir.write("--help", gif);
    dir.write("-h.gif", gif);
    auto result = runArgs({dir.file("--help"), "noprint"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, completedTranscript(dir.file("--help"), 640, 480, 4, {0, 1, 2}));
    // No file is called just -h, so the run goes on to -h.gif. With no second word the page is
    // printed too.
    result = runArgs({dir.file("-h")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.page.size(), testing_support::kPageBytes);
    // After -- an option's spelling is a word: here the second, which keeps the printer closed.
    result = runArgs({dir.file("-h.gif"), "--", "--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.printerOpens, 0);
    EXPECT_EQ(result.out, completedTranscript(dir.file("-h.gif"), 640, 480, 4, {0, 1, 2}));
}

TEST(Run, RefusedOptionsEndTheRunBeforeTheBanner) {
    TempDir dir;
    const std::string file = dir.write("a.gif", bytes(smallGif()));
    struct Case {
        // Options match exactly, including case: -help is not -h, -qx is not -q, and --fit takes
        // no value. In the row with --bogus before --help the refusal wins, and control bytes in a
        // refused option are escaped as in file names.
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{file, "-v"}, "pixtone: unknown option -v"},
        {{"--HELP", file}, "pixtone: unknown option --HELP"},
        {{file, "noprint", "-help"}, "pixtone: unknown option -help"},
        {{"--version2"}, "pixtone: unknown option --version2"},
        {{"-qx", file}, "pixtone: unknown option -qx"},
        {{file, "--fit=1"}, "pixtone: unknown option --fit=1"},
        {{"--bad\x1b[2J"}, "pixtone: unknown option --bad\\x1b[2J"},
        {{"--bogus", "--help"}, "pixtone: unknown option --bogus"},
        {{file, "--frame"}, "pixtone: --frame needs a whole number from 1"},
        {{"--frame", "0", file}, "pixtone: --frame needs a whole number from 1"},
        {{"--frame=x", file}, "pixtone: --frame needs a whole number from 1"},
    };
    // Options are judged before memory is asked for, so the refusal must read the same with none
    // to be had. A missing file name is different: there the memory message comes first.
    RunOptions noMemory;
    noMemory.refuseMemory = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        for (const RunOptions& options : {RunOptions{}, noMemory}) {
            auto result = runArgs(c.args, options);
            EXPECT_EQ(result.status, 255);
            // Even the banner is held back. The reason and the usage line both go to standard
            // error.
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.firstLine + "\n" + kUsageLine);
            EXPECT_EQ(result.printerOpens, 0);
        }
    }
}

TEST(Run, OptionsAnywhereLeaveTheTranscriptAndPageAsTheyWere) {
    TempDir dir;
    const std::string file = dir.write("a.gif", bytes(smallGif()));
    const std::string transcript = completedTranscript(file, 640, 480, 4, {0, 1, 2});
    // --frame alone leaves the default page as it is.
    const std::vector<std::vector<std::string>> lines = {
        {file}, {file, "--frame", "2"}, {"--frame=1", file}, {"--", file}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0]);
        auto result = runArgs(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, transcript);
        EXPECT_EQ(result.err, "");
        // This also shows that the 2 after --frame is taken as its value. Counted as a second
        // plain word it would keep the printer closed and leave the page empty.
        EXPECT_EQ(result.page.size(), testing_support::kPageBytes);
    }
    // --fit makes the same run wherever it stands, --frame with it (the file has one image).
    const auto fitted = runArgs({"--fit", file});
    EXPECT_NE(fitted.out, transcript);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {file, "--fit"}, {"--frame=1", "--fit", file}, {"--fit", file, "--frame", "2"}}) {
        SCOPED_TRACE(args[0]);
        auto result = runArgs(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, fitted.out);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.page == fitted.page);
    }
    // A second plain word keeps the printer closed wherever the options stand.
    auto result = runArgs({"--fit", file, "--frame", "3", "noprint", "--fit"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, fitted.out);
    EXPECT_EQ(result.printerOpens, 0);
}

TEST(Run, QuietWritesNoProgressButTheWarningsAndTheEnd) {
    TempDir dir;
    // The second image's data holds a code that names no string yet: it is damaged.
    auto gif = smallGif();
    gifwriter::Image damaged = std::get<gifwriter::Image>(gif.blocks[0]);
    // The leading 2 is the sub-block length and the final 0 closes the data. Codes are 3 bits
    // wide, lowest bits first: 0x34 is 00110100, so 100 = 4 comes first, then 110 = 6. Just after
    // a clear only codes 0 to 5 have a meaning.
    damaged.rawData = std::vector<std::uint8_t>{2, 0x34, 0x01, 0};  // clear, then code 6 of 5
    gif.blocks.push_back(damaged);
    const std::string file = dir.write("a.gif", bytes(gif));
    for (const char* quiet : {"-q", "--quiet"}) {
        auto result = runArgs({file, quiet});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        // Images are counted from 1 in the message. Damage is a warning and no end: the status
        // stays 0 and the page is still printed.
        EXPECT_EQ(result.err, "\n\npixtone warning: image 2 of " + file +
                                  " is damaged; it is kept as far as it decoded\n\n");
        EXPECT_EQ(result.page.size(), testing_support::kPageBytes);
    }
    // The option is no file name, so this is the missing argument again, now without the banner.
    // Messages on standard error are not silenced by -q.
    auto result = runArgs({"-q"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, abort("usage> pixtone filenoext [noprint]"));
    RunOptions noMemory;
    noMemory.refuseMemory = true;
    result = runArgs({"-q", file}, noMemory);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, abort("image allocation failed"));
}

TEST(Run, OpensTheNameAsTypedThenWithGifAppended) {
    TempDir dir;
    const auto gif = bytes(smallGif());
    dir.write("plain", gif);
    dir.write("picture.gif", gif);
    dir.write("both", gif);
    // One byte that is no GIF. Were this file chosen over the one named as typed, the run would
    // end with 255 instead of 0.
    dir.write("both.gif", {'x'});
    struct Case {
        // The shown name is the one that opened, and it is used from the file line through to the
        // total time.
        std::string typed, shown;
    } cases[] = {{"plain", "plain"},
                 {"picture", "picture.gif"},
                 {"picture.gif", "picture.gif"},
                 {"both", "both"}};
    for (const Case& c : cases) {
        auto result = runArgs({dir.file(c.typed), "noprint"});
        EXPECT_EQ(result.status, 0) << c.typed;
        EXPECT_NE(result.out.find(fileLine(dir.file(c.shown), 640, 480, 4)), std::string::npos)
            << c.typed;
        EXPECT_NE(result.out.find("total of " + dir.file(c.shown) + " took"), std::string::npos);
    }
}

TEST(Run, NeitherNameOpens) {
    TempDir dir;
    // A folder by the typed name does not count as a file that opens, so the search goes on to
    // folder.gif.
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        // The message names the second attempt, so .gif is added even to a name that has it. The
        // 300 and 3000 letter names are beyond the usual 255 bytes of a file name and must still
        // be reported whole.
        std::string typed, reported;
    } cases[] = {{"missing", "missing.gif"},
                 {"missing.gif", "missing.gif.gif"},
                 {"folder", "folder.gif"},
                 {std::string(300, 'n'), std::string(300, 'n') + ".gif"},
                 {std::string(3000, 'm'), std::string(3000, 'm') + ".gif"}};
    for (const Case& c : cases) {
        auto result = runArgs({dir.file(c.typed)});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, kBannerLines);
        EXPECT_EQ(result.err, abort("cannot open " + dir.file(c.reported)));
    }
}

// One way for a run to end before printing. The folder of the test file is not known when the
// table is built, so %N in either text is replaced by the file's path inside the test.
struct EndCase {
    const char* name;
    std::vector<std::uint8_t> file;
    int status;
    std::string outAfterBanner;  // "%F" stands for the file line of the test file
    std::string err;
};

// Has no state of its own. Both tests on it go through the same table, one with a plain run and
// one with a quiet run.
class RunEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, WithItsMessageAndStatus) {
    const EndCase& c = GetParam();
    TempDir dir;
    auto result = runGif(dir, c.file);
    std::string expected = c.outAfterBanner;
    const std::string name = dir.file("test.gif");
    std::string err = c.err;
    for (std::string* text : {&expected, &err}) {
        // Searches from the start again after each replacement, so the path put in must not itself
        // contain %N, or the loop would not finish.
        for (std::size_t at; (at = text->find("%N")) != std::string::npos;) {
            text->replace(at, 2, name);
        }
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, kBannerLines + expected);
    EXPECT_EQ(result.err, err);
    // No case passes noprint, so a closed printer here means that the run opens it only after
    // decoding has succeeded.
    EXPECT_EQ(result.printerOpens, 0) << "nothing may reach the printer";
}

std::string settings(int w, int h, int count) {
    char buffer[128];
    // The doubled percent sign leaves a literal %N to be replaced later. No padding is added here,
    // so the path of test.gif has to be at least 15 characters long to match the file line.
    std::snprintf(buffer, sizeof buffer, "\nfile %%N: %5d x %5d x %3d\n", w, h, count);
    return buffer;
}

// What a 640 by 480 picture prints before its first row. A case that uses this fails after the
// settings were chosen; one that uses only settings() fails before the matrix line.
const std::string kSettings = settings(640, 480, 4) + "\nusing 5x5 matrix with 26 shades ...\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    ::testing::Values(
        EndCase{"NotGif", {'g', 'I', 'F', '8', '9', 'a'}, 255, "", abort("%N is not a GIF file")},
        EndCase{"EmptyFile", {}, 255, "", abort("%N is not a GIF file")},
        EndCase{"AspectRatio",
                [] {
                    auto g = smallGif();
                    // By the format's formula (49 + 15) / 64 = 1, so this states square pixels,
                    // and it is refused all the same.
                    g.aspect = 49;
                    return bytes(g);
                }(),
                1, settings(640, 480, 4) + "Invalid format", ""},
        EndCase{"OnlySignature",
                {'G', 'I', 'F', '8', '7', 'a'},
                1,
                settings(65535, 65535, 256) + "Invalid format",
                ""},
        EndCase{"CutAfterMinimumCodeSize", cut(bytes(smallGif()), kMinCodeSizeAt + 1), 2,
                kSettings + "Premature end of data", ""},
        EndCase{"CutInsideImageDescriptor", cut(bytes(smallGif()), kMinCodeSizeAt - 4), 2,
                kSettings + "Premature end of data", ""},
        EndCase{"TerminatorBeforeEndCode",
                [] {
                    auto g = smallGif();
                    auto& image = std::get<gifwriter::Image>(g.blocks[0]);
                    // A sub-block of one byte, then the zero length that closes the image data,
                    // with no end code before it. That ends the run with status 2.
                    image.rawData = std::vector<std::uint8_t>{1, 0x04, 0, 0x3B};  // clear only
                    return bytes(g);
                }(),
                2, kSettings + "Premature end of data", ""},
        EndCase{"SubBlockLongerThanTheFile",
                [] {
                    auto g = smallGif();
                    auto& image = std::get<gifwriter::Image>(g.blocks[0]);
                    // The length announces 200 bytes and one follows. With the trailer left off as
                    // well, the file ends inside the sub-block, which has a message of its own and
                    // status 1.
                    image.rawData = std::vector<std::uint8_t>{200, 0x0C};  // clear, 3
                    g.trailer = false;
                    return bytes(g);
                }(),
                1, kSettings + "PrematureEOF", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A quiet run ends in the same way, with the ending message alone on standard output.
TEST_P(RunEnds, QuietWithTheMessageAlone) {
    const EndCase& c = GetParam();
    TempDir dir;
    auto result = runGif(dir, c.file, withArgs({"-q"}));
    const std::size_t lastLineFeed = c.outAfterBanner.rfind('\n');
    std::string err = c.err;
    for (std::size_t at; (at = err.find("%N")) != std::string::npos;) {
        err.replace(at, 2, dir.file("test.gif"));
    }
    EXPECT_EQ(result.status, c.status);
    // The ending message is what follows the last line feed: the AspectRatio case keeps just
    // "Invalid format". Cases without a line feed expect nothing on standard output and stay
    // empty.
    EXPECT_EQ(result.out, lastLineFeed == std::string::npos
                              ? c.outAfterBanner
                              : c.outAfterBanner.substr(lastLineFeed + 1));
    EXPECT_EQ(result.err, err);
}

TEST(Run, LaterImagesDrawOverEarlierOnesAndLocalTablesReplaceOnlyTheirEntries) {
    gifwriter::Gif gif;
    gif.screenWidth = 640;
    gif.screenHeight = 480;
    gif.globalTable.assign(8, {0, 0, 0});
    // Entry 4 is the one white entry. The others must be black so that a change made by the local
    // table shows on the page.
    gif.globalTable[4] = {255, 255, 255};
    gifwriter::Image first;
    first.left = 100;  // positions play no part
    first.width = 8;
    first.height = 480;
    for (int y = 0; y < 480; ++y) {
        for (std::uint8_t x = 0; x < 8; ++x) {
            first.pixels.push_back(x);
        }
    }
    gifwriter::Image second;
    second.top = 50;
    second.width = 2;
    second.height = 480;
    // Four entries replace 0 to 3 and leave 4 to 7 alone. They stay in force to the end, so
    // columns 2 and 3, drawn by the first image as 2 and 3, turn white as well.
    second.localTable.assign(4, {255, 255, 255});
    for (int y = 0; y < 480; ++y) {
        second.pixels.insert(second.pixels.end(), {2, 3});
    }
    gif.blocks = {first, second};
    TempDir dir;
    auto result = runGif(dir, bytes(gif));
    ASSERT_EQ(result.status, 0);
    // Columns 0 and 1 carry the second image's 2 and 3, columns 2 to 7 still the first image's own
    // numbers, and 255 marks a place no image wrote.
    const std::uint8_t expectedIndex[9] = {2, 3, 2, 3, 4, 5, 6, 7, 255};
    for (int x = 0; x < 9; ++x) {
        // The store runs down the columns, 480 bytes each, so column 3 at row 17 is byte 3 * 480 +
        // 17 = 1457. Any row would do, as both images repeat one row.
        EXPECT_EQ(result.store[static_cast<std::size_t>(x) * 480 + 17], expectedIndex[x]) << x;
    }
    // Columns 0 to 4 are white with the final palette, 5 to 7 black; 8 was never written: paper.
    for (int x = 0; x < 9; ++x) {
        const std::size_t line = testing_support::transferAt(5 * static_cast<std::size_t>(x) + 2) +
                                 testing_support::kTransferHeaderBytes;
        const std::vector<std::uint8_t> raster(result.page.begin() + static_cast<long>(line),
                                               result.page.begin() + static_cast<long>(line) + 300);
        EXPECT_EQ(raster, std::vector<std::uint8_t>(300, x < 5 || x == 8 ? 0x00 : 0xFF))
            << "column " << x;
    }
}

TEST(Run, EscDuringDecodingAborts) {
    TempDir dir;
    RunOptions options;
    // One key is met per row. The q at row 0 is passed over and the Esc at row 1 stops the run, so
    // row 2 is not reported.
    options.keys = "q\x1b";
    auto result = runGif(dir, bytes(smallGif()), options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, abort("aborted by Esc"));
    EXPECT_TRUE(result.out.ends_with("\rinput row 0 \rinput row 1 ")) << result.out;
    EXPECT_EQ(result.printerOpens, 0);
}

TEST(Run, SettingsFollowTheScreenSize) {
    struct Case {
        std::uint16_t width, height;
        // The 5x6 matrix goes with heights 200, 350 and 400 exactly; 199 does not get it. Doubling
        // comes for 639 and not for 640. Widths 32768 and 65535 would be negative as signed 16-bit
        // numbers and look narrow, so they must not be doubled.
        bool matrix5x6, expand;
    } cases[] = {{640, 200, true, false},    {640, 350, true, false},    {640, 400, true, false},
                 {640, 199, false, false},   {640, 768, false, false},   {639, 480, false, true},
                 {65535, 480, false, false}, {32768, 480, false, false}, {1024, 480, false, false},
                 {640, 65535, false, false}};
    TempDir dir;
    for (const Case& c : cases) {
        auto result = runGif(dir, bytes(smallGif(c.width, c.height)), noprint());
        EXPECT_EQ(result.status, 0);
        // The shades are one more than the cells of the matrix: 30 cells and 31 shades, 25 cells
        // and 26.
        const std::string matrix = c.matrix5x6 ? "\nusing 5x6 matrix with 31 shades ..."
                                               : "\nusing 5x5 matrix with 26 shades ...";
        const std::string expected = fileLine(dir.file("test.gif"), c.width, c.height, 4) + matrix +
                                     (c.expand ? "\nimage will be expanded 2X" : "") +
                                     "\n\rinput row 0 ";
        EXPECT_NE(result.out.find(expected), std::string::npos) << c.width << "x" << c.height;
    }
}

TEST(Run, AnySecondWordKeepsThePrinterClosed) {
    TempDir dir;
    // An empty second word counts like any other, since it is there. The third word changes
    // nothing.
    for (std::string word : {"noprint", "x", ""}) {
        auto result = runGif(dir, bytes(smallGif()), withArgs({word, "third"}));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.printerOpens, 0);
        EXPECT_TRUE(result.page.empty());
        EXPECT_EQ(result.out, completedTranscript(dir.file("test.gif"), 640, 480, 4, {0, 1, 2}));
    }
}

TEST(Run, KeyDuringPrintingStopsThePageAndTheRunCompletes) {
    TempDir dir;
    RunOptions options;
    options.keys = "k";
    options.keysFromLook = 3 + 100;  // three row ends, then columns 0 to 99 find no key
    auto result = runGif(dir, bytes(smallGif()), options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, completedTranscript(dir.file("test.gif"), 640, 480, 4, {0, 1, 2},
                                              /*lastColumn=*/100));
    // Column 100 is still printed whole, which makes 101 columns. Each is 5 transfers of 7 + 300
    // bytes, 1535 in all; with 24 bytes of set-up and 7 to end the page that is 101 * 1535 + 31 =
    // 155066.
    EXPECT_EQ(result.page.size(), 155066u);
}

TEST(Run, FileNamesArePrintedLiterally) {
    TempDir dir;
    // Each part stays under 255 bytes so that the file can be created, while the whole path passes
    // 650 characters and would not fit a 512-byte line buffer.
    const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e');
    std::filesystem::create_directories(dir.file(deep));
    for (const std::string& name : std::vector<std::string>{
             "%s%n%d.gif", "100%.gif", deep + "/" + std::string(250, 'a') + ".gif"}) {
        auto result = runGif(dir, bytes(smallGif()), noprint(), name);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, completedTranscript(dir.file(name), 640, 480, 4, {0, 1, 2}));
    }
}

// Names are shown with their control bytes (C0 and C1, raw or in UTF-8) and malformed UTF-8 as
// \xNN, so that no name can drive the terminal.
TEST(Run, NamesAreShownWithoutTheirControlBytes) {
    TempDir dir;
    const auto gif = bytes(smallGif());
    struct Case {
        // The file is created and opened under its raw bytes; only the text on the console is
        // escaped. Some literals are broken after an escape because a digit that follows would be
        // read as part of it.
        std::string file, shown;
    } cases[] = {
        {"\x1b]0;owned\a.gif", "\\x1b]0;owned\\x07.gif"},
        {"\x1b[2J", "\\x1b[2J"},
        {"tab\there\nnew\rline.gif", "tab\\x09here\\x0anew\\x0dline.gif"},
        {"del\x7f\x1f\x01.gif", "del\\x7f\\x1f\\x01.gif"},
        {"caf\xc3\xa9 \x80\xff ~.gif", "caf\xc3\xa9 \\x80\\xff ~.gif"},
        {"csi\xc2\x9b"
         "2J osc\xc2\x9d"
         "0;x\xc2\x9c.gif",
         "csi\\xc2\\x9b2J osc\\xc2\\x9d0;x\\xc2\\x9c.gif"},
    };
    for (const Case& c : cases) {
        dir.write(c.file, gif);
        auto result = runArgs({dir.file(c.file), "noprint"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, completedTranscript(dir.file(c.shown), 640, 480, 4, {0, 1, 2}));
    }
    // The file line pads the shown form to 15.
    const auto here = std::filesystem::current_path();
    // A bare name is needed here, as a path with the folder could be too long to be padded. The
    // shown form has 7 characters and gets 8 spaces, where the 4 raw bytes would get 11. The
    // folder is changed back before the check because the run shares this process.
    std::filesystem::current_path(dir.path());
    auto result = runArgs({"\x1b[2J", "noprint"});
    std::filesystem::current_path(here);
    EXPECT_NE(result.out.find("\nfile         \\x1b[2J:   640 x   480 x   4\n"), std::string::npos)
        << result.out;

    // Error messages go through the same escaping, for a file that opens but is no GIF and for one
    // that does not open.
    dir.write("text\x1b.gif", {'t', 'e', 'x', 't'});
    result = runArgs({dir.file("text\x1b")});
    EXPECT_EQ(result.err, abort(dir.file("text\\x1b.gif") + " is not a GIF file"));
    result = runArgs({dir.file("gone\x9b\x1b[31m")});
    EXPECT_EQ(result.err, abort("cannot open " + dir.file("gone\\x9b\\x1b[31m.gif")));

    RunOptions printer;
    printer.printerName = "/dev/\x1b[5m\x7flp";
    printer.printerOpenError = ENOENT;
    result = runGif(dir, gif, printer);
    EXPECT_EQ(result.err,
              abort("cannot open printer /dev/\\x1b[5m\\x7flp: No such file or directory"));
    // The open has to succeed again, or the run would end there and never reach the failing write.
    printer.printerOpenError = 0;
    printer.printerWriteError = EIO;
    result = runGif(dir, gif, printer);
    EXPECT_EQ(result.err,
              abort("cannot write to printer /dev/\\x1b[5m\\x7flp: Input/output error"));
}

TEST(Run, PrinterThatCannotBeOpenedOrWrittenEndsTheRun) {
    TempDir dir;
    RunOptions refuse;
    refuse.printerOpenError = EACCES;
    auto result = runGif(dir, bytes(smallGif()), refuse);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, abort("cannot open printer memory: Permission denied"));
    // The printer is opened after the decode time has been reported, so that part of the
    // transcript is complete.
    EXPECT_TRUE(result.out.ends_with(" seconds ...\n\n")) << "stops before the first column";

    RunOptions full;
    full.printerWriteError = ENOSPC;
    result = runGif(dir, bytes(smallGif()), full);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, abort("cannot write to printer memory: No space left on device"));
    // The write fails before any column is reported as done.
    EXPECT_EQ(result.out.find("\routput col"), std::string::npos);
}

}  // namespace
