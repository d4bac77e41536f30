// The generation through the engine's exports: cv_g72_07 for the prefill,
// cv_g72_09 in 512-byte pieces until the turn ends.
#pragma once

#include "run-timing.h"

#include <string>

// The model is loaded with cv_g72_02 beforehand. False when the turn fails.
bool export_run(const std::string & roles, const std::string & contents, int32_t max_tokens, run_timing & out);
