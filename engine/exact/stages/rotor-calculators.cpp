/*
 * Matches the lower-cased prompt against a fixed sequence of keyword-gated handlers and lets the
 * first one that can work out an answer fill the result. The two rotor views run before the
 * deferral phrases are checked, so those phrases hold back the calculators and the canned answers
 * but not the views. A handler takes its numbers either by position from prompt_number_list,
 * insisting on a certain count, or by the unit or name that stands beside them. It writes to the
 * result only after its last check, through answer or reply_only, so a refusal leaves the result
 * untouched for the next handler. Because keywords overlap, the order of the calculator table
 * decides who gets a prompt that fits several.
 */
#include "checked-int.h"
#include "number-list.h"
#include "numbers.h"
#include "rotor-stamps.h"
#include "stages/canned-answers.h"
#include "stages/ch1-stage.h"
#include "tables/rotor-calculator-texts.h"
#include "shown-value.h"
#include "text-format.h"
#include "word-problem.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

// The rotor views, the historical fact and the fourteen engineering, money
// and clinical calculators, each answer stamped with its rotor step; then the
// canned answers. The first that answers ends the stage; a calculator whose
// inputs are missing or out of range lets the next one try.

namespace {

// In joules per mole and kelvin: with cubic metres it yields pascals, and ideal_gas scales by 1000
// wherever it works in kilopascals.
constexpr double kGasConstant = 8.314462618;
constexpr double kDegToRad    = 0.017453292519943295;

// A plain substring test with no word boundaries: "trip" is also found in "stripe". This is why
// the calculators ask for a second keyword, a unit or a count of numbers before they answer. The
// text is lower case, so phrases must be too.
bool has(std::string_view t, std::string_view phrase) {
    return t.find(phrase) != std::string_view::npos;
}

bool has_any(std::string_view t, std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return has(t, p); });
}

// The array form serves phrase tables; their length comes from the type, so a table can grow
// without a change here.
template <size_t N> bool has_any(std::string_view t, const std::string_view (&phrases)[N]) {
    return std::any_of(std::begin(phrases), std::end(phrases), [&](std::string_view p) { return has(t, p); });
}


// The first number after the first occurrence of name, read from right behind it.
bool read_after(std::string_view t, std::string_view name, double & value) {
    // A later mention of the name is never tried. The npos test must come first, since adding the
    // name's length to npos would wrap to a small, valid-looking offset.
    const size_t at = t.find(name);
    return at != std::string_view::npos && number_after(t, at + name.size(), value);
}

// Callers that name no bank get their angle from the physics bank, the money and body calculators
// included; the arm, milling and infusion calculators pass their own.
unsigned angle_of(uint32_t k, uint32_t bank = kRotorBankPhysics) {
    return rotor_step_stamp_of(k, bank).angle;
}

// The label is derived from the same value for the explanation and for the headline, so the two
// texts mark it alike. Pass the figure the prompt asked for: a block may show several, but only
// this one becomes exact_value.
void answer(ch1_result & res, double value, std::string explanation, std::string block) {
    res.exact        = true;
    res.exact_value  = value;
    res.explanation  = std::move(explanation) + ch1_formula_label(value);
    res.direct       = true;
    res.direct_reply = ch1_label_headline(std::move(block), ch1_formula_label(value), value);
}

// Leaves exact and exact_value as they are, for replies that carry no computed figure.
void reply_only(ch1_result & res, std::string block) {
    res.direct       = true;
    res.direct_reply = std::move(block);
}

bool rotor_diagnostic(std::string_view t, ch1_result & res) {
    if (!has_any(t, kRotorDiagnosticTriggers)) {
        return false;
    }
    const rotor_vault_state v = rotor_vault_state_now();
    // The 64-bit check goes out as two 32-bit halves, high half first. The angles are those of
    // steps 0 to 7 and of 71, the highest step rotor_step_view can reach.
    reply_only(res, ch1_format_cut(1200, kRotorDiagnosticBlock, static_cast<uint32_t>(v.check >> 32),
                                   static_cast<uint32_t>(v.check), v.distinct_steps, angle_of(0), angle_of(1),
                                   angle_of(2), angle_of(3), angle_of(4), angle_of(5), angle_of(6), angle_of(7),
                                   angle_of(71)));
    return true;
}

bool rotor_step_view(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "rotor step ", "ruzoro step " })) {
        return false;
    }
    // Both trigger phrases contain "step ", so this find cannot fail, and adding 5, its length,
    // lands right behind it.
    size_t at = t.find("step ") + 5;
    while (at < t.size() && t[at] == ' ') {
        ++at;
    }
    // Without a digit here the words are ordinary prose, and the prompt stays open to the
    // calculators.
    if (at >= t.size() || !(t[at] >= '0' && t[at] <= '9')) {
        return false;
    }
    // strtoul needs a terminated string, which a view does not promise, hence the copy of at most
    // 32 characters.
    const std::string digits(t.substr(at, 32));
    // The step wraps into 0 to 71: 75 becomes 3. A number too long for unsigned long saturates in
    // strtoul and still ends up in range.
    const unsigned    k = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10) % 72);
    const rotor_step_stamp s = rotor_step_stamp_of(k, kRotorBankPhysics);
    // The fourth figure turns 35 degrees a step: step 11 gives 385 % 360 = 25. As 7 and 72 share
    // no factor, the 72 steps all get different multiples of 5.
    reply_only(res, ch1_format_cut(512, kRotorStepBlock, k, s.slot, s.angle, (35 * k) % 360,
                                   static_cast<uint32_t>(s.signature >> 32), static_cast<uint32_t>(s.signature)));
    return true;
}

bool historical_fact(std::string_view t, ch1_result & res) {
    if (!has(t, kHistoricalFactName) || !has_any(t, kHistoricalFactQuestions)) {
        return false;
    }
    // The fact is tied to step 7 of the facts bank, and only the low half of the signature is
    // shown, where the step view shows both.
    const rotor_step_stamp s = rotor_step_stamp_of(7, kRotorBankFacts);
    reply_only(res, ch1_format_cut(640, kHistoricalFactBlock, s.angle, static_cast<uint32_t>(s.signature)));
    return true;
}

bool carnot(std::string_view t, ch1_result & res) {
    if (!has(t, "carnot")) {
        return false;
    }
    // Exactly two numbers are needed; with a third there is no telling which are the temperatures.
    const std::vector<double> n = prompt_number_list(t, false);
    if (n.size() != 2) {
        return false;
    }
    // One mention of Celsius shifts both temperatures, because the ratio below only holds on the
    // absolute scale. 27 and 127 °C become 300.15 and 400.15 K and give about 0.25; unshifted they
    // would give 0.79.
    const double offset = has_any(t, { "celsius", "°c" }) ? 273.15 : 0.0;
    const double cold   = std::min(n[0], n[1]) + offset;
    const double hot    = std::max(n[0], n[1]) + offset;
    // A cold side above zero and below the hot one keeps the efficiency strictly between 0 and 1.
    // The negated form also turns away NaN.
    if (!(cold > 0 && cold < hot)) {
        return false;
    }
    const double eta = 1.0 - cold / hot;
    // Records the figures as the prompt gave them, before the shift to kelvin.
    res.read_numbers = n;
    answer(res, eta, ch1_format_cut(160, kCarnotExplanation, cold, hot, eta, 100 * eta),
           ch1_format_cut(640, kCarnotBlock, angle_of(1), eta, 100 * eta, cold, hot));
    return true;
}

bool ideal_gas(std::string_view t, ch1_result & res) {
    if (!has(t, "ideal gas") && !(has(t, "moles") && has(t, "kelvin") && has_any(t, { "pressure", "volume" }))) {
        return false;
    }
    // Whatever units are read, V is held in cubic metres, P in kilopascals and T in kelvin; the
    // factor passed with each unit list does the conversion, and the formulas below count on it.
    double     n = 0.0, T = 0.0, V = 0.0, P = 0.0;
    const bool has_n = number_before_unit(t, { "moles", "mole", "mol" }, 1.0, n);
    bool       has_T = number_before_unit(t, { "kelvin", "k" }, 1.0, T);
    // Celsius is tried only when no kelvin figure was found. A factor cannot express the offset,
    // so it is added afterwards.
    if (!has_T && number_before_unit(t, { "celsius", "°c", "c" }, 1.0, T)) {
        T += 273.15;
        has_T = true;
    }
    const bool has_V = number_before_unit(t, { "m^3", "m3" }, 1.0, V) || number_before_unit(t, { "liters", "liter", "l" }, 0.001, V);
    const bool has_P = number_before_unit(t, { "kpa" }, 1.0, P) || number_before_unit(t, { "atm" }, 101.325, P) ||
                       number_before_unit(t, { "pa" }, 0.001, P);
    const unsigned angle = angle_of(2);
    // The one quantity that is absent picks the formula. Nothing is answered when all four are
    // given, when two are absent, or when the moles are the unknown.
    if (has_n && has_T && has_V && !has_P) {
        if (!(n > 0 && T > 0 && V > 0)) {
            return false;
        }
        // The formula gives pascals: 1 mol at 273.15 K in 0.022414 m^3 comes to about 101325 Pa,
        // which is stored as 101.3 kPa.
        const double pa  = n * kGasConstant * T / V;
        const double kpa = pa / 1000.0;
        answer(res, kpa, ch1_format_cut(160, kGasPressureExplanation, kpa, pa),
               ch1_format_cut(640, kGasPressureBlock, angle, kpa, pa, kpa / 101.325, n, T, V));
        return true;
    }
    if (has_n && has_T && has_P && !has_V) {
        if (!(n > 0 && T > 0 && P > 0)) {
            return false;
        }
        // The 1000 turns kilopascals into pascals: 1 mol at 300 K and 100 kPa fills 2494.3 /
        // 100000 = 0.0249 m^3, or 24.9 liters.
        const double v = n * kGasConstant * T / (1000.0 * P);
        answer(res, v, ch1_format_cut(160, kGasVolumeExplanation, v, 1000 * v),
               ch1_format_cut(640, kGasVolumeBlock, angle, v, 1000 * v, n, T, P));
        return true;
    }
    if (has_n && !has_T && has_P && has_V) {
        if (!(P > 0 && V > 0 && n > 0)) {
            return false;
        }
        const double temp = 1000.0 * P * V / (n * kGasConstant);
        answer(res, temp, ch1_format_cut(160, kGasTemperatureExplanation, temp, temp - 273.15),
               ch1_format_cut(640, kGasTemperatureBlock, angle, temp, temp - 273.15, P, V, n));
        return true;
    }
    return false;
}

bool first_law(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "internal energy", "first law" }) || !has(t, "heat") || !has(t, "work")) {
        return false;
    }
    const std::vector<double> n = prompt_number_list(t, true);
    if (n.size() != 2) {
        return false;
    }
    // Heat and work are told apart by position alone: the first number is the heat, the second the
    // work.
    const double q       = n[0];
    const double w       = n[1];
    const bool   work_on = has_any(t, { "work done on", "compressed" });
    // Work done on the system adds to its energy, work it does takes from it: heat 500 and work
    // 200 give 700 or 300.
    const double du      = work_on ? q + w : q - w;
    // The work as the block's convention shows it: "+" for work the system
    // does, "-" for work done on it; a negative figure flips the sign shown.
    const bool   shown_plus = work_on ? w < 0 : w >= 0;
    answer(res, du, ch1_format_cut(160, kFirstLawExplanation, work_on ? '+' : '-', du),
           ch1_format_cut(640, kFirstLawBlock, angle_of(6), du, q, shown_plus ? "+" : "-", std::fabs(w)));
    return true;
}

bool kinetic_energy(std::string_view t, ch1_result & res) {
    if (!has(t, "kinetic energy")) {
        return false;
    }
    double m = 0.0, v = 0.0;
    // The speed is held in metres per second from here on, so a prompt in mph has the converted
    // figure in its texts: 60 mph becomes 26.8224, and 1000 kg at that speed carry about 359.7 kJ.
    if (!number_before_unit(t, { "kg" }, 1.0, m) ||
        !(number_before_unit(t, { "m/s" }, 1.0, v) || number_before_unit(t, { "mph" }, 0.44704, v)) || !(m > 0) || !(v > 0)) {
        return false;
    }
    const double ke = 0.5 * m * v * v;
    answer(res, ke, ch1_format_cut(160, kKineticExplanation, m, v, ke),
           ch1_format_cut(640, kKineticBlock, angle_of(3), ke, ke / 1000, m, v));
    return true;
}

bool calorimetry(std::string_view t, ch1_result & res) {
    // Water must be named because the specific heat used below, 4184 J per kilogram and kelvin, is
    // that of water.
    if (!has(t, "water") || !has_any(t, { "heat", "joules", "energy" })) {
        return false;
    }
    double m = 0.0, dt = 0.0;
    if (!(number_before_unit(t, { "kg" }, 1.0, m) || number_before_unit(t, { "grams", "g" }, 0.001, m)) ||
        !number_before_unit(t, { "kelvin", "k", "celsius", "°c", "c" }, 1.0, dt) || !(m > 0) || !(dt > 0)) {
        return false;
    }
    // "from 20 °C to 100 °C" is a change of 80, not of the first temperature
    std::vector<number_at_word> temperatures;
    // The hits are gathered unit by unit, so they are out of text order, and one temperature may
    // turn up under two spellings. The sort and the merge below put that right before the count is
    // trusted.
    for (std::string_view unit : { "kelvin", "k", "celsius", "°c", "c" }) {
        for (const number_at_word & n : numbers_before_word(t, unit, 4)) {
            temperatures.push_back(n);
        }
    }
    std::sort(temperatures.begin(), temperatures.end(),
              [](const number_at_word & a, const number_at_word & b) { return a.word_pos < b.word_pos; });
    // Hits whose words start within 3 bytes of each other are one temperature. The degree sign
    // takes two bytes in UTF-8, so a "c" found inside "°c" lies 2 bytes on and is dropped. This
    // needs the sort above, since unique only compares neighbours.
    temperatures.erase(std::unique(temperatures.begin(), temperatures.end(),
                                   [](const number_at_word & a, const number_at_word & b) { return b.word_pos <= a.word_pos + 3; }),
                       temperatures.end());
    // Three or more temperatures do not name one change.
    if (temperatures.size() > 2) {
        return false;
    }
    if (temperatures.size() == 2) {
        // Replaces the single reading by the difference. Its sign is dropped, so cooling from 100
        // to 20 gives the same 80 as heating; two equal temperatures leave nothing to compute.
        dt = std::fabs(temperatures[1].value - temperatures[0].value);
        if (!(dt > 0)) {
            return false;
        }
        // Both temperatures are recorded because the texts only show their difference.
        res.read_numbers = { m, temperatures[0].value, temperatures[1].value };
    }
    // Half a kilogram warmed by 80 degrees takes 4184 * 0.5 * 80 = 167360 J.
    const double q = 4184.0 * m * dt;
    answer(res, q, ch1_format_cut(160, kCalorimetryExplanation, q, q / 1000),
           ch1_format_cut(640, kCalorimetryBlock, angle_of(4), q, q / 1000, m, dt));
    return true;
}

bool ohms_law(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "ohm", "resistor" })) {
        return false;
    }
    double r = 0.0, i = 0.0;
    if (!number_before_unit(t, { "ohms", "ohm" }, 1.0, r) || !number_before_unit(t, { "amps", "amp", "a" }, 1.0, i) || !(r > 0) ||
        !(i > 0)) {
        return false;
    }
    const double v = i * r;
    const double p = i * i * r;
    // Both figures appear in the texts; the wording only picks the one that becomes the answer. 2
    // A through 10 ohms is 20 V, or 40 W when power or watts are asked for.
    answer(res, has_any(t, { "power", "watt" }) ? p : v, ch1_format_cut(160, kOhmExplanation, v, p),
           ch1_format_cut(640, kOhmBlock, angle_of(5), v, p, i, r));
    return true;
}

// Whole hours and the minutes left, as the blocks show them (2.9999 h is 2 hr 60 min).
bool hours_and_minutes(double hours, int & h, int & m) {
    // The minutes need the h that the first conversion has just written, so the two must stay in
    // this order. Callers decline when either conversion fails.
    return to_int_figure(hours, h) && to_int_figure(std::round((hours - h) * 60.0), m);
}

bool travel_time(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "how long", "trip", "travel" }) || !has_any(t, { "miles per hour", "mph", "km/h" })) {
        return false;
    }
    // If both units occur, km/h wins; the mixed-unit test further down depends on this choice.
    const char * unit  = has(t, "km/h") ? "km/h" : "mph";
    const unsigned angle = angle_of(41);
    const std::vector<double> n = prompt_number_list(t, false);
    // A lone number is taken as the speed. The distance then comes from the known corridor, or the
    // reply says that it is missing.
    if (n.size() == 1) {
        const double v = n[0];
        if (!(v > 0)) {
            return false;
        }
        if (has(t, "salem") && has(t, "san diego")) {
            // Two fixed distances give two times: at 50 they are 21 h and 23.6 h, shown as 23 hr
            // 36 min. The first is the answer's value.
            const double h1 = 1050.0 / v;
            const double h2 = 1180.0 / v;
            int H1 = 0, M1 = 0, H2 = 0, M2 = 0;
            if (!hours_and_minutes(h1, H1, M1) || !hours_and_minutes(h2, H2, M2)) {
                return false;
            }
            // The corridor's hours follow the given speed.
            answer(res, h1,
                   ch1_format_cut(160, "%s%s", kCorridorExplanationOpen, format_number(v).c_str()) +
                       ch1_format_cut(160, kCorridorExplanationClose, h1, h2),
                   ch1_format_cut(1024, kCorridorBlock, angle, v, unit, v, h1, H1, M1, v, unit, v, h2, H2, M2, v,
                                  unit));
            // Caps the joined text, label included, at 159 bytes. The min matters because resize
            // would pad a shorter text with null characters.
            res.explanation.resize(std::min<size_t>(res.explanation.size(), 159));
        } else {
            // Returns true without an exact value, so no later calculator tries a prompt that
            // lacks its distance.
            reply_only(res, ch1_format_cut(1024, kMissingDistanceBlock, angle, v, unit, v, unit));
        }
        return true;
    }
    if (n.size() == 2) {
        double d = 0.0, v = 0.0;
        // Both start at 0, so a figure that is not assigned fails the check below.
        travel_distance_and_speed(t, n[0], n[1], d, v);
        if (!(d > 0 && v > 0)) {
            return false;
        }
        // "120 km at 60 mph" mixes the units: no time in either
        const bool km_distance = has_any(t, { "km", "kilometers", "kilometres" }) &&
                                 !(has(t, "km/h") && !has_any(t, { "km ", "km,", "km.", "kilomet" }));
        // "mile" also sits in "miles per hour", which does no harm as it only counts against a
        // speed in km/h.
        const bool mile_distance = has_any(t, { "mile" });
        // The view makes the comparison look at the characters instead of the pointers.
        if ((km_distance && std::string_view(unit) == "mph") || (mile_distance && std::string_view(unit) == "km/h")) {
            return false;
        }
        const double hours = d / v;
        int H = 0, M = 0;
        if (!hours_and_minutes(hours, H, M)) {
            return false;
        }
        res.read_numbers = n;
        // Mixed units are already refused, so a distance with no unit of its own follows the
        // speed: "150 at 60 km/h" is shown in km.
        const char * dunit = has(t, "km") ? "km" : "miles";
        answer(res, hours, ch1_format_cut(160, kRotorTravelTimeExplanation, d, v, hours, H, M),
               ch1_format_cut(640, kRotorTravelTimeBlock, angle, hours, H, M, d, dunit, v, unit, d, v, hours));
        return true;
    }
    return false;
}

// The rate and the years swap when the number before the percent sign is the years.
void swap_if_percent_is_years(std::string_view t, double & rate, double & years) {
    double pct = 0.0;
    if (number_before_unit(t, { "%" }, 1.0, pct) || number_before_unit(t, { "percent" }, 1.0, pct)) {
        // For "200000 for 30 years at 6%" the loan order reads rate 30 and years 6; the 6 before
        // the percent sign matches the years, so they trade places. When rate and years are equal
        // nothing moves.
        if (std::fabs(pct - years) <= 1e-6 && std::fabs(pct - rate) > 1e-6) {
            std::swap(rate, years);
        }
    }
}

bool loan_payment(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "mortgage", "loan" }) || !has_any(t, { "year", "yr" }) || !has_any(t, { "%", "percent" })) {
        return false;
    }
    const std::vector<double> n = prompt_number_list(t, false);
    if (n.size() != 3) {
        return false;
    }
    // The larger of the first two numbers is the principal, and the third is the years unless it
    // is larger still. "30 years at 6% on 200000" first gives principal 30, rate 6 and years
    // 200000; the test below moves 200000 to the principal and 30 to the years.
    double principal = std::max(n[0], n[1]);
    double rate      = std::min(n[0], n[1]);
    double years     = n[2];
    if (n[2] > principal) {
        years     = principal;
        principal = n[2];
    }
    swap_if_percent_is_years(t, rate, years);
    const double r      = rate / 100.0 / 12.0;
    const double months = 12.0 * years;
    // A zero rate would make growth exactly 1 and the payment 0 / 0.
    if (!(principal > 0 && r > 0 && months >= 1)) {
        return false;
    }
    const double growth = std::pow(1.0 + r, months);
    // The level payment that clears the debt in the given months: 200000 at 6% over 30 years has r
    // = 0.005 and 360 months, growth is about 6.02 and the payment about 1199.10.
    const double m      = principal * r * growth / (growth - 1.0);
    // A tiny rate can vanish when added to 1, leaving no growth, and a huge one can overflow to
    // infinity; both are caught here, before m is used.
    if (!(growth - 1.0 > 0) || !std::isfinite(m)) {
        return false;
    }
    answer(res, m, ch1_format_cut(160, kLoanExplanation, m, principal, rate, years),
           ch1_format_cut(768, kLoanBlock, angle_of(42), m, principal, rate, r, months, years, m * months,
                          m * months - principal));
    return true;
}

bool compound_interest(std::string_view t, ch1_result & res) {
    if (!has(t, "compound interest") || !has_any(t, { "year", "yr" })) {
        return false;
    }
    const std::vector<double> n = prompt_number_list(t, false);
    if (n.size() != 3) {
        return false;
    }
    // The principal is simply the first number here, unlike in loan_payment, and only rate and
    // years may trade places.
    const double principal = n[0];
    double       rate      = n[1];
    double       years     = n[2];
    swap_if_percent_is_years(t, rate, years);
    // the compounding period the prompt names, once a year when it names none
    struct period {
        const char * word;
        double       per_year;
    };
    static const period periods[] = {
        { "monthly", 12 }, { "quarterly", 4 }, { "daily", 365 }, { "weekly", 52 },
        { "semiannually", 2 }, { "semi-annually", 2 }, { "annually", 1 }, { "yearly", 1 },
    };
    // Stays null when the prompt names no period; the interest is then compounded once a year and
    // the explanation says nothing of it.
    const period * named = nullptr;
    for (const period & p : periods) {
        if (has(t, p.word)) {
            // Two names for one period, such as "yearly" and "annually", agree and are accepted.
            if (named != nullptr && named->per_year != p.per_year) {
                return false;  // two periods: no one reading
            }
            named = &p;
        }
    }
    const double k = named ? named->per_year : 1.0;
    // 1000 at 5% for 10 years grows to 1628.89 compounded yearly and to 1647.01 monthly.
    const double a = principal * std::pow(1.0 + rate / 100.0 / k, k * years);
    if (!std::isfinite(a)) {
        return false;
    }
    // "how much interest will I earn" asks for the interest, not the balance
    const bool   asks_interest = has_any(t, { "how much interest", "how much compound interest", "interest earned",
                                              "interest will i earn", "interest would i earn", "interest do i earn" });
    std::string explanation = ch1_format_cut(160, kCompoundExplanation, a, a - principal);
    if (named != nullptr) {
        explanation += ch1_format_cut(64, ", compounded %s", named->word);
    }
    // Only the value changes with the question: for the yearly case above it is 628.89 when the
    // interest is asked for. The block shows both figures either way.
    answer(res, asks_interest ? a - principal : a, std::move(explanation),
           ch1_format_cut(768, kCompoundBlock, angle_of(43), a, a - principal, principal, rate, years));
    return true;
}

bool body_mass_index(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "bmi", "body mass index" })) {
        return false;
    }
    double     lb = 0.0, in = 0.0, kg = 0.0, m = 0.0;
    const bool has_lb = number_before_unit(t, { "lbs", "lb", "pounds" }, 1.0, lb);
    const bool has_in = number_before_unit(t, { "inches", "inch", "in" }, 1.0, in);
    const bool has_kg = number_before_unit(t, { "kg" }, 1.0, kg);
    // Centimetres are tried only without a figure in metres. The second result is ignored because
    // an m still at 0 fails the test in the metric branch.
    if (!number_before_unit(t, { "meters", "m" }, 1.0, m)) {
        number_before_unit(t, { "cm" }, 0.01, m);
    }
    double bmi = 0.0;
    // Pounds and inches are used first when both are there, otherwise kilograms and metres; one
    // figure of each system is not combined. 154 lb at 70 in is 69.85 kg at 1.778 m, about 22.1.
    if (has_lb && has_in && lb > 0 && in > 0) {
        // by the exact pound and inch, not the rounded factor 703
        const double lb_kg = lb * 0.45359237, in_m = in * 0.0254;
        bmi                = lb_kg / (in_m * in_m);
    } else if (has_kg && kg > 0 && m > 0) {
        bmi = kg / (m * m);
    } else {
        return false;
    }
    // A result outside 5 to 100 is refused instead of classed: a height read as 175 m with 70 kg
    // would give 0.002.
    if (!(bmi > 5 && bmi < 100)) {
        return false;
    }
    const char * cls = kBmiClasses[0].text;
    // The first class whose bound lies above the value wins, so the table must rise by its bounds
    // and its last bound must reach 100. If no bound were above the value, the first class's text
    // would stand.
    for (const bmi_class & c : kBmiClasses) {
        if (bmi < c.below) {
            cls = c.text;
            break;
        }
    }
    // Repeats the branch condition above, so that the recorded pair is the one the figure was
    // computed from.
    res.read_numbers = has_lb && has_in && lb > 0 && in > 0 ? std::vector<double>{ lb, in } : std::vector<double>{ kg, m };
    answer(res, bmi, ch1_format_cut(160, kBmiExplanation, bmi, cls),
           ch1_format_cut(640, kBmiBlock, angle_of(44), bmi, cls));
    return true;
}

bool three_phase(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "3-phase", "three-phase", "3 phase" })) {
        return false;
    }
    double v = 0.0, i = 0.0;
    if (!number_before_unit(t, { "v", "volts" }, 1.0, v) || !number_before_unit(t, { "a", "amps" }, 1.0, i) || !(v > 0) || !(i > 0)) {
        return false;
    }
    double pf = 0.0;
    // Once "pf" occurs, "power factor" is not tried, even if no number follows "pf".
    const bool read = has(t, "pf") ? read_after(t, "pf", pf) : read_after(t, "power factor", pf);
    // The phase count is listed as read, whether the prompt spells it as a digit or a word.
    res.read_numbers = { 3, v, i };
    if (read) {
        res.read_numbers.push_back(pf);  // read, and replaced by the usual 0.85 when out of range
    }
    if (!read || !(pf > 0 && pf <= 1)) {
        pf = 0.85;
    }
    // Apparent power in kVA, from which the factor splits real and reactive power: 480 V and 100 A
    // give 83.1 kVA, and at 0.85 that is 70.7 kW and 43.8 kVAR.
    const double s = 1.73205080757 * v * i / 1000.0;
    const double p = s * pf;
    const double q = s * std::sqrt(std::max(1.0 - pf * pf, 0.0));
    answer(res, p, ch1_format_cut(160, kThreePhaseExplanation, p, s, q),
           ch1_format_cut(768, kThreePhaseBlock, angle_of(45), p, 1000 * p, s, q, v, i, pf));
    return true;
}

bool two_link_arm(std::string_view t, ch1_result & res) {
    if (!has_any(t, { "2-link", "two-link", "planar arm" })) {
        return false;
    }
    double l1 = 0.0, l2 = 0.0, t1 = 0.0, t2 = 0.0;
    // All four names must be present with a number; none has a default.
    if (!read_after(t, "l1", l1) || !read_after(t, "l2", l2) || !read_after(t, "theta1", t1) ||
        !read_after(t, "theta2", t2)) {
        return false;
    }
    const double a1 = t1 * kDegToRad;
    const double a2 = t2 * kDegToRad;
    // The second angle is measured from the first link, hence a1 + a2. Two links of 1 at 0 and 90
    // degrees reach x = 1, y = 1, and the answer is the distance from the base, 1.414.
    const double x  = l1 * std::cos(a1) + l2 * std::cos(a1 + a2);
    const double y  = l1 * std::sin(a1) + l2 * std::sin(a1 + a2);
    const double r  = std::hypot(x, y);
    answer(res, r, ch1_format_cut(180, kTwoLinkExplanation, x, y, r),
           ch1_format_cut(768, kTwoLinkBlock, angle_of(46, kRotorBankMachines), x, y, r, l1, l2, t1, t2));
    return true;
}

bool milling_feed(std::string_view t, ch1_result & res) {
    if (!has(t, "sfm") || !has_any(t, { "cnc", "milling", "cutter" })) {
        return false;
    }
    double sfm = 0.0, d = 0.0;
    if (!number_before_unit(t, { "sfm" }, 1.0, sfm) || !number_before_unit(t, { "inch", "in" }, 1.0, d) || !(sfm > 0) || !(d > 0)) {
        return false;
    }
    double flutes = 4.0;
    // The result is ignored so that 4 flutes stand when none are named; this relies on
    // number_before_unit leaving its output alone on a miss. The chip load below sets its default
    // outright.
    number_before_unit(t, { "flutes" }, 1.0, flutes);
    double chip = 0.0;
    if (!read_after(t, "chip load", chip)) {
        chip = 0.003;
    }
    // The 12 turns feet per minute into inches, and dividing by the circumference gives turns: 300
    // sfm on a 0.5 inch cutter is about 2292 rpm. With 4 flutes and a chip load of 0.003 the feed
    // is 27.5 inches per minute.
    const double rpm = 12.0 * sfm / (M_PI * d);
    const double ipm = rpm * flutes * chip;
    answer(res, rpm, ch1_format_cut(180, kMillingExplanation, rpm, ipm),
           ch1_format_cut(768, kMillingBlock, angle_of(47, kRotorBankMachines), rpm, ipm, sfm, d, flutes, chip));
    return true;
}

bool infusion_rate(std::string_view t, ch1_result & res) {
    if (!has(t, "mcg/kg/min") || !has(t, "kg") || !has(t, "ml")) {
        return false;
    }
    double dose = 0.0, weight = 0.0, drug = 0.0, volume = 0.0;
    // Only the drug and the volume must be positive, since they form the divisor.
    if (!number_before_unit(t, { "mcg/kg/min" }, 1.0, dose) || !number_before_unit(t, { "kg" }, 1.0, weight) ||
        !number_before_unit(t, { "mg" }, 1.0, drug) || !number_before_unit(t, { "ml" }, 1.0, volume) || !(drug > 0) || !(volume > 0)) {
        return false;
    }
    const double delivery = weight * dose;
    // Milligrams become micrograms to match the dose: 400 mg in 250 ml is 1600 mcg per ml. For 80
    // kg at 5 mcg/kg/min the delivery is 400 mcg a minute, so the rate is 60 * 400 / 1600 = 15 ml
    // per hour.
    const double conc     = 1000.0 * drug / volume;
    // Positive figures can still give a ratio too small for a double, which would be a zero
    // divisor.
    if (!(conc > 0)) {
        return false;
    }
    const double rate = 60.0 * delivery / conc;
    answer(res, rate, ch1_format_cut(180, kInfusionExplanation, rate, delivery, conc),
           ch1_format_cut(768, kInfusionBlock, angle_of(48, kRotorBankClinical), rate, delivery,
                          60.0 * delivery / 1000.0, weight, dose, drug, volume, conc));
    return true;
}

} // namespace

ch1_stage_outcome ch1_stage_rotor_calculators(ch1_stage_input & in, ch1_result & res) {
    const std::string_view t = in.variants.lower;
    rotor_vault_state_now(); // the rotor is ready before any stamp
    if (rotor_diagnostic(t, res) || rotor_step_view(t, res)) {
        return CH1_STAGE_ANSWERED;
    }
    if (has_any(t, kRotorDeferrals)) {
        return CH1_STAGE_PASS;
    }
    using calculator = bool (*)(std::string_view, ch1_result &);
    // Earlier entries win where the keywords overlap. Water with kinetic energy goes to
    // kinetic_energy although calorimetry also accepts "water" and "energy", and a loan that
    // mentions compound interest is tried as a loan first.
    static constexpr calculator kCalculators[] = {
        historical_fact, carnot,        ideal_gas,         first_law,       kinetic_energy,
        calorimetry,     ohms_law,      travel_time,       loan_payment,    compound_interest,
        body_mass_index, three_phase,   two_link_arm,      milling_feed,    infusion_rate,
    };
    for (const calculator c : kCalculators) {
        if (c(t, res)) {
            return CH1_STAGE_ANSWERED;
        }
    }
    return ch1_canned_answers(t, res) ? CH1_STAGE_ANSWERED : CH1_STAGE_PASS;
}
