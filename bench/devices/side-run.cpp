/*
 * Runs one side as a child process that talks to its parent over standard input and output.
 * run_side picks the engine or the plain loop; each loads its model, fills a side_setting and
 * hands serve a function that runs one round. serve announces the side, answers requests in the
 * order they come and sends the memory text last. Errors go to standard error, apart from the
 * messages. A side that lacks its hardware or back end says so and exits with 0, since that is an
 * answer and not a failure.
 */
#include "side-run.h"

#include "corvane_llama_moe.h"
#include "devices-setup.h"
#include "devices/accelerator-trial.h"
#include "devices/device-choice.h"
#include "devices/device-use.h"
#include "export-run.h"
#include "memory-kind.h"
#include "plain-loop.h"
#include "side-messages.h"
#include "state/engine-state.h"
#include "workshop-prompt.h"

#include <ggml-backend.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

namespace {

const char * const kModel = DEVICES_BENCH_MODEL;

// A round at the compute threads asked for (the plain loop; the engine fits its own).
using side_round = std::function<bool(int32_t decode_threads, int32_t batch_threads, run_timing & t)>;

// Keeps what the library logs (the plain loop's load tells its layers on a
// device only there) and prints none of it.
std::string g_library_log;
// Pieces are appended as they come, with nothing put between them.
void keep_log(ggml_log_level, const char * text, void *) {
    if (text != nullptr) {
        g_library_log += text;
    }
}

std::string wait_policy() {
    const char * policy = std::getenv("OMP_WAIT_POLICY");
    const char * spin   = std::getenv("GOMP_SPINCOUNT");
    std::string  text   = std::string("OMP_WAIT_POLICY ") + (policy != nullptr ? policy : "unset");
    return spin != nullptr ? text + ", GOMP_SPINCOUNT " + spin : text;
}

std::string devices_text(const std::string & names, int32_t on_device, int32_t total) {
    return (names.empty() ? std::string("the CPU alone") : names) + ", " + std::to_string(on_device) + "/" +
           std::to_string(total) + " layers on a device";
}

void say(const std::string & line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output is fully buffered when it is a pipe; without the flush the line would stay
    // here while the parent waits for it and this process waits for the next request.
    std::fflush(stdout);
}

// Answers round requests until the end request; then tells the memory.
int serve(side_setting & s, const side_round & round) {
    say(ready_line(s));
    for (std::string line; std::getline(std::cin, line);) {
        int32_t decode = 0, batch = 0;
        // A line that is neither request is passed over, and the loop waits for the next.
        if (parse_round_request(line, decode, batch)) {
            run_timing t{};
            // No round line is sent on failure; the process ends with status 1 instead.
            if (!round(decode, batch, t)) {
                std::fprintf(stderr, "devices bench: a round failed\n");
                return 1;
            }
            say(round_line(t));
        } else if (line == end_request()) {
            // Read after the rounds and before serve returns, so the text describes the process as
            // it ran them.
            s.memory = memory_kind(kModel);
            say(end_line(s));
            return 0;
        }
    }
    return 1;  // the bench went away
}

int run_engine(const side_request & q, side_setting & s) {
    double stats[12] = {};
    cv_g72_22_set_gpu_layers(q.part == bench_part::gpu ? -1 : 0);
    if (cv_g72_02(kModel, kContext, kLoadThreads, 0, nullptr, 0, stats) != 0) {
        std::fprintf(stderr, "devices bench: the engine cannot load %s\n", kModel);
        return 1;
    }
    if (q.part == bench_part::gpu && !devices_gpu_present()) {
        s.missing = "no GPU found";
        say(ready_line(s));
        return 0;
    }
    char   running[256] = {};
    double layers[2]    = {};
    cv_g72_26_devices(running, sizeof running, nullptr, 0, layers);
    s.devices = devices_text(running, static_cast<int32_t>(layers[0]), static_cast<int32_t>(layers[1]));
    // Accelerators are told for the CPU part only; left empty, the report prints no line for them.
    if (q.part == bench_part::cpu) {
        s.accelerators = "found " + std::to_string(accelerators_found().size()) + ", kept after the load's timing: " +
                         (accelerator_registered().empty() ? "none" : accelerator_registered());
    }
    s.decode_threads = llama_n_threads(g_engine.main_ctx);
    s.batch_threads  = llama_n_threads_batch(g_engine.main_ctx);
    // Roles and contents are two lists joined by the same separator and matched by position:
    // "system" goes with workshop_system() and "user" with workshop_notes().
    const std::string roles    = "system\x1fuser";
    const std::string contents = std::string(workshop_system()) + "\x1f" + workshop_notes();
    // The requested counts are ignored; the ones to compare come back in t.
    const int status = serve(s, [&](int32_t, int32_t, run_timing & t) {
        return export_run(roles, contents, kNewTokens, t);
    });
    cv_g72_15();
    return status;
}

int run_plain(const side_request & q, side_setting & s) {
    // Has to be set before the model loads, because device_offload_from_log later takes the layer
    // counts from the collected text.
    llama_log_set(keep_log, nullptr);
    ggml_log_set(keep_log, nullptr);
    // The back ends as the engine registers them: BLAS left out, so that the
    // CPU part's baseline is the CPU back end alone.
    devices_register_backends();
    llama_backend_init();
    if (q.side == bench_side::plain_blas) {
        // The first accelerator found is the one loaded; finding none and failing to load it are
        // reported alike.
        if (accelerators_found().empty() || ggml_backend_load(accelerators_found().front().c_str()) == nullptr) {
            s.missing = "no BLAS back end found";
            say(ready_line(s));
            return 0;
        }
        s.accelerators = "taken: " + accelerators_found().front();
    }
    const bool gpu = q.part == bench_part::gpu;
    if (gpu && !devices_gpu_present()) {
        s.missing = "no GPU found";
        say(ready_line(s));
        return 0;
    }
    std::vector<ggml_backend_dev_t> devices = devices_for_layers(gpu ? 99 : 0);
    // Only a pointer to the devices is passed, without a length, so the list has to carry its own
    // end mark.
    plain_loop plain({kModel, kContext, kLoadThreads, GGML_TYPE_Q8_0, gpu ? 99 : 0, devices.data(), gpu});
    if (!plain.ready()) {
        std::fprintf(stderr, "devices bench: the plain loop cannot load %s\n", kModel);
        return 1;
    }
    int32_t on_device = 0, total = 0;
    device_offload_from_log(g_library_log, on_device, total);
    // Drops that end mark once the model is loaded, so that device_names sees devices alone.
    devices.pop_back();
    s.devices        = devices_text(device_names(devices), on_device, total);
    s.decode_threads = kLoadThreads;
    s.batch_threads  = kLoadThreads;
    const std::string user = workshop_notes();
    // Set anew before every round, since the counts may differ from one request to the next and
    // from kLoadThreads, which the load used.
    return serve(s, [&](int32_t decode, int32_t batch, run_timing & t) {
        plain.set_threads(decode, batch);
        return plain.run(workshop_system(), user, kNewTokens, t);
    });
}

// These words must match the ones side_from_args compares with, or the child would not recognise
// its own command line.
const char * side_word(bench_side s) {
    return s == bench_side::engine ? "engine" : s == bench_side::plain ? "plain" : "plain-blas";
}

}  // namespace

std::vector<std::string> side_args(const side_request & r) {
    return {"--side", side_word(r.side), "--part", r.part == bench_part::gpu ? "gpu" : "cpu"};
}

bool side_from_args(int argc, char ** argv, side_request & r) {
    // Five arguments are the program's name and the four words of side_args, in that order.
    if (argc != 5 || std::strcmp(argv[1], "--side") != 0 || std::strcmp(argv[3], "--part") != 0) {
        return false;
    }
    const std::string side = argv[2], part = argv[4];
    if (side == "engine") {
        r.side = bench_side::engine;
    } else if (side == "plain") {
        r.side = bench_side::plain;
    } else if (side == "plain-blas") {
        r.side = bench_side::plain_blas;
    } else {
        return false;
    }
    // An unknown part is stored as cpu and then refused by the return value, so r must not be used
    // after false.
    r.part = part == "gpu" ? bench_part::gpu : bench_part::cpu;
    return part == "gpu" || part == "cpu";
}

int run_side(const side_request & q) {
    side_setting s;
    s.wait_policy = wait_policy();
    return q.side == bench_side::engine ? run_engine(q, s) : run_plain(q, s);
}
