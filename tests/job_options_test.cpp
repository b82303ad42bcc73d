/*
 * Feeds sets of print options, in their IPP and spooler spellings, to pixtoneArguments and
 * compares the command-line words and the problem text that come back. A table of cases goes
 * through one lookup function built on a map. Refused cases are checked for their words as well as
 * for having a problem, and a further test pins one problem's exact wording.
 */
#include "job_options/job_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Case {
    // std::less<> lets find take the string_view it is given without making a string of it.
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> words;
    bool refused = false;
};

pixtone::JobArguments map(const Case& c) {
    // An absent name gives null and a present one its text, even when that is empty. The table
    // needs the difference: landscape with no value yields --orientation landscape, while without
    // the option there is no --orientation.
    return pixtone::pixtoneArguments([&c](std::string_view name) -> const char* {
        auto it = c.options.find(name);
        return it == c.options.end() ? nullptr : it->second.c_str();
    });
}

TEST(JobOptions, MapsIppAndSpoolerNamesToTheCommandLine) {
    const std::vector<Case> cases = {
        {{}, {"--fit"}},
        {{{"print-scaling", "auto"}}, {"--fit"}},
        {{{"print-scaling", "auto-fit"}}, {"--fit"}},
        {{{"print-scaling", "none"}}, {}},
        {{{"print-scaling", "fill"}}, {"--fill"}},
        {{{"fit-to-page", "false"}}, {}},
        {{{"fit-to-page", ""}}, {"--fit"}},
        {{{"print-scaling", "fill"}, {"fit-to-page", "false"}}, {"--fill"}},
        {{{"media", "iso_a4_210x297mm"}}, {"--fit", "--paper", "a4"}},
        {{{"PageSize", "Letter"}}, {"--fit", "--paper", "letter"}},
        {{{"media", "Tray1,a4"}, {"PageSize", "Letter"}}, {"--fit", "--paper", "a4"}},
        {{{"orientation-requested", "4"}, {"printer-resolution", "600dpi"}},
         {"--fit", "--orientation", "landscape", "--resolution", "600"}},
        {{{"orientation-requested", "6"}, {"Resolution", "300dpi"}},
         {"--fit", "--orientation", "portrait"}},
        {{{"orientation-requested", "7"}, {"landscape", "true"}}, {"--fit"}},
        {{{"landscape", ""}}, {"--fit", "--orientation", "landscape"}},
        // The default page has one orientation and resolution.
        {{{"print-scaling", "none"}, {"orientation-requested", "3"}, {"Resolution", "600dpi"}}, {}},
        {{{"pixtone-frame", "3"}, {"print-scaling", "none"}}, {"--frame", "3"}},
        {{{"pixtone-frame", "0"}}, {"--fit"}, true},
        {{{"pixtone-frame", "2x"}}, {"--fit"}, true},
        {{{"print-scaling", "stretch"}}, {"--fit"}, true},
        {{{"media", "na_legal_8.5x14in"}}, {"--fit"}, true},
        {{{"printer-resolution", "1200dpi"}}, {"--fit"}, true},
    };
    for (const Case& c : cases) {
        pixtone::JobArguments got = map(c);
        std::string named;
        for (const auto& [k, v] : c.options)
            named += k + "=" + v + " ";
        // Words are compared for refused cases too: pixtone-frame=2x still yields --fit beside its
        // problem.
        EXPECT_EQ(got.words, c.words) << named;
        EXPECT_EQ(!got.problem.empty(), c.refused) << named << got.problem;
    }
}

TEST(JobOptions, ARefusalNamesTheOptionAndItsValue) {
    // The words stay empty here because just the problem is compared.
    Case c{{{"print-scaling", "stretch"}}, {}};
    EXPECT_EQ(map(c).problem, "print-scaling=stretch is not none, fit, fill or auto");
}

}  // namespace
