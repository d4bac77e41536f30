// A process that returns from main with the expert stream still open must
// exit: the stream's threads stop and join before the state they wait on
// goes, on every road (exit-child.cpp runs each in a child of its own).

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char ** environ;

namespace {

// How long a child may take to stream its model (sanitizers, a busy
// machine), and then to end once it returns from main or unloads the
// library: a child that hangs there hangs for good, so neither limit is
// about speed.
constexpr int SETUP_MS = 300 * 1000;
constexpr int EXIT_MS  = 30 * 1000;

struct child_end {
    std::string out;
    bool ending = false; // printed "unloading" or "returning": the ending began
    bool exited = false; // and the process ended before the limit
    int  status = 0;
};

// Waits for an event on fd until the limit; false when it did not come.
bool wait_readable(int fd, int limit_ms) {
    pollfd p{ fd, POLLIN, 0 };
    int rc;
    do {
        rc = ::poll(&p, 1, limit_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool ending_began(const std::string & out) {
    return out.find("unloading") != std::string::npos || out.find("returning") != std::string::npos;
}

// Appends what the child wrote until `done` holds, the pipe closes or the limit passes.
template <typename Done> void read_until(int fd, std::string & out, int limit_ms, Done done) {
    char buf[256];
    while (!done() && wait_readable(fd, limit_ms)) {
        const ssize_t got = ::read(fd, buf, sizeof(buf));
        if (got <= 0) {
            break;
        }
        out.append(buf, (size_t) got);
    }
}

child_end run_child(const std::vector<std::string> & args) {
    child_end end;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return end;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> argv;
    for (const std::string & a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return end;
    }
    const int pidfd = (int) ::syscall(SYS_pidfd_open, pid, 0);
    read_until(out[0], end.out, SETUP_MS, [&] { return ending_began(end.out); });
    end.ending = ending_began(end.out);
    // The pid's handle reads as ready once the child has ended.
    end.exited = pidfd >= 0 && wait_readable(pidfd, end.ending ? EXIT_MS : 0);
    if (!end.exited) {
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &end.status, 0);
    read_until(out[0], end.out, 0, [] { return false; }); // the rest, written before it ended
    ::close(out[0]);
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return end;
}

std::string model_path(const char * name) {
    return std::string(CORVANE_BUILD_DIR) + "/test-models/" + name + ".gguf";
}

struct exit_road {
    const char * road;
    const char * model;
};

void PrintTo(const exit_road & r, std::ostream * os) { *os << r.road << " on " << r.model; }

class stream_exit : public ::testing::TestWithParam<exit_road> {};

TEST_P(stream_exit, a_process_that_returns_with_the_stream_open_exits) {
    const exit_road r = GetParam();
    const child_end end = run_child({ LIBEXT_EXIT_CHILD, r.road, model_path(r.model), LIBEXT_STREAM_MODULE });
    ASSERT_TRUE(end.ending) << "the child never got to its ending: " << end.out;
    EXPECT_TRUE(end.exited) << "still running " << EXIT_MS / 1000 << " s after its ending began: " << end.out;
    EXPECT_NE(end.out.find("returning"), std::string::npos) << "main never returned: " << end.out;
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "status " << end.status << ", output: " << end.out;
}

INSTANTIATE_TEST_SUITE_P(libext, stream_exit,
                         ::testing::Values(exit_road{ "decoded", "libext-moe-f32" },
                                           exit_road{ "opened", "libext-moe-f32" },
                                           exit_road{ "refused", "libext-moe-q4_0" },
                                           exit_road{ "failed-reads", "libext-moe-f32" },
                                           exit_road{ "failed-open", "libext-moe-f32" },
                                           exit_road{ "unload", "libext-moe-f32" },
                                           // experts held in slab memory
                                           exit_road{ "decoded", "libext-slab-f32" },
                                           exit_road{ "unload", "libext-slab-f32" }),
                         [](const auto & p) {
                             std::string n = std::string(p.param.road) +
                                             (std::strstr(p.param.model, "slab") ? "_slab_memory" : "");
                             for (char & ch : n) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return n;
                         });

} // namespace
