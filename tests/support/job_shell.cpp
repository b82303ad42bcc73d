// What a shell's job control does, for the terminal tests: started with a pseudo-terminal as
// its controlling terminal, it runs a program as a job in a process group of its own, in the
// foreground or the background, with the shell's standard streams.
//   pixtone_job_shell foreground|background PROGRAM [ARGS...]
// SIGUSR1 stops the job and lets it go on in the background, as Ctrl-Z and bg do; SIGUSR2 is
// fg. The exit status is the job's (128 + signal when a signal ended it), or 200 when anything
// else stopped it, as a read of the terminal from the background does.
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStoppedByOther = 200;

int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const bool foreground = std::strcmp(argv[1], "foreground") == 0;
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) {
        return 2;
    }
    signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from anywhere
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGUSR1, SIGUSR2, SIGCHLD}) {
        sigaddset(&wanted, sig);
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &wanted, &previous);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (foreground) {
            tcsetpgrp(terminal, getpid());
        }
        signal(SIGTTOU, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    setpgid(job, job);
    dup2(terminal, 0);  // the shell's own hold on the terminal, not the job's standard input
    for (;;) {
        int sig = 0;
        sigwait(&wanted, &sig);
        int status = 0;
        if (sig == SIGUSR1) {
            kill(-job, SIGTSTP);
            if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) {
                return statusOf(status);
            }
            tcsetpgrp(0, getpgrp());
            kill(-job, SIGCONT);
        } else if (sig == SIGUSR2) {
            tcsetpgrp(0, job);
            kill(-job, SIGCONT);
        }
        const pid_t done = waitpid(job, &status, WNOHANG | WUNTRACED);
        if (done == job && WIFSTOPPED(status)) {
            kill(job, SIGKILL);
            waitpid(job, nullptr, 0);
            return kStoppedByOther;
        }
        if (done == job) {
            return statusOf(status);
        }
    }
}
