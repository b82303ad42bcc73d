/*
 * Translates a job's print options into pixtone's command-line words. Each setting is asked for
 * through the lookup, where null means not named, and compared without regard to case. Scaling is
 * settled first because orientation and resolution are read only for a scaled page. A value that
 * cannot be honoured sets problem while the remaining settings are still worked through, so words
 * may be partly filled and a caller has to check problem before using them.
 */
#include "job_options.h"

#include <algorithm>
#include <cctype>

namespace pixtone {

bool sameWord(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values, which a plain char can hold, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [value](std::string_view w) { return sameWord(value, w); });
}

// CUPS's booleans: a named option with no value is true.
bool isTrue(std::string_view value) {
    return value.empty() || isOneOf(value, {"true", "yes", "on", "1"});
}

// The order of names is their priority. An empty value still counts as named, and *named is left
// untouched when nothing is found.
const char* firstNamed(const JobOptionLookup& option, std::initializer_list<std::string_view> names,
                       std::string_view* named) {
    for (std::string_view name : names) {
        if (const char* value = option(name)) {
            *named = name;
            return value;
        }
    }
    return nullptr;
}

// For media=Legal this gives "media=Legal is not Letter or A4".
std::string refusal(std::string_view name, std::string_view value, std::string_view wanted) {
    std::string text(name);
    text += '=';
    text += value;
    text += " is not ";
    text += wanted;
    return text;
}

enum class Scaling { None, Fit, Fill };

}  // namespace

JobArguments pixtoneArguments(const JobOptionLookup& option) {
    JobArguments result;
    // The first refusal stays: with print-scaling=zoom and media=Legal the message is about
    // print-scaling.
    auto refuse = [&result](std::string text) {
        if (result.problem.empty())
            result.problem = std::move(text);
    };
    std::string_view named;

    Scaling scaling = Scaling::Fit;  // print-scaling's default, auto, fits a picture to the page
    if (const char* value = firstNamed(option, {"print-scaling"}, &named)) {
        if (isOneOf(value, {"none"})) {
            scaling = Scaling::None;
        } else if (isOneOf(value, {"fill"})) {
            scaling = Scaling::Fill;
        } else if (!isOneOf(value, {"auto", "auto-fit", "fit"})) {
            refuse(refusal(named, value, "none, fit, fill or auto"));
        }
    } else if (const char* fit = option("fit-to-page"); fit && !isTrue(fit)) {
        // Reached only when print-scaling is not named, so that option wins over fit-to-page. A
        // true fit-to-page changes nothing, as Fit is already set.
        scaling = Scaling::None;
    }
    if (scaling == Scaling::Fit)
        result.words.emplace_back("--fit");
    if (scaling == Scaling::Fill)
        result.words.emplace_back("--fill");

    if (const char* value = firstNamed(option, {"media", "PageSize"}, &named)) {
        // A media may be given with its source or type, comma-separated: the size is one of them.
        std::string_view rest = value;
        const char* paper = nullptr;
        // "Tray1,A4" first yields "Tray1", which matches nothing; six characters are dropped and
        // "A4" sets the paper.
        while (!paper) {
            std::string_view item = rest.substr(0, rest.find(','));
            if (isOneOf(item, {"letter", "na_letter_8.5x11in"}))
                paper = "letter";
            if (isOneOf(item, {"a4", "iso_a4_210x297mm"}))
                paper = "a4";
            // The last item is all that remains. Stopping here keeps remove_prefix from stepping
            // past the end, where no comma follows.
            if (item.size() == rest.size())
                break;
            rest.remove_prefix(item.size() + 1);
        }
        if (paper) {
            result.words.emplace_back("--paper");
            result.words.emplace_back(paper);
        } else {
            refuse(refusal(named, value, "Letter or A4"));
        }
    }

    // The default page has one turn and one resolution, 300 dpi: these shape fitted pages only.
    if (scaling != Scaling::None) {
        // Stays null for an orientation value that is not recognised: no word is added and the job
        // is not refused, unlike paper or resolution.
        const char* orientation = nullptr;
        if (const char* value = firstNamed(option, {"orientation-requested"}, &named)) {
            std::string_view v = value;
            // Numbers 3 to 6 are the standard IPP orientation values. The reverse forms (5 and 6)
            // give the same word as their plain ones.
            if (v == "3" || v == "6" || sameWord(v, "portrait") ||
                sameWord(v, "reverse-portrait")) {
                orientation = "portrait";
            } else if (v == "4" || v == "5" || sameWord(v, "landscape") ||
                       sameWord(v, "reverse-landscape")) {
                orientation = "landscape";
            }
        } else if (const char* landscape = option("landscape"); landscape && isTrue(landscape)) {
            orientation = "landscape";
        }
        if (orientation) {
            result.words.emplace_back("--orientation");
            result.words.emplace_back(orientation);
        }

        if (const char* value = firstNamed(option, {"printer-resolution", "Resolution"}, &named)) {
            if (isOneOf(value, {"600", "600dpi", "600x600dpi"})) {
                result.words.emplace_back("--resolution");
                // 300 dpi adds no word, being accepted as what pixtone does anyway. With scaling
                // None this block is skipped, so even 1200dpi passes without a refusal.
                result.words.emplace_back("600");
            } else if (!isOneOf(value, {"300", "300dpi", "300x300dpi"})) {
                refuse(refusal(named, value, "300dpi or 600dpi"));
            }
        }
    }

    if (const char* value = firstNamed(option, {"pixtone-frame"}, &named)) {
        // pixtone takes any whole number from 1 (one beyond the last image means the last).
        std::string_view v = value;
        bool whole =
            !v.empty() && std::ranges::all_of(v, [](char c) { return c >= '0' && c <= '9'; });
        // Refuses "", "-1", "2.5" and also "000", which has digits but no value from 1.
        if (!whole || v.find_first_not_of('0') == std::string_view::npos) {
            refuse(refusal(named, value, "a whole number from 1"));
        } else {
            result.words.emplace_back("--frame");
            // The digits go on as text and are never converted, so "007" stays as written and a
            // very long number cannot overflow here.
            result.words.emplace_back(v);
        }
    }
    return result;
}

}  // namespace pixtone
