// A recording router bias for tests: linked in place of the engine's own, it
// logs every call with its argument.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> & fake_router_bias_calls();
