/*
 * Forks the loops and keeps the process ids of those that started, which signals then pause,
 * resume and finally kill.
 */
#include "busy-loops.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

busy_loops::busy_loops(int count, bool this_session) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!this_session) {
                ::setsid();
            }
            // The volatile counter keeps the compiler from dropping the loop; the child never
            // leaves it.
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        if (pid > 0) {
            // A failed fork adds nothing, so count() can be below the number asked for; the
            // benchmark compares the two.
            m_pids.push_back(pid);
        }
    }
}

void busy_loops::set_running(int i, bool running) {
    if (i >= 0 && i < count()) {
        ::kill(m_pids[static_cast<size_t>(i)], running ? SIGCONT : SIGSTOP);
    }
}

busy_loops::~busy_loops() {
    // SIGKILL ends paused loops too.
    for (const pid_t pid : m_pids) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : m_pids) {
        ::waitpid(pid, nullptr, 0);
    }
}
