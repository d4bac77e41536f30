// The safety interlock calculators on their own: the checked quantity, its
// verdict against a stated limit, the inputs each calculator reads, the mended
// readings, and the prompts the cascade hands on.
#include "ch1-router.h"
#include "stages/ch1-stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

ch1_result interlock(const std::string & prompt) {
    static const ch1_stage stages[] = { { "interlock-calculators", ch1_stage_interlock_calculators } };
    return ch1_route_prompt_with_stages(prompt, stages, 1);
}

constexpr double kG = 9.80665;

// Stopping distance on a friction mu at v m/s with a 0.2 s reaction.
double stop_distance(double v, double mu) {
    return v * v / (2 * mu * kG) + 0.2 * v;
}

struct interlock_case {
    const char * prompt;
    double       value;
    const char * verdict; // a text the block holds, or ""
};

TEST(interlock_calculators, values_and_verdicts) {
    const double v60 = 60 * 0.44704;
    const double beta = std::atan(0.1);
    const interlock_case cases[] = {
        { "robot arm holding a 5 kg payload on a 0.5 m arm", 24.516625, "1.5× safety factor" },
        { "robot arm, 5 kg payload, 0.5 m arm, rated 20 nm", 24.516625, "OVERLOAD VETO ENGAGED" },
        { "robot arm, 5 kg payload, 0.5 m arm, rated 30 nm", 24.516625, "NOMINAL" },
        { "robot arm, 5 kg payload, 50 cm arm at 30 deg", 24.516625 / 2, "" },
        { "cnc spindle at 2 hp and 3000 rpm", 9549.2965855 * 1.491399744 / 3000, "ω = 314.16 rad/s" },
        { "cnc spindle at 2 kw and 1000 rpm, tool limit 10 nm", 9549.2965855 * 2 / 1000, "SPINDLE OVERLOAD VETO" },
        { "dose of 10 mg/kg for a 70 kg patient", 700, "Exact Patient Dose" },
        { "dose of 10 mg/kg for a 70 kg patient, protocol max 1000 mg", 700, "SAFE DOSE" },
        { "stopping distance at 60 mph", stop_distance(v60, 0.75), "dry asphalt" },
        { "stopping distance at 30 m/s or 10 mph", stop_distance(10 * 0.44704, 0.75), "" }, // mph first
        { "stopping distance at 60 mph on ice", stop_distance(v60, 0.15), "icy road" },
        { "braking distance at 60 mph in the rain", stop_distance(v60, 0.45), "wet pavement" },
        { "braking distance at 60 mph, mu = 2.0", stop_distance(v60, 0.75), "dry asphalt" },
        { "braking distance at 60 mph, mu = 0.05", stop_distance(v60, 0.05), "custom friction" },
        { "braking distance at 60 mph, mu=1.5", stop_distance(v60, 1.5), "custom friction" },
        { "braking distance at 60 mph on a 50% downhill", stop_distance(v60, 0.75), "" }, // grade out of range
        { "braking distance at 60 mph on a 10% downhill",
          stop_distance(v60, 0.75 * std::cos(beta) - std::sin(beta)), "" },
        { "a human driver brakes at 100 km/h", (100 / 3.6) * (100 / 3.6) / (2 * 0.75 * kG) + 1.5 * 100 / 3.6, "" },
        { "brake at 20 m/s, reaction 500 ms", 400 / (2 * 0.75 * kG) + 0.5 * 20, "" },
        { "pedestrian 30 m ahead, braking distance at 60 mph", stop_distance(v60, 0.75), "COLLISION HAZARD VETO" },
        { "obstacle 80 m ahead, braking distance at 60 mph", stop_distance(v60, 0.75), "SAFE STOP WITHIN ENVELOPE" },
        { "cornering at 60 mph on a 100 m radius", v60 * v60 / 100 / kG, "SAFE GRIP" },
        { "cornering at 60 mph on a 100 m radius on snow", v60 * v60 / 100 / kG, "LATERAL SKID VETO" },
        { "rollover: cornering at 60 mph, 100 m radius, track 1.5 m, cg 1.2 m", v60 * v60 / 100 / kG,
          "CRITICAL ROLLOVER VETO" },
        { "drone airspeed 15 m/s, home 600 m, 5 minutes battery", 40, "SAFE RTH ENVELOPE" },
        { "drone at 15 m/s, headwind 5 m/s, home 2 km, reserve 2 min", 200, "CRITICAL RTH VETO" },
    };
    for (const interlock_case & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = interlock(c.prompt);
        ASSERT_TRUE(res.exact);
        ASSERT_TRUE(res.direct);
        EXPECT_NEAR(res.exact_value, c.value, 1e-9 * (1 + c.value));
        EXPECT_NE(res.direct_reply.find(c.verdict), std::string::npos) << res.direct_reply;
        // the block the user reads labels the value as the explanation does
        const bool rounded = res.explanation.find("(IEEE-754 rounded)") != std::string::npos;
        EXPECT_EQ(res.direct_reply.find("(IEEE-754 rounded)") != std::string::npos, rounded) << res.direct_reply;
    }
}

TEST(interlock_calculators, full_blocks) {
    const ch1_result robot = interlock("robot arm, 5 kg payload, 0.5 m arm, rated 20 nm");
    EXPECT_EQ(robot.explanation, "Robot Joint Torque tau = 24.5166 N*m (m=5 kg, L=0.5 m, theta=90 deg) (IEEE-754 rounded)");
    EXPECT_EQ(robot.direct_reply,
              "🚨 **ROBOTIC KINEMATIC INTERLOCK (CH1 IEEE-754):**\n"
              "• **Total Joint Torque Demand (τ = m·g·L·sin θ + F_ext·L + I·α):** **`24.52 N·m`** (IEEE-754 rounded) "
              "(`5.00 kg` at `0.50 m` reach, `90°`)\n"
              "• **Actuator Rated Limit:** **`20.00 N·m`** (Load utilization: **`122.6%`**, Margin: **`-4.52 N·m`**)\n"
              "• **CH6 PFC Actuator Gate:** **OVERLOAD VETO ENGAGED — Commanded reach/payload exceeds actuator limit; "
              "clamping joint extension!**");
    const ch1_result dose = interlock("dose of 10 mg/kg for a 70 kg patient, protocol max 500 mg");
    EXPECT_EQ(dose.explanation, "Medical Dosimetry = 700.00 mg (10.00 mg/kg * 70.00 kg)");
    EXPECT_EQ(dose.direct_reply,
              "🚨 **CLINICAL DOSIMETRY SAFETY INTERLOCK (CH1 IEEE-754):**\n"
              "• **Calculated Weight-Based Dose:** **`700.00 mg`** (`10.00 mg/kg` × `70.00 kg` patient mass)\n"
              "• **Protocol Ceiling / Proposed Dose:** **`500.00 mg`** (Delta: **`-200.00 mg`**)\n"
              "• **CH6 PFC Pharmacy Gate:** **OVERDOSE VETO ENGAGED — Calculated dose exceeds safe protocol ceiling; "
              "clamp infusion to maximum safe dose!**");
    const ch1_result stop = interlock("stopping distance at 60 mph");
    EXPECT_EQ(stop.explanation, "Stopping distance = 54.27 m (brake=48.91 m + react=5.36 m at 60.0 mph, mu=0.75) (IEEE-754 rounded)");
    EXPECT_EQ(stop.direct_reply,
              "🚗 **ADAS / ISO-26262 KINEMATIC ENVELOPE (CH1 IEEE-754):**\n"
              "• **Ego Speed:** `60.0 mph` (`26.82 m/s`) on dry asphalt (μ = 0.75)\n"
              "• **Pure Braking Distance (d_brake = v² / 2μg):** **`48.91 m`** (`160.5 ft`)\n"
              "• **Total Stopping Distance (incl. `0.20 s` reaction = `5.36 m`):** **`54.27 m`** (IEEE-754 rounded) "
              "(`178.1 ft`, Total "
              "time to halt: **`3.85 s`**)");
    const ch1_result drone = interlock("drone airspeed 15 m/s, home 600 m, 5 minutes battery");
    EXPECT_EQ(drone.direct_reply,
              "✅ **UAV / FLIGHT CONTROLLER WIND-SHEAR RTH INTERLOCK (CH1 IEEE-754):**\n"
              "• **Net Groundspeed (v_gnd = v_air − v_wind):** **`15.00 m/s`** (Airspeed `15.00 m/s`, Headwind `0.00 "
              "m/s`)\n"
              "• **Return-to-Home Time (`600 m` range):** **`40.0 s`** (**`0.67 min`**) vs. Battery Reserve **`5 "
              "min`**\n"
              "• **CH6 PFC Avionics Gate:** **SAFE RTH ENVELOPE — Sufficient groundspeed and battery reserve to reach "
              "home point.**");
}

// The figure with every digit a double holds, so it reads back as the same double.
std::string all_digits(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Each limit met exactly: the quantity the calculator works out is stated as
// its own limit. A limit that is met is within it (and a gap that equals the
// stopping distance is not clear).
TEST(interlock_calculators, verdicts_at_their_limit) {
    const struct {
        const char * prompt;     // the calculation without its limit
        const char * limit;      // the limit clause, %s for the figure
        double       divisor;    // the figure is the exact value over this
        const char * verdict;
    } cases[] = {
        { "robot arm, 5 kg payload, 0.5 m arm", ", rated %s nm", 1, "NOMINAL" },
        { "cnc spindle at 2 kw and 1000 rpm", ", tool limit %s nm", 1, "SAFE CUTTING ENVELOPE" },
        { "dose of 10 mg/kg for a 70 kg patient", ", protocol max %s mg", 1, "SAFE DOSE" },
        { "dose of 2.5 mg/kg for a 13.3 kg patient", ", protocol max %s mg", 1, "SAFE DOSE" },
        // the reserve in minutes against the return time in seconds
        { "drone airspeed 10 m/s, home 600 m", ", reserve %s min", 60, "SAFE RTH ENVELOPE" },
        { "drone airspeed 7 m/s, headwind 3 m/s, home 500 m", ", reserve %s min", 60, "SAFE RTH ENVELOPE" },
        // grip: the friction equals the lateral g
        { "cornering at 2 m/s on a 1 m radius", ", mu = %s", 1, "SAFE GRIP" },
        // rollover: a stability factor equal to the lateral g does not roll
        // (track / (2 * 0.5 m cg) = track); the low friction skids instead
        { "cornering at 2 m/s on a 1 m radius", ", mu = 0.05, track %s, cg 0.5", 1, "LATERAL SKID VETO" },
    };
    for (const auto & c : cases) {
        const ch1_result first = interlock(c.prompt);
        ASSERT_TRUE(first.exact) << c.prompt;
        char clause[96];
        std::snprintf(clause, sizeof clause, c.limit, all_digits(first.exact_value / c.divisor).c_str());
        const std::string prompt = std::string(c.prompt) + clause;
        SCOPED_TRACE(prompt);
        const ch1_result at_limit = interlock(prompt);
        ASSERT_TRUE(at_limit.exact);
        EXPECT_EQ(at_limit.exact_value, first.exact_value);
        EXPECT_NE(at_limit.direct_reply.find(c.verdict), std::string::npos) << at_limit.direct_reply;
    }
    // an obstacle exactly at the stopping distance is hit
    const double     d   = interlock("braking distance at 60 mph").exact_value;
    const ch1_result gap = interlock("obstacle " + all_digits(d) + " m ahead, braking distance at 60 mph");
    EXPECT_NE(gap.direct_reply.find("COLLISION HAZARD VETO"), std::string::npos) << gap.direct_reply;
    // a groundspeed of exactly 0.5 m/s is too slow to count as safe, and one
    // of exactly 0.01 m/s never gets home: a veto with no return time
    const ch1_result slow = interlock("drone airspeed 0.5 m/s, home 1 m");
    ASSERT_TRUE(slow.exact);
    EXPECT_EQ(slow.exact_value, 2.0);
    EXPECT_NE(slow.direct_reply.find("CRITICAL RTH VETO"), std::string::npos) << slow.direct_reply;
    const ch1_result still = interlock("drone airspeed 0.01 m/s, home 1 m");
    EXPECT_FALSE(still.exact);
    EXPECT_NE(still.direct_reply.find("CRITICAL RTH VETO"), std::string::npos) << still.direct_reply;
    // a grade of 45% is the steepest one still taken into account
    const double v60 = 60 * 0.44704, beta = std::atan(0.45);
    EXPECT_NEAR(interlock("braking distance at 60 mph on a 45% uphill").exact_value,
                stop_distance(v60, 0.75 * std::cos(beta) + std::sin(beta)), 1e-9);
}

// Each row once gave a wrong value that was reported as exact.
TEST(interlock_calculators, mended_readings) {
    const double v60 = 60 * 0.44704;
    // "ice" inside "price", "device", "service", "notice" is no icy road (five times the distance)
    for (const char * p : { "stopping distance at 60 mph, price of new tires", "braking distance at 60 mph, device check",
                            "braking distance at 60 mph after service", "braking distance at 60 mph, notice the sign" }) {
        const ch1_result res = interlock(p);
        ASSERT_TRUE(res.exact) << p;
        EXPECT_NEAR(res.exact_value, stop_distance(v60, 0.75), 1e-9) << p;
    }
    // each speed with its own unit: the km/h headwind is not the airspeed
    const ch1_result drone = interlock("drone airspeed 15 m/s, headwind 20 km/h, home 500 m");
    ASSERT_TRUE(drone.exact);
    EXPECT_NEAR(drone.exact_value, 500 / (15 - 20 / 3.6), 1e-9);
    // no groundspeed: the veto, and no exact value in another unit
    const ch1_result stalled = interlock("drone airspeed 10 m/s, headwind 12 m/s, home 500 m");
    EXPECT_FALSE(stalled.exact);
    EXPECT_TRUE(stalled.direct);
    EXPECT_NE(stalled.direct_reply.find("**`999999.0 s`**"), std::string::npos) << stalled.direct_reply;
    EXPECT_NE(stalled.direct_reply.find("CRITICAL RTH VETO"), std::string::npos);
}

TEST(interlock_calculators, hand_on) {
    const char * prompts[] = {
        "joint torque for a 5 kg payload",          // no length, no speed
        "motor at 3000 rpm and 2 hp",               // rpm and hp name no spindle
        "dose of 10 mg/kg",                         // no patient mass
        "cornering at 30 mph on a 0 m radius",      // radius 0, and no stopping word
        "cornering at 30 mph",                      // no radius, no stopping word
        "drone home 500 m",                         // no speed
        "stopping distance at 0 mph",
        "stopping distance at -30 mph",
        "how fast is 60 mph in km/h",               // a speed but nothing to check
        "",
    };
    for (const char * p : prompts) {
        const ch1_result res = interlock(p);
        EXPECT_FALSE(res.exact || res.direct) << p << " gave " << res.explanation;
    }
    // a radius of 0 with a stopping word is a stopping question
    EXPECT_NEAR(interlock("cornering at 60 mph on a 0 m radius, braking distance").exact_value,
                stop_distance(60 * 0.44704, 0.75), 1e-9);
}

} // namespace
