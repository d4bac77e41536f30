/*
 * Starts this program again through posix_spawn with pipes in place of its standard streams.
 * run_child() collects the whole output of one run, while child_session keeps the pipes open for
 * an exchange of lines. Both go through spawn_self(), which builds the arguments and environment.
 * The parent closes its copies of the child's pipe ends right after the spawn, since a read
 * reaches the end of the output only once no write end is open.
 */
#include "child-process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char ** environ;

namespace {

// Copies the variables that are not named in changes, then appends those with a value. Dropping
// the old entry first keeps a name from appearing twice; a name without a value is just dropped,
// while an empty value still sets the variable.
std::vector<std::string> changed_environment(const env_changes & changes) {
    std::vector<std::string> env;
    for (char ** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name  = entry.substr(0, entry.find('='));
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

// The result points into the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn has returned. The closing null pointer is how posix_spawn finds the end of the
// list.
std::vector<char *> pointers(std::vector<std::string> & strings) {
    std::vector<char *> out;
    for (auto & s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

std::string own_path() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure the path is empty and the spawn fails.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Starts this program again with args and the environment changed as given,
// its standard streams arranged by actions; -1 when it did not start.
pid_t spawn_self(const std::vector<std::string> & args, const env_changes & env,
                 const posix_spawn_file_actions_t & actions) {
    std::vector<std::string> argv_strings = {own_path()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = changed_environment(env);
    std::vector<char *>      argv        = pointers(argv_strings);
    std::vector<char *>      envp        = pointers(env_strings);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

}  // namespace

child_result run_child(const std::vector<std::string> & args, const env_changes & env) {
    child_result result;
    int fds[2];
    if (::pipe(fds) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const pid_t pid = spawn_self(args, env, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid > 0) {
        char buf[4096];
        // Reading comes before waiting: a child with more output than the pipe holds would block
        // on its write and never end.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            result.out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status means something only after a normal exit, so a child killed by a signal
        // counts as failed.
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(fds[0]);
    return result;
}

// When a pipe or the spawn fails, the members keep their -1: started() is false, and send(),
// read_line() and finish() return false.
child_session::child_session(const std::vector<std::string> & args, const env_changes & env) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0) {
        return;
    }
    if (::pipe(from_child) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const pid_t pid = spawn_self(args, env, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid <= 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return;
    }
    m_pid = pid;
    m_in  = to_child[1];
    m_out = from_child[0];
}

child_session::~child_session() {
    // finish() resets m_pid, so a session already finished is neither signalled nor waited for
    // again.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        finish();
    }
}

bool child_session::send(const std::string & line) {
    if (m_in < 0) {
        return false;
    }
    const std::string text = line + "\n";
    // A write may take only part of the text, so at marks how much has gone out and the rest
    // follows.
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(m_in, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Serves lines from m_buffer and reads only when it holds no whole line. If one read brings
// "a\nb", the first call gives "a" and "b" waits for its line end. When false is returned, line is
// left as it was.
bool child_session::read_line(std::string & line) {
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        char buf[4096];
        const ssize_t n = m_out >= 0 ? ::read(m_out, buf, sizeof buf) : 0;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

bool child_session::finish() {
    // Closing the input comes first: a child waiting for its next line sees the end of its input
    // and can stop, which lets the reading below come to an end.
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    if (m_out >= 0) {
        // Read to its end: a child whose output pipe closed under it would die of it.
        for (std::string rest; read_line(rest);) {
        }
        ::close(m_out);
        m_out = -1;
    }
    int status = 0;
    const bool waited = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
    // The process has been waited for and its id may be reused, so it is forgotten; a second
    // finish() returns false.
    m_pid = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
