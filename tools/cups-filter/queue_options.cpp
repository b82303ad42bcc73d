#include "queue_options.h"

// The PPD interface is the one a filter of CUPS 2 reads its queue's defaults through; its
// replacement (cupsCopyDestInfo) asks the scheduler, which a filter must not do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <algorithm>
#include <array>
#include <string>

namespace giftopixtone {

namespace {

using pixtone::sameWord;

// PPD choices that stand for pixtone's own default rather than an option of its command line:
// the queue's Letter is the sheet pixtone's default page is made for, so a job that names no
// paper prints that page unchanged; "last" is the frame pixtone prints when none is named,
// from whichever side it comes (a print dialog sends every PPD option it shows).
bool meansPixtoneDefault(std::string_view name, std::string_view value, bool fromQueue) {
    if (sameWord(name, "pixtone-frame")) {
        return sameWord(value, "last");
    }
    return fromQueue && sameWord(name, "PageSize") && sameWord(value, "Letter");
}

// Names of one setting: a job that names any of them has chosen it, and the queue's default
// for another of them no longer counts (fit-to-page=false overrides a queue's print-scaling).
constexpr std::array<std::array<std::string_view, 2>, 4> kSameSetting{{
    {"print-scaling", "fit-to-page"},
    {"media", "PageSize"},
    {"orientation-requested", "landscape"},
    {"printer-resolution", "Resolution"},
}};

}  // namespace

QueueOptions::QueueOptions(const char* jobOptions, const char* ppdPath) {
    count_ = cupsParseOptions(jobOptions, 0, &options_);
    if (ppdPath != nullptr && *ppdPath != '\0') {
        ppd_ = ppdOpenFile(ppdPath);
        if (ppd_ != nullptr) {
            ppdMarkDefaults(ppd_);
        }
    }
}

QueueOptions::~QueueOptions() {
    cupsFreeOptions(count_, options_);
    if (ppd_ != nullptr) {
        ppdClose(ppd_);
    }
}

const char* QueueOptions::find(std::string_view name) const {
    const std::string key(name);
    if (const char* value = cupsGetOption(key.c_str(), count_, options_)) {
        return meansPixtoneDefault(name, value, false) ? nullptr : value;
    }
    for (const auto& names : kSameSetting) {
        if (std::ranges::find(names, name) != names.end()) {
            for (std::string_view other : names) {
                if (cupsGetOption(std::string(other).c_str(), count_, options_) != nullptr) {
                    return nullptr;
                }
            }
        }
    }
    if (ppd_ != nullptr) {
        if (const ppd_choice_t* choice = ppdFindMarkedChoice(ppd_, key.c_str())) {
            return meansPixtoneDefault(name, choice->choice, true) ? nullptr : choice->choice;
        }
    }
    return nullptr;
}

}  // namespace giftopixtone

#pragma GCC diagnostic pop
