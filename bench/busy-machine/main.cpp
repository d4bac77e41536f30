// Decode and prefill on a busy machine, through the engine exports: today's
// compute threads (OpenMP's default spinning wait, every thread of the
// context working in every turn) against the engine's (waiting threads that
// sleep, and no more working threads than the model keeps busy and the other
// tasks leave processors free), at the automatic thread count, on a generated
// dense model and on stories260K, (a) with no load of the benchmark's own and
// (b) beside one busy-looping process per processor, which the benchmark
// starts and stops itself. Today's side is the same engine with the thread
// fitting left out (threads-as-before.cpp) and GOMP_SPINCOUNT at libgomp's
// default. Every figure comes from a child process of its own (OpenMP reads
// its settings once, when the engine library loads); the settings take turns
// within each round, and each is printed as the median and the least over the
// rounds. Beside the busy loops it also times the loopback bridge's 64-token
// completion, today's (the thread count clamp(cpuThreads, 4, 16)) and now.
// A third phase, (c), runs beside 2 to 4 busy loops that start and stop at
// random during the rounds (every 0.3 to 3 s, from a seed it prints), as
// the other work on a desktop comes and goes.
//
// It also sweeps fixed thread counts (1, 2, 4, ... up to the hardware
// threads) with the engine's sleeping wait, on the dense model and on a
// generated mixture of experts, and sets the automatic count against the
// fastest of them, prefill and decode apart. A fixed count is the baseline
// engine (no fitting) loaded with that count, so it is exact; 1 is the
// engine's own load with one thread.
//
//   bench-busy-machine [--rounds R] [--tokens N] [--turn-seconds S] [--bridge-rounds R]
//                      [--completions C] [--bridge-seconds B] [--loops-in-this-session 1]
//                      [--seed S] [--phases idle,busy,changing] [--models dense,moe,stories]
//                      [--without-today 1]
//
// Defaults: 5 rounds, turns of up to 128 new tokens or 2 s of decoding (a
// spinning turn on a busy machine makes a token in seconds), 3 bridge rounds
// of 2 timed completions per setting (the first also mounts the model), each
// given at most 30 s. Beside the busy loops one child at one thread decodes
// anywhere from 65 to 120 tokens/s from one process to the next: fewer rounds
// or shorter turns leave a ratio of two equal counts far from 1. The busy loops
// run in a session of their own, as other programs do; the last option puts
// them into the benchmark's session instead, where the scheduler splits the
// session's share between them and the engine's threads.
//
// Targets: beside the busy loops, decode at the automatic count at least 0.5
// of the same build's one-thread decode there and at least 0.25 of its own
// speed without them; without them, at least 0.97 of today's speed; in every
// phase, the automatic count at least 0.9 of the fastest fixed count it may
// reach (a load given no count works with the hardware threads, at most 8; a
// faster count above is printed for the record), prefill and decode, on the
// dense model and the mixture of experts.
#include "bridge-turns.h"
#include "busy-loops.h"
#include "child-process.h"
#include "export-turns.h"
#include "load-average.h"
#include "wandering-loops.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

struct options {
    int    rounds         = 5;
    int    tokens         = 128;
    int    bridge_rounds  = 3;
    double turn_seconds   = 2;
    int    completions    = 2;
    int    bridge_seconds = 30;
    bool   this_session   = false;
    uint32_t seed         = static_cast<uint32_t>(std::time(nullptr));
    std::string phases    = "idle,busy,changing";
    std::string models    = "dense,moe,stories";
    bool        without_today = false;  // leave today's spinning side out (its targets too)

    bool runs(const std::string & phase) const { return ("," + phases + ",").find("," + phase + ",") != std::string::npos; }
};

options parse(int argc, char ** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--rounds") {
            o.rounds = std::clamp(std::atoi(argv[i + 1]), 1, 50);
        } else if (k == "--tokens") {
            o.tokens = std::clamp(std::atoi(argv[i + 1]), 4, 1024);
        } else if (k == "--turn-seconds") {
            o.turn_seconds = std::clamp(std::atof(argv[i + 1]), 1.0, 600.0);
        } else if (k == "--bridge-rounds") {
            o.bridge_rounds = std::clamp(std::atoi(argv[i + 1]), 1, 50);
        } else if (k == "--completions") {
            o.completions = std::clamp(std::atoi(argv[i + 1]), 1, 50);
        } else if (k == "--bridge-seconds") {
            o.bridge_seconds = std::clamp(std::atoi(argv[i + 1]), 1, 3600);
        } else if (k == "--seed") {
            o.seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (k == "--models") {
            o.models = argv[i + 1];
        } else if (k == "--without-today") {
            o.without_today = std::atoi(argv[i + 1]) != 0;
        } else if (k == "--phases") {
            o.phases = argv[i + 1];
        } else if (k == "--loops-in-this-session") {
            o.this_session = std::atoi(argv[i + 1]) != 0;
        } else {
            std::fprintf(stderr, "bench-busy-machine: unknown option %s\n", k.c_str());
        }
    }
    return o;
}

int hardware_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
}

double file_mib(const std::string & path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024.0 * 1024.0) : 0.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double least(const std::vector<double> & v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

struct setting {
    std::string name;
    std::string engine;
    int         threads;  // as cv_g72_02 takes it: 0 automatic
    env_changes env;
    bool        fixed = false;  // a count of the sweep
};

// Today's waiting is libgomp's default spin (GOMP_SPINCOUNT 300000, which the
// engine leaves as set) and today's engine runs every thread in every turn;
// the new one is the engine's, so the user's own settings are taken out of
// the environment for it too.
const env_changes k_today_env = {{"GOMP_SPINCOUNT", "300000"}, {"OMP_WAIT_POLICY", std::nullopt}};
const env_changes k_new_env   = {{"GOMP_SPINCOUNT", std::nullopt}, {"OMP_WAIT_POLICY", std::nullopt}};

const char * k_automatic = "new: automatic threads";

// The most threads a load given no count works with: the hardware threads,
// at most 8.
int automatic_ceiling(int hw) {
    return std::clamp(hw, 1, 8);
}

// The sweep: every power of two below the hardware threads, and those.
std::vector<int> fixed_counts(int hw) {
    std::vector<int> counts;
    for (int n = 2; n < hw; n *= 2) {
        counts.push_back(n);
    }
    if (hw > 1) {
        counts.push_back(hw);
    }
    return counts;
}

std::vector<setting> settings_for(int hw, bool sweep) {
    std::vector<setting> out = {
        {"today: spinning, " + std::to_string(automatic_ceiling(hw)) + " threads", BUSY_BENCH_TODAY_ENGINE, 0,
         k_today_env},
        {k_automatic, BUSY_BENCH_AUTO_ENGINE, 0, k_new_env},
        {"new: 1 thread", BUSY_BENCH_ENGINE, 1, k_new_env, true},
    };
    if (sweep) {
        for (int n : fixed_counts(hw)) {
            out.push_back({"fixed: " + std::to_string(n) + " threads, sleeping", BUSY_BENCH_TODAY_ENGINE, n, k_new_env,
                           true});
        }
    }
    return out;
}

struct model {
    std::string          name, path;
    std::vector<setting> settings;
};

struct samples { std::vector<double> prefill, decode; };

// figures[phase][model][setting]
using figure_table = std::map<std::string, std::map<std::string, std::map<std::string, samples>>>;

// The load of each child (with the automatic count, it includes timing the counts).
std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> samples_load_ms;

// A setting whose first round gave under this share of the best fixed
// count's prefill and decode alike can be neither the best nor near it: it is
// not run again (a collapsed count costs seconds per token and would take
// most of the run). The automatic count always runs every round.
constexpr double k_hopeless = 1.0 / 3.0;

// The settings of one phase and model that the first round showed hopeless.
std::vector<std::string> hopeless_counts(const model & m, const std::map<std::string, samples> & figures) {
    double best_prefill = 0, best_decode = 0;
    for (const setting & s : m.settings) {
        const auto it = figures.find(s.name);
        if (s.fixed && it != figures.end() && !it->second.prefill.empty()) {
            best_prefill = std::max(best_prefill, it->second.prefill.front());
            best_decode  = std::max(best_decode, it->second.decode.front());
        }
    }
    std::vector<std::string> out;
    for (const setting & s : m.settings) {
        const auto it = figures.find(s.name);
        if (s.name != k_automatic && it != figures.end() && !it->second.prefill.empty() &&
            it->second.prefill.front() < best_prefill * k_hopeless && it->second.decode.front() < best_decode * k_hopeless) {
            out.push_back(s.name);
        }
    }
    return out;
}

// figures[phase][model] -> the settings run in the first round only
std::map<std::string, std::map<std::string, std::vector<std::string>>> g_dropped;

bool run_phase(const std::string & phase, const options & o, const std::vector<model> & models,
               figure_table & figures) {
    for (int round = 0; round < o.rounds; ++round) {
        for (const auto & m : models) {
            const std::vector<setting> & settings = m.settings;
            if (round == 1) {
                g_dropped[phase][m.name] = hopeless_counts(m, figures[phase][m.name]);
            }
            const std::vector<std::string> & dropped = g_dropped[phase][m.name];
            for (size_t k = 0; k < settings.size(); ++k) {
                const setting & s = settings[(k + static_cast<size_t>(round)) % settings.size()];
                if (std::find(dropped.begin(), dropped.end(), s.name) != dropped.end()) {
                    continue;
                }
                const child_result r = run_child({"--export-child", s.engine, m.path, std::to_string(s.threads),
                                                  std::to_string(o.tokens), std::to_string(o.turn_seconds)},
                                                 s.env);
                turn_figures f;
                if (!r.ok || !parse_turn_figures(r.out, f)) {
                    std::fprintf(stderr, "bench-busy-machine: %s, %s, %s: the run failed\n", phase.c_str(),
                                 m.name.c_str(), s.name.c_str());
                    return false;
                }
                samples & into = figures[phase][m.name][s.name];
                into.prefill.push_back(f.prefill_tps);
                into.decode.push_back(f.decode_tps);
                samples_load_ms[phase][m.name][s.name].push_back(f.load_ms);
                std::fprintf(stderr,
                             "bench-busy-machine: %s, round %d, %s, %s (%s): prefill %.1f, decode %.1f tok/s, load %.0f ms%s\n",
                             phase.c_str(), round + 1, m.name.c_str(), s.name.c_str(), f.policy.c_str(), f.prefill_tps,
                             f.decode_tps, f.load_ms, f.threads.c_str());
            }
        }
    }
    return true;
}

// Per completion, in ms; a run over the limit counts as the limit and is noted.
struct bridge_figures { std::vector<double> median_ms, least_ms; int over_limit = 0; };

bool run_bridge(const options & o, const std::string & model_path, std::map<std::string, bridge_figures> & out,
                const std::string & today, const std::string & now) {
    for (int round = 0; round < o.bridge_rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool earlier = (k + round) % 2 == 0;
            std::vector<std::string> args = {"--bridge-child", earlier ? BUSY_BENCH_TODAY_ENGINE : BUSY_BENCH_ENGINE,
                                             model_path, std::to_string(o.completions),
                                             std::to_string(o.bridge_seconds * 1000)};
            if (earlier) {
                args.push_back("--earlier-threads");
            }
            const child_result r = run_child(args, earlier ? k_today_env : k_new_env);
            bridge_figures & f = out[earlier ? today : now];
            double med = 0, min = 0;
            long long tokens = 0;
            const size_t at = r.out.find("bridge ");
            if (r.ok && at != std::string::npos && r.out.compare(at, 12, "bridge over ") == 0) {
                f.median_ms.push_back(o.bridge_seconds * 1000.0);
                f.least_ms.push_back(o.bridge_seconds * 1000.0);
                ++f.over_limit;
            } else if (r.ok && at != std::string::npos &&
                       std::sscanf(r.out.c_str() + at, "bridge %lf ms min %lf ms tokens %lld", &med, &min, &tokens) == 3) {
                f.median_ms.push_back(med);
                f.least_ms.push_back(min);
            } else {
                std::fprintf(stderr, "bench-busy-machine: the bridge run failed\n");
                return false;
            }
            std::fprintf(stderr, "bench-busy-machine: bridge, round %d, %s: %.0f ms per completion\n", round + 1,
                         earlier ? today.c_str() : now.c_str(), f.median_ms.back());
        }
    }
    return true;
}

void print_phase(const std::string & phase, const std::string & load, const std::vector<model> & models,
                 figure_table & figures) {
    std::printf("\n%s (load average %s)\n", phase.c_str(), load.c_str());
    std::printf("  %-26s %-30s %21s %21s %10s\n", "", "", "prefill tok/s", "decode tok/s", "load ms");
    std::printf("  %-26s %-30s %10s %10s %10s %10s %10s\n", "model", "setting", "median", "least", "median", "least",
                "median");
    for (const auto & m : models) {
        const std::vector<setting> & settings = m.settings;
        const std::vector<std::string> & dropped = g_dropped[phase][m.name];
        for (size_t k = 0; k < settings.size(); ++k) {
            const samples & s = figures[phase][m.name][settings[k].name];
            const bool once = std::find(dropped.begin(), dropped.end(), settings[k].name) != dropped.end();
            std::printf("  %-26s %-30s %10.1f %10.1f %10.2f %10.2f %10.0f%s\n", k == 0 ? m.name.c_str() : "",
                        settings[k].name.c_str(), median(s.prefill), least(s.prefill), median(s.decode),
                        least(s.decode), median(samples_load_ms[phase][m.name][settings[k].name]),
                        once ? "  (round 1 only: under a third of the best)" : "");
        }
    }
}

// One target: the ratio of the medians (and of the least figures) against its bound.
bool print_target(const char * what, const samples & a, const samples & b, bool decode, double bound) {
    const std::vector<double> & x = decode ? a.decode : a.prefill;
    const std::vector<double> & y = decode ? b.decode : b.prefill;
    const double ratio = median(y) > 0 ? median(x) / median(y) : 0.0;
    const double ratio_least = least(y) > 0 ? least(x) / least(y) : 0.0;
    const bool met = ratio >= bound;
    std::printf("    %-52s %-7s %8.3f (least %7.3f)  >= %.2f  %s\n", what, decode ? "decode" : "prefill", ratio,
                ratio_least, bound, met ? "met" : "MISSED");
    return met;
}

// The automatic count against the fixed count of the best median, for one
// phase and one model: the ratio of the medians, and of the least figures.
// The target takes the fixed counts the automatic one may reach (a load
// given no count works with at most ceiling threads); a faster count above
// them is printed for the record.
bool print_against_best_fixed(const std::string & phase, const model & m, figure_table & figures, bool decode,
                              double bound, int ceiling) {
    const setting * best = nullptr;
    const setting * best_above = nullptr;
    double best_median = -1, best_above_median = -1;
    for (const setting & s : m.settings) {
        const samples & f = figures[phase][m.name][s.name];
        const double med = median(decode ? f.decode : f.prefill);
        if (!s.fixed) {
            continue;
        }
        if (s.threads <= ceiling && med > best_median) {
            best_median = med;
            best = &s;
        } else if (s.threads > ceiling && med > best_above_median) {
            best_above_median = med;
            best_above = &s;
        }
    }
    if (best == nullptr) {
        return true;
    }
    const auto short_name = [](const setting * s) { return s->name.substr(0, s->name.find(',')); };
    const std::string what = phase + ": automatic / best fixed (" + short_name(best) + ")";
    const bool met = print_target(what.c_str(), figures[phase][m.name][k_automatic], figures[phase][m.name][best->name],
                                  decode, bound);
    if (best_above != nullptr && best_above_median > best_median) {
        const double automatic = median(decode ? figures[phase][m.name][k_automatic].decode
                                               : figures[phase][m.name][k_automatic].prefill);
        std::printf("      for the record, above the automatic ceiling of %d threads: %s %s %.1f tok/s, automatic / it %.3f\n",
                    ceiling, short_name(best_above).c_str(), decode ? "decode" : "prefill", best_above_median,
                    best_above_median > 0 ? automatic / best_above_median : 0.0);
    }
    return met;
}

int parent(const options & o) {
    const int hw = hardware_threads();
    const std::vector<model> all_models = {
        {"generated dense " + std::to_string(static_cast<int>(file_mib(BUSY_BENCH_DENSE_MODEL))) + " MiB",
         BUSY_BENCH_DENSE_MODEL, settings_for(hw, true)},
        {"generated MoE " + std::to_string(static_cast<int>(file_mib(BUSY_BENCH_MOE_MODEL))) + " MiB, 4 of 16",
         BUSY_BENCH_MOE_MODEL, settings_for(hw, true)},
        {"stories260K", BUSY_BENCH_STORIES_MODEL, settings_for(hw, false)},
    };
    std::vector<model> models;
    for (size_t i = 0; i < all_models.size(); ++i) {
        const char * key = i == 0 ? "dense" : i == 1 ? "moe" : "stories";
        if (("," + o.models + ",").find(std::string(",") + key + ",") != std::string::npos) {
            models.push_back(all_models[i]);
            if (o.without_today) {
                models.back().settings.erase(models.back().settings.begin());
            }
        }
    }
    const char * user_policy = std::getenv("OMP_WAIT_POLICY");
    const char * user_spin   = std::getenv("GOMP_SPINCOUNT");
    if (user_policy || user_spin) {
        std::printf("note: this environment sets %s%s; the benchmark runs both sides without it\n",
                    user_policy ? "OMP_WAIT_POLICY" : "", user_spin ? " GOMP_SPINCOUNT" : "");
    }

    figure_table figures;
    const std::string idle = "idle", busy = "busy", changing = "changing";
    std::string idle_load, busy_load, changing_load;
    if (o.runs(idle)) {
        const std::string idle_before = load_average();
        if (!run_phase(idle, o, models, figures)) {
            return 1;
        }
        idle_load = idle_before + " before, " + load_average() + " after";
    }

    const std::string today_bridge = "today: spinning, clamp(cpuThreads, 4, 16) = " +
                                     std::to_string(std::clamp(hw, 4, 16)) + " threads";
    const std::string new_bridge = k_automatic;
    std::map<std::string, bridge_figures> bridge;
    bool bridge_ok = !o.runs(busy);
    if (o.runs(busy)) {
        // One loop per processor the benchmark may use: held to some
        // (taskset), it loads those, not every processor of the machine.
        busy_loops loops(hw, o.this_session);
        const std::string before = load_average();
        if (loops.count() != hw || !run_phase(busy, o, models, figures)) {
            return 1;
        }
        bridge_ok = o.without_today || run_bridge(o, BUSY_BENCH_DENSE_MODEL, bridge, today_bridge, new_bridge);
        busy_load = std::to_string(loops.count()) + " busy loops in " +
                    (o.this_session ? "the benchmark's session" : "a session of their own") + "; " + before +
                    " at their start, " + load_average() + " at the end";
    }
    if (o.runs(changing)) {
        wandering_loops loops(2, 4, o.seed);
        const std::string before = load_average();
        if (!loops.ready() || !run_phase(changing, o, models, figures)) {
            return 1;
        }
        changing_load = "busy loops of seed " + std::to_string(o.seed) + ": " + loops.summary() + "; " + before +
                        " at the start, " + load_average() + " at the end";
    }

    std::printf("bench-busy-machine: %d hardware threads, %d rounds, turns of up to %d new tokens or %.0f s of "
                "decoding, a full prefill of the same prompt each turn\n",
                hw, o.rounds, o.tokens, o.turn_seconds);
    std::printf("(the machine is shared with other work: the load averages say how busy it was)\n");
    std::printf("wait policy: today's side GOMP_SPINCOUNT=300000, every other side OMP_WAIT_POLICY as the engine sets "
                "it (PASSIVE); memory: the models' own files, mapped\n");
    std::vector<std::string> phases;
    for (const auto & [phase, load] : {std::pair{idle, idle_load}, {busy, busy_load}, {changing, changing_load}}) {
        if (o.runs(phase)) {
            phases.push_back(phase);
            print_phase(phase, load, models, figures);
        }
    }

    if (o.runs(busy) && !o.without_today) {
        std::printf("\nbridge: one 64-token completion of %s beside the busy loops (median, least of %d rounds x %d)%s\n",
                    models[0].name.c_str(), o.bridge_rounds, o.completions, bridge_ok ? "" : ": the bridge run FAILED");
        for (const std::string & name : {today_bridge, new_bridge}) {
            const bridge_figures & f = bridge[name];
            std::printf("  %-52s %10.2f s %10.2f s", name.c_str(), median(f.median_ms) / 1000.0, least(f.least_ms) / 1000.0);
            if (f.over_limit > 0) {
                std::printf("  (%d of %d runs stopped at the %d s limit)", f.over_limit,
                            static_cast<int>(f.median_ms.size()), o.bridge_seconds);
            }
            std::printf("\n");
        }
    }

    std::printf("\ntargets (ratio of the medians; of the least figures in brackets)\n");
    bool all = true;
    for (const auto & m : models) {
        const size_t        first     = o.without_today ? 0 : 1;
        const std::string & automatic = m.settings[first].name;
        const std::string & one       = m.settings[first + 1].name;
        std::printf("  %s\n", m.name.c_str());
        auto & f = figures;
        if (o.runs(busy)) {
            all &= print_target("busy: automatic threads / 1 thread", f[busy][m.name][automatic], f[busy][m.name][one],
                                true, 0.5);
        }
        if (o.runs(busy) && o.runs(idle)) {
            all &= print_target("automatic threads: busy / idle", f[busy][m.name][automatic],
                                f[idle][m.name][automatic], true, 0.25);
        }
        if (o.runs(idle) && !o.without_today) {
            const std::string & today = m.settings[0].name;
            all &= print_target("idle: new / today", f[idle][m.name][automatic], f[idle][m.name][today], true, 0.97);
            all &= print_target("idle: new / today", f[idle][m.name][automatic], f[idle][m.name][today], false, 0.97);
        }
        if (m.settings.size() > first + 2) {
            for (const std::string & phase : phases) {
                all &= print_against_best_fixed(phase, m, f, false, 0.9, automatic_ceiling(hw));
                all &= print_against_best_fixed(phase, m, f, true, 0.9, automatic_ceiling(hw));
            }
        }
    }
    std::printf("  all targets %s\n", all ? "met" : "NOT met");
    return bridge_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char ** argv) {
    if (argc >= 7 && std::strcmp(argv[1], "--export-child") == 0) {
        turn_settings s;
        s.engine       = argv[2];
        s.model        = argv[3];
        s.threads      = std::atoi(argv[4]);
        s.new_tokens   = std::atoi(argv[5]);
        s.turn_seconds = std::atof(argv[6]);
        return export_turns_child(s);
    }
    if (argc >= 6 && std::strcmp(argv[1], "--bridge-child") == 0) {
        bridge_settings s;
        s.engine          = argv[2];
        s.model           = argv[3];
        s.completions     = std::max(std::atoi(argv[4]), 1);
        s.limit_ms        = std::max(std::atoi(argv[5]), 1000);
        s.earlier_threads = argc >= 7 && std::strcmp(argv[6], "--earlier-threads") == 0;
        return bridge_turns_child(1, argv, s);
    }
    return parent(parse(argc, argv));
}
