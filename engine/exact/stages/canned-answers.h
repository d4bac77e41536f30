#pragma once

// The canned answers that close the rotor calculators' stage: the multilingual
// synthesis, the clinical allergy translation, the glass of water and the
// short definitions, tried in that order on the lowered prompt. True when one
// answered (it wrote the direct reply, and the clinical translation also the
// negation flag).

#include "ch1-result.h"

#include <string_view>

bool ch1_canned_answers(std::string_view lower, ch1_result & res);
