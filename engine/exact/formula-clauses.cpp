/*
 * Sorts the items of a prompt into audit clauses by trying one reading after another. A lone item
 * first loses its instruction words, or is refused as a question; a worksheet is first scanned for
 * given values. Each item then passes through build_clause, which adds at most one clause: an
 * arithmetic check or expression comes first, then a given value, a known formula or a solved
 * equation. The context with the givens is filled before the first clause is built and only read
 * afterwards, so a value on a later line also serves an earlier one.
 */
#include "formula-clauses.h"

#include "expression-evaluator.h"
#include "expression-parser.h"
#include "formula-items.h"
#include "math-line.h"
#include "numbers.h"
#include "prompt-variants.h"
#include "root-finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

std::string_view trim(std::string_view s, const char * bytes) {
    // strchr also finds the terminator of the byte list, so without the extra test a NUL inside
    // the text would count as one of the bytes to trim.
    while (!s.empty() && std::strchr(bytes, s.front()) != nullptr && s.front() != '\0') {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::strchr(bytes, s.back()) != nullptr && s.back() != '\0') {
        s.remove_suffix(1);
    }
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// True only when the text holds an operator, as the parser has no variable here. The value may be
// written even when the result is false, as for "42", so callers must go by the result.
bool parse_checked(const std::string & text, double & value) {
    return expr_parser(text.c_str(), 0, 0.0).parse_checked(value);
}

bool parse_plain(const std::string & text, double & value) {
    return expr_parser(text.c_str(), 0, 0.0).parse_plain(value);
}

bool is_one_small_letter(std::string_view s) {
    return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z';
}

// "12 kg" is read as 12: a number followed by a unit word.
std::string cut_unit(std::string_view right) {
    // Text that does not start with a digit or a sign is returned whole, so a side such as "x + 1"
    // is left alone.
    if (right.empty() || !((right[0] >= '0' && right[0] <= '9') || right[0] == '-' || right[0] == '+')) {
        return std::string(right);
    }
    const std::string text(right);
    double            value = 0.0;
    const size_t      read = ch1_read_double(text.c_str(), value);
    if (read == 0 || !std::isfinite(value)) {
        return text;
    }
    size_t next = read;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
        ++next;
    }
    const unsigned char c = next < text.size() ? static_cast<unsigned char>(text[next]) : 0;
    // 0xC2 is the UTF-8 lead byte of U+0080 to U+00BF, which includes the degree and micro signs.
    // At the end of the text c is 0 and there is no unit.
    const bool unit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0xC2;
    // "3x + 6" is a side of the equation, not 3 of a unit "x": a letter glued
    // to the number is a product, and a side that goes on with an operator
    // or a number holds more than one quantity.
    size_t word_end = next;
    while (word_end < text.size() && ((text[word_end] >= 'a' && text[word_end] <= 'z') ||
                                      (text[word_end] >= 'A' && text[word_end] <= 'Z'))) {
        ++word_end;
    }
    // "12kg" has two letters after the number and is cut to "12", while "5m" could be a product
    // and stays whole. With a blank, as in "5 m", next is past read and the letter counts as a
    // unit.
    const bool glued_letter = next == read && word_end == next + 1;
    const bool goes_on      = text.find_first_of("+-*/^=()0123456789", word_end) != std::string::npos;
    return unit && !glued_letter && !goes_on ? text.substr(0, read) : text;
}

// The prompt's one item with its question and instruction words taken off;
// false when it is a question the solver does not answer.
bool prepare_single_item(std::string & item) {
    const std::string lower = ch1_ascii_lower(item);
    // The blank after each word keeps longer words such as "whatever" from matching.
    for (const char * word : { "what ", "why ", "how ", "explain ", "compare ", "when ", "where ", "who ", "if ", "it " }) {
        if (starts_with(lower, word)) {
            return false;
        }
    }
    const size_t colon = item.find(':');
    const bool   instructed = lower.find("solve") != std::string::npos || lower.find("find") != std::string::npos ||
                            lower.find("formula") != std::string::npos;
    // In "Solve for x: 2x + 3 = 7" the colon is at index 11, so the item becomes "2x + 3 = 7". The
    // limit keeps a colon far into the text from being taken as the end of an instruction.
    if (colon != std::string::npos && colon < 22 && instructed) {
        item = std::string(trim(std::string_view(item).substr(colon + 1), " "));
    } else if (starts_with(lower, "solve ") && item.find('=') != std::string::npos) {
        size_t from = 6;
        // For "solve for x in 2x+3=7", from goes to 10 after "for ", to 11 past the name, to 12
        // past the blank and to 15 past "in ", leaving "2x+3=7".
        if (lower.compare(6, 4, "for ") == 0) {
            from = 10;
            while (from < lower.size() && lower[from] >= 'a' && lower[from] <= 'z') {
                ++from;
            }
            while (from < lower.size() && lower[from] == ' ') {
                ++from;
            }
            if (lower.compare(from, 3, "in ") == 0) {
                from += 3;
            }
        }
        item = std::string(trim(std::string_view(item).substr(std::min(from, item.size())), " "));
    }
    return true;
}

// What build_clause needs to know beyond its own item. The prompt is a view, so the caller's text
// must outlive the context.
struct solver_context {
    std::string_view         prompt;
    std::vector<known_value> known;
    bool                     formula_seen = false;
    size_t                   item_count = 0;
};

// Given values ("m = 2") count only once some line is a formula.
void collect_givens(const std::vector<std::string> & items, solver_context & ctx) {
    for (const std::string & item : items) {
        const size_t e = item.find('=');
        // An item without "=" or with more than one is neither a given nor a sign of a formula
        // here. A line such as "m = ?" is dropped further down, as its right side trims to
        // nothing.
        if (e == std::string::npos || item.find('=', e + 1) != std::string::npos) {
            continue;
        }
        const std::string_view left = trim(std::string_view(item).substr(0, e), " ");
        const std::string_view right = trim(std::string_view(item).substr(e + 1), " ?");
        if (right.empty()) {
            continue;
        }
        std::string lc = normalize_math_line(left);
        collapse_variable_names(lc, ctx.prompt);
        lc = std::string(trim(lc, " "));
        double      value = 0.0;
        formula_match unused;
        // The unit is cut before parsing, so "m = 2 kg" can be stored as m with 2. The right side
        // may also be an expression, since parse_plain needs no operator and accepts any shape.
        if (is_one_small_letter(lc) && parse_plain(normalize_math_line(cut_unit(right)), value)) {
            // Givens beyond the limit are dropped without an error. A repeated letter is added
            // again, not replaced.
            if (ctx.known.size() < formula_max_known_values) {
                ctx.known.emplace_back(lc[0], value);
            }
        } else if (formula_lookup(item, unused)) {
            ctx.formula_seen = true;
        }
    }
}

// The clause has no number of its own: left_value and right_value stay 0.0.
audit_clause formula_clause(std::string_view left, std::string_view right, formula_match && match) {
    audit_clause c;
    c.left = left;
    c.right = right;
    c.statement = c.correct = c.formula = true;
    c.match = std::move(match);
    return c;
}

// Statement stays false, which makes the audit show a plain result line and leaves the clause out
// of the error count.
audit_clause expression_clause(std::string_view text, double value) {
    audit_clause c;
    c.left = text;
    c.correct = true;
    c.left_value = c.right_value = value;
    return c;
}

bool formula_only(const std::string & s, std::vector<audit_clause> & out) {
    formula_match match;
    if (formula_lookup(s, match)) {
        out.push_back(formula_clause(s, "", std::move(match)));
        return true;
    }
    return false;
}

// Substituted sides, with R and g supplied where a gas-law or potential-energy
// product needs them and the worksheet does not give them.
void substitute_givens(const solver_context & ctx, std::string & ls, std::string & rs) {
    if (ctx.known.empty()) {
        return;
    }
    // Works on a copy, so a constant supplied for this item does not turn into a given for the
    // next one. Without any givens the function has already returned, and no constant is supplied.
    std::vector<known_value> pairs = ctx.known;
    const auto               has = [&](char letter) {
        for (const known_value & p : ctx.known) {
            if (p.first == letter) {
                return true;
            }
        }
        return false;
    };
    // A literal text search: the product must appear in just this order of letters, on either
    // side. The constant is added only if the worksheet has not given that letter a value of its
    // own.
    const auto occurs = [&](const char * product) {
        return ls.find(product) != std::string::npos || rs.find(product) != std::string::npos;
    };
    if (!has('r') && occurs("n*r*t")) {
        pairs.emplace_back('r', 8.314462618);
    }
    if (!has('g') && occurs("m*g*h")) {
        pairs.emplace_back('g', 9.80665);
    }
    ls = substitute_known_values(ls, pairs);
    rs = substitute_known_values(rs, pairs);
}

// The readings are tried in a fixed order and the first that fits adds its clause and returns. An
// item that fits none adds nothing. The string is taken by value because a colon may be
// overwritten with "=".
void build_clause(std::string s, const solver_context & ctx, std::vector<audit_clause> & out) {
    size_t e = s.find('=');
    if (e == std::string::npos) {
        const size_t colon = s.find(':');
        double       a = 0.0, b = 0.0;
        // Reads "2+3: 5" as "2+3 = 5". The left part must hold an operator, so a time such as
        // "12:30" is not taken for an equation.
        if (colon != std::string::npos && colon >= 2 && colon + 1 < s.size() &&
            s.find(':', colon + 1) == std::string::npos && parse_checked(normalize_math_line(s.substr(0, colon)), a) &&
            parse_plain(normalize_math_line(s.substr(colon + 1)), b)) {
            s[colon] = '=';
            e = colon;
        } else {
            if (formula_only(s, out)) {
                return;
            }
            // An expression alone in the prompt gets no clause; in a worksheet it becomes a result
            // line.
            if (ctx.item_count >= 2 && parse_checked(normalize_math_line(s), a)) {
                out.push_back(expression_clause(s, a));
            }
            return;
        }
    }
    // "==", "!=", "<=" and ">=" are not read as equations to check or solve; such an item can
    // still be a known formula.
    if ((e + 1 < s.size() && s[e + 1] == '=') || (e > 0 && std::strchr("!<>", s[e - 1]) != nullptr)) {
        formula_only(s, out);
        return;
    }
    std::string_view left_side = std::string_view(s).substr(0, e);
    std::string_view right_side = std::string_view(s).substr(e + 1);
    if (const size_t second = s.find('=', e + 1); second != std::string::npos) {
        if (s.find('=', second + 1) != std::string::npos) {
            return;
        }
        const std::string_view label = trim(left_side, " ");
        // With two equals signs the first part must be a short label: "F = 2*3 = 6" is checked as
        // "2*3 = 6", while in "2+2 = 4 = 4" the plus in the first part rules the item out.
        if (label.empty() || label.size() > 10 || label.find_first_of("()*+/^") != std::string_view::npos) {
            return;
        }
        left_side = std::string_view(s).substr(e + 1, second - e - 1);
        right_side = std::string_view(s).substr(second + 1);
    }
    const std::string left(trim(left_side, " "));
    const std::string right(trim(right_side, " ?"));
    // The unknown is looked for in both sides together and passed to both normalizations, so that
    // they are read with the same letter in mind.
    const char        unknown = find_single_unknown(ch1_ascii_lower(left), ch1_ascii_lower(right));
    const std::string ln = normalize_math_line(left, unknown);
    const std::string rn = normalize_math_line(cut_unit(right), unknown);

    double a = 0.0;
    // Reached by a left side that is pure arithmetic. If the right side is text that does not
    // parse to a number, the item goes on to the formula and solver steps below.
    if (parse_checked(ln, a)) {
        double b = 0.0;
        if (right.empty()) {
            if (ctx.item_count >= 2) {
                out.push_back(expression_clause(left, a));
            }
            return;
        }
        if (parse_plain(rn, b)) {
            audit_clause c;
            c.left = left;
            c.right = right;
            c.statement = true;
            // A mismatch still makes a clause, with correct false; this is the one place where a
            // statement can come out wrong.
            c.correct = formula_sides_agree(a, b);
            c.left_value = a;
            c.right_value = b;
            out.push_back(std::move(c));
            return;
        }
    }
    // Without givens a known formula is preferred to solving. With givens the solver goes first,
    // so that "F = m*a" with m = 2 and a = 3 can come out as a value, and the lookup at the end is
    // the fallback.
    bool try_formula_first = ctx.known.empty();
    // In a worksheet without a formula, a line like "m = 2" gets no given clause here and goes on
    // to the solver.
    if (!ctx.known.empty() && ctx.formula_seen) {
        std::string lc = ln;
        collapse_variable_names(lc, ctx.prompt);
        lc = std::string(trim(lc, " "));
        if (is_one_small_letter(lc)) {
            double value = 0.0;
            if (right.empty()) {
                return;
            }
            if (parse_plain(rn, value)) {
                audit_clause c;
                c.left = left;
                c.right = right;
                c.statement = c.correct = c.given = true;
                c.letter = lc[0];
                c.left_value = c.right_value = value;
                out.push_back(std::move(c));
                return;
            }
            try_formula_first = false;
        }
    }
    if (try_formula_first) {
        formula_match match;
        if (formula_lookup(s, match)) {
            out.push_back(formula_clause(left, right, std::move(match)));
            return;
        }
    }
    if (!left.empty() && !right.empty()) {
        std::string ls = expand_implicit_products(ln, ctx.prompt);
        std::string rs = expand_implicit_products(rn, ctx.prompt);
        substitute_givens(ctx, ls, rs);
        std::vector<double> roots;
        // The unknown is searched again because substitution removes letters: "f = m*a" has three
        // before it and can have one after it.
        const char          u = find_single_unknown(ls, rs);
        if (u != 0 && ch1_solve_polynomial(ls, rs, u, roots) && !roots.empty()) {
            audit_clause c;
            c.left = left;
            c.right = right;
            c.statement = c.correct = c.solved = true;
            c.letter = u;
            c.roots = std::move(roots);
            // The roots ascend, so this is the smallest: for roots -2 and 2 the clause stands for
            // -2.
            c.left_value = c.right_value = c.roots.front();
            out.push_back(std::move(c));
            return;
        }
    }
    formula_match match;
    if (formula_lookup(s, match)) {
        out.push_back(formula_clause(left, right, std::move(match)));
    }
}

} // namespace

// The tolerance is relative, one part in 10^12 of the larger side: 0.1+0.2 agrees with 0.3, but
// 1/3 does not agree with 0.333. Zero agrees only with zero. The finite tests are needed because
// for infinity against 1 the difference and the tolerance would both be infinite, and the
// comparison would pass.
bool formula_sides_agree(double a, double b) {
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

std::vector<audit_clause> formula_build_clauses(std::string_view prompt) {
    std::vector<std::string> items = formula_split_items(prompt);
    std::vector<audit_clause> clauses;
    // Only a lone item is checked for question words and stripped of its instruction; the items of
    // a worksheet are taken as they were split.
    if (items.empty() || (items.size() == 1 && !prepare_single_item(items[0]))) {
        return clauses;
    }
    solver_context ctx;
    ctx.prompt = prompt;
    // Counts the items, not the clauses, so an item that yields no clause still makes the prompt a
    // worksheet.
    ctx.item_count = items.size();
    if (items.size() >= 2) {
        collect_givens(items, ctx);
    }
    for (const std::string & item : items) {
        build_clause(item, ctx, clauses);
    }
    return clauses;
}
