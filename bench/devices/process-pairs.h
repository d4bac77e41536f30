// The comparison over processes: a process of the engine and one of the
// other side make a pair; both stay loaded and their rounds take turns, the
// engine first in every other round. The side that loads and runs first
// alternates from pair to pair. Memory is placed anew in each process, which
// moves a process's speed by several percent, so one pair decides nothing:
// the middle of the pairs' ratios does.
#pragma once

#include "side-messages.h"
#include "side-run.h"

#include <vector>

struct pair_plan {
    bench_part part   = bench_part::cpu;
    bench_side other  = bench_side::plain;
    int        pairs  = 1;
    int        rounds = 1;  // measured, after one warm-up round
};

struct process_pair {
    bool                    engine_first = true;  // the engine loaded first and ran first in round 0
    side_setting            engine, other;
    std::vector<run_timing> engine_rounds, other_rounds;  // rounds that ran at the same threads
    int                     unmatched = 0;  // rounds left out: the engine had changed its threads
};

// Runs the plan. The other side takes the engine's compute threads: those of
// the engine's round just run, or, where the other runs first, of the
// engine's round before (its load's for the first); a round whose counts
// differ all the same is left out. False when a process failed; a side that
// cannot run (its `missing` set) ends the plan with that one pair.
bool run_pairs(const pair_plan & plan, std::vector<process_pair> & pairs);

// Each pair's ratios, the sides' settings and speeds, the middle and lowest
// of the pairs' ratios, and against target (0: none) whether the middle
// meets it.
void report_pairs(const std::vector<process_pair> & pairs, const char * engine_name, const char * other_name,
                  double target);
