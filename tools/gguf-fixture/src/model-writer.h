#pragma once

#include "fixture-options.h"

#include <string>

// Writes the model that opts describes to opts.out_path (through a temporary
// file renamed at the end, so a failed run never leaves a partial model).
// Returns false and sets error on failure.
bool fixture_write_model(const fixture_options & opts, std::string & error);
