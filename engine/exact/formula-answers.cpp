/*
 * Turns a list of audit clauses into the solver's reply, explanation, numeric value and negation
 * flag. A single clause that is a statement gets a block of its own, either the formula block or a
 * check or solver message; several clauses, or one evaluated expression, go through the
 * line-by-line audit. The entry point sets the value first and then passes the answer by reference
 * to one of these builders, which fill in the texts and, for a failed check, the flag.
 */
#include "formula-answers.h"

#include "numbers.h"
#include "shown-value.h"
#include "text-format.h"

namespace {

// Joins the roots in the order the clause holds them, as in "x = -2, x = 2". No roots give an
// empty string, so callers test the list first.
std::string roots_text(const audit_clause & c) {
    std::string r;
    for (double root : c.roots) {
        if (!r.empty()) {
            r += ", ";
        }
        // The letter is made a string first: a char added to a literal would be pointer
        // arithmetic, not concatenation.
        r += std::string(1, c.letter) + " = " + format_number(root);
    }
    return r;
}

// The rounding label of a solved equation's answer: a root is worked in
// doubles, so one that is not a whole number is shown rounded.
const char * roots_label(const audit_clause & c) {
    for (double root : c.roots) {
        // One label serves the whole list: the first root with a non-empty label decides, and
        // roots without one are passed over.
        if (*ch1_formula_label(root) != '\0') {
            return ch1_formula_label(root);
        }
    }
    return "";
}

// "+1" when the right side is larger, "-0.5" when it is smaller.
std::string difference_text(const audit_clause & c) {
    const double d = c.right_value - c.left_value;
    // Only the plus has to be added here, since a negative number brings its own sign. Equal sides
    // would give a plus as well.
    return (d >= 0 ? "+" : "") + format_number(d);
}

std::string equation_of(const audit_clause & c) {
    return c.left + " = " + c.right;
}

void formula_block(const audit_clause & c, formula_rotor rotor, formula_answer & a) {
    const formula_rotor_stamp stamp = rotor(c.match.rotor_step);
    a.explanation = c.match.name + ": " + c.match.equation;
    a.reply = ch1_format_cut(1024,
                             "📐 **SYMBOLIC FORMULA & EQUATION GLYPH (`%s` — Rotor Step `k=%u` → `%u°`):**\n"
                             "• **Canonical Equation:** **`%s`**\n• **Solved Forms:** `%s`\n• **SI Units & Constants:** %s\n"
                             "`[RUZORO BIJECTIVE 72-STEP ROTOR • Bank #Z264D5 • Sig 0x%08X • 0.00s]`",
                             c.match.name.c_str(), static_cast<unsigned>(c.match.rotor_step), stamp.angle,
                             c.match.equation.c_str(), c.match.solved_forms.c_str(), c.match.units.c_str(),
                             static_cast<unsigned>(stamp.signature));
}

void single_statement(const audit_clause & c, formula_answer & a) {
    const std::string v = format_number(c.left_value);
    // A solved clause is marked correct too, so it has to be caught before the check below, which
    // would report its first root as a verified equality.
    if (c.solved && !c.roots.empty()) {
        const std::string r = roots_text(c) + roots_label(c);
        a.explanation = equation_of(c) + " -> " + r;
        a.reply = "✅ **ALGEBRA & EQUATION SOLVER (CH1 Exact):**\n`" + equation_of(c) + "` → **`" + r + "`**";
        return;
    }
    const std::string w = format_number(c.right_value);
    if (c.correct) {
        a.explanation = c.left + " = " + v + " (VERIFIED EXACT)";
        a.reply = "✅ **MATH CHECK — VERIFIED EXACT:**\n`" + equation_of(c) + "` checks out (**Left side = `" + v +
                  "`** | **Right side = `" + w + "`**, Δ = 0).";
        return;
    }
    // For "2*3 = 7", v is 6 and w is 7: the reply gives 6 as the value of the left side, "+1" as
    // the difference and "2*3 = 6" as the correct equation.
    a.negation = true;
    a.explanation = c.left + " = " + v + " (MISMATCH DETECTED)";
    a.reply = "❌ **MATH CHECK — ERROR DETECTED:**\n`" + equation_of(c) + "` is incorrect — the left side evaluates to **`" +
              v + "`**, not **`" + w + "`** (off by **`" + difference_text(c) + "`**).\n• **Correct equation:** **`" +
              c.left + " = " + v + "`**";
}

void audit(const std::vector<audit_clause> & clauses, formula_rotor rotor, formula_answer & a) {
    int errors = 0;
    for (const audit_clause & c : clauses) {
        // An evaluated expression has statement unset, so it adds a line to the audit but cannot
        // add an error.
        errors += c.statement && !c.formula && !c.given && !c.correct ? 1 : 0;
    }
    a.negation = errors > 0;
    std::string text =
        errors == 0 ? ch1_format_cut(160, "📋 **Multi-Equation & Formula Audit (%zu clauses checked — 0 errors):**\n",
                                     clauses.size())
                    : ch1_format_cut(160, "📋 **Multi-Equation & Formula Audit (%zu clauses checked — %d error%s found):**\n",
                                     clauses.size(), errors, errors == 1 ? "" : "s");
    for (size_t i = 0; i < clauses.size(); ++i) {
        const audit_clause & c = clauses[i];
        const std::string    n = std::to_string(i + 1);
        const std::string    v = format_number(c.left_value);
        // The order of the branches matters: formula, given and solved clauses also carry
        // statement and correct, and would be shown as plain exact checks if those were tested
        // first.
        if (c.formula) {
            const std::string g = std::to_string(rotor(c.match.rotor_step).angle);
            text += "• **Line " + n + " (📐 " + c.match.name + " • Rotor `" + g + "°`):** **`" + c.match.equation +
                    "`** → `" + c.match.solved_forms + "`\n";
        } else if (c.given) {
            text += "• **Line " + n + " (📌 Given):** `" + equation_of(c) + "` (`" + std::string(1, c.letter) + " = " + v +
                    "`)\n";
        } else if (c.solved && !c.roots.empty()) {
            text += "• **Line " + n + " (✅ Solved):** `" + equation_of(c) + "` → **`" + roots_text(c) + "`**\n";
        } else if (c.statement && c.correct) {
            text += "• **Line " + n + " (✅ Exact):** `" + equation_of(c) + "` (**`" + v + "`**)\n";
        } else if (c.statement) {
            text += "• **Line " + n + " (❌ Error):** `" + equation_of(c) + "` → evaluates to **`" + v + "`** (not `" +
                    format_number(c.right_value) + "`, Δ = `" + difference_text(c) + "`)\n";
        } else {
            text += "• **Line " + n + ":** `" + c.left + "` = **`" + v + "`**\n";
        }
    }
    // Each branch ends its line with a newline and the list is not empty here, so this removes the
    // break after the last line.
    text.pop_back();
    a.explanation = "Multi-line camera math & formula audit completed";
    a.reply = std::move(text);
}

} // namespace

formula_answer formula_answer_for(const std::vector<audit_clause> & clauses, formula_rotor rotor) {
    formula_answer a;
    if (clauses.empty()) {
        return a;
    }
    // For a solved equation this is its first root; a formula clause leaves it at 0.0.
    a.exact_value = clauses.back().left_value;
    const audit_clause & only = clauses.front();
    // A worksheet of several items can yield one evaluated expression as its only clause. That is
    // no statement, so it goes to the audit instead.
    if (clauses.size() == 1 && only.statement) {
        if (only.formula) {
            formula_block(only, rotor, a);
        } else {
            single_statement(only, a);
        }
    } else {
        audit(clauses, rotor, a);
    }
    return a;
}
