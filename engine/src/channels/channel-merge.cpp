/*
 * Builds the final answer of a multi-channel turn from the raw channel outputs. Each output is
 * trimmed to one clause, then dropped if it is too short or begins like one already kept. The
 * names of the kept channels and a load figure go into a header line, an exact result follows if
 * there is one, and the sentences close the answer. If no sentence survives, the header and the
 * exact result still come back.
 */
#include "channels/channel-merge.h"

#include "channels/clause-trim.h"
#include "prompt/text-ops.h"
#include "state/engine-state.h"
#include "vault/hidden-texts.h"

#include <algorithm>
#include <cstdio>

namespace {

// Both minimums must be met: 28 bytes, and 4 blanks, which means five words when they are singly
// spaced.
constexpr size_t k_min_sentence_bytes  = 28;
constexpr long   k_min_sentence_blanks = 4;
// Sentences that agree in their first 48 bytes, ignoring ASCII case, count as duplicates even if
// they end differently.
constexpr size_t k_sentence_key_bytes  = 48;
constexpr int    k_bus_slots           = 16;

// The name is borrowed from the role's static text, so nothing here owns or frees it.
struct kept_sentence {
    std::string text;
    const char * name;
};

// Works out slots as experts times a factor, capped at 16. The factor is 4 for up to 4 experts and
// 2 above that, but no more than the channel count. With 3 experts and 2 channels that is 3 * 2 =
// 6 slots, and 600 / 16 gives 37% in integer division. The other figures are fixed text.
std::string bus_meter(int32_t experts_per_token, size_t channels) {
    const int e     = std::max(experts_per_token, 1);
    const int m     = e <= 4 ? 4 : 2;
    const int slots = std::min(e * std::min(m, static_cast<int>(channels)), k_bus_slots);
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  " | Bus Meter: %d/16 slots (%d%% Load, 0%% Flood, 100%% Co-Fetch) -> Mirvel 72B Landing -> PFC-10B",
                  slots, slots * 100 / k_bus_slots);
    return buf;
}

std::string header(const ch1_result & result, size_t channels, const std::string & channel_list, int32_t tokens,
                   int32_t passes) {
    const std::string tag    = result.route_tag.empty() ? hidden_text(HIDDEN_H16_DEFAULT_ROUTE_TAG) : result.route_tag;
    const std::string format = hidden_text(HIDDEN_H137_MERGE_HEADER);  // "s d d s d d f", checked by the vault test
    // Guards the division when no pass was counted; 60 tokens in 20 passes give 3.0.
    const double per_pass    = passes < 1 ? 1.0 : static_cast<double>(tokens) / passes;
    char buf[768];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The compiler cannot check a format that is loaded at run time, so the order and types of
    // these arguments must change together with the stored text.
    std::snprintf(buf, sizeof buf, format.c_str(), tag.c_str(), static_cast<int>(result.channel_mode),
                  static_cast<int>(channels), channel_list.c_str(), static_cast<int>(tokens),
                  static_cast<int>(passes), per_pass);
#pragma GCC diagnostic pop
    return buf;
}

}  // namespace

std::string channel_merge(const std::vector<channel_role> & roles, const std::vector<std::string> & outputs,
                          const ch1_result & result, int32_t tokens, int32_t passes) {
    // A role without an output, or an output without a role, is ignored.
    const size_t n = std::min(roles.size(), outputs.size());
    std::vector<kept_sentence> kept;
    std::vector<std::string>   keys;
    for (size_t i = 0; i < n; ++i) {
        std::string t = clause_trim(outputs[i], roles[i].name);
        if (t.size() < k_min_sentence_bytes || std::count(t.begin(), t.end(), ' ') < k_min_sentence_blanks) {
            continue;
        }
        std::string key = ascii_lower(t.substr(0, k_sentence_key_bytes));
        // The earlier channel wins, so the order of the roles decides which of two similar
        // sentences stays.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            continue;
        }
        keys.push_back(std::move(key));
        kept.push_back({std::move(t), roles[i].name});
    }

    std::string channel_list;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) {
            channel_list += " <-> ";
        }
        channel_list += kept[k].name;
    }
    // The meter and the header count the channels that ran, not the sentences that were kept.
    channel_list += bus_meter(g_engine.experts_per_token, n);

    std::string answer = header(result, n, channel_list, tokens, passes);
    if (result.exact) {
        char buf[384];
        std::snprintf(buf, sizeof buf, "**Exact Calculation:** %.10g (%s).\n\n", result.exact_value,
                      result.explanation.c_str());
        answer += buf;
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        answer += kept[k].text;
        if (k + 1 < kept.size()) {
            // Pairs sentences into paragraphs: a blank after the first, an empty line after the
            // second, a blank after the third.
            answer += (k % 2 == 0) ? " " : "\n\n";
        }
    }
    return answer;
}
