/*
 * Cuts a prompt into trimmed items and writes known numbers into the text of an equation.
 * Splitting walks the prompt line by line, tries a line as comma or semicolon clauses, and falls
 * back to the whole line when a clause is not an equation. It works on views into the caller's
 * prompt and copies text only when an item is stored. Substitution is a separate single pass over
 * one text, and neither function keeps state between calls.
 */
#include "formula-items.h"
#include "ascii-class.h"

#include "text-format.h"

namespace {

bool is_trim_byte(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_trim_byte(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_trim_byte(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The clauses of one line cut at "," and ";" outside parentheses, trimmed,
// empty ones dropped.
std::vector<std::string_view> clauses_of(std::string_view line) {
    std::vector<std::string_view> pieces;
    int                           depth = 0;
    size_t                        start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        // One step past the end, a made-up "," closes the last piece. The i == line.size() test
        // below lets it do so even inside an unclosed "(", so "a=1, f(2, 3" still yields "a=1" and
        // "f(2, 3".
        const char c = i < line.size() ? line[i] : ',';
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ';') && (depth == 0 || i == line.size())) {
            const std::string_view piece = trimmed(line.substr(start, i - start));
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace

std::vector<std::string> formula_split_items(std::string_view prompt) {
    std::vector<std::string> items;
    size_t                   start = 0;
    // With start equal to the size, one more pass sees an empty line, which is dropped; start then
    // passes the size and the loop ends.
    while (start <= prompt.size()) {
        size_t end = prompt.find('\n', start);
        if (end == std::string_view::npos) {
            end = prompt.size();
        }
        const std::string_view line = prompt.substr(start, end - start);
        bool                   cut = false;
        if (line.find('=') != std::string_view::npos && line.find_first_of(",;") != std::string_view::npos) {
            const std::vector<std::string_view> pieces = clauses_of(line);
            cut = pieces.size() >= 2;
            for (std::string_view piece : pieces) {
                // One piece without "=" rejects the whole cut: "x = 3, 5" stays one item.
                cut = cut && piece.find('=') != std::string_view::npos;
            }
            if (cut) {
                items.insert(items.end(), pieces.begin(), pieces.end());
            }
        }
        if (!cut && !trimmed(line).empty()) {
            items.emplace_back(trimmed(line));
        }
        start = end + 1;
    }
    return items;
}

std::string substitute_known_values(std::string_view text, const std::vector<known_value> & pairs) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Neighbours are read from text, not from out, so an inserted value never changes whether
        // the next letter counts as alone.
        const bool alone = c >= 'a' && c <= 'z' && (i == 0 || !is_letter(text[i - 1])) &&
                           (i + 1 >= text.size() || !is_letter(text[i + 1]));
        const known_value * pair = nullptr;
        for (size_t p = 0; alone && pair == nullptr && p < pairs.size(); ++p) {
            if (pairs[p].first == c) {
                pair = &pairs[p];
            }
        }
        if (pair != nullptr) {
            // The brackets keep a negative value together: with x = -2, "3x^2" becomes "3(-2)^2".
            out += ch1_format_cut(48, "(%.12g)", pair->second);
        } else {
            out += c;
        }
    }
    return out;
}
