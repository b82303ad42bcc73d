#pragma once

#include <cstdint>

namespace pixtone {

// The program's answer to signals, for the life of the process: one instance, made first thing
// in main and never destroyed before the process ends.
//
// - SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM and SIGPROF
//   end the run. While a page is on its way to the printer (see PageInProgress) the signal is
//   only noted: the print job finishes the column, ends the page and then ends the run by it
//   (endByCaughtSignal). If that takes more than 2 s, the run ends without the end of the page.
//   At any other time the run ends at once.
// - SIGTSTP stops the run, SIGCONT resumes it.
// - SIGXFSZ and SIGPIPE are ignored, so that a write past a file size limit or to a printer or
//   console that went away fails and is reported instead.
// Whatever ends or stops the run puts the terminal's settings back first; an ending signal is
// then raised again with its default action, so the shell sees the run killed by it. A signal
// that the process was started with ignored (nohup, a background job) stays ignored. Until a
// terminal is attached or a page begins, those handlers would do just what the default actions
// do: they are set then, not before.
//
// No handler asks the system to restart what it interrupted (no SA_RESTART): a blocked open or
// write returns EINTR, so that the printer code can look at the time (see WaitWakeups). Every
// blocking call of the program retries on EINTR.
class SignalHandling {
public:
    SignalHandling();
    SignalHandling(const SignalHandling&) = delete;
    SignalHandling& operator=(const SignalHandling&) = delete;
};

// The terminal's part in the handlers, given by TerminalMode while it has the terminal in its
// mode. Both functions must be async-signal-safe: restore puts the terminal's own settings back,
// resume applies the run's settings again after a stop.
void attachTerminal(void (*restore)(), void (*resume)());
void detachTerminal();

// While it lives, a page is being sent: an ending signal is noted, not acted on at once.
class PageInProgress {
public:
    PageInProgress();
    ~PageInProgress();
    PageInProgress(const PageInProgress&) = delete;
    PageInProgress& operator=(const PageInProgress&) = delete;
};

// The ending signal noted while a page was in progress, or 0.
int caughtEndingSignal();

// Ends the process by the noted ending signal, the terminal's settings put back first; returns
// only when no signal was noted.
void endByCaughtSignal();

// While it lives, a blocking call that is still waiting firstMs after the start is interrupted
// then and every everyMs after, until stop(). Does nothing without SignalHandling.
class WaitWakeups {
public:
    WaitWakeups(int firstMs, int everyMs);
    ~WaitWakeups() { stop(); }
    WaitWakeups(const WaitWakeups&) = delete;
    WaitWakeups& operator=(const WaitWakeups&) = delete;
    void stop();

private:
    bool armed_ = false;
};

// The wake-ups of one wait after another, such as the writes of a page: each wait that is still
// waiting firstMs after its own start is interrupted then and every everyMs after. Arming and
// disarming the timer around every wait would cost two system calls a wait, so the timer stays
// armed from one wait to the next and is set again only once it has come due: a wait may be
// interrupted before its time, and then simply waits on. Does nothing without SignalHandling.
class WaitWakeupSeries {
public:
    WaitWakeupSeries(int firstMs, int everyMs) : firstMs_(firstMs), everyMs_(everyMs) {}
    ~WaitWakeupSeries() { stop(); }
    WaitWakeupSeries(const WaitWakeupSeries&) = delete;
    WaitWakeupSeries& operator=(const WaitWakeupSeries&) = delete;

    // Before the wait that began at startMs (milliseconds of monotonicMs()) waits, and again
    // whenever it was interrupted and waits on.
    void cover(std::int64_t startMs);
    void stop();

private:
    int firstMs_;
    int everyMs_;
    std::int64_t dueMs_ = -1;  // when the armed timer fires first; -1 when it is not armed
};

}  // namespace pixtone
