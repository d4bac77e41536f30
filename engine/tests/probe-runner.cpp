/*
 * Keeps up to a given number of child processes going and hands back an ending for each job, in
 * order of ending rather than of starting. The loop fills its free places from next, sleeps in
 * poll until a child ends or the nearest deadline comes, then reaps and reports whatever is
 * finished. It returns once next has run dry and no child is left. Both callbacks run on the
 * calling thread, so a slow one holds up the deadline checks.
 */
#include "probe-runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char ** environ;

namespace {

using clock_type = std::chrono::steady_clock;

struct running {
    probe_job              job;
    pid_t                  pid   = -1;
    int                    pidfd = -1;
    clock_type::time_point started;
    clock_type::time_point deadline;
};

// On false no child is left behind and no descriptor is open, so the caller drops r without
// calling reap.
bool spawn(const std::string & program, running & r) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, r.job.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order added: stdout must already be the log when stderr is copied
    // from it.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (auto & a : r.job.args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&r.pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        return false;
    }
    r.started = clock_type::now();
    r.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0));
    if (r.pidfd < 0) {
        // without a descriptor its end could not be awaited
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, nullptr, 0);
        return false;
    }
    return true;
}

probe_end reap(running & r, bool timed_out) {
    // The kill must come before the wait, which would otherwise block for as long as the child
    // runs.
    if (timed_out) {
        ::kill(r.pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (r.pidfd >= 0) {
        ::close(r.pidfd);
    }
    probe_end end;
    end.seconds = std::chrono::duration<double>(clock_type::now() - r.started).count();
    if (timed_out) {
        end.ended = probe_end::how::timed_out;
    } else if (WIFSIGNALED(status)) {
        end.ended = probe_end::how::signalled;
        end.value = WTERMSIG(status);
    } else {
        end.ended = probe_end::how::exited;
        end.value = WEXITSTATUS(status);
    }
    return end;
}

}  // namespace

void run_probes(const std::string & program, size_t parallel, std::chrono::milliseconds limit,
                const probe_next & next, const probe_done & done) {
    std::vector<running> active;
    bool more = true;
    for (;;) {
        // A parallel of 0 counts as 1; otherwise nothing would start and the jobs would be dropped
        // silently.
        while (more && active.size() < std::max<size_t>(parallel, 1)) {
            std::optional<probe_job> job = next();
            if (!job) {
                more = false;
                break;
            }
            running r;
            r.job = std::move(*job);
            if (!spawn(program, r)) {
                done(r.job, probe_end{});
                continue;
            }
            r.deadline = r.started + limit;
            active.push_back(std::move(r));
        }
        if (active.empty()) {
            return;
        }
        const auto now = clock_type::now();
        auto soonest = active.front().deadline;
        std::vector<pollfd> fds;
        for (const auto & r : active) {
            soonest = std::min(soonest, r.deadline);
            fds.push_back(pollfd{r.pidfd, POLLIN, 0});
        }
        // The cast drops the fraction, so 1 ms is added: with 2.7 ms left poll waits 3, not 2, and
        // wakes past the deadline instead of spinning just before it.
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait_ms, 0) + 1));
        const auto after = clock_type::now();
        // Going backwards, an erase moves only entries already handled, so fds[i] still belongs to
        // active[i].
        for (size_t i = active.size(); i-- > 0;) {
            const bool ended = (fds[i].revents & POLLIN) != 0;
            const bool late = after >= active[i].deadline;
            if (ended || late) {
                // A child that has ended counts as ended even when its deadline has passed too.
                const probe_end end = reap(active[i], !ended);
                done(active[i].job, end);
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}
