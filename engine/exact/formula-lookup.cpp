/*
 * Matches one line of text to a row of the formula base, or builds a result from the shape of an
 * equation no row has, and rewrites variable names for solving. A lookup reduces the line to a
 * compact key, searches the rows with it, and only then tries the symbolic path, which needs both
 * the key and the original text. The rewriting path does not use the key: it collapses names that
 * stand alone and are unambiguous, then spells out products. Tables are applied in their own
 * order, each entry working on the text the earlier ones left, so reordering entries can change
 * results.
 */
#include "formula-lookup.h"
#include "ascii-class.h"

#include "math-text.h"
#include "tables/formula-base.h"
#include "text-format.h"

#include <cstring>

namespace {

bool is_small_letter(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

// Only the bytes A to Z change, so multi-byte characters pass through intact and the length stays
// the same.
std::string lower_ascii_capitals(std::string_view text) {
    std::string s(text);
    for (char & c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Runs of four or more small ASCII letters; any other byte, each byte of a
// multi-byte character included, ends a run.
int count_letter_runs(std::string_view s) {
    int    runs = 0;
    size_t length = 0;
    for (unsigned char c : s) {
        if (is_small_letter(c)) {
            // Counting at exactly four makes a longer run count once: "energy = mass" has two
            // runs.
            if (++length == 4) {
                ++runs;
            }
        } else {
            length = 0;
        }
    }
    return runs;
}

// The first row holding the key wins, so a key repeated in a later row is never reached. The
// result points into the table itself.
const formula_record * find_base_row(std::string_view key) {
    for (size_t row = 0; row < formula_base_count; ++row) {
        for (const char * k : formula_base[row].keys) {
            if (key == k) {
                return &formula_base[row];
            }
        }
    }
    return nullptr;
}

void write_row(const formula_record & row, formula_match & match) {
    match.rotor_step = row.rotor_step;
    match.equation = row.equation;
    match.name = row.name;
    match.solved_forms = row.solved_forms;
    match.units = row.units;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A sign of R counts when it is not R's first byte and a byte follows it.
bool sign_counts(std::string_view r, size_t at) {
    return at != std::string_view::npos && at > 0 && at + 1 < r.size();
}

// Both sides come from the compact key, so they hold no blanks or brackets. The shapes are tried
// in a fixed order: plus, minus, slash, then two bare letters. For "v=a+b/c" the plus is found
// first, which splits the right side into "a" and "b/c".
std::string symbolic_solved_forms(const std::string & l, const std::string & r) {
    constexpr size_t cap = 256;
    if (l.size() == 1 && is_small_letter(static_cast<unsigned char>(l[0]))) {
        const char   c = static_cast<char>(l[0] - 'a' + 'A');
        const size_t plus = r.find('+');
        // The search starts at the second byte to pass over a leading sign: "-a-b" splits into
        // "-a" and "b".
        const size_t minus = r.size() > 1 ? r.find('-', 1) : std::string::npos;
        const size_t slash = r.find('/');
        if (sign_counts(r, plus)) {
            const std::string a = r.substr(0, plus), b = r.substr(plus + 1);
            return ch1_format_cut(cap, "%c = %s + %s  |  %s = %c − (%s)  |  %s = %c − (%s)", c, a.c_str(), b.c_str(),
                                  a.c_str(), c, b.c_str(), b.c_str(), c, a.c_str());
        }
        if (sign_counts(r, minus)) {
            const std::string a = r.substr(0, minus), b = r.substr(minus + 1);
            return ch1_format_cut(cap, "%c = %s − %s  |  %s = %c + (%s)  |  %s = (%s) − %c", c, a.c_str(), b.c_str(),
                                  a.c_str(), c, b.c_str(), b.c_str(), a.c_str(), c);
        }
        if (sign_counts(r, slash)) {
            const std::string a = r.substr(0, slash), b = r.substr(slash + 1);
            return ch1_format_cut(cap, "%c = %s / %s  |  %s = %c · (%s)  |  %s = (%s) / %c", c, a.c_str(), b.c_str(),
                                  a.c_str(), c, b.c_str(), b.c_str(), a.c_str(), c);
        }
        // Two letters side by side are read as a product: "v=ir" gives "V = i · r", "i = V / r"
        // and "r = V / i".
        if (r.size() == 2 && is_small_letter(static_cast<unsigned char>(r[0])) &&
            is_small_letter(static_cast<unsigned char>(r[1]))) {
            const char x = r[0], y = r[1];
            return ch1_format_cut(cap, "%c = %c · %c  |  %c = %c / %c  |  %c = %c / %c", c, x, y, x, c, y, y, c, x);
        }
    }
    // Any other shape is only restated, with no letter isolated: "a+b=c" gives "a+b = c" and
    // "(a+b) − (c) = 0".
    return ch1_format_cut(cap, "%s = %s  |  (%s) − (%s) = 0", l.c_str(), r.c_str(), l.c_str(), r.c_str());
}

// An equation in two or more letters that no row knows, with the
// rearrangements its shape allows.
bool symbolic_result(std::string_view text, const std::string & key, int letter_runs, formula_match & match) {
    // Exactly one "=" with something on both sides is required; "=a", "a=" and "a=b=c" are refused
    // before match is touched.
    const size_t equals = key.find('=');
    if (equals == 0 || equals + 1 >= key.size() || key.find('=', equals + 1) != std::string::npos) {
        return false;
    }
    // Protected names are removed from a copy, so their letters do not count as variables, while
    // the key keeps them for the solved forms.
    std::string letters_only = key;
    for (size_t i = 0; i < protected_name_count; ++i) {
        replace_all(letters_only, protected_names[i], "");
    }
    bool seen[26] = {};
    int  distinct = 0;
    for (unsigned char c : letters_only) {
        if (is_small_letter(c) && !seen[c - 'a']) {
            seen[c - 'a'] = true;
            ++distinct;
        }
    }
    // The runs were counted in the original text, so one word of four letters is enough to refuse.
    // The limit of 48 is in bytes and includes outer blanks; a multi-byte symbol uses up several.
    if (distinct < 2 || letter_runs != 0 || text.size() > 48) {
        return false;
    }
    std::string letter_list;
    for (int i = 0; i < 26; ++i) {
        if (seen[i]) {
            if (!letter_list.empty()) {
                letter_list += ", ";
            }
            letter_list += static_cast<char>('a' + i);
        }
    }
    // The equation keeps the user's capitals and inner spacing; the solved forms below come from
    // the key and do not.
    const std::string equation(trim_blanks(text));
    match.rotor_step = formula_symbolic_rotor_step;
    match.name = formula_symbolic_name;
    match.equation = ch1_format_cut(128, "%s", equation.c_str());
    match.solved_forms = symbolic_solved_forms(key.substr(0, equals), key.substr(equals + 1));
    match.units = ch1_format_cut(160, "%d Symbolic Variables Detected (%s) — Add `var = value` to solve numerically!",
                                 distinct, letter_list.c_str());
    return true;
}

using boundary_test = bool (*)(unsigned char);

bool blocks_name(unsigned char c) {
    return is_letter(c) || is_digit(c) || c == '_';
}

// Digits do not block here, unlike in blocks_name: that is what lets "nrt" be found inside "2nrt".
bool blocks_product(unsigned char c) {
    return is_letter(c);
}

// Where name stands on its own at pos: no blocking byte on either side.
bool stands_alone(std::string_view text, size_t pos, size_t length, boundary_test blocks) {
    const bool before_ok = pos == 0 || !blocks(static_cast<unsigned char>(text[pos - 1]));
    const bool after_ok = pos + length >= text.size() || !blocks(static_cast<unsigned char>(text[pos + length]));
    return before_ok && after_ok;
}

bool holds_name(std::string_view text, std::string_view name) {
    // Moving on by one byte rather than by the name's length also tests occurrences that overlap a
    // rejected one.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (stands_alone(text, at, name.size(), blocks_name)) {
            return true;
        }
    }
    return false;
}

// Replaces each occurrence of name that stands alone; the scan resumes behind
// the replacement, or behind a skipped occurrence.
void replace_names(std::string & text, std::string_view name, std::string_view becomes, boundary_test blocks) {
    size_t from = 0;
    for (size_t at = text.find(name, from); at != std::string::npos; at = text.find(name, from)) {
        if (stands_alone(text, at, name.size(), blocks)) {
            text.replace(at, name.size(), becomes);
            // Replaced text is not scanned again, so a replacement that contains the name cannot
            // make the loop run forever.
            from = at + becomes.size();
        } else {
            from = at + name.size();
        }
    }
}

// Merging two names into one letter would make two variables one; so would
// collapsing onto a letter the worksheet already uses.
bool collapse_is_ambiguous(size_t pair, std::string_view text, std::string_view context) {
    const formula_rewrite & p = variable_collapse_table[pair];
    const auto              in_either = [&](std::string_view name) {
        return holds_name(text, name) || holds_name(context, name);
    };
    // With "t_h" collapsing to "t", a worksheet that already has "t" on its own keeps "t_h".
    if (in_either(p.becomes)) {
        return true;
    }
    for (size_t other = 0; other < variable_collapse_count; ++other) {
        const formula_rewrite & o = variable_collapse_table[other];
        // Another table entry counts as a rival only when it leads to the same letter and its name
        // really occurs in text or context.
        if (other != pair && std::strcmp(o.becomes, p.becomes) == 0 && in_either(o.text)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string formula_compact_key(std::string_view text) {
    std::string folded = lower_ascii_capitals(text);
    for (size_t i = 0; i < formula_unicode_folding_count; ++i) {
        replace_all(folded, formula_unicode_folding[i].text, formula_unicode_folding[i].becomes);
    }
    std::string key;
    key.reserve(folded.size());
    for (char c : folded) {
        // strchr also finds the terminator of its list, so without the second test a NUL byte in
        // the text would be dropped.
        if (std::strchr(" \t()*<>_", c) == nullptr || c == '\0') {
            key += c;
        }
    }
    for (size_t i = 0; i < formula_alias_count; ++i) {
        if (key == formula_aliases[i].text) {
            key = formula_aliases[i].becomes;
            // At most one alias applies; its result is not looked up as an alias again.
            break;
        }
    }
    // A key of the base is already canonical: the fixes would spoil some
    // ("=c2" in c1v1=c2v2).
    if (find_base_row(key) == nullptr) {
        for (size_t i = 0; i < exponent_fix_count; ++i) {
            replace_all(key, exponent_fixes[i].text, exponent_fixes[i].becomes);
        }
    }
    return key;
}

bool formula_lookup(std::string_view text, formula_match & match) {
    // Runs are counted before the key is built, because dropping blanks joins words: "a b c d"
    // would become the run "abcd". Four runs mean prose and end the lookup; one to three still
    // allow a base row but rule out the symbolic path.
    const int letter_runs = count_letter_runs(lower_ascii_capitals(text));
    if (letter_runs >= 4) {
        return false;
    }
    const std::string key = formula_compact_key(text);
    // This test comes before the row search, so a key without "=" never matches, whatever the
    // table holds.
    if (key.find('=') == std::string::npos) {
        return false;
    }
    if (const formula_record * row = find_base_row(key)) {
        write_row(*row, match);
        return true;
    }
    return symbolic_result(text, key, letter_runs, match);
}

void collapse_variable_names(std::string & text, std::string_view context) {
    for (size_t i = 0; i < variable_collapse_count; ++i) {
        const formula_rewrite & p = variable_collapse_table[i];
        // The text already carries the earlier rewrites, so a letter brought in by one entry stops
        // later entries from collapsing onto it.
        if (holds_name(text, p.text) && !collapse_is_ambiguous(i, text, context)) {
            replace_names(text, p.text, p.becomes, blocks_name);
        }
    }
}

std::string expand_implicit_products(std::string_view text, std::string_view context) {
    std::string out(text);
    // Collapsing runs first, so the product patterns see the single letters it leaves behind.
    collapse_variable_names(out, context);
    for (size_t i = 0; i < implicit_product_count; ++i) {
        replace_names(out, implicit_product_table[i].text, implicit_product_table[i].becomes, blocks_product);
    }
    return out;
}
