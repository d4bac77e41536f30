// A measurement in a child process of its own, this program run again: OpenMP
// reads its settings once, when its runtime loads, and a process places its
// memory anew, so a setting or a placement needs a fresh process.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Environment changes for the child: a value sets the variable, none removes it.
using env_changes = std::map<std::string, std::optional<std::string>>;

struct child_result {
    bool        ok = false;  // ended with status 0
    std::string out;         // its standard output; its standard error passes through
};

// Runs this program again with `args` and the environment changed as given.
child_result run_child(const std::vector<std::string> & args, const env_changes & env);

// This program run again and talked to line by line while it runs: what is
// written goes to its standard input, its standard output is read back.
// Several can live at once, each waiting for its next line, so that their
// measurements take turns.
class child_session {
public:
    child_session(const std::vector<std::string> & args, const env_changes & env);
    ~child_session();  // ends the child if finish() was not called
    child_session(const child_session &)             = delete;
    child_session & operator=(const child_session &) = delete;

    bool started() const { return m_pid > 0; }
    bool send(const std::string & line);  // a line end is added
    bool read_line(std::string & line);   // false at the end of its output
    // Closes its input and waits for it: true when it ended with status 0.
    bool finish();

private:
    pid_t       m_pid = -1;
    int         m_in  = -1;  // its standard input
    int         m_out = -1;  // its standard output
    std::string m_buffer;
};
