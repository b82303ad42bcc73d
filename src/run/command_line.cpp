/*
 * Walks the words once from left to right, sorting them into plain words and options and filling
 * one CommandLine as it goes. An option that yields anything but Run ends the walk at once, so
 * later words are not looked at, while settings from earlier ones stay in the result.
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
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    long long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        value = value * 10 + (*c - '0');
        // Capping inside the loop keeps the next multiplication by ten within long long, and
        // reading on still refuses a long number that ends in a letter.
        if (value > INT_MAX) {
            value = INT_MAX;
        }
    }
    return static_cast<int>(value);
}

// The option that word (and, for --frame N, next) gives; used is set to the words taken.
CommandLine::Action takeOption(const char* word, const char* next, int& used, CommandLine& line) {
    used = 1;
    // The caller passes only words that start with '-' and have a second character.
    if (word[1] != '-') {
        // Short options, which may come together as in -qh.
        for (const char* c = word + 1; *c != '\0'; ++c) {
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
    if (same(word, "--fit")) {
        line.fit = true;
        return CommandLine::Action::Run;
    }
    constexpr const char* kFrame = "--frame";
    constexpr std::size_t kFrameLength = 7;
    // The character after the name must end the word or be '=', so --frames falls through to
    // Unknown.
    if (std::strncmp(word, kFrame, kFrameLength) == 0 &&
        (word[kFrameLength] == '\0' || word[kFrameLength] == '=')) {
        // For --frame=12 this points at "12"; for a bare --frame it would lie past the terminator,
        // so next replaces it.
        const char* number = word + kFrameLength + 1;
        if (word[kFrameLength] == '\0') {
            number = next;
            used = 2;
        }
        line.frameLimit = frameNumber(number);
        return line.frameLimit > 0 ? CommandLine::Action::Run : CommandLine::Action::FrameNumber;
    }
    line.word = word;
    return CommandLine::Action::Unknown;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    bool optionsEnded = false;
    int plainWords = 0;
    for (int i = 1; i < argc;) {
        const char* word = argv[i];
        if (!optionsEnded && same(word, "--")) {
            optionsEnded = true;
            ++i;
            continue;
        }
        // A lone "-" counts as a plain word, so it can be the file.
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
        // With --frame as the last word, next is null, which frameNumber turns into 0 and so into
        // FrameNumber.
        line.action = takeOption(word, i + 1 < argc ? argv[i + 1] : nullptr, used, line);
        if (line.action != CommandLine::Action::Run) {
            return line;
        }
        i += used;
    }
    return line;
}

}  // namespace pixtone
