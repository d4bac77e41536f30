// Seeded mutations of the generator's models, each loaded (and, when it
// loads, used for a short turn) in a child process with a time limit. A
// refusal and a load are both fine; a child that ends by a signal, a
// sanitizer report or the time limit means one bad file would end the app.
//
// Settings (environment):
//   CORVANE_MUTATION_CASES    files to try (default 240; 60 under AddressSanitizer)
//   CORVANE_MUTATION_SEED     corpus seed (default 1)
//   CORVANE_MUTATION_JOBS     children at a time (default 3)
//   CORVANE_MUTATION_LIMIT_S  time limit of one child in seconds (default 60; 240 under AddressSanitizer)
//   CORVANE_MUTATION_OUTCOMES a file that receives one line per case (to compare two builds)
// Files whose child failed are kept in <build>/mutation-failures/.
#include "gguf-image.h"
#include "gguf-mutations.h"
#include "load-probe-codes.h"
#include "prng.h"
#include "probe-runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Feeds damaged copies of eight generated models to a probe program and sorts the ways its
// processes end. SetUp parses the base files once; run_probes then asks next for jobs and hands
// each ending to done. The two callbacks share the pending map: next writes the mutated file and
// enters the case, done takes it out, counts it in the tally and either deletes its files or keeps
// them. A case's base and load mode come from the seed and its index alone, so the number of
// parallel children does not change them. The verdict is given after the last child, from the
// tally.
constexpr uint64_t kDefaultCases = 60;
constexpr uint64_t kDefaultLimitS = 240;
#else
constexpr uint64_t kDefaultCases = 240;
constexpr uint64_t kDefaultLimitS = 60;
#endif

// Unset and empty both give the fallback. Text that does not begin with a number is read as 0, not
// as the fallback.
uint64_t setting(const char * name, uint64_t fallback) {
    const char * v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::strtoull(v, nullptr, 10) : fallback;
}

// The generator's files the corpus mutates: the three model kinds, with
// the SentencePiece, byte-level BPE and a copied real vocabulary.
struct base_model {
    const char * name;
    bool         moe;
};
constexpr std::array<base_model, 8> kBases = {{
    {"mutation-dense-spm", false},
    {"mutation-dense-bpe-chatml", false},
    {"mutation-dense-stories-harmony", false},
    {"mutation-dense-q8-bpe", false},
    {"mutation-moe-bpe", true},
    {"mutation-moe-spm", true},
    {"mutation-moe-fused-bpe", true},
    {"mutation-moe-fused-stories", true},
}};

// The image is parsed once and serves as the unchanged source for every case that draws this base.
struct loaded_base {
    std::string name;
    bool        moe;
    gguf_image  image;
};

// How the case's file is loaded: main, streamed main (MoE only) or secondary.
const char * load_mode(const loaded_base & base, uint64_t seed, uint64_t index) {
    // The mode has its own random stream, named after the case, so drawing it does not disturb the
    // choice of base or the mutation.
    fixture_prng r(fixture_stream_seed(seed, "mutation-mode-" + std::to_string(index)));
    const uint64_t roll = r.next_u64() % 100;
    // Below 20 is secondary for every model; 20 to 59 is a streamed load for MoE models only; the
    // rest is main. A roll of 35 thus means "stream" for a MoE base and "main" for a dense one.
    if (roll < 20) {
        return "secondary";
    }
    return (base.moe && roll < 60) ? "stream" : "main";
}

std::string read_text(const std::string & path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The line of a child's output that says why it failed.
std::string fault_line(const std::string & log) {
    // the library's abort messages begin with their source file
    static constexpr std::array<const char *, 7> kMarks = {"GGML_ASSERT", "./src/", "GGML_ABORT", "AddressSanitizer",
                                                           "runtime error", "terminate", "error"};
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        // A last line without a newline is still taken, and a newline at the very end adds no
        // empty line: "a\nb" and "a\nb\n" both give two lines.
        const size_t end = log.find('\n', start);
        lines.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    // The order of the marks is their rank. A GGML_ASSERT anywhere in the log wins over a later
    // line that merely says "error"; among lines with the same mark the last one is taken.
    for (const char * mark : kMarks) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->find(mark) != std::string::npos) {
                return *it;
            }
        }
    }
    return lines.empty() ? std::string("(no output)") : lines.back();
}

// Reasons grouped without their numbers, so that one check is one line.
std::string reason_group(const std::string & log) {
    const size_t at = log.find("refused: ");
    if (at == std::string::npos) {
        return "(no reason printed)";
    }
    // The 9 skips "refused: ". Without a newline after it, find returns npos and the length
    // becomes huge, which substr cuts to the end of the log.
    std::string r = log.substr(at + 9, log.find('\n', at) - at - 9);
    if (r.empty()) {
        // the library's own message, the first one it logged
        const size_t err = log.find("[llama-err] ");
        r = err == std::string::npos ? std::string("library: (no message)")
                                     : "library: " + log.substr(err + 12, log.find('\n', err) - err - 12);
    }
    std::string g;
    for (char c : r) {
        // A run of digits becomes a single '#', so "12 of 4096" and "7 of 80" both count as "# of
        // #".
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (g.empty() || g.back() != '#') {
                g += '#';
            }
        } else {
            g += c;
        }
    }
    return g.substr(0, 110);
}

// Each finished case raises exactly one of the six counters, which lets the test compare their sum
// with the number of cases.
struct tally {
    uint64_t loaded = 0, refused = 0, no_context = 0, aborted = 0, hung = 0, other = 0;
    std::map<std::string, uint64_t> reasons;
    std::map<std::string, uint64_t> fault_kinds;
    std::vector<std::string>        faults;  // one line per failed case
};

class MutatedModels : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto & b : kBases) {
            loaded_base lb{b.name, b.moe, {}};
            const std::string path = std::string(CORVANE_BUILD_DIR) + "/test-models/" + b.name + ".gguf";
            ASSERT_TRUE(gguf_image_read(path, lb.image)) << path;
            bases_.push_back(std::move(lb));
        }
        scratch_ = fs::temp_directory_path() / ("engine-mutations-" + std::to_string(::getpid()));
        fs::create_directories(scratch_);
        // Outside the scratch folder, so that kept files survive TearDown. It is created only once
        // a case has failed.
        kept_ = fs::path(CORVANE_BUILD_DIR) / "mutation-failures";
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::vector<loaded_base> bases_;
    fs::path scratch_, kept_;
};

TEST_F(MutatedModels, NoFileEndsTheProcess) {
    const uint64_t cases = setting("CORVANE_MUTATION_CASES", kDefaultCases);
    const uint64_t seed  = setting("CORVANE_MUTATION_SEED", 1);
    const uint64_t jobs  = setting("CORVANE_MUTATION_JOBS", 3);
    const std::chrono::seconds limit(setting("CORVANE_MUTATION_LIMIT_S", kDefaultLimitS));

    struct case_info {
        std::string base, mode, what, file;
    };
    // Children may end in another order than they started, so the details of a running case are
    // looked up by its id.
    std::map<uint64_t, case_info> pending;
    tally t;
    uint64_t index = 0;

    auto next = [&]() -> std::optional<probe_job> {
        if (index >= cases) {
            return std::nullopt;
        }
        // The index advances before anything can fail, so no number is used twice.
        const uint64_t i = index++;
        const loaded_base & base = bases_[fixture_stream_seed(seed, "mutation-base-" + std::to_string(i)) % bases_.size()];
        mutated_file m = gguf_mutate(base.image, seed, i);
        const std::string file = (scratch_ / ("case-" + std::to_string(i) + ".gguf")).string();
        // A case that cannot be written never reaches done, so the total checked at the end falls
        // short as well.
        if (!write_file(file, m.bytes)) {
            ADD_FAILURE() << "cannot write " << file;
            return std::nullopt;
        }
        const char * mode = load_mode(base, seed, i);
        pending[i] = {base.name, mode, m.what, file};
        probe_job job;
        job.id = i;
        job.args = {mode, file};
        job.log_path = (scratch_ / ("case-" + std::to_string(i) + ".log")).string();
        return job;
    };

    const char * outcomes_path = std::getenv("CORVANE_MUTATION_OUTCOMES");
    std::map<uint64_t, std::string> outcomes;

    auto done = [&](const probe_job & job, const probe_end & end) {
        const case_info info = pending[job.id];
        pending.erase(job.id);
        const std::string log = read_text(job.log_path);
        // The line names no path and goes into a map sorted by case number, so two runs can be
        // compared line by line even when their children finished in a different order.
        outcomes[job.id] = info.base + "\t" + info.mode + "\t" + std::to_string(static_cast<int>(end.ended)) + ":" +
                           std::to_string(end.value) + "\t" +
                           (end.value == kProbeRefused ? reason_group(log) : std::string()) + "\t" + info.what;
        // Stays empty for the three accepted endings: loaded, refused and no context. Any text in
        // it marks the case as failed.
        std::string fault;
        if (end.ended == probe_end::how::exited && end.value == kProbeLoaded) {
            ++t.loaded;
        } else if (end.ended == probe_end::how::exited && end.value == kProbeRefused) {
            ++t.refused;
            ++t.reasons[reason_group(log)];
        } else if (end.ended == probe_end::how::exited && end.value == kProbeNoContext) {
            ++t.no_context;
        } else if (end.ended == probe_end::how::signalled) {
            ++t.aborted;
            fault = "signal " + std::to_string(end.value) + ": " + fault_line(log);
        } else if (end.ended == probe_end::how::timed_out) {
            ++t.hung;
            fault = "no end within " + std::to_string(limit.count()) + " s";
        } else {
            // Reached by a child that never started and by an exit code outside the three known
            // ones.
            ++t.other;
            fault = (end.ended == probe_end::how::not_started ? std::string("not started")
                                                              : "exit " + std::to_string(end.value)) +
                    ": " + fault_line(log);
        }
        // Deleting right away keeps the scratch folder down to the running cases instead of the
        // whole corpus.
        if (fault.empty()) {
            fs::remove(info.file);
            fs::remove(job.log_path);
            return;
        }
        ++t.fault_kinds[fault.substr(0, 160)];
        fs::create_directories(kept_);
        const std::string name = "seed" + std::to_string(seed) + "-case" + std::to_string(job.id);
        // With an error code the copies do not throw, so a full disk cannot stop the fault from
        // being recorded.
        std::error_code ec;
        fs::copy_file(info.file, kept_ / (name + ".gguf"), fs::copy_options::overwrite_existing, ec);
        fs::copy_file(job.log_path, kept_ / (name + ".log"), fs::copy_options::overwrite_existing, ec);
        t.faults.push_back("case " + std::to_string(job.id) + " (" + info.base + ", " + info.mode + "; " + info.what +
                           "): " + fault);
    };

    // The callbacks work on local variables by reference, and everything below counts on done
    // having run for each started case by the time this returns.
    run_probes(CORVANE_LOAD_PROBE, jobs, limit, next, done);
    if (outcomes_path != nullptr && *outcomes_path != '\0') {
        std::ofstream out(outcomes_path);
        for (const auto & [i, line] : outcomes) {
            out << i << '\t' << line << '\n';
        }
    }

    std::printf("mutated models: seed %llu, %llu files: %llu loaded, %llu refused, %llu without context, "
                "%llu aborted, %llu hung, %llu other endings\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(cases),
                static_cast<unsigned long long>(t.loaded), static_cast<unsigned long long>(t.refused),
                static_cast<unsigned long long>(t.no_context), static_cast<unsigned long long>(t.aborted),
                static_cast<unsigned long long>(t.hung), static_cast<unsigned long long>(t.other));
    std::vector<std::pair<uint64_t, std::string>> reasons;
    for (const auto & [r, n] : t.reasons) {
        reasons.emplace_back(n, r);
    }
    // Sorting through reverse iterators puts the most frequent reason first.
    std::sort(reasons.rbegin(), reasons.rend());
    for (const auto & [n, r] : reasons) {
        std::printf("  refused %5llu  %s\n", static_cast<unsigned long long>(n), r.c_str());
    }
    for (const auto & [k, n] : t.fault_kinds) {
        std::printf("  FAULT   %5llu  %s\n", static_cast<unsigned long long>(n), k.c_str());
    }
    std::fflush(stdout);

    EXPECT_EQ(t.loaded + t.refused + t.no_context + t.aborted + t.hung + t.other, cases);
    // Both groups must occur, so a run with 0 cases fails here instead of passing without having
    // tried anything.
    EXPECT_GT(t.loaded, 0u) << "a corpus where nothing loads tests only the refusals";
    EXPECT_GT(t.refused, 0u);
    if (!t.faults.empty()) {
        // The folder exists by now, as done created it for the first fault. This file lists every
        // fault, while the failure message below stops after 40.
        std::ofstream manifest(kept_ / ("seed" + std::to_string(seed) + "-faults.txt"));
        for (const auto & f : t.faults) {
            manifest << f << '\n';
        }
    }
    std::string list;
    for (size_t i = 0; i < std::min<size_t>(t.faults.size(), 40); ++i) {
        list += "\n  " + t.faults[i];
    }
    EXPECT_TRUE(t.faults.empty()) << t.faults.size() << " file(s) ended their process (kept in " << kept_.string()
                                  << "):" << list;
}

}  // namespace
