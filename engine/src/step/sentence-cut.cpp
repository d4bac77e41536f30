/*
 * Finds where the first complete sentence of an answer ends and shortens the text to it.
 * first_sentence_cut makes one pass, tracking bracket depth and blanks, and asks the helpers to
 * rule out stops that end no sentence: list numbers, initials, abbreviations and opening remarks.
 * With clause set, a long sentence may also end at a semicolon or comma. answer_body_start finds
 * where the answer begins behind a reasoning block.
 */
#include "step/sentence-cut.h"

#include "step/sentence-tables.h"

#include <algorithm>
#include <string_view>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_copy(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool closes_quote(char c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }

// What may follow a sentence terminator for it to count.
bool ends_sentence_before(char c) { return c == '\n' || c == '\r' || c == ' ' || closes_quote(c); }

// A full stop as the very last byte right after a one- or two-digit number
// is a list number still being written; after a decimal fraction it is not.
bool is_list_number_stop(std::string_view text, size_t p) {
    // Counts the digits back from the stop. "12." is held back as a list number, while "2024." has
    // too many digits and may end a sentence.
    size_t digits = 0;
    while (digits < p && is_digit(text[p - 1 - digits])) {
        ++digits;
    }
    if (digits == 0 || digits > 2) {
        return false;
    }
    // In "3.5." the number before the last stop is 5, with "3." in front of it, so it is a
    // fraction and the stop counts.
    const size_t before = p - digits;  // index just past the byte in front of the number
    const bool fraction = before >= 2 && text[before - 1] == '.' && is_digit(text[before - 2]);
    return !fraction;
}

// Holds for the stop in "by J. Smith" and for the second one in "U.S.". A capital at the very
// start of the text does not count, as nothing stands before it.
bool is_initial_stop(std::string_view text, size_t p) {
    if (p < 2) {
        return false;
    }
    const char two_back = text[p - 2];
    return (two_back == ' ' || two_back == '.' || two_back == '(') && is_upper(text[p - 1]);
}

bool ends_with_abbreviation(std::string_view text, size_t p) {
    // The window is at most seven bytes, the stop included, so a longer abbreviation in the table
    // would never match.
    const size_t from = p >= 6 ? p - 6 : 0;
    const std::string window = lower_copy(text.substr(from, p - from + 1));
    for (std::string_view abbr : sentence_abbreviations()) {
        if (window.size() >= abbr.size() && window.compare(window.size() - abbr.size(), abbr.size(), abbr) == 0) {
            return true;
        }
    }
    return false;
}

// A sentence without digits that only announces the work ("Let's see.").
bool is_preamble(std::string_view text, size_t p) {
    size_t from = 0;
    while (from < p && (text[from] == ' ' || text[from] == '\n')) {
        ++from;
    }
    // The head runs from the start of the text, not from the previous stop. After an opening
    // remark, a second stop is therefore also passed over until a digit appears or the caller's
    // limit of 96 bytes is reached.
    const std::string head = lower_copy(text.substr(from, p - from));
    if (std::any_of(head.begin(), head.end(), is_digit)) {
        return false;
    }
    for (std::string_view opening : sentence_preamble_openings()) {
        if (head.compare(0, opening.size(), opening) == 0 && head.size() >= opening.size()) {
            return true;
        }
    }
    for (std::string_view phrase : sentence_preamble_phrases()) {
        if (head.find(phrase) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The comparison starts at the comma itself, so an opener in the table has to include it.
bool opens_clause(std::string_view text, size_t p) {
    for (std::string_view opener : sentence_clause_openers()) {
        if (text.substr(p, opener.size()) == opener) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns true when a cut was made, even if it removed nothing because the sentence already ended
// the text; false leaves text unchanged.
bool first_sentence_cut(std::string & text, size_t min_len, int32_t min_spaces, bool clause) {
    if (text.empty() || text.size() < min_len) {
        return false;
    }
    const std::string_view t = text;
    int32_t depth  = 0;
    int32_t spaces = 0;
    for (size_t p = 0; p < t.size(); ++p) {
        const char c = t[p];
        // Marks inside round brackets do not end the sentence, and an unclosed bracket holds back
        // the cuts after it.
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (c == ' ') {
            ++spaces;
        }
        // Both minimums apply to the text up to and including this byte, so short openings are
        // passed over and the scan goes on to a later mark.
        if (depth > 0 || p + 1 < min_len || spaces < min_spaces) {
            continue;
        }
        if (c == ';' || c == ',') {
            // The mark and all behind it give way to a full stop: "a; b" would become "a." if long
            // enough. A semicolon as the last byte does not count, since what follows is not known
            // yet.
            if (clause && p >= 48 && spaces >= std::max(7, min_spaces) &&
                ((c == ';' && p + 1 < t.size() && t[p + 1] == ' ') || (c == ',' && opens_clause(t, p)))) {
                text.resize(p);
                text += '.';
                return true;
            }
            continue;
        }
        if (c != '.' && c != '!' && c != '?') {
            continue;
        }
        const bool last = p + 1 == t.size();
        // Keeps the stop in "3.14" from counting, because a digit follows it.
        if (!last && !ends_sentence_before(t[p + 1])) {
            continue;
        }
        if (c == '.') {
            if (last && is_list_number_stop(t, p)) {
                continue;
            }
            if (is_initial_stop(t, p)) {
                continue;
            }
            // An abbreviation at the very end of the text is accepted as the end of the sentence.
            if (!last && ends_with_abbreviation(t, p)) {
                continue;
            }
        }
        if (p < 96 && is_preamble(t, p)) {
            continue;
        }
        size_t end = p + 1;
        // Closing quotes and brackets belong to the sentence, so a cut after "no." in quotes keeps
        // the quote.
        while (end < t.size() && closes_quote(t[end])) {
            ++end;
        }
        text.resize(end);
        return true;
    }
    return false;
}

size_t answer_body_start(const std::string & text) {
    const size_t think_end = text.find("</think>");
    // 8 is the length of the closing tag. "<think>x</think>", two line breaks and "Hi" give 18;
    // text with nothing but blanks behind the tag gives its own size.
    size_t at = think_end == std::string::npos ? 0 : think_end + 8;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) {
        ++at;
    }
    return at;
}
