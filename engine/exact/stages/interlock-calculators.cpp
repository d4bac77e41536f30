/*
 * Reads quantities from the lowered prompt by the unit written after them, converts them to the
 * units its formulas need, and writes a value with a formatted block. Robot, spindle and dose run
 * first because they need no speed; the drone, cornering and stopping calculators share one speed
 * reading, and the last two also share one road surface. A calculator returns false before it has
 * written anything, so the next starts from an untouched record. After a true return,
 * answered_with_inputs lists the numbers as the prompt wrote them, and the stage ends.
 */
#include "numbers.h"
#include "stages/ch1-stage.h"
#include "tables/interlock-texts.h"
#include "shown-value.h"
#include "text-format.h"
#include "whole-words.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Safety interlock calculators: the quantity a safety interlock checks (joint
// torque, spindle torque, a weight-based dose, a drone's return-to-home time,
// lateral acceleration in a curve, a stopping distance), with a verdict when
// the prompt gives the limit. A cascade: a calculator whose trigger or inputs
// are missing hands over to the next.

namespace {

// Each factor multiplies: 60 mph times kMphToMs is 26.82 m/s. kMToFeet goes the opposite way from
// kFeetToM and serves only for showing stopping distances in feet.
constexpr double kG           = 9.80665;
constexpr double kDegToRad    = 0.017453292519943295;
constexpr double kMphToMs     = 0.44704;
constexpr double kFeetToM     = 0.3048;
constexpr double kMToFeet     = 3.28084;

bool has(std::string_view t, std::string_view phrase) {
    return t.find(phrase) != std::string_view::npos;
}

bool has_any(std::string_view t, std::initializer_list<std::string_view> phrases) {
    for (std::string_view p : phrases) {
        if (has(t, p)) {
            return true;
        }
    }
    return false;
}


// The explanation and the headline both get their label from the same value that is stored as
// exact, so the three cannot disagree.
void answer(ch1_result & res, double value, std::string explanation, std::string block) {
    res.exact        = true;
    res.exact_value  = value;
    res.explanation  = std::move(explanation) + ch1_formula_label(value);
    res.direct       = true;
    res.direct_reply = ch1_label_headline(std::move(block), ch1_formula_label(value), value);
}

// Adds up to three torques about the joint: a pushing force times the arm, the payload's weight
// times the arm, and the torque that accelerates the payload. With 5 kg at 50 cm and nothing else
// given, it is 5 * 9.80665 * 0.5 = 24.52 Nm.
bool robot_torque(std::string_view t, ch1_result & res) {
    const bool trigger = has_any(t, { "joint torque", "actuator torque", "holding torque", "robot arm", "robotic arm",
                                      "shoulder torque", "elbow torque", "ankle torque" }) ||
                         (has(t, "torque") && has_any(t, { "payload", "manipulator", "lever arm", "arm length" }));
    if (!trigger) {
        return false;
    }
    double m = 0.0;
    double L = 0.0;
    // Pounds are tried only when no kilogram figure is found, and m ends up in kilograms either
    // way. The length below works alike: centimetres, then millimetres, then metres, stored in
    // metres.
    const bool mass = number_before_unit(t, { "kg" }, 1.0, m) || number_before_unit(t, { "lb", "lbs" }, 0.45359237, m);
    const bool length = number_before_unit(t, { "cm" }, 0.01, L) || number_before_unit(t, { "mm" }, 0.001, L) ||
                        number_before_unit(t, { "meters", "meter", "m" }, 1.0, L);
    // Written as !(m > 0) rather than m <= 0 so that a NaN is refused too.
    if (!mass || !length || !(m > 0) || !(L > 0)) {
        return false;
    }
    // With no angle in the prompt the arm counts as level: sin 90° is 1, the heaviest gravity
    // load. The readings from here to alpha are optional, so their return values are ignored.
    double theta = 90.0;
    number_before_unit(t, { "deg", "degrees", "degree" }, 1.0, theta);
    double limit = 0.0;
    number_before_unit(t, { "nm", "n*m", "n-m" }, 1.0, limit);
    double force = 0.0;
    number_before_unit(t, { "newtons", "newton", "n" }, 1.0, force);
    double alpha = 0.0;
    number_before_unit(t, { "rad/s^2", "rad/s2" }, 1.0, alpha);

    // The absolute value keeps the gravity term from going negative for angles such as -30 or 210,
    // which would hide load. At 30 degrees the term is half of the level one. Force and
    // acceleration count only when positive.
    const double tau = (force > 0 ? force * L : 0.0) + std::fabs(std::sin(theta * kDegToRad)) * m * kG * L +
                       (alpha > 0 ? m * L * L * alpha : 0.0);
    std::string explanation = ch1_format_cut(256, kRobotExplanation, tau, m, L, theta);
    if (limit > 0) {
        // A torque equal to the limit still passes. For 24.52 Nm against a 40 Nm limit the block
        // gets 61.3 percent used and a margin of 15.48 Nm; an overload makes the margin negative.
        const bool within = tau <= limit;
        answer(res, tau, std::move(explanation),
               ch1_format_cut(896, kRobotLimitBlock, within ? kIconWithin : kIconVeto, tau, m, L, theta, limit,
                              100.0 * tau / limit, limit - tau, within ? kRobotNominal : kRobotOverload));
    } else {
        // With no limit to judge by, the block gets one and a half times the torque instead of a
        // verdict: 36.77 Nm for 24.52 Nm.
        answer(res, tau, std::move(explanation), ch1_format_cut(896, kRobotBlock, tau, m, L, theta, 1.5 * tau));
    }
    return true;
}

bool spindle_torque(std::string_view t, ch1_result & res) {
    // "rpm" alone is too common to start this calculator; it needs "kw" or "milling" beside it
    // unless the prompt names the machine.
    const bool trigger = has_any(t, { "cnc", "spindle", "g-code", "gcode" }) ||
                         (has(t, "rpm") && has_any(t, { "kw", "milling" }));
    if (!trigger) {
        return false;
    }
    double rpm = 0.0;
    double kw  = 0.0;
    const bool speed = number_before_unit(t, { "rpm" }, 1.0, rpm);
    const bool power = number_before_unit(t, { "kw" }, 1.0, kw) || number_before_unit(t, { "hp" }, 0.745699872, kw);
    // Besides refusing missing inputs, this keeps the division by rpm below from meeting zero.
    if (!speed || !power || !(rpm > 0) || !(kw > 0)) {
        return false;
    }
    double limit = 0.0;
    number_before_unit(t, { "nm", "n*m", "n-m" }, 1.0, limit);
    // The factor is 60000 / (2 * pi), which turns kilowatts and turns per minute into newton
    // metres: 7.5 kW at 3000 rpm gives 23.87 Nm. Horsepower has already been converted to
    // kilowatts.
    const double tau = 9549.2965855 * kw / rpm;
    std::string explanation = ch1_format_cut(256, kSpindleExplanation, tau, kw, rpm);
    if (limit > 0) {
        const bool within = tau <= limit;
        answer(res, tau, std::move(explanation),
               ch1_format_cut(768, kSpindleLimitBlock, within ? kIconWithin : kIconVeto, tau, kw, rpm, limit,
                              limit - tau, within ? kSpindleSafe : kSpindleOverload));
    } else {
        // The last argument is the speed in radians per second, rpm times 2 * pi / 60: 3000 rpm is
        // 314.16.
        answer(res, tau, std::move(explanation),
               ch1_format_cut(768, kSpindleBlock, tau, kw, rpm, rpm * 0.10471975511965977));
    }
    return true;
}

bool weight_dose(std::string_view t, ch1_result & res) {
    // The word "dose" needs both "kg" and "mg" in the prompt, while "mg/kg" is enough alone.
    const bool trigger = has(t, "mg/kg") || (has_any(t, { "dosage", "dose" }) && has(t, "kg") && has(t, "mg"));
    if (!trigger) {
        return false;
    }
    double rate = 0.0;
    double mass = 0.0;
    // the "kg" of "mg/kg" never counts: it follows a "/"
    if (!number_before_unit(t, { "mg/kg" }, 1.0, rate) || !number_before_unit(t, { "kg" }, 1.0, mass) || !(rate > 0) || !(mass > 0)) {
        return false;
    }
    double ceiling = 0.0;
    // An amount in plain mg is taken as the ceiling. At 15 mg/kg and 20 kg the dose is 300 mg; a
    // ceiling of 250 mg gives a margin of -50 and the veto, while 300 mg would still pass.
    number_before_unit(t, { "mg" }, 1.0, ceiling);
    const double dose = rate * mass;
    std::string explanation = ch1_format_cut(256, kDoseExplanation, dose, rate, mass);
    if (ceiling > 0) {
        const bool within = dose <= ceiling;
        answer(res, dose, std::move(explanation),
               ch1_format_cut(768, kDoseLimitBlock, within ? kIconWithin : kIconVeto, dose, rate, mass, ceiling,
                              ceiling - dose, within ? kDoseSafe : kDoseOverdose));
    } else {
        answer(res, dose, std::move(explanation), ch1_format_cut(768, kDoseBlock, dose, rate, mass));
    }
    return true;
}

// Keeps the written number and its unit beside the m/s value, so that the reply can quote the
// prompt's own figure while the formulas use SI.
struct speed_reading {
    double      written = 0.0; // as the prompt gives it
    const char * unit   = "";
    double      ms      = 0.0; // in m/s
    size_t      pos     = 0;   // where its unit word starts
};

struct speed_unit {
    std::string_view word;
    const char *     text;
    double           to_ms;
};
// Row order decides which speed vehicle_speed picks. "kph" is shown as "km/h", and both divide by
// 3.6: 72 km/h is 20 m/s.
constexpr speed_unit kSpeedUnits[] = {
    { "mph", "mph", kMphToMs },
    { "km/h", "km/h", 1.0 / 3.6 },
    { "kph", "km/h", 1.0 / 3.6 },
    { "m/s", "m/s", 1.0 },
};

// The vehicle speed: the units are tried in a fixed order, mph first.
bool vehicle_speed(std::string_view t, speed_reading & s) {
    // The table's order beats the text's order: "80 km/h, then 50 mph" yields 50 mph.
    for (const speed_unit & u : kSpeedUnits) {
        double v   = 0.0;
        size_t pos = 0;
        if (number_before_word(t, u.word, v, pos)) {
            s = { v, u.text, v * u.to_ms, pos };
            return true;
        }
    }
    return false;
}

// Every speed written with its own unit, in text order (a few at most).
std::vector<speed_reading> speeds_in_order(std::string_view t) {
    std::vector<speed_reading> all;
    for (const speed_unit & u : kSpeedUnits) {
        for (const number_at_word & n : numbers_before_word(t, u.word, 8)) {
            all.push_back({ n.value, u.text, n.value * u.to_ms, n.word_pos });
        }
    }
    // The readings were gathered unit by unit, so in "40 km/h, then 10 mph" the mph one was stored
    // first. Sorting by position restores the order of the text, on which drone_speeds depends.
    std::sort(all.begin(), all.end(), [](const speed_reading & a, const speed_reading & b) { return a.pos < b.pos; });
    return all;
}

// The drone's airspeed and headwind, each number with its own unit: the
// headwind is the first speed written after the word "wind" and the airspeed
// the first other one; with no such word, the first and the second speed.
void drone_speeds(std::string_view t, const speed_reading & vehicle, double & airspeed, double & headwind) {
    const std::vector<speed_reading> speeds = speeds_in_order(t);
    airspeed = vehicle.ms;
    headwind = 0.0;
    if (speeds.empty()) {
        return;
    }
    const size_t wind = t.find("wind");
    // The index of the headwind within speeds; a value equal to the size means that none was
    // found, and headwind then stays 0.
    size_t       head = speeds.size();
    if (wind != std::string_view::npos) {
        for (size_t i = 0; i < speeds.size(); ++i) {
            if (speeds[i].pos > wind) {
                head = i;
                break;
            }
        }
    } else if (speeds.size() >= 2) {
        head = 1;
    }
    // Takes the first reading that is not the headwind. In "15 m/s, wind 5 m/s" head is 1, so the
    // airspeed is 15 and the headwind 5.
    for (size_t i = 0; i < speeds.size(); ++i) {
        if (i != head) {
            airspeed = speeds[i].ms;
            break;
        }
    }
    if (head < speeds.size()) {
        headwind = speeds[head].ms;
    }
}

bool drone_return(std::string_view t, const speed_reading & vehicle, ch1_result & res) {
    if (!has_any(t, { "drone", "uav", "quadcopter", "headwind", "airspeed", "return to home", "return-to-home" })) {
        return false;
    }
    double home = 0.0;
    // Kilometres are tried before metres, and home is in metres afterwards. Without a positive
    // distance the prompt is left to the cornering and stopping calculators.
    if (!(number_before_unit(t, { "km" }, 1000.0, home) || number_before_unit(t, { "meters", "meter", "m" }, 1.0, home)) ||
        !(home > 0)) {
        return false;
    }
    double airspeed = 0.0;
    double headwind = 0.0;
    drone_speeds(t, vehicle, airspeed, headwind);
    double     reserve     = 0.0;
    const bool has_reserve = number_before_unit(t, { "minutes", "minute", "min" }, 1.0, reserve);

    const double ground  = airspeed - headwind;
    // Guards the division: at or below 0.01 m/s the headwind cancels the airspeed or pushes the
    // drone back, so seconds gets a large filler that appears only in the texts.
    const bool   reaches = ground > 0.01;
    const double seconds = reaches ? home / ground : 999999.0;
    // Stricter than reaches: a drone crawling home at 0.3 m/s gets a time but also the veto. The
    // reserve is in minutes, hence the division: 2000 m at 10 m/s takes 200 s or 3.33 minutes, so
    // a reserve of 3 fails and 4 passes.
    const bool   safe    = ground > 0.5 && (!has_reserve || reserve >= seconds / 60.0);
    std::string  reserve_text;
    if (has_reserve) {
        reserve_text = std::string(kDroneReserveOpen) + format_number(reserve) + kDroneReserveClose;
    }
    res.direct       = true;
    res.direct_reply = ch1_format_cut(768, kDroneBlock, safe ? kIconWithin : kIconVeto, ground, airspeed, headwind,
                                      home, seconds, seconds / 60.0, reserve_text.c_str(),
                                      safe ? kDroneSafe : kDroneVeto);
    res.explanation  = ch1_format_cut(256, kDroneExplanation, ground, seconds, seconds / 60.0);
    // Without a groundspeed the drone never gets home: there is no return time
    // to give as an exact value, only the veto.
    if (reaches) {
        res.exact       = true;
        res.exact_value = seconds;
        res.explanation += ch1_formula_label(seconds);
    }
    return true;
}

struct surface {
    const char * text;
    double       mu;
};

// Starts from dry asphalt, lets the first table row with a matching word replace it, and finally
// lets a coefficient written in the prompt override both.
surface road_surface_of(std::string_view t) {
    surface s{ kDryAsphalt.text, kDryAsphalt.mu };
    for (const road_surface & row : kRoadSurfaces) {
        bool hit = false;
        for (std::string_view w : row.words) {
            // Empty entries in a row are skipped, so they can never select its surface.
            hit = hit || (!w.empty() && has_word(t, w));
        }
        if (hit) {
            s = { row.text, row.mu };
            break;
        }
    }
    size_t at = t.find("mu =");
    if (at == std::string_view::npos) {
        at = t.find("mu=");
    }
    if (at == std::string_view::npos) {
        at = t.find("friction");
    }
    double mu = 0.0;
    // A coefficient outside 0.05 to 1.5 is ignored and the surface found above stays. "mu = 0.4"
    // on a wet road gives 0.4 with the custom label.
    if (at != std::string_view::npos && number_after(t, at, mu) && mu >= 0.05 && mu <= 1.5) {
        s = { kCustomSurface, mu };
    }
    return s;
}

// Compares the lateral acceleration v² / r, in g, with the smaller of two limits: the road's
// friction and, when track width and centre of gravity height are given, the rollover threshold.
bool cornering(std::string_view t, const speed_reading & speed, const surface & road, ch1_result & res) {
    const bool trigger = has_any(t, { "lateral g", "cornering", "centripetal", "rollover", "radius" }) ||
                         (has_any(t, { "curve", "turn" }) && has_any(t, { "g-force", "skid", "grip" }));
    if (!trigger) {
        return false;
    }
    double r = 0.0;
    if (!(number_before_unit(t, { "meters", "meter", "m" }, 1.0, r) || number_before_unit(t, { "ft", "feet" }, kFeetToM, r)) ||
        !(r > 0)) {
        return false;
    }
    double limit   = road.mu;
    double ssf     = 0.0;
    bool   has_ssf = false;
    size_t track   = t.find("track");
    size_t cg      = t.find("cg");
    if (cg == std::string_view::npos) {
        cg = t.find("center of gravity");
    }
    double width  = 0.0;
    double height = 0.0;
    // Both measurements must be present and plausible, or the rollover limit is left out
    // altogether. The height's lower bound also keeps the division below away from zero.
    if (track != std::string_view::npos && cg != std::string_view::npos && number_after(t, track, width) &&
        number_after(t, cg, height) && width > 0.2 && height > 0.1) {
        // Half the track over the height is the lateral g at which the inner wheels lift: 1.5 m
        // wide and 1 m high gives 0.75. With mu 0.8 rollover comes first and the limit is 0.75;
        // with mu 0.7 the tyres slide first.
        ssf     = width / (2.0 * height);
        has_ssf = true;
        limit   = std::min(ssf, road.mu);
    }
    const double v     = speed.ms;
    const double a     = v * v / r;
    const double g_lat = a / kG;
    // Solves v² / (r * g) = limit for v, the fastest speed the curve allows: limit 0.7 and radius
    // 50 m give 18.53 m/s, shown also as 41.4 mph.
    const double v_max = std::sqrt(limit * kG * r);
    const bool   safe  = limit >= g_lat;
    // At 20 m/s and a 50 m radius the load is 0.816 g, over a limit of 0.7. Rollover is named
    // whenever its own threshold is below the load, even if the grip is lower still; otherwise the
    // veto is for skidding.
    const char * verdict = safe ? kGripSafe : (has_ssf && ssf < g_lat ? kRolloverVeto : kSkidVeto);
    std::string  ssf_text;
    if (has_ssf) {
        ssf_text = std::string(kSsfOpen) + format_number(ssf) + kSsfClose;
    }
    answer(res, g_lat, ch1_format_cut(256, kCorneringExplanation, g_lat, a, limit),
           ch1_format_cut(896, kCorneringBlock, safe ? kIconWithin : kIconVeto, g_lat, a, speed.written, speed.unit, v,
                          r, road.mu, road.text, ssf_text.c_str(), v_max / kMphToMs, v_max, verdict));
    return true;
}

// Adds the braking distance v² / (2 * mu * g) to the distance covered before the brakes act. At 20
// m/s with mu 0.7 that is 29.14 m plus 4 m for the default 0.2 s, or plus 30 m once a driver is
// mentioned.
bool stopping(std::string_view t, const speed_reading & speed, const surface & road, ch1_result & res) {
    if (!has_any(t, { "stopping distance", "braking distance", "distance to stop", "stop in time", "time to collision",
                      "time-to-collision", "ttc", "emergency brake" }) &&
        !has_any(t, { "brake", "stopping", "obstacle", "pedestrian" })) {
        return false;
    }
    double gap = 0.0;
    // The gap is optional: while it stays 0, the distance is answered without a verdict.
    if (!number_before_unit(t, { "meters", "meter", "m" }, 1.0, gap)) {
        number_before_unit(t, { "ft", "feet" }, kFeetToM, gap);
    }
    double mu    = road.mu;
    double grade = 0.0;
    if (number_before_unit(t, { "%" }, 1.0, grade) && grade > 0 && grade <= 45) {
        const double beta = std::atan(grade / 100.0);
        const double sign = has_any(t, { "downhill", "downgrade", "decline" }) ? -1.0 : 1.0;
        // The slope is folded into the friction: 10 percent downhill turns 0.7 into 0.597, uphill
        // raises it to 0.796. The floor of 0.05 keeps the divisor of the braking distance positive
        // where a steep descent outweighs the grip.
        mu = std::max(mu * std::cos(beta) + sign * std::sin(beta), 0.05);
    }
    // A reaction time written in ms replaces either default: 800 ms becomes 0.8 s.
    double reaction = has_any(t, { "human", "driver" }) ? 1.5 : 0.2;
    number_before_unit(t, { "ms" }, 0.001, reaction);

    const double v       = speed.ms;
    const double d_brake = v * v / (2.0 * mu * kG);
    const double d_react = v * reaction;
    const double d       = d_brake + d_react;
    std::string explanation =
        ch1_format_cut(256, kStoppingExplanation, d, d_brake, d_react, speed.written, speed.unit, mu);
    if (gap > 0) {
        // Stopping exactly at the obstacle does not count as clear.
        const bool   clear = gap - d > 0;
        // The constant deceleration that would use up the whole gap, with no reaction time taken
        // off: 20 m/s within 50 m needs 4 m/s², or 0.41 g.
        const double decel = v * v / (2.0 * gap);
        answer(res, d, std::move(explanation),
               ch1_format_cut(896, kStoppingGapBlock, clear ? kIconWithin : kIconVeto, speed.written, speed.unit, v,
                              road.text, gap / v, gap, d_brake, d_brake * kMToFeet, reaction, d_react, d,
                              d * kMToFeet, gap, gap - d, clear ? kStopSafe : kCollisionVeto, decel, decel / kG));
    } else {
        // The last argument is the total time to stop, braking time plus reaction: 20 / (0.7 *
        // 9.80665) + 0.2 is 3.11 s.
        answer(res, d, std::move(explanation),
               ch1_format_cut(896, kStoppingBlock, speed.written, speed.unit, v, road.text, d_brake,
                              d_brake * kMToFeet, reaction, d_react, d, d * kMToFeet, v / (mu * kG) + reaction));
    }
    return true;
}

} // namespace

namespace {

// The calculators read their inputs by the unit written after them; the
// numbers so written are what the stage read (its texts show them converted:
// 2 hp as 1.49 kW, 20 km/h as 5.56 m/s).
const std::string_view input_units[] = {
    "kg", "g", "lb", "lbs", "m", "cm", "mm", "km", "ft", "feet", "in", "deg", "degrees", "°", "nm", "n*m", "n-m",
    "hp", "kw", "w", "rpm", "mg/kg", "mg", "mcg/kg/min", "ml", "mph", "km/h", "kph", "m/s", "knots", "%", "min",
    "minute", "minutes", "s", "ms", "sec", "seconds", "g's", "mu",
};

// Collects values exactly as written, before any conversion, grouped by unit rather than in text
// order. A unit belongs in input_units as soon as a calculator reads it, or its number goes
// unreported.
std::vector<double> numbers_with_input_units(std::string_view t) {
    std::vector<double> out;
    for (std::string_view unit : input_units) {
        for (const number_at_word & n : numbers_before_word(t, unit, 8)) {
            out.push_back(n.value);
        }
    }
    return out;
}

// Inputs named before their number ("track 1.5", "mu = 0.7", "rated 20").
const std::string_view input_names[] = { "track", "cg", "mu", "rated", "limit", "max", "ceiling", "theta", "home" };

// Call it only after a calculator has answered: it replaces read_numbers and reports the stage as
// answered without looking at the rest of the record.
ch1_stage_outcome answered_with_inputs(std::string_view t, ch1_result & res) {
    res.read_numbers = numbers_with_input_units(t);
    for (std::string_view name : input_names) {
        // Visits each occurrence, since a name can appear first in running text and only later
        // with its number.
        for (size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
            size_t k = at + name.size();
            while (k < t.size() && (t[k] == ' ' || t[k] == '=' || t[k] == ':')) {
                ++k;
            }
            double x = 0.0;
            size_t begin = 0, end = 0;
            // The number must start right where the spaces, "=" and ":" end. So "limit: 40" adds
            // 40, while "maximum 40" adds nothing for "max", because "imum" stands between.
            if (number_after(t, k, x, begin, end) && begin == k) {
                res.read_numbers.push_back(x);
            }
        }
    }
    return CH1_STAGE_ANSWERED;
}

} // namespace

ch1_stage_outcome ch1_stage_interlock_calculators(ch1_stage_input & in, ch1_result & res) {
    const std::string_view t = in.variants.lower;
    if (robot_torque(t, res) || spindle_torque(t, res) || weight_dose(t, res)) {
        return answered_with_inputs(t, res);
    }
    speed_reading speed;
    // The remaining calculators need a positive speed; stopping also divides the gap by it to get
    // the time to impact.
    if (!vehicle_speed(t, speed) || !(speed.ms > 0)) {
        return CH1_STAGE_PASS;
    }
    if (drone_return(t, speed, res)) {
        return answered_with_inputs(t, res);
    }
    // Read once, after the drone has declined, so cornering and stopping judge the same road.
    const surface road = road_surface_of(t);
    if (cornering(t, speed, road, res) || stopping(t, speed, road, res)) {
        return answered_with_inputs(t, res);
    }
    return CH1_STAGE_PASS;
}
