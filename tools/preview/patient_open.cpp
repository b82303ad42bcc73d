#include "preview/patient_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace pixtone::preview {

namespace {

void wakeUp(int) {}

// SIGALRM, caught without SA_RESTART, while it lives: the alarm ends a blocked open with EINTR.
class AlarmWake {
public:
    explicit AlarmWake(int seconds) {
        struct sigaction wake {};
        wake.sa_handler = wakeUp;
        sigemptyset(&wake.sa_mask);
        sigaction(SIGALRM, &wake, &old_);
        itimerval timer{};
        timer.it_value.tv_sec = seconds;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~AlarmWake() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    AlarmWake(const AlarmWake&) = delete;
    AlarmWake& operator=(const AlarmWake&) = delete;

private:
    struct sigaction old_ {};
};

}  // namespace

int openPatiently(const char* path, int flags, mode_t mode, const std::function<void()>& waiting) {
    struct stat info {};
    // Only a FIFO waits for a partner; anything else opens at once, with no timer.
    if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return open(path, flags, mode);
    }
    int fd = -1;
    int error = 0;
    {
        AlarmWake alarm(kPatienceSeconds);
        // The alarm is the only signal caught meanwhile: an EINTR is the time having come.
        bool told = false;
        while ((fd = open(path, flags, mode)) < 0 && errno == EINTR) {
            if (!told) {
                told = true;
                waiting();
            }
        }
        error = errno;
    }
    errno = error;
    return fd;
}

}  // namespace pixtone::preview
