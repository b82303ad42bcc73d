#pragma once

#include <cups/cups.h>

#include <string_view>

#include "job_options.h"

typedef struct ppd_file_s ppd_file_t;

namespace giftopixtone {

// A job's options as the spooler hands them to a filter: the options string of its command
// line, and for every option the job does not name, the default of the queue's PPD (the
// scheduler sends a queue's defaults only there).
class QueueOptions {
public:
    // jobOptions as argv[5]; ppdPath null or empty when the queue has no PPD.
    QueueOptions(const char* jobOptions, const char* ppdPath);
    ~QueueOptions();
    QueueOptions(const QueueOptions&) = delete;
    QueueOptions& operator=(const QueueOptions&) = delete;

    // The value of one option, null when neither the job nor the queue names it. Valid while
    // this object lives.
    const char* find(std::string_view name) const;

    pixtone::JobOptionLookup lookup() const {
        return [this](std::string_view name) { return find(name); };
    }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
    ppd_file_t* ppd_ = nullptr;
};

}  // namespace giftopixtone
