/*
 * Runs pairs of child processes against each other and boils their rounds down to ratios.
 * run_pairs calls run_pair for each index; that opens both sides, exchanges tagged lines with one
 * side at a time and stores the timings in a process_pair. report_pairs then reduces in two steps,
 * rounds to one figure per pair and pairs to one figure overall, with middle() at both. The two
 * round vectors of a pair are filled together and read by the same index, so they must stay
 * equally long.
 */
#include "process-pairs.h"

#include "child-process.h"
#include "middle.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The next line of the side's own, skipping what else reached its output.
bool next_message(child_session & side, std::string & line) {
    while (side.read_line(line)) {
        if (!line_tag(line).empty()) {
            return true;
        }
    }
    return false;
}

// A side that reports "missing" counts as started too: the caller has to look at s.missing before
// it asks for rounds.
bool start(child_session & side, side_setting & s) {
    std::string line;
    if (!side.started() || !next_message(side, line)) {
        return false;
    }
    read_setting(line, s);
    return line_tag(line) == "ready" || line_tag(line) == "missing";
}

// Waits for the answer before it returns, so the two sides of a pair do not compute a round at the
// same time.
bool round(child_session & side, int32_t decode_threads, int32_t batch_threads, run_timing & t) {
    std::string line;
    if (!side.send(round_request(decode_threads, batch_threads)) || !next_message(side, line) ||
        line_tag(line) != "round") {
        return false;
    }
    read_round(line, t);
    return true;
}

// The end line carries the memory text, and read_setting leaves alone the fields a line does not
// carry, so what the ready line filled in is kept.
bool stop(child_session & side, side_setting & s) {
    std::string line;
    if (!side.send(end_request()) || !next_message(side, line) || line_tag(line) != "end") {
        return false;
    }
    read_setting(line, s);
    return side.finish();
}

// Fills pair step by step; on false it is only partly filled, and run_pairs does not keep it.
bool run_pair(const pair_plan & plan, int index, process_pair & pair) {
    // Each side loads alone, the pair's first side first: the engine's load
    // times its compute threads, which another load beside it would disturb.
    pair.engine_first = index % 2 == 0;
    // Optional, because constructing a session is put off until its turn to load comes.
    std::optional<child_session> engine, other;
    const auto open_engine = [&] {
        engine.emplace(side_args({bench_side::engine, plan.part}), env_changes{});
        return start(*engine, pair.engine);
    };
    const auto open_other = [&] {
        other.emplace(side_args({plan.other, plan.part}), env_changes{});
        return start(*other, pair.other);
    };
    // When the first side reports itself missing, the second is not opened at all, yet opened is
    // true: that is an answer, not a failure, and the check for missing below ends the pair.
    const bool opened = pair.engine_first ? open_engine() && (!pair.engine.missing.empty() || open_other())
                                          : open_other() && (!pair.other.missing.empty() || open_engine());
    if (!opened) {
        return false;
    }
    if (!pair.engine.missing.empty() || !pair.other.missing.empty()) {
        return true;  // a process still waiting is ended with its session
    }
    // The counts from the engine's ready line serve the warm-up round when the other side runs
    // first, before the engine has timed anything.
    int32_t decode = pair.engine.decode_threads, batch = pair.engine.batch_threads;
    for (int r = -1; r < plan.rounds; ++r) {  // round -1 warms both up, in the order of round 0
        // Pair 0 has the engine first in rounds -1 and 0 and the other first in round 1; pair 1
        // has it the other way round. Round 0 thus agrees with pair.engine_first.
        const bool engine_first = (index + std::max(r, 0)) % 2 == 0;
        run_timing e{}, o{};
        bool ok = true;
        if (engine_first) {
            // The order of the two calls matters: e holds the engine's counts only once its round
            // has returned. The engine is sent zeros because its side does not use the numbers.
            ok = round(*engine, 0, 0, e) && round(*other, e.decode_threads, e.batch_threads, o);
        } else {
            // The engine's counts for this round are not known yet, so the other side runs at
            // those of the engine's last one.
            ok = round(*other, decode, batch, o) && round(*engine, 0, 0, e);
        }
        // Speeds are compared only over the same work, so differing token counts fail the pair
        // just as a lost answer does.
        if (!ok || e.prompt_tokens != o.prompt_tokens || e.new_tokens != o.new_tokens) {
            std::fprintf(stderr, "devices bench: pair %d round %d failed (prompt tokens %d / %d, new tokens %d / %d)\n",
                         index + 1, r, e.prompt_tokens, o.prompt_tokens, e.new_tokens, o.new_tokens);
            return false;
        }
        // Has to come before the warm-up is skipped, so that round 0 starts from the counts the
        // warm-up ended with.
        decode = e.decode_threads;
        batch  = e.batch_threads;
        if (r < 0) {
            continue;
        }
        // If the other side ran first at 8/8 and the engine then reports 6/8, the round is counted
        // in unmatched and neither timing is kept.
        if (!same_threads(e, o)) {
            ++pair.unmatched;
            continue;
        }
        pair.engine_rounds.push_back(e);
        pair.other_rounds.push_back(o);
    }
    // Memory is asked for after the last round, when both sides have done their work. If the
    // engine's stop fails, the other side is not asked.
    return stop(*engine, pair.engine) && stop(*other, pair.other);
}

// 0 stands for a ratio that cannot be formed, which keeps infinities out of the middles.
double ratio(double ours, double theirs) { return theirs > 0.0 ? ours / theirs : 0.0; }

// One figure (prefill or decode speed) of one pair: each side's middle
// round, and the rounds' own ratios, side by side in time.
struct pair_figure {
    std::vector<double> engine, other, ratios;

    void add(double e, double o) {
        engine.push_back(e);
        other.push_back(o);
        ratios.push_back(ratio(e, o));
    }
    // The middle of the ratios, not the ratio of the middles. Engine rounds of 10, 20, 30 against
    // 10, 10, 40 give ratios 1, 2, 0.75 and so 1.0 here, while the two middles would give 20 / 10
    // = 2.0.
    double ratio_middle() const { return middle(ratios); }
    std::string text() const {
        char out[96];
        // Needs at least one round added, since the lowest and highest of an empty vector cannot
        // be dereferenced.
        std::snprintf(out, sizeof out, "%7.1f /%7.1f = %.3f [%.2f-%.2f]", middle(engine), middle(other),
                      ratio_middle(), *std::min_element(ratios.begin(), ratios.end()),
                      *std::max_element(ratios.begin(), ratios.end()));
        return out;
    }
};

struct pair_figures {
    pair_figure prefill, decode;
    std::string threads;  // the counts its rounds ran at
};

pair_figures figures_of(const process_pair & pair) {
    pair_figures f;
    for (size_t i = 0; i < pair.engine_rounds.size(); ++i) {
        const run_timing & e = pair.engine_rounds[i];
        const run_timing & o = pair.other_rounds[i];
        f.prefill.add(prefill_tokens_per_s(e), prefill_tokens_per_s(o));
        f.decode.add(decode_tokens_per_s(e), decode_tokens_per_s(o));
        const std::string counts = std::to_string(e.decode_threads) + "/" + std::to_string(e.batch_threads);
        if (f.threads.find(counts) == std::string::npos) {
            f.threads += (f.threads.empty() ? "" : ",") + counts;
        }
    }
    return f;
}

void print_setting(const char * name, const side_setting & s) {
    std::printf("  %-11s %s, %s\n", name, s.wait_policy.c_str(), s.devices.c_str());
    std::printf("  %-11s memory: %s\n", "", s.memory.c_str());
    if (!s.accelerators.empty()) {
        std::printf("  %-11s accelerators: %s\n", "", s.accelerators.c_str());
    }
}

// Memory and thread counts are left out: the memory text is measured in each process and may
// differ by a tenth of a MiB without the setup being another.
bool same_kind(const side_setting & a, const side_setting & b) {
    return a.wait_policy == b.wait_policy && a.devices == b.devices && a.accelerators == b.accelerators;
}

}  // namespace

bool run_pairs(const pair_plan & plan, std::vector<process_pair> & pairs) {
    for (int i = 0; i < plan.pairs; ++i) {
        process_pair pair;
        if (!run_pair(plan, i, pair)) {
            std::fprintf(stderr, "devices bench: pair %d failed\n", i + 1);
            return false;
        }
        // Stored before the check for missing, so that the caller finds the reason in the last
        // pair. On a later failure the pairs already stored stay in the vector.
        pairs.push_back(pair);
        if (!pair.engine.missing.empty() || !pair.other.missing.empty()) {
            return true;
        }
        // Comes after the check for missing, because a pair with a missing side has no rounds
        // either and would be taken for a failure here.
        if (pair.engine_rounds.empty()) {
            std::fprintf(stderr, "devices bench: pair %d had no round at the same threads\n", i + 1);
            return false;
        }
    }
    return true;
}

void report_pairs(const std::vector<process_pair> & pairs, const char * engine_name, const char * other_name,
                  double target) {
    if (pairs.empty()) {
        return;
    }
    const process_pair & first = pairs.front();
    print_setting(engine_name, first.engine);
    print_setting(other_name, first.other);
    std::printf("  each pair: the side that loaded and ran first, the threads (decode/batch) both sides' rounds ran at,\n"
                "  tokens/s of the engine / the other (middle of its rounds), middle of its rounds' ratios\n"
                "  [lowest-highest round]\n");
    std::vector<double> prefill_ratios, decode_ratios, engine_prefill, engine_decode, other_prefill, other_decode;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const pair_figures f = figures_of(pairs[i]);
        // One figure per pair, so a pair that had rounds left out weighs as much as the others.
        prefill_ratios.push_back(f.prefill.ratio_middle());
        decode_ratios.push_back(f.decode.ratio_middle());
        engine_prefill.push_back(middle(f.prefill.engine));
        engine_decode.push_back(middle(f.decode.engine));
        other_prefill.push_back(middle(f.prefill.other));
        other_decode.push_back(middle(f.decode.other));
        std::printf("  pair %2zu, %s first, threads %s: prefill %s, decode %s", i + 1,
                    pairs[i].engine_first ? "engine" : "other ", f.threads.c_str(), f.prefill.text().c_str(),
                    f.decode.text().c_str());
        if (pairs[i].unmatched > 0) {
            std::printf(" (%d rounds left out: the engine changed its threads)", pairs[i].unmatched);
        }
        std::printf("\n");
        // The settings at the top come from the first pair; a later pair prints its own only where
        // they differ.
        if (!same_kind(pairs[i].engine, first.engine)) {
            print_setting(engine_name, pairs[i].engine);
        }
        if (!same_kind(pairs[i].other, first.other)) {
            print_setting(other_name, pairs[i].other);
        }
    }
    // These middles are taken over each side separately, so their quotient need not equal the
    // middle ratio on the next line.
    std::printf("  tokens/s, middle of each side's processes: prefill %.1f against %.1f, decode %.1f against %.1f\n",
                middle(engine_prefill), middle(other_prefill), middle(engine_decode), middle(other_decode));
    const double pm = middle(prefill_ratios), dm = middle(decode_ratios);
    std::printf("  pairs' ratios: prefill middle %.3f, lowest %.3f; decode middle "
                "%.3f, lowest %.3f\n",
                pm, *std::min_element(prefill_ratios.begin(), prefill_ratios.end()), dm,
                *std::min_element(decode_ratios.begin(), decode_ratios.end()));
    // The unrounded middle is compared: 0.8496 prints as 0.850 and still misses a target of 0.85.
    // Prefill and decode are judged apart.
    if (target > 0.0) {
        std::printf("  target >= %.2f (middle of the pairs' ratios): prefill %s, decode %s\n", target,
                    pm >= target ? "met" : "MISSED", dm >= target ? "met" : "MISSED");
    }
}
