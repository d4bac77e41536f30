/*
 * Finds real values of a letter that make two expressions equal, by evaluating both sides at trial
 * points rather than by algebra. ch1_solve_polynomial first fits a quadratic or linear formula
 * through four samples; when that gives no root, it runs a secant search from a fixed list of
 * seeds. Both routes pass their candidates to add_root_candidate, which evaluates the equation
 * again and drops misses and near duplicates. An expression that cannot be evaluated at some point
 * is an ordinary outcome, reported as false.
 */
#include "root-finder.h"

#include "expression-parser.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double k_seeds[] = { 1, 2, 10, 100, 300, 0.2, -2 };
constexpr int    k_secant_steps = 28;

bool evaluate_side(const std::string & text, char letter, double x, double & value, bool & used) {
    expr_parser p(text.c_str(), letter, x);
    p.skip_blanks();
    if (*p.cursor() == '\0') {
        return false;
    }
    const double v = p.parse_sum();
    p.skip_blanks();
    // Leftover text means the side was not read as a whole, so the value of its first part is not
    // accepted. value and used stay unchanged on failure.
    if (!p.ok() || *p.cursor() != '\0' || !std::isfinite(v)) {
        return false;
    }
    value = v;
    used  = p.variable_used();
    return true;
}

struct sample {
    bool   ok       = false;
    double residual = 0.0;
    double scale    = 1.0;
};

sample sample_at(const std::string & left, const std::string & right, char letter, double x) {
    sample s;
    s.ok = equation_residual(left, right, letter, x, s.residual, s.scale);
    return s;
}

bool near_kept_root(const std::vector<double> & roots, double x) {
    return std::any_of(roots.begin(), roots.end(),
                       [x](double r) { return std::fabs(x - r) <= std::max(std::fabs(r), 1.0) * 1e-5; });
}

// The exact fit; true when it gave a root.
bool solve_fitted(const std::string & left, const std::string & right, char letter, std::vector<double> & roots) {
    const sample r0 = sample_at(left, right, letter, 0);
    const sample r1 = sample_at(left, right, letter, 1);
    const sample rm = sample_at(left, right, letter, -1);
    const sample r2 = sample_at(left, right, letter, 2);
    if (!r0.ok || !r1.ok || !rm.ok || !r2.ok) {
        return false;
    }
    // The residual at 0 is c; half the difference and half the sum of those at 1 and -1 give b and
    // a + c. For x^2 = 5x - 6 the residuals 6, 2 and 12 give c = 6, b = -5 and a = 1.
    const double c = r0.residual;
    const double b = (r1.residual - rm.residual) / 2;
    const double a = (r1.residual + rm.residual) / 2 - c;
    // The fourth point tests the fit. For x^3 = 8 the fit predicts -6 at 2 where the residual is
    // 0, so the secant search takes over.
    if (std::fabs(r2.residual - (4 * a + 2 * b + c)) > std::max(std::fabs(r2.residual), 1.0) * 1e-5) {
        return false;
    }
    if (std::fabs(a) <= 1e-9) {
        if (std::fabs(b) > 1e-12) {
            add_root_candidate(left, right, letter, roots, -c / b);
        }
        return !roots.empty();
    }
    const double d = b * b - 4 * a * c;
    // A slightly negative value is treated as 0; the two equal roots then collapse to one in
    // add_root_candidate.
    if (d < -1e-9) {
        return false;
    }
    const double q = std::sqrt(std::max(d, 0.0));
    add_root_candidate(left, right, letter, roots, (-b - q) / (2 * a));
    add_root_candidate(left, right, letter, roots, (q - b) / (2 * a));
    std::sort(roots.begin(), roots.end());
    return !roots.empty();
}

// One seed of the secant search. Sets vanished when the residual is already
// nil at the seed and its second point.
void secant_from(const std::string & left, const std::string & right, char letter, double x0,
                 std::vector<double> & roots, bool & vanished) {
    vanished       = false;
    const sample a = sample_at(left, right, letter, x0);
    double       x1 = 1.05 * x0 + 0.01;
    sample       b  = sample_at(left, right, letter, x1);
    if (!a.ok || !b.ok) {
        return;
    }
    vanished = a.scale * 1e-9 >= std::fabs(a.residual) && b.scale * 1e-9 >= std::fabs(b.residual);
    double u0 = a.residual;
    for (int step = 0; step < k_secant_steps; ++step) {
        if (b.scale * 1e-9 >= std::fabs(b.residual)) {
            add_root_candidate(left, right, letter, roots, x1);
            return;
        }
        const double d = b.residual - u0;
        if (std::fabs(d) < 1e-15) {
            return;
        }
        // For x^3 = 8 from seed 2, x1 is 2.11 with residual 1.394, and this step lands back on
        // about 2.
        double x2 = x1 - (x1 - x0) * b.residual / d;
        if (!std::isfinite(x2)) {
            return;
        }
        sample next = sample_at(left, right, letter, x2);
        // The step may leave the range where a side can be evaluated; one retry halfway back to x1
        // is made before the seed is given up.
        if (!next.ok) {
            x2   = (x2 + x1) / 2;
            next = sample_at(left, right, letter, x2);
            if (!next.ok) {
                return;
            }
        }
        x0 = x1;
        u0 = b.residual;
        x1 = x2;
        b  = next;
    }
}

} // namespace

bool equation_residual(const std::string & left, const std::string & right, char letter, double x, double & residual,
                       double & scale) {
    double lv = 0.0, rv = 0.0;
    bool   lu = false, ru = false;
    // At least one side must use the letter, or there is nothing to solve for.
    if (!evaluate_side(left, letter, x, lv, lu) || !evaluate_side(right, letter, x, rv, ru) || !(lu || ru)) {
        return false;
    }
    residual = lv - rv;
    scale    = std::max({ std::fabs(lv), std::fabs(rv), 1.0 });
    return true;
}

void add_root_candidate(const std::string & left, const std::string & right, char letter, std::vector<double> & roots,
                        double x) {
    if (!std::isfinite(x)) {
        return;
    }
    // Snapping comes before the check, so the value stored is the one that was tested.
    if (std::fabs(x) < 1e-11) {
        x = 0.0;
    }
    double residual = 0.0, scale = 1.0;
    if (!equation_residual(left, right, letter, x, residual, scale) || std::fabs(residual) > scale * 1e-5) {
        return;
    }
    if (near_kept_root(roots, x)) {
        return;
    }
    roots.push_back(x);
}

bool ch1_solve_polynomial(const std::string & left, const std::string & right, char letter, std::vector<double> & roots) {
    roots.clear();
    if (solve_fitted(left, right, letter, roots)) {
        return true;
    }
    roots.clear();
    bool everywhere = true;
    for (const double seed : k_seeds) {
        bool vanished = false;
        secant_from(left, right, letter, seed, roots, vanished);
        // A seed that cannot be evaluated leaves vanished false and so rules out an identity.
        everywhere = everywhere && vanished;
    }
    // True for every x tried is no equation to solve: its "roots" would just
    // be the trial points.
    if (everywhere) {
        roots.clear();
        return false;
    }
    std::sort(roots.begin(), roots.end());
    return !roots.empty();
}
