/*
 * Reduces a channel's raw continuation, which may stop in mid-sentence, to one presentable clause.
 * Markup and the role label are removed first, then lines are joined and an unclosed parenthesis
 * is cut. A text that ends properly, or contains a complete sentence to fall back on, is returned
 * at that point. Otherwise it is shortened at connectors, late commas and dangling words, and a
 * period is added. The steps edit the same string in place, so their order matters and offsets
 * must be checked again after each cut.
 */
#include "channels/clause-trim.h"

#include "channels/clause-trim-words.h"
#include "prompt/text-ops.h"

#include <algorithm>
#include <cstring>

namespace {

// Positions below which a cut would leave too little of the clause.
constexpr size_t k_line_cut_from      = 48;
constexpr size_t k_paren_cut_from     = 24;
constexpr size_t k_sentence_min_end   = 10;
// A cut at a connector keeps at least 28 bytes before the trailing trim.
constexpr size_t k_connector_from     = 28;
constexpr size_t k_boundary_from      = 28;
// The search for relative words starts at byte 44, and only in texts longer than 48.
constexpr size_t k_relative_from      = 44;
constexpr size_t k_relative_min_len   = 48;
constexpr size_t k_comma_cut_from     = 48;
constexpr size_t k_dangling_blank_min = 25;
constexpr size_t k_dangling_bound_min = 44;
constexpr int    k_dangling_max_words = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text shorter than the prefix compares unequal, so no length check is needed.
bool starts_with(const std::string & text, const std::string & prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void strip_label(std::string & text, const char * label) {
    if (label == nullptr || *label == '\0') {
        return;
    }
    // The bold forms go first: the leading "*" are already gone, and "L:"
    // would otherwise leave the "**" of "**L:**" in front of the clause.
    const std::string l       = label;
    // Longer forms must precede those they contain: for label L, "L**:" is what remains of
    // "**L**:" once the leading asterisks are gone.
    const std::string forms[] = {"**" + l + "**:", "**" + l + ":**", l + "**:", l + ":**", l + ":"};
    for (const std::string & f : forms) {
        if (starts_with(text, f)) {
            text.erase(0, f.size());
            break;
        }
    }
    // A text of blanks only becomes empty.
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
}

// Joins short lines; a line break late in the text ends the clause.
void flatten_lines(std::string & text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[i] = ' ';
        } else if (text[i] == '\n') {
            // A newline at byte 47 becomes a blank; one at byte 48 ends the text there.
            if (i >= k_line_cut_from) {
                text.resize(i);
                return;
            }
            text[i] = ' ';
        }
    }
}

// Remembers where the outermost open group began, so "x (a (b) c" is cut at the first parenthesis.
// A stray closing one is ignored, and an opening before byte 24 stays in place.
void cut_open_parenthesis(std::string & text) {
    int    depth   = 0;
    size_t open_at = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            if (depth == 0) {
                open_at = i;
            }
            ++depth;
        } else if (text[i] == ')' && depth > 0) {
            --depth;
        }
    }
    if (depth > 0 && open_at >= k_paren_cut_from) {
        text.resize(open_at);
    }
}

enum class text_end { finished, numbered, open };

// A final period after a short number is a list number still being written,
// not the end of a sentence.
text_end classify_end(const std::string & text) {
    // Needs a non-empty text; clause_trim returns early otherwise.
    const char last = text.back();
    if (last == '!' || last == '?' || last == '"' || last == ')') {
        return text_end::finished;
    }
    if (last != '.') {
        return text_end::open;
    }
    if (text.size() == 1 || !is_digit(text[text.size() - 2])) {
        return text_end::finished;
    }
    size_t start = text.size() - 1;
    while (start > 0 && is_digit(text[start - 1])) {
        --start;
    }
    const size_t digits = text.size() - 1 - start;
    const bool decimal = start >= 2 && text[start - 1] == '.' && is_digit(text[start - 2]);
    // "12." is numbered, while "1234." has enough digits and "3.14." is recognised as a decimal,
    // so both are finished.
    return (decimal || digits >= 3) ? text_end::finished : text_end::numbered;
}

// Cuts after the last complete sentence; true when it cut.
bool cut_after_sentence(std::string & text) {
    // Starts at the second-to-last byte, so text[i + 1] always exists; a one-byte text skips the
    // loop.
    for (size_t i = text.size() - 1; i-- > 0;) {
        const char c = text[i];
        if (c != '!' && c != '.' && c != '?') {
            continue;
        }
        const char next = text[i + 1];
        if (next != ' ' && next != '"' && next != '\'' && next != ')' && next != '\n') {
            continue;
        }
        // A period after a digit may belong to a list number such as "1. ", so it is not taken as
        // a sentence end.
        if (c == '.' && i > 0 && is_digit(text[i - 1])) {
            continue;
        }
        if (i >= k_sentence_min_end) {
            text.resize(i + 1);
            return true;
        }
        // Going backwards, any earlier end would leave even less, so the search stops.
        return false;
    }
    return false;
}

void cut_at_connector(std::string & text) {
    const std::string lower = ascii_lower(text);
    size_t best = std::string::npos;
    for (size_t i = 0; i < k_clause_connector_count; ++i) {
        // npos is the largest size_t, so min keeps the earliest hit and ignores entries that are
        // absent. The offset comes from the lower-cased copy and is applied to the text, so both
        // must have the same length.
        best = std::min(best, lower.find(k_clause_connectors[i], k_connector_from));
    }
    if (best != std::string::npos) {
        text.resize(best);
        trim_trailing_connectors(text);
    }
}

// Prefers the last comma or semicolon from byte 28 on; failing that, it returns the blank in front
// of a relative word.
size_t clause_boundary(const std::string & text) {
    const size_t punct = text.find_last_of(",;");
    if (punct != std::string::npos && punct >= k_boundary_from) {
        return punct;
    }
    if (text.size() <= k_relative_min_len) {
        return std::string::npos;
    }
    const std::string lower = ascii_lower(text);
    for (size_t i = 0; i < k_clause_relative_word_count; ++i) {
        const size_t at = lower.find(k_clause_relative_words[i], k_relative_from);
        if (at != std::string::npos) {
            return at;
        }
    }
    return std::string::npos;
}

// A comma late in the text whose rest is a short tail with no coordination.
bool short_tail_after(const std::string & text, size_t comma) {
    const std::string rest = ascii_lower(text.substr(comma + 1));
    // The blank after the comma counts too: ", red wine" has two and passes, ", red wine glasses"
    // has three and does not.
    return std::count(rest.begin(), rest.end(), ' ') <= 2 && rest.find(" and ") == std::string::npos &&
           rest.find(" or ") == std::string::npos;
}

bool is_dangling(const std::string & word) {
    for (size_t i = 0; i < k_clause_dangling_word_count; ++i) {
        if (word == k_clause_dangling_words[i]) {
            return true;
        }
    }
    return false;
}

int drop_dangling_words(std::string & text) {
    int removed = 0;
    for (int round = 0; round < k_dangling_max_words; ++round) {
        // Runs every round because a dropped word can expose a comma: "heat, and the" loses "the",
        // then "and", then the comma.
        trim_trailing_connectors(text);
        if (text.empty()) {
            break;
        }
        const size_t blank = text.rfind(' ');
        // Stops before a removal would leave fewer than 25 bytes.
        if (blank == std::string::npos || blank < k_dangling_blank_min) {
            break;
        }
        if (!is_dangling(ascii_lower(text.substr(blank + 1)))) {
            break;
        }
        text.resize(blank);
        ++removed;
    }
    return removed;
}

void capitalise(std::string & text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
}

}  // namespace

void trim_trailing_connectors(std::string & text) {
    static const char k_bytes[] = "\t\n\r (,-:;[";
    for (;;) {
        const size_t n = text.size();
        // Matches the three-byte UTF-8 dashes U+2013 to U+2015, which must be removed whole to
        // keep the text valid.
        if (n >= 3 && static_cast<unsigned char>(text[n - 3]) == 0xE2 && static_cast<unsigned char>(text[n - 2]) == 0x80) {
            const unsigned char c = static_cast<unsigned char>(text[n - 1]);
            if (c >= 0x93 && c <= 0x95) {
                text.resize(n - 3);
                continue;
            }
        }
        // The size minus one leaves out the terminator, which would otherwise make a zero byte
        // count as a connector.
        if (n > 0 && std::memchr(k_bytes, text[n - 1], sizeof k_bytes - 1) != nullptr) {
            text.resize(n - 1);
            continue;
        }
        return;
    }
}

std::string clause_trim(std::string text, const char * label) {
    // Must come before strip_label, whose forms expect leading bullets, asterisks and hashes to be
    // gone.
    const size_t lead = text.find_first_not_of(" \t\n\r-*#");
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    strip_label(text, label);
    flatten_lines(text);
    cut_open_parenthesis(text);
    trim_trailing_connectors(text);
    if (text.empty()) {
        return text;
    }

    const text_end end = classify_end(text);
    // The sentence cut shortens the text itself, and runs only when the end is not already
    // finished.
    if (end == text_end::finished || cut_after_sentence(text)) {
        capitalise(text);
        return text;
    }
    const bool numbered = end == text_end::numbered;
    if (numbered) {
        // Drops the period but keeps the digits, so the cuts below see a plain unfinished text.
        text.pop_back();
    }
    cut_at_connector(text);

    const size_t boundary = clause_boundary(text);
    if (boundary != std::string::npos) {
        // After an unfinished number, any boundary is good enough to cut at; otherwise it must be
        // a comma from byte 48 on with a short tail.
        if (numbered) {
            if (boundary >= k_boundary_from && boundary < text.size()) {
                text.resize(boundary);
                trim_trailing_connectors(text);
            }
        } else if (boundary >= k_comma_cut_from && boundary < text.size() && text[boundary] == ',' &&
                   short_tail_after(text, boundary)) {
            text.resize(boundary);
            trim_trailing_connectors(text);
        }
    }

    // Dropped words show that the last clause was incomplete, so it goes as a whole if its
    // boundary is at byte 44 or later and still inside the shortened text. With a boundary at 50
    // and 60 bytes left, the text is cut to 50.
    if (drop_dangling_words(text) > 0 && boundary != std::string::npos && boundary >= k_dangling_bound_min &&
        boundary < text.size()) {
        text.resize(boundary);
    }
    // Clears what the last cut exposed, so the period does not follow a comma or blank; an empty
    // text gets none.
    trim_trailing_connectors(text);
    if (!text.empty()) {
        text += '.';
    }
    capitalise(text);
    return text;
}
