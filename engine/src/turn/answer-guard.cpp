/*
 * Cleans up an answer in which the model began another speaker's part, and adds notes where a
 * required value or negation is absent. While text grows, role_marker_hold_start tells which tail
 * to hold back; on the finished text, answer_guard_check first cuts at a marker and then searches
 * what is left. All of them work on the part after the first closing think tag, or on the whole
 * text when there is none, and share one marker table.
 */
#include "turn/answer-guard.h"

#include "prompt/text-ops.h"
#include "vault/hidden-texts.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view k_role_markers[] = {
    "\nUser:", "\nUSER:", "\n[USER]:", "\nHuman:", "\nAssistant:", "\n[ASSISTANT]:", "\n<|start|>user",
};

// The hold of a growing text looks only from its last line feed.
constexpr bool markers_start_their_line() {
    for (std::string_view marker : k_role_markers) {
        if (marker.empty() || marker[0] != '\n' || marker.find('\n', 1) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}
// A new marker that breaks this rule stops the build, because role_marker_hold_start would miss
// its beginning.
static_assert(markers_start_their_line(), "every role marker begins with its only line feed");

const char * const k_negation_markers[] = {
    "not", "n't", "never", "no ", "avoid", "without", "do not", "prohibit",
};

std::string print_value(const char * format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string value_note(double value) {
    const std::string format = hidden_text(HIDDEN_VALUE_NOTE_FORMAT);  // one double conversion, checked by the vault test
    char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, format.c_str(), value);
#pragma GCC diagnostic pop
    return buf;
}

}  // namespace

std::span<const std::string_view> role_markers() { return k_role_markers; }

bool cut_at_role_marker(std::string & text) {
    const size_t think_end = text.find("</think>");
    // 8 is the length of the closing tag, so the search starts just behind it.
    const size_t from      = think_end == std::string::npos ? 0 : think_end + 8;
    // The earliest marker wins: a later-listed marker that comes first in the text must not survive.
    size_t first = std::string::npos;
    for (std::string_view marker : k_role_markers) {
        // npos is the largest size_t, so a marker that is not found never wins the minimum.
        first = std::min(first, text.find(marker, from));
    }
    if (first == std::string::npos) {
        return false;
    }
    text.resize(first);
    return true;
}

size_t role_marker_hold_start(const std::string & text) {
    // Every role marker begins with a line feed: only the text from the last
    // one can still grow into a marker.
    const size_t think_end = text.find("</think>");
    const size_t from      = think_end == std::string::npos ? 0 : think_end + 8;
    const size_t nl        = text.rfind('\n');
    if (nl == std::string::npos || nl < from) {
        return text.size();
    }
    const std::string_view tail(text.data() + nl, text.size() - nl);
    for (std::string_view marker : role_markers()) {
        // For "Hi\nUs" the tail "\nUs" begins "\nUser:", so the hold starts at 2. A tail as long
        // as a marker or longer is not held for that marker: it has either completed it or ruled
        // it out.
        if (tail.size() < marker.size() && marker.compare(0, tail.size(), tail) == 0) {
            return nl;
        }
    }
    return text.size();
}

double answer_guard_check(std::string & answer, const answer_guard_inputs & in) {
    // The cut comes before the checks, so that text after a marker cannot satisfy them, and it
    // happens even when nothing is to be checked.
    cut_at_role_marker(answer);
    if (!in.exact && !in.negation) {
        return 0.0;
    }
    const size_t think_end = answer.find("</think>");
    // This is a copy: a note appended for the value below does not count as text of the answer
    // when the negation is looked for.
    const std::string final_part = think_end == std::string::npos ? answer : answer.substr(think_end + 8);
    double result = 1.0;
    if (in.exact) {
        std::string short_form = print_value("%.4f", in.exact_value);
        if (short_form.find('.') != std::string::npos) {
            // Trailing zeros go first, then a bare point: 2.5 prints as "2.5000" and becomes
            // "2.5", while 3 becomes "3." and then "3".
            short_form.erase(short_form.find_last_not_of('0') + 1);
            if (!short_form.empty() && short_form.back() == '.') {
                short_form.pop_back();
            }
        }
        // The second form accepts a value cut short instead of rounded: 3.14159 gives "3.1415"
        // here, where the short form is "3.1416".
        const std::string prefix_form = print_value("%.5f", in.exact_value).substr(0, 6);
        const bool present = (!short_form.empty() && final_part.find(short_form) != std::string::npos) ||
                             (!prefix_form.empty() && final_part.find(prefix_form) != std::string::npos);
        if (!present) {
            answer += value_note(in.exact_value);
            result = 2.0;
        }
    }
    if (in.negation) {
        const std::string lower = ascii_lower(final_part);
        bool kept = false;
        // The markers are in lower case, which is why the text is lowered before the search.
        for (const char * marker : k_negation_markers) {
            kept = kept || lower.find(marker) != std::string::npos;
        }
        if (!kept) {
            answer += hidden_text(HIDDEN_NEGATION_NOTE_OPEN) + in.negation_words + "]";
            result = 2.0;
        }
    }
    return result;
}
