#pragma once

#include "print/paper.h"
#include "print/print_mode.h"

namespace pixtone {

// What the words of a command line ask for. Options may stand anywhere, before or after the
// plain words, up to a word "--"; every word after it is plain. Takes no memory: the words are
// pointed to where they are, so that a run short of memory can still answer --help.
struct CommandLine {
    enum class Action {
        Run,                    // a run, with or without a file named
        Help,                   // --help or -h
        Version,                // --version
        Unknown,                // an option that is none of pixtone's; `word` is it
        FrameNumber,            // --frame without a whole number from 1 after it
        PaperName,              // --paper without letter or a4 after it
        OrientationName,        // --orientation without auto, portrait or landscape
        ResolutionNumber,       // --resolution without 300 or 600
        OrientationWithoutFit,  // --orientation, but neither --fit nor --fill
        ResolutionWithoutFit    // --resolution, but neither --fit nor --fill
    };

    Action action = Action::Run;
    const char* word = nullptr;               // the word an Unknown refusal is about
    const char* file = nullptr;               // the first plain word; null when there is none
    bool noPrint = false;                     // a second plain word, whatever it says
    bool quiet = false;                       // -q, --quiet
    PrintMode mode = PrintMode::DefaultPage;  // --fit or --fill: the fitted page
    FitRule fitRule = FitRule::Fit;           // the later of --fit and --fill
    int frameLimit = 0;                       // --frame N; 0 when not given, meaning the last image
    const Paper* paper = nullptr;             // --paper NAME; null when not given
    Orientation orientation = Orientation::Auto;
    bool orientationGiven = false;
    int resolution = page::kResolution;  // --resolution N
    bool resolutionGiven = false;
};

// The command line of argv[1] to argv[argc - 1]. The words are taken in order, and the first
// --help, --version or refused option decides what the run does; --orientation and
// --resolution without --fit or --fill anywhere are refused after the last word.
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace pixtone
