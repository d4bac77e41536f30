// cv-make-gguf: writes a small deterministic GGUF model with random weights
// for tests and benchmarks. See ../README.md.
#include "fixture-options.h"
#include "legacy-writer.h"
#include "model-writer.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char ** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string & a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(fixture_usage().c_str(), stdout);
            return 0;
        }
    }
    fixture_options opts;
    std::string error;
    if (!fixture_options_parse(args, opts, error) || !fixture_options_validate(opts, error)) {
        std::fprintf(stderr, "cv-make-gguf: %s\n\n%s", error.c_str(), fixture_usage().c_str());
        return 2;
    }
    bool written = opts.gguf_v1 ? fixture_write_gguf_v1(opts.out_path, error) : fixture_write_model(opts, error);
    if (written && !opts.fold.twin_path.empty()) {
        // the same weights unrotated and without the folding keys
        fixture_options twin = opts;
        twin.fold     = fixture_fold{};
        twin.out_path = opts.fold.twin_path;
        written = fixture_write_model(twin, error);
    }
    if (!written) {
        std::fprintf(stderr, "cv-make-gguf: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
