/*
 * Runs the program's own executable again and collects what it prints. The argument and
 * environment strings are built first, then arrays of pointers into them, and posix_spawn takes
 * both with standard output redirected to a pipe. The parent reads that pipe to its end and only
 * then asks for the exit status.
 */
#include "child-process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char ** environ;

namespace {

std::vector<std::string> changed_environment(const env_changes & changes) {
    std::vector<std::string> env;
    for (char ** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name  = entry.substr(0, entry.find('='));
        // Every changed name is left out here, so a removed variable stays away and a set one
        // appears once, from the loop below.
        if (!changes.contains(name)) {
            env.push_back(entry);
        }
    }
    for (const auto & [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> & strings) {
    std::vector<char *> out;
    for (auto & s : strings) {
        // These point into the caller's strings, which must stay alive and unchanged until the
        // spawn; the null added last ends the array.
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

std::string own_path() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the length it returns bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

child_result run_child(const std::vector<std::string> & args, const env_changes & env) {
    child_result result;
    int fds[2];
    if (::pipe(fds) != 0) {
        return result;
    }
    std::vector<std::string> argv_strings = {own_path()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = changed_environment(env);
    std::vector<char *>      argv        = pointers(argv_strings);
    std::vector<char *>      envp        = pointers(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        // Reading comes before waitpid because a child blocked on a full pipe would never exit.
        // The read ends only when no write end is open, which is why the parent closed its own
        // copy above.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            result.out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Death by a signal counts as failure, just like a nonzero status.
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(fds[0]);
    return result;
}
