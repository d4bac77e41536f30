#pragma once

#include <string_view>

// A named list of command-line arguments, expanded in place of --preset NAME.
struct fixture_preset {
    std::string_view name;
    std::string_view args;
    std::string_view summary;
};

const fixture_preset * fixture_preset_find(std::string_view name);
const fixture_preset * fixture_presets_begin();
const fixture_preset * fixture_presets_end();
