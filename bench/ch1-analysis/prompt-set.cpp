/*
 * Reads the base prompts into one list, then expands each into six neighbouring entries, the
 * unchanged prompt first, so the result's order follows the file.
 */
#include "prompt-set.h"

#include <cctype>
#include <fstream>

namespace {

std::string upper(std::string s) {
    for (char & c : s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes of UTF-8 text can be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

std::vector<std::string> ch1_bench_prompt_set(const char * path) {
    std::vector<std::string> base;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            base.push_back(line);
        }
    }

    std::vector<std::string> prompts;
    for (size_t i = 0; i < base.size(); ++i) {
        const std::string & p = base[i];
        prompts.push_back(p);
        prompts.push_back(upper(p));
        // The number grows with the prompt's index: 3, 10, 17 and so on.
        prompts.push_back(p + " for " + std::to_string(3 + i * 7) + " people?");
        prompts.push_back("Please, " + p + ". Thanks a lot!");
        prompts.push_back(p + " " + p + " " + p + " " + p); // a long, repetitive prompt
        prompts.push_back("Context: we talked earlier about other things.\n\n" + p + "\n");
    }
    return prompts;
}
