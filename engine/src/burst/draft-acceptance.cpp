/*
 * Checks drafts one at a time against the main model's picks, leaving at the first mismatch, early
 * end or turn-ending emission.
 */
#include "burst/draft-acceptance.h"

draft_acceptance accept_drafts(const std::vector<llama_token> & drafts, const draft_acceptance_io & io) {
    draft_acceptance out;
    const int32_t k = static_cast<int32_t>(drafts.size());
    if (k == 0) {
        out.next = io.pick(0, 0);
        return out;
    }
    for (;;) {
        const llama_token g = io.pick(out.accepted, out.accepted);
        if (g != drafts[static_cast<size_t>(out.accepted)]) {
            out.next = g;
            return out;
        }
        if (io.is_early_end(g)) {
            out.next = io.blank;
            return out;
        }
        if (!io.emit(g)) {
            out.final = true;
            return out;
        }
        if (++out.accepted == k) {
            // All k drafts held, so the row after the last one gives a further token: three drafts
            // need picks at indices 0 to 3.
            out.next = io.pick(k, out.accepted);
            return out;
        }
    }
}
