// Seeded mutations of well-formed GGUF files: what a damaged download, a
// careless converter or a hostile file may hold. The same base, seed and case
// number always give the same bytes.
#pragma once

#include "gguf-image.h"

#include <cstdint>
#include <string>
#include <vector>

struct mutated_file {
    std::vector<uint8_t> bytes;
    std::string          what;  // the mutations applied, in order, for the report
};

// One to three mutations of base, chosen by (seed, case_index).
mutated_file gguf_mutate(const gguf_image & base, uint64_t seed, uint64_t case_index);
