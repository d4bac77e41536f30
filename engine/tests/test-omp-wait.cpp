// The compute threads' OpenMP wait policy: the engine makes the threads sleep
// while they wait (OMP_WAIT_POLICY PASSIVE) unless the user chose a policy or a
// spin count, and it does so before the back end's runtime reads its settings.
// Each case runs a child that loads a model (which starts the CPU back end) and
// reads back what the runtime waits by, for a program that opens the engine
// library at run time, as the worker does, and for one linked with it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char ** environ;

namespace {

const std::string kModel = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

// What the child printed (stdout and stderr) and how it ended.
struct child_run {
    std::string output;
    int         status = -1;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// This process's environment without the runtime's wait settings, plus `set`.
std::vector<std::string> child_environment(const env_list & set) {
    std::vector<std::string> env;
    for (char ** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("OMP_WAIT_POLICY=") || entry.starts_with("GOMP_SPINCOUNT=") ||
            entry.starts_with("OMP_DISPLAY_ENV=")) {
            continue;
        }
        env.push_back(entry);
    }
    for (const auto & [name, value] : set) {
        env.push_back(name + "=" + value);
    }
    return env;
}

child_run run_probe(const std::string & probe, const env_list & set) {
    child_run run;
    int fds[2];
    if (::pipe(fds) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::vector<std::string> env = child_environment(set);
    std::vector<char *> envp;
    for (const auto & e : env) {
        envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    std::vector<char *> argv = {const_cast<char *>(probe.c_str()), const_cast<char *>(kModel.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            run.output.append(buf, static_cast<size_t>(n));
        }
        ::waitpid(pid, &run.status, 0);
    }
    ::close(fds[0]);
    return run;
}

// The quoted value after `key = ` in the runtime's report, or "(none)".
std::string reported(const std::string & output, const std::string & key) {
    const std::string marker = key + " = '";
    const size_t at = output.find(marker);
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t from = at + marker.size();
    return output.substr(from, output.find('\'', from) - from);
}

struct wait_case {
    const char * what;
    env_list     set;          // the user's environment
    const char * spin_count;   // what the runtime then spins for
    const char * environment;  // OMP_WAIT_POLICY as the process then holds it
};

// libgomp spins 0 times when passive, 30e9 when active and 300000 by default.
const wait_case kCases[] = {
    {"nothing set: the engine's passive policy", {}, "0", "'PASSIVE'"},
    {"ACTIVE set by the user", {{"OMP_WAIT_POLICY", "ACTIVE"}}, "30000000000", "'ACTIVE'"},
    {"passive set by the user, as written", {{"OMP_WAIT_POLICY", "passive"}}, "0", "'passive'"},
    {"an empty policy set by the user", {{"OMP_WAIT_POLICY", ""}}, "300000", "''"},
    {"a spin count set by the user", {{"GOMP_SPINCOUNT", "1000"}}, "1000", "unset ''"},
    {"both set by the user", {{"OMP_WAIT_POLICY", "ACTIVE"}, {"GOMP_SPINCOUNT", "20000"}}, "20000", "'ACTIVE'"},
};

class OmpWait : public ::testing::TestWithParam<const char *> {};

TEST_P(OmpWait, SetBeforeTheBackEndStartsAndNeverOverTheUsersChoice) {
    const std::string probe = std::string(CORVANE_BUILD_DIR) + "/tests/" + GetParam();
    for (const auto & c : kCases) {
        const child_run run = run_probe(probe, c.set);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.what << ":\n" << run.output;
        EXPECT_EQ(reported(run.output, "GOMP_SPINCOUNT"), c.spin_count) << c.what << ":\n" << run.output;
        EXPECT_NE(run.output.find(std::string("environment: OMP_WAIT_POLICY ") + c.environment), std::string::npos)
            << c.what << ":\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(EngineLoads, OmpWait, ::testing::Values("omp-wait-probe-dlopen", "omp-wait-probe-linked"),
                         [](const auto & param_info) { return std::string(param_info.param).substr(15); });

}  // namespace
