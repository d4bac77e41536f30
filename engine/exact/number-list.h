#pragma once

// The numbers a calculator prompt names, in prompt order: "300,000" is one
// number and a sign written before a number stays with it ("-10 celsius" is
// minus ten). Zeros are left out unless asked for.

#include <string_view>
#include <vector>

std::vector<double> prompt_number_list(std::string_view text, bool keep_zeros);
