#pragma once

#include <pappl/pappl.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace pixtone_app {

// One job at a time on each printer, and each job once. PAPPL 1.3.1 can start a printer's jobs
// twice over when they arrive together (two threads find the printer idle and the same job
// pending before either has taken it), and then runs them side by side on the one device: their
// bytes would interleave on the printer. The gate holds a second job back until the first is
// done, and lets a job that has already been begun through with nothing to print.
class JobGate {
public:
    // Held while a job prints; empty when the job was begun already.
    using Pass = std::unique_lock<std::mutex>;
    Pass enter(pappl_job_t* job);

private:
    struct Printer {
        std::mutex printing;
        std::deque<int> begun;  // the ids of the latest jobs begun, a bounded window
    };
    static constexpr std::size_t kRemembered = 4096;

    std::mutex mutex_;
    std::map<pappl_printer_t*, std::unique_ptr<Printer>> printers_;
};

}  // namespace pixtone_app
