#include "math-text.h"
#include "stages/ch1-stage.h"
#include "tables/shopping-texts.h"
#include "shown-value.h"
#include "text-format.h"
#include "word-problem.h"

#include <cmath>

namespace {

bool has(const std::string & text, const char * phrase) {
    return text.find(phrase) != std::string::npos;
}

// A distance in one system and a speed in the other ("120 km at 60 mph"):
// the stage converts neither, so it gives no value.
bool mixes_units(const std::string & m) {
    const bool mph        = has(m, "mph") || has(m, "miles per hour") || has(m, "mi/h");
    const bool kmh        = has(m, "km/h") || has(m, "kph") || has(m, "kilometers per hour") || has(m, "kmh");
    const bool km_apart   = has(m, "km ") || has(m, "km,") || has(m, "km.") || has(m, "km?") || has(m, "kilomet") ||
                          (has(m, "km") && m.find("km") + 2 == m.size());
    const bool km_way     = km_apart && !(kmh && !has(m, "km ") && !has(m, "kilomet"));
    const bool mile_apart = has(m, "mile") && !(has(m, "miles per hour") && m.find("mile") == m.find("miles per hour"));
    return (km_way && mph) || (mile_apart && kmh);
}

} // namespace

// Motion word problems: two speeds in opposite directions, and the travel time
// or distance from a speed. Runs after the shopping stage, on the same reading.

ch1_stage_outcome ch1_stage_travel(ch1_stage_input & in, ch1_result & res) {
    // Arithmetic the layer cannot read whole is no word problem to solve either.
    if (ch1_arithmetic_unread(in)) {
        return CH1_STAGE_PASS;
    }
    if (in.math_text.empty()) {
        in.math_text = ch1_build_math_text(in.variants.lower);
    }
    const std::string & m  = in.math_text;
    const word_problem  wp = read_word_problem(m);
    if (wp.shape != word_problem_shape::relative_speed && mixes_units(m)) {
        return CH1_STAGE_PASS;
    }
    switch (wp.shape) {
    case word_problem_shape::relative_speed: {
        const double x = wp.values[0];
        const double y = wp.values[1];
        const double v = std::fabs(x - y);
        res.exact       = true;
        res.exact_value = v;
        res.explanation = v < 1e-6 ? ch1_format_cut(256, kRelativeStillExplanation, x, y)
                                   : ch1_format_cut(256, kRelativeExplanation, x, y, v) +
                                         ch1_label_for(ch1_exact_of(x) - ch1_exact_of(y), 10);
        return CH1_STAGE_ANSWERED;
    }
    case word_problem_shape::travel_time: {
        double distance = 0.0;
        double speed    = 0.0;
        travel_distance_and_speed(m, wp.values[0], wp.values[1], distance, speed);
        res.exact       = true;
        res.exact_value = distance / speed;
        res.explanation = ch1_format_cut(256, kTravelTimeExplanation, distance, speed, distance / speed) +
                          ch1_label_for(ch1_exact_of(distance) / ch1_exact_of(speed), 4);
        return CH1_STAGE_ANSWERED;
    }
    case word_problem_shape::travel_distance: {
        const double x = wp.values[0];
        const double y = wp.values[1];
        res.exact       = true;
        res.exact_value = x * y;
        res.explanation = ch1_format_cut(256, kTravelDistanceExplanation, x, y, x * y) +
                          ch1_label_for(ch1_exact_of(x) * ch1_exact_of(y), 10);
        return CH1_STAGE_ANSWERED;
    }
    default:
        return CH1_STAGE_PASS;
    }
}
