// The command line's words, read into what the run does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

using pixtone::CommandLine;
using pixtone::parseCommandLine;
using Action = CommandLine::Action;

namespace {

// The outcome as one line of text: the action, then what it holds that counts. A run shows
// its file and every setting that is not the default, a refusal of a word shows the word.
std::string described(const CommandLine& line) {
    // Each action but Run returns from inside the switch, so the file and the settings below are
    // read for a run alone. Most refusals give a fixed text, which means a case cannot tell from
    // it which word was refused.
    switch (line.action) {
        case Action::Help:
            return "help";
        case Action::Version:
            return "version";
        case Action::Unknown:
            // A std::string cannot be built from a null pointer, so word has to be set whenever
            // the action is Unknown.
            return std::string("unknown ") + line.word;
        case Action::FrameNumber:
            return "frame number";
        case Action::PaperName:
            return "paper name";
        case Action::OrientationName:
            return "orientation name";
        case Action::ResolutionNumber:
            return "resolution number";
        case Action::OrientationWithoutFit:
            return "orientation without fit";
        case Action::ResolutionWithoutFit:
            return "resolution without fit";
        case Action::Run:
            break;
    }
    // The pieces are added in a fixed order, whatever order the words came in, and expected
    // strings must follow it: --paper=letter before --fit still reads "run fit paper=letter".
    std::string text = "run";
    // A null file means that no plain word was given, as with no words at all or with -- alone;
    // both read just "run".
    if (line.file != nullptr) {
        text += std::string(" file=") + line.file;
    }
    if (line.noPrint) {
        text += " noprint";
    }
    if (line.quiet) {
        text += " quiet";
    }
    // The fit rule counts only on a fitted page. A paper by itself does not switch to that mode,
    // so --paper a4 shows neither fit nor fill.
    if (line.mode == pixtone::PrintMode::FittedPage) {
        text += line.fitRule == pixtone::FitRule::Fill ? " fill" : " fit";
    }
    if (line.paper != nullptr) {
        text += " paper=" + std::string(line.paper->name);
    }
    // The flag decides here, not the value: --orientation auto with --fit reads "run fit auto",
    // while --fit alone reads "run fit".
    if (line.orientationGiven) {
        text += line.orientation == pixtone::Orientation::Auto       ? " auto"
                : line.orientation == pixtone::Orientation::Portrait ? " portrait"
                                                                     : " landscape";
    }
    if (line.resolutionGiven) {
        text += " dpi=" + std::to_string(line.resolution);
    }
    // Zero can stand for no frame given because the parser refuses --frame 0 and --frame=000, so
    // no accepted number is hidden here.
    if (line.frameLimit != 0) {
        text += " frame=" + std::to_string(line.frameLimit);
    }
    return text;
}

// Takes the words without the program name and builds the argv that main would get. The pointers
// in it borrow from words, so if the result keeps any of them, it may be read only while words
// lives.
CommandLine parse(const std::vector<std::string>& words) {
    // The first entry fills the program's own place. With no words the result has no file, which
    // shows that this entry is not taken for one.
    std::vector<const char*> argv{"pixtone"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    // No null pointer closes this argv, so the parser has to stop by the count, also when --frame
    // or --paper is the last word and its value is absent.
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Each row is parsed afresh and its outcome compared as one whole string, so a setting that should
// not be there fails the row just as an absent one does.
TEST(CommandLine, WordsGiveWhatTheRunDoes) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    } cases[] = {
        {{}, "run"},
        {{"a.gif"}, "run file=a.gif"},
        {{"a.gif", "noprint"}, "run file=a.gif noprint"},
        {{"a.gif", "x", "y", "z"}, "run file=a.gif noprint"},
        // Options anywhere, before, between and after the plain words.
        {{"-q", "a.gif"}, "run file=a.gif quiet"},
        {{"a.gif", "--quiet"}, "run file=a.gif quiet"},
        {{"a.gif", "--fit", "noprint"}, "run file=a.gif noprint fit"},
        {{"--frame", "3", "a.gif"}, "run file=a.gif frame=3"},
        {{"a.gif", "--frame=12"}, "run file=a.gif frame=12"},
        {{"--frame", "007", "a.gif"}, "run file=a.gif frame=7"},
        {{"a.gif", "--frame", "99999999999999999999"}, "run file=a.gif frame=2147483647"},
        {{"--frame", "2", "--frame", "5", "a.gif"}, "run file=a.gif frame=5"},
        {{"-qq", "a.gif"}, "run file=a.gif quiet"},
        // - alone is a plain word: standard input.
        {{"-"}, "run file=-"},
        {{"-q", "-", "-"}, "run file=- noprint quiet"},
        // After -- every word is plain, another -- too.
        {{"--", "-x"}, "run file=-x"},
        {{"--", "--help", "--"}, "run file=--help noprint"},
        {{"-q", "--", "-q"}, "run file=-q quiet"},
        {{"--"}, "run"},
        {{"./-x"}, "run file=./-x"},
        // The first answer or refusal in order decides.
        {{"--help"}, "help"},
        {{"a.gif", "-h"}, "help"},
        {{"-qh"}, "help"},
        {{"a.gif", "noprint", "--version"}, "version"},
        {{"--help", "--bogus"}, "help"},
        {{"--bogus", "--help"}, "unknown --bogus"},
        {{"--", "x", "--help"}, "run file=x noprint"},
        // Refused words.
        {{"a.gif", "-v"}, "unknown -v"},
        {{"-qx", "a.gif"}, "unknown -qx"},
        {{"--HELP"}, "unknown --HELP"},
        {{"-help"}, "unknown -help"},
        {{"--fi"}, "unknown --fi"},
        {{"--fits"}, "unknown --fits"},
        {{"--quiet=yes"}, "unknown --quiet=yes"},
        {{"--frames=2"}, "unknown --frames=2"},
        {{"---"}, "unknown ---"},
        {{"--frame"}, "frame number"},
        {{"--frame", "0", "a.gif"}, "frame number"},
        {{"--frame", "-1"}, "frame number"},
        {{"--frame", "+1"}, "frame number"},
        {{"--frame", "2x"}, "frame number"},
        {{"--frame", ""}, "frame number"},
        {{"--frame="}, "frame number"},
        {{"--frame=000"}, "frame number"},
        {{"--frame", "--", "3"}, "frame number"},
        // The fitted page's options; of --fit and --fill the later wins.
        {{"a.gif", "--fill"}, "run file=a.gif fill"},
        {{"--fill", "--fit", "a.gif"}, "run file=a.gif fit"},
        {{"--fit", "--fill", "a.gif"}, "run file=a.gif fill"},
        {{"--paper", "a4", "a.gif"}, "run file=a.gif paper=a4"},
        {{"--paper=letter", "--fit"}, "run fit paper=letter"},
        {{"--paper", "a4", "--paper", "letter"}, "run paper=letter"},
        {{"--fit", "--orientation", "portrait"}, "run fit portrait"},
        {{"--orientation=landscape", "--fill"}, "run fill landscape"},
        {{"--orientation", "auto", "--fit"}, "run fit auto"},
        {{"--fill", "--resolution", "600", "a.gif"}, "run file=a.gif fill dpi=600"},
        {{"--resolution=300", "--fit"}, "run fit dpi=300"},
        // Their refusals: a value outside the list, in order with the others; without --fit
        // or --fill, after the last word.
        {{"--paper"}, "paper name"},
        {{"--paper", "A4"}, "paper name"},
        {{"--paper=legal", "--help"}, "paper name"},
        {{"--help", "--paper=legal"}, "help"},
        {{"--fit", "--orientation", "upright"}, "orientation name"},
        {{"--fit", "--orientation"}, "orientation name"},
        {{"--fit", "--resolution", "1200"}, "resolution number"},
        {{"--fit", "--resolution=600dpi"}, "resolution number"},
        {{"--orientation", "portrait", "a.gif"}, "orientation without fit"},
        {{"--resolution", "600", "a.gif"}, "resolution without fit"},
        {{"--resolution", "300", "--orientation", "auto"}, "orientation without fit"},
        {{"--resolution", "600", "--bogus"}, "unknown --bogus"},
        {{"--orientation", "portrait", "--version"}, "version"},
        {{"--papers=a4"}, "unknown --papers=a4"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& word : c.words) {
            // Brackets keep the word boundaries visible, an empty word's too: --frame followed by
            // an empty word traces as "[--frame][]".
            trace += "[" + word + "]";
        }
        // The trace lasts to the end of this pass of the loop, so a failure names its own row's
        // words only.
        SCOPED_TRACE(trace);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure. The result is
        // read within this one expression, while the row still owns its words.
        EXPECT_EQ(described(parse(c.words)), c.expected);
    }
}

TEST(CommandLine, TheNumberAfterFrameIsNeverAWord) {
    // "--frame 2" takes the 2 even where a file name could stand.
    const CommandLine line = parse({"--frame", "2"});
    EXPECT_EQ(line.action, Action::Run);
    // Had the 2 also counted as a plain word, file would hold "2" here instead of null.
    EXPECT_EQ(line.file, nullptr);
    EXPECT_EQ(line.frameLimit, 2);
}

}  // namespace
