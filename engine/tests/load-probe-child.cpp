// Loads one model file through the exports as the app would, then runs a
// short turn with it, in a process of its own: a file that makes the
// inference library abort ends only this process.
//
//   engine-load-probe main|stream|secondary FILE
//
// Prints one line "loaded", "refused: <description>" or "no context", and
// exits with the matching code of load-probe-codes.h.
#include "corvane_llama_moe.h"

#include "load-probe-codes.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#if !defined(__SANITIZE_ADDRESS__)
#include <sys/resource.h>
#endif

namespace {

// A file that makes the loader ask for absurd amounts of memory should fail
// that allocation here rather than bring the whole machine into swap.
// AddressSanitizer reserves a large address space and needs no such limit.
void limit_address_space() {
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{8ull << 30, 8ull << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

int report(int32_t result, const char * desc) {
    if (result == 0) {
        std::printf("loaded\n");
        return kProbeLoaded;
    }
    if (result == -2) {
        std::printf("refused: %s\n", desc);
        return kProbeRefused;
    }
    if (result == -3) {
        std::printf("no context\n");
        return kProbeNoContext;
    }
    std::printf("result %d\n", result);
    return kProbeOtherResult;
}

// A few tokens of a streamed turn: tokenisation, prefill and decoding are
// where a bad vocabulary or norm first meets the library.
void main_turn() {
    const char roles[]    = "system\x1fuser";
    const char contents[] = "You are brief.\x1fWrite one line about rivers.";
    std::array<double, 8> prefill{};
    if (cv_g72_07(roles, contents, 2, 0.7f, 4, prefill.data()) != 0) {
        return;
    }
    std::array<char, 512> piece{};
    std::array<double, 10> step{};
    for (int i = 0; i < 6; ++i) {
        int32_t len = 0;
        if (cv_g72_09(piece.data(), static_cast<int32_t>(piece.size()), &len, step.data()) <= 0) {
            break;
        }
    }
}

// The secondary model writes the advisory cue of the analysis export.
void secondary_turn() {
    std::array<char, 1024> cue{};
    std::array<uint32_t, 8> codes{};
    std::array<double, 10> stats{};
    cv_g72_05("Tell me about the history of bridges.", 4, 0, cue.data(), static_cast<int32_t>(cue.size()),
              codes.data(), stats.data());
}

}  // namespace

int main(int argc, char ** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine-load-probe main|stream|secondary FILE\n");
        return kProbeUsage;
    }
    limit_address_space();
    const std::string mode = argv[1];
    const char * path = argv[2];
    std::array<char, 512> desc{};
    int code = kProbeUsage;
    if (mode == "main" || mode == "stream") {
        std::array<double, 12> stats{};
        const int32_t r = cv_g72_02(path, 0, 2, mode == "stream" ? 1 : 0, desc.data(),
                                    static_cast<int32_t>(desc.size()), stats.data());
        code = report(r, desc.data());
        if (r == 0) {
            main_turn();
        }
        cv_g72_15();
    } else if (mode == "secondary") {
        std::array<double, 8> stats{};
        const int32_t r = cv_g72_03(path, 0, 2, desc.data(), static_cast<int32_t>(desc.size()), stats.data());
        code = report(r, desc.data());
        if (r == 0) {
            secondary_turn();
        }
        cv_g72_04();
    }
    std::fflush(stdout);
    return code;
}
