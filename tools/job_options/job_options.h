#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pixtone {

// Looks up one option of a print job by its IPP name (or the spooler's older name); null when
// the job does not name it.
using JobOptionLookup = std::function<const char*(std::string_view name)>;

struct JobArguments {
    std::vector<std::string> words;  // pixtone's options for the job, e.g. "--fit" "--paper" "a4"
    std::string problem;             // empty, or why an option was refused, for the job's message
};

// Whether two words of a job's options are the same, letters of either case alike.
bool sameWord(std::string_view a, std::string_view b);

// The one mapping from a job's options to pixtone's command line, shared by the printer
// application and the spooler's filter. Copies are the caller's: each copy is a run.
JobArguments pixtoneArguments(const JobOptionLookup& option);

}  // namespace pixtone
