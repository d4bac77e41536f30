/*
 * Supplies the benchmark's model files, running the generator tool only for those not yet on disk
 * and waiting for it to finish.
 */
#include "bench-models.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <vector>

extern char ** environ;

namespace {

// Runs the fixture tool with an argument vector (no shell in between).
bool run_fixture_tool(const std::string & out, const char * args) {
    std::vector<std::string> words = {SPEC_BENCH_FIXTURE_TOOL, "--vocab", SPEC_BENCH_VOCAB, "--out", out};
    std::istringstream in(args);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string & w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string bench_model_path(const std::string & folder, const bench_model & m) {
    const std::string path = folder + "/" + m.name + ".gguf";
    // Only the name is checked: after a change to args, the old file is still returned until it is
    // deleted or the model renamed.
    if (std::filesystem::exists(path)) {
        return path;
    }
    std::filesystem::create_directories(folder);
    if (!run_fixture_tool(path, m.args) || !std::filesystem::exists(path)) {
        return "";
    }
    return path;
}
