// The child's side of the bridge measurement: the app's loopback bridge, API
// turn queue and worker with the real engine library, answering one
// 64-token chat completion after another from a client of ours.
#pragma once

#include <string>

struct bridge_settings {
    std::string engine;  // the library's path
    std::string model;
    int         completions = 3;    // timed; the first also mounts the model
    int         limit_ms    = 120'000;  // a completion taking longer ends the run
    // The thread count the bridge sent before: clamp(cpuThreads, 4, 16).
    bool        earlier_threads = false;
};

// Prints "bridge M ms min N ms tokens T": the median and the least time per
// completion, and the tokens of the last; or "bridge over L ms" when one took
// longer than the limit. 0 on success.
int bridge_turns_child(int argc, char ** argv, const bridge_settings & s);
