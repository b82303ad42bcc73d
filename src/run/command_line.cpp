/*
 * Turns argv into a CommandLine in one pass from left to right. parseCommandLine sorts each word
 * into plain word or option and hands the options to takeOption, which writes into the same
 * CommandLine and returns an Action; anything but Run ends the pass there. Options with a value go
 * through valueOf, which also tells how many words were taken, so that the loop steps over a
 * separate value. Checks that need several options wait until the loop is done.
 */
#include "run/command_line.h"

#include <climits>
#include <cstring>

namespace pixtone {
namespace {

bool same(const char* word, const char* option) {
    return std::strcmp(word, option) == 0;
}

// A whole number from 1, digits only; one too large for the limit is taken as the largest, as
// no file holds that many images. Returns 0 for anything else.
int frameNumber(const char* text) {
    // Null comes from --frame as the last word, an empty text from --frame= with nothing after it.
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    long long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        value = value * 10 + (*c - '0');
        // Capped at each digit, so the next step reaches at most 21474836479 and cannot overflow a
        // long long. The scan still goes on to the end: 99999999999x gives 0, not the largest.
        if (value > INT_MAX) {
            value = INT_MAX;
        }
    }
    return static_cast<int>(value);
}

// The value of an option given as --name VALUE or --name=VALUE, or null when word is not that
// option; used is set to the words taken.
const char* valueOf(const char* word, const char* name, const char* next, int& used,
                    bool& matched) {
    const std::size_t length = std::strlen(name);
    // The name must end the word or be followed by =, so --frames does not pass for --frame.
    matched =
        std::strncmp(word, name, length) == 0 && (word[length] == '\0' || word[length] == '=');
    if (!matched) {
        return nullptr;
    }
    if (word[length] == '=') {
        return word + length + 1;
    }
    // Also set when next is null; callers refuse a null value, so the loop never steps past argv.
    // The next word is taken whatever it looks like: --paper --fit has --fit as its value.
    used = 2;
    return next;
}

// The option that word (and, for --frame N, next) gives; used is set to the words taken.
CommandLine::Action takeOption(const char* word, const char* next, int& used, CommandLine& line) {
    used = 1;
    // The caller has made sure that word starts with - and has at least one character more.
    if (word[1] != '-') {
        // Short options, which may come together as in -qh.
        for (const char* c = word + 1; *c != '\0'; ++c) {
            // All letters are checked before one takes effect, so -hx is refused as unknown
            // instead of showing the help.
            if (*c != 'q' && *c != 'h') {
                line.word = word;
                return CommandLine::Action::Unknown;
            }
        }
        for (const char* c = word + 1; *c != '\0'; ++c) {
            if (*c == 'h') {
                return CommandLine::Action::Help;
            }
            line.quiet = true;
        }
        return CommandLine::Action::Run;
    }
    if (same(word, "--help")) {
        return CommandLine::Action::Help;
    }
    if (same(word, "--version")) {
        return CommandLine::Action::Version;
    }
    if (same(word, "--quiet")) {
        line.quiet = true;
        return CommandLine::Action::Run;
    }
    if (same(word, "--fit") || same(word, "--fill")) {
        // The later of the two wins.
        line.mode = PrintMode::FittedPage;
        line.fitRule = same(word, "--fit") ? FitRule::Fit : FitRule::Fill;
        return CommandLine::Action::Run;
    }
    // Kept apart from the returned pointer, since null with matched true means that the option is
    // there but its value is missing.
    bool matched = false;
    if (const char* number = valueOf(word, "--frame", next, used, matched); matched) {
        line.frameLimit = frameNumber(number);
        return line.frameLimit > 0 ? CommandLine::Action::Run : CommandLine::Action::FrameNumber;
    }
    if (const char* name = valueOf(word, "--paper", next, used, matched); matched) {
        line.paper = name != nullptr ? paperNamed(name) : nullptr;
        return line.paper != nullptr ? CommandLine::Action::Run : CommandLine::Action::PaperName;
    }
    if (const char* name = valueOf(word, "--orientation", next, used, matched); matched) {
        line.orientationGiven = true;
        if (name != nullptr && same(name, "auto")) {
            line.orientation = Orientation::Auto;
        } else if (name != nullptr && same(name, "portrait")) {
            line.orientation = Orientation::Portrait;
        } else if (name != nullptr && same(name, "landscape")) {
            line.orientation = Orientation::Landscape;
        } else {
            return CommandLine::Action::OrientationName;
        }
        return CommandLine::Action::Run;
    }
    if (const char* number = valueOf(word, "--resolution", next, used, matched); matched) {
        line.resolutionGiven = true;
        // Compared as text, so 0300 or 300dpi is refused.
        if (number != nullptr && (same(number, "300") || same(number, "600"))) {
            line.resolution = same(number, "300") ? page::kResolution : page::kMaxResolution;
            return CommandLine::Action::Run;
        }
        return CommandLine::Action::ResolutionNumber;
    }
    line.word = word;
    return CommandLine::Action::Unknown;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    bool optionsEnded = false;
    int plainWords = 0;
    // No step in the loop header: an option takes one word or two, as used tells.
    for (int i = 1; i < argc;) {
        const char* word = argv[i];
        if (!optionsEnded && same(word, "--")) {
            optionsEnded = true;
            ++i;
            continue;
        }
        // A lone - is a plain word, which the run reads as standard input. An empty word is plain
        // too, and its word[1] is not read.
        if (optionsEnded || word[0] != '-' || word[1] == '\0') {
            if (plainWords == 0) {
                line.file = word;
            } else {
                line.noPrint = true;
            }
            ++plainWords;
            ++i;
            continue;
        }
        int used = 1;
        line.action = takeOption(word, i + 1 < argc ? argv[i + 1] : nullptr, used, line);
        if (line.action != CommandLine::Action::Run) {
            return line;
        }
        i += used;
    }
    // Reached only with action Run, so --help wins over a missing --fit. With both options given,
    // the orientation is the one reported.
    if (line.mode != PrintMode::FittedPage) {
        if (line.orientationGiven) {
            line.action = CommandLine::Action::OrientationWithoutFit;
        } else if (line.resolutionGiven) {
            line.action = CommandLine::Action::ResolutionWithoutFit;
        }
    }
    return line;
}

}  // namespace pixtone
