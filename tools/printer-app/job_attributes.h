#pragma once

#include <pappl/pappl.h>

#include <list>
#include <string>
#include <string_view>

namespace pixtone_app {

// A job's own IPP attributes as the text the shared option mapping reads: only what the job
// names, so that a job that names no media gets pixtone's page with no paper of its own.
class JobAttributes {
public:
    explicit JobAttributes(pappl_job_t* job) : job_(job) {}

    // Null when the job does not name it. media comes from media-col when the job gives that.
    const char* operator()(std::string_view name);
    int copies() const;

private:
    const char* keep(std::string text);

    pappl_job_t* job_;
    std::list<std::string> kept_;  // the texts handed out stay where they are
};

}  // namespace pixtone_app
