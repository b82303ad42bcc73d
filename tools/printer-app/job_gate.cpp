/*
 * Finds or makes the printer's entry under mutex_, then waits on that printer's own lock, which
 * also guards its begun list. mutex_ is let go before the wait, so a busy printer does not hold up
 * the others.
 */
#include "job_gate.h"

#include <algorithm>

namespace pixtone_app {

JobGate::Pass JobGate::enter(pappl_job_t* job) {
    Printer* printer = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto& slot = printers_[papplJobGetPrinter(job)];
        if (!slot) {
            slot = std::make_unique<Printer>();
        }
        printer = slot.get();
    }
    Pass pass(printer->printing);
    const int id = papplJobGetID(job);
    if (std::find(printer->begun.begin(), printer->begun.end(), id) != printer->begun.end()) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Started twice: printed once.");
        return {};
    }
    printer->begun.push_back(id);
    if (printer->begun.size() > kRemembered) {
        printer->begun.pop_front();
    }
    return pass;
}

}  // namespace pixtone_app
