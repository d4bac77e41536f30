#include "numbers.h"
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
    return phrase != nullptr && text.find(phrase) != std::string::npos;
}

std::string converted_text(double x, const char * from, double value, const char * to, int decimals) {
    if (decimals < 0) {
        return ch1_format_cut(256, "%.10g %s = %.10g %s", x, from, value, to);
    }
    return ch1_format_cut(256, "%.10g %s = %.*f %s", x, from, decimals, value, to);
}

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
    double     x           = 0.0;
    const bool have_number = number_after(m, 0, x);
    if (have_number) {
        if (const ch1_unit_conversion * row = conversion_for(m)) {
            const double value = ((x + row->offset) * row->factor) / row->divisor + row->shift;
            // An overflow is no exact value ("1e308 bar to kpa"), and neither
            // is a temperature below absolute zero ("-500 celsius to kelvin").
            if (!std::isfinite(value) || x < row->lowest) {
                return CH1_STAGE_PASS;
            }
            return answer(res, value, converted_text(x, row->from_unit, value, row->to_unit, row->decimals));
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
        const double value = x * f.factor;
        if (!std::isfinite(value)) {
            return CH1_STAGE_PASS;
        }
        return answer(res, value, converted_text(x, f.from_unit, value, f.to_unit, f.decimals));
    }
    return CH1_STAGE_PASS;
}
