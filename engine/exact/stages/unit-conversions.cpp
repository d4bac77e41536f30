/*
 * Answers prompts that ask for one number in another unit, or for one of a few tabled facts, and
 * passes on everything else. The prompt is screened first, then its single number is read both as
 * a double and as an exact_number. The conversion rows are tried before the facts, and the first
 * match decides. The arithmetic runs on exact numbers, so that the text can label a result whose
 * shown digits are rounded.
 */
#include "exact-number.h"
#include "numbers.h"
#include "shown-value.h"
#include "stages/ch1-stage.h"
#include "tables/unit-conversions.h"
#include "text-format.h"

#include <cmath>

namespace {

// A prompt that asks why or how a conversion works wants an explanation, not
// the converted number.
bool asks_about_conversion(const std::string & math_text) {
    return math_text.find("why") != std::string::npos || math_text.find("explain") != std::string::npos ||
           math_text.find("compare") != std::string::npos;
}

bool has(const std::string & text, const char * phrase) {
    // A phrase slot of a table row may be null; it matches nothing, so the loops can walk a whole
    // list without a count.
    return phrase != nullptr && text.find(phrase) != std::string::npos;
}

// "<x> <from> = <value> <to>", with the rounding label where the digits shown
// are not the value.
std::string converted_text(double x, const char * from, const exact_number & value, const char * to, int decimals) {
    // Negative decimals mean up to ten significant digits without trailing zeros, otherwise a
    // fixed number of places: 2.5 shows as "2.5" with -1 and as "2.500" with 3.
    const std::string digits = decimals < 0 ? ch1_format_cut(64, "%.10g", value.value())
                                            : ch1_format_cut(64, "%.*f", decimals, value.value());
    return ch1_format_cut(256, "%.10g %s = %s %s%s", x, from, digits.c_str(), to, ch1_rounding_label(value, digits));
}

// The prompt's one number, exactly as written; false when there is none or
// more than one ("5 feet 10 inches in cm" is no conversion of 5 feet).
bool only_number(const std::string & m, double & x, exact_number & exact) {
    size_t begin = 0, end = 0;
    if (!number_after(m, 0, x, begin, end)) {
        return false;
    }
    double other = 0.0;
    if (number_after(m, end, other)) {
        return false;
    }
    std::string_view digits(m.data() + begin, end - begin);
    const bool       negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    // The literal is read without its sign, which is put back afterwards: "-40" is read as 40 and
    // then negated.
    const exact_number magnitude = exact_number::literal(digits, std::fabs(x));
    exact                        = negative ? -magnitude : magnitude;
    return true;
}

// Rows are tried in table order and the first phrase found wins, so a phrase contained in a longer
// one has to stand after it.
const ch1_unit_conversion * conversion_for(const std::string & m) {
    for (size_t i = 0; i < ch1_unit_conversion_count; ++i) {
        for (const char * phrase : ch1_unit_conversions[i].phrases) {
            if (has(m, phrase)) {
                return &ch1_unit_conversions[i];
            }
        }
    }
    return nullptr;
}

bool fact_applies(const ch1_fixed_fact & f, const std::string & m, bool have_number) {
    if (f.needs_number && !have_number) {
        return false;
    }
    for (const char * phrase : f.all_of) {
        if (phrase != nullptr && !has(m, phrase)) {
            return false;
        }
    }
    // An empty first slot means that the fact sets no any-of condition, so such a list must be
    // filled from the front.
    if (f.any_of[0] == nullptr) {
        return true;
    }
    for (const char * phrase : f.any_of) {
        if (has(m, phrase)) {
            return true;
        }
    }
    return false;
}

ch1_stage_outcome answer(ch1_result & res, double value, std::string explanation) {
    res.exact       = true;
    res.exact_value = value;
    res.explanation = std::move(explanation);
    return CH1_STAGE_ANSWERED;
}

} // namespace

// Unit conversions and a few fixed facts.
ch1_stage_outcome ch1_stage_unit_conversions(ch1_stage_input & in, ch1_result & res) {
    if (ch1_arithmetic_unread(in)) {
        return CH1_STAGE_PASS;
    }
    const std::string & m = in.math_text;
    if (asks_about_conversion(m)) {
        return CH1_STAGE_PASS;
    }
    double       x = 0.0;
    exact_number exact_x;
    double       any = 0.0;
    // A prompt without a number goes on, since some facts need none; two or more numbers stop the
    // stage, facts included.
    if (number_after(m, 0, any) && !only_number(m, x, exact_x)) {
        return CH1_STAGE_PASS;
    }
    const bool have_number = number_after(m, 0, any);
    if (have_number) {
        if (const ch1_unit_conversion * row = conversion_for(m)) {
            // The offset goes in before the scaling and the shift after it: offset -32, factor 5,
            // divisor 9 and shift 0 would turn 212 into (212 - 32) * 5 / 9 + 0 = 100.
            const exact_number value = ((exact_x + ch1_exact_of(row->offset)) * ch1_exact_of(row->factor)) /
                                           ch1_exact_of(row->divisor) +
                                       ch1_exact_of(row->shift);
            // An overflow is no exact value ("1e308 bar to kpa"), and neither
            // is a temperature below absolute zero ("-500 celsius to kelvin").
            if (exactness_of(value) == exactness::unknown || x < row->lowest) {
                return CH1_STAGE_PASS;
            }
            return answer(res, value.value(), converted_text(x, row->from_unit, value, row->to_unit, row->decimals));
        }
    }
    for (size_t i = 0; i < ch1_fixed_fact_count; ++i) {
        const ch1_fixed_fact & f = ch1_fixed_facts[i];
        if (!fact_applies(f, m, have_number)) {
            continue;
        }
        if (!f.needs_number) {
            return answer(res, f.constant, f.explanation);
        }
        const exact_number value = exact_x * ch1_exact_of(f.factor) / ch1_exact_of(f.divisor);
        if (exactness_of(value) == exactness::unknown) {
            return CH1_STAGE_PASS;
        }
        return answer(res, value.value(), converted_text(x, f.from_unit, value, f.to_unit, f.decimals));
    }
    return CH1_STAGE_PASS;
}
