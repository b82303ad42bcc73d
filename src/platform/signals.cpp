#include "platform/signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <ctime>

#include <unistd.h>

#include "platform/monotonic_clock.h"

namespace pixtone {
namespace {

// Process-wide, because signal handlers have nothing else to reach: the terminal's hooks, the
// page flag, the noted signal and the two timers. Written before the handlers can see them, or
// as lock-free atomics and sig_atomic_t.
// Every signal whose default action ends the process and that a user or a limit may send; each
// ends a page in progress properly, so that the printer never keeps a page in raster graphics.
constexpr std::array<int, 10> kEndingSignals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGXCPU,
                                             SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr long kPageEndLimitMs = 2000;

using Hook = void (*)();
std::atomic<Hook> gRestore{nullptr};
std::atomic<Hook> gResume{nullptr};
static_assert(std::atomic<Hook>::is_always_lock_free);

volatile sig_atomic_t gPageInProgress = 0;
volatile sig_atomic_t gCaught = 0;
bool gInstalled = false;
bool gEndingHandled = false;  // the handlers of the ending and stopping signals are in place
bool gStopHandled = false;
sigset_t gHandled;  // every signal with a handler here, blocked while any of them runs

// The wake-up timer interrupts a waiting call of the thread that runs the program; the overdue
// timer ends the run when a page has not been ended in time after an ending signal.
enum TimerRole : int { kWakeUp = 1, kOverdue = 2 };
timer_t gWakeUpTimer{};
timer_t gOverdueTimer{};
bool gTimersTried = false;
bool gTimersReady = false;

void restoreTerminal() {
    if (Hook restore = gRestore.load(); restore != nullptr) {
        restore();
    }
}

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = gHandled;
    sigaction(sig, &action, nullptr);
}

// Async-signal-safe: the terminal back, then the signal again with its default action.
void endNow(int sig) {
    restoreTerminal();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void arm(timer_t timer, long firstMs, long everyMs) {
    itimerspec when{};
    when.it_value.tv_sec = firstMs / 1000;
    when.it_value.tv_nsec = (firstMs % 1000) * 1'000'000;
    when.it_interval.tv_sec = everyMs / 1000;
    when.it_interval.tv_nsec = (everyMs % 1000) * 1'000'000;
    timer_settime(timer, 0, &when, nullptr);
}

void onEndingSignal(int sig) {
    if (!gPageInProgress) {
        endNow(sig);
        return;
    }
    if (gCaught == 0) {
        gCaught = sig;
        if (gTimersReady) {
            arm(gOverdueTimer, kPageEndLimitMs, 0);
        }
    }
}

void onStop(int) {
    restoreTerminal();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    raise(SIGTSTP);  // stops the process as soon as this handler returns
}

void onContinue(int) {
    if (gStopHandled) {
        setHandler(SIGTSTP, onStop);
    }
    if (Hook resume = gResume.load(); resume != nullptr) {
        resume();
    }
}

void onTimer(int, siginfo_t* info, void*) {
    // A wake-up only needs to interrupt the call that waits.
    if (info->si_value.sival_int == kOverdue && gCaught != 0) {
        endNow(gCaught);
    }
}

bool makeTimer(timer_t& timer, TimerRole role, [[maybe_unused]] pid_t thread) {
    sigevent event{};
    event.sigev_signo = SIGRTMIN;
    event.sigev_value.sival_int = role;
#ifdef SIGEV_THREAD_ID
    // Delivered to this thread, so that it is this thread's waiting call that is interrupted
    // even when a runtime library has threads of its own.
    event.sigev_notify = SIGEV_THREAD_ID;
    event._sigev_un._tid = thread;
#else
    event.sigev_notify = SIGEV_SIGNAL;
#endif
    return timer_create(kRunClock, &event, &timer) == 0;
}

// The timers are made by the thread that sends the first page, when it first needs them: a run
// that sends none makes none. The handlers read gTimersReady only.
bool timersReady() {
    if (gInstalled && !gTimersTried) {
        gTimersTried = true;
        const pid_t thread = gettid();
        gTimersReady =
            makeTimer(gWakeUpTimer, kWakeUp, thread) && makeTimer(gOverdueTimer, kOverdue, thread);
    }
    return gTimersReady;
}

// The handler for sig, unless the process was started with sig ignored: then it stays so.
// Returns whether the handler is in place. The old action comes back from the same call, so
// each signal costs one system call, two when it was ignored.
bool handleUnlessIgnored(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = gHandled;
    struct sigaction old {};
    if (sigaction(sig, &action, &old) != 0) {
        return false;
    }
    if (old.sa_handler == SIG_IGN) {
        sigaction(sig, &old, nullptr);
        return false;
    }
    return true;
}

// Until there is a terminal to put back or a page to end, an ending or stopping signal's
// handler would do just what the default action does; so the handlers go in when the terminal
// is attached or the first page begins, and a run with neither sets none.
void handleEndingSignals() {
    if (!gInstalled || gEndingHandled) {
        return;
    }
    gEndingHandled = true;
    // Blocked meanwhile, so that a signal that comes while its handler is briefly in place
    // before the ignoring it was started with is put back is dropped, as it would have been.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &gHandled, &previous);
    for (const int sig : kEndingSignals) {
        handleUnlessIgnored(sig, onEndingSignal);
    }
    gStopHandled = handleUnlessIgnored(SIGTSTP, onStop);
    setHandler(SIGCONT, onContinue);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

SignalHandling::SignalHandling() {
    if (gInstalled) {
        return;
    }
    gInstalled = true;

    sigemptyset(&gHandled);
    for (const int sig : kEndingSignals) {
        sigaddset(&gHandled, sig);
    }
    sigaddset(&gHandled, SIGTSTP);
    sigaddset(&gHandled, SIGCONT);
    sigaddset(&gHandled, SIGRTMIN);

    setHandler(SIGXFSZ, SIG_IGN);
    setHandler(SIGPIPE, SIG_IGN);
    struct sigaction timer {};
    timer.sa_sigaction = onTimer;
    timer.sa_flags = SA_SIGINFO;
    timer.sa_mask = gHandled;
    sigaction(SIGRTMIN, &timer, nullptr);
}

void attachTerminal(void (*restore)(), void (*resume)()) {
    handleEndingSignals();
    gResume.store(resume);
    gRestore.store(restore);
}

void detachTerminal() {
    gRestore.store(nullptr);
    gResume.store(nullptr);
}

PageInProgress::PageInProgress() {
    handleEndingSignals();
    timersReady();  // before the handlers may arm the overdue timer
    gPageInProgress = 1;
}

PageInProgress::~PageInProgress() {
    gPageInProgress = 0;
}

int caughtEndingSignal() {
    return gCaught;
}

void endByCaughtSignal() {
    const int sig = gCaught;
    if (sig == 0) {
        return;
    }
    // Nothing may put the terminal back into the run's mode from here on.
    sigprocmask(SIG_BLOCK, &gHandled, nullptr);
    endNow(sig);
}

WaitWakeups::WaitWakeups(int firstMs, int everyMs) {
    if (timersReady()) {
        arm(gWakeUpTimer, firstMs, everyMs);
        armed_ = true;
    }
}

void WaitWakeups::stop() {
    if (armed_) {
        arm(gWakeUpTimer, 0, 0);
        armed_ = false;
    }
}

void WaitWakeupSeries::cover(std::int64_t startMs) {
    if (!timersReady()) {
        return;
    }
    const std::int64_t dueMs = startMs + firstMs_;
    const std::int64_t nowMs = monotonicMs();
    // Armed for an earlier wait and not yet due: it fires at or before this wait's time.
    if (dueMs_ >= nowMs && dueMs_ <= dueMs) {
        return;
    }
    arm(gWakeUpTimer, dueMs > nowMs ? static_cast<long>(dueMs - nowMs) : 1, everyMs_);
    dueMs_ = dueMs;
}

void WaitWakeupSeries::stop() {
    if (dueMs_ >= 0) {
        arm(gWakeUpTimer, 0, 0);
        dueMs_ = -1;
    }
}

}  // namespace pixtone
