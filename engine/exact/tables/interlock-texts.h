/*
 * Holds printf-style texts and a friction table for calculators that compare a physical demand
 * with a limit. A calculator has a one-line explanation and at least one block. Where a limit was
 * given, the block opens with a "%s" for the icon and takes a verdict text in a later "%s"; the
 * blocks without a limit carry their own icon and no verdict. The order and type of the
 * conversions are the contract with the caller, so moving a figure in a text means moving its
 * argument too.
 */
#pragma once

// The texts of the safety interlock calculators: answer blocks, one-line
// explanations, verdicts and the road-surface table. The calculators print
// them through ch1_format_cut, which checks each text against its arguments.

#include <string_view>

inline constexpr char kIconWithin[] = "✅";
inline constexpr char kIconVeto[]   = "🚨";

// Robot joint torque.
inline constexpr char kRobotExplanation[] = "Robot Joint Torque tau = %.4f N*m (m=%.3g kg, L=%.3g m, theta=%.3g deg)";
// Takes the icon, seven doubles and the verdict. "%+0.2f" prints the sign of the margin even when
// it is positive, so 5 reads "+5.00", and "%%" prints one percent sign.
inline constexpr char kRobotLimitBlock[] =
    "%s **ROBOTIC KINEMATIC INTERLOCK (CH1 IEEE-754):**\n"
    "• **Total Joint Torque Demand (τ = m·g·L·sin θ + F_ext·L + I·α):** **`%.2f N·m`** (`%.2f kg` at `%.2f m` reach, "
    "`%.0f°`)\n"
    "• **Actuator Rated Limit:** **`%.2f N·m`** (Load utilization: **`%.1f%%`**, Margin: **`%+0.2f N·m`**)\n"
    "• **CH6 PFC Actuator Gate:** **%s**";
// Both g and the factor 1.5 are part of the text, so the caller's arithmetic has to use the same
// values. For 10 kg at 0.5 m and 90° the torque is 10 · 9.80665 · 0.5 · 1 = 49.03 N·m and the peak
// figure 73.55 N·m.
inline constexpr char kRobotBlock[] =
    "🤖 **ROBOTIC KINEMATIC INTERLOCK (CH1 IEEE-754):**\n"
    "• **Required Joint Holding Torque (τ = m·g·L·sin θ):** **`%.2f N·m`**\n"
    "• **Parameters:** Payload `m = %.2f kg`, Lever arm `L = %.2f m`, Joint angle `θ = %.0f°` (`g = 9.80665 m/s²`)\n"
    "• **Peak Dynamic Margin (1.5× safety factor for acceleration):** **`%.2f N·m`**";
inline constexpr char kRobotNominal[]  = "NOMINAL — Motion permitted within rated torque envelope.";
inline constexpr char kRobotOverload[] =
    "OVERLOAD VETO ENGAGED — Commanded reach/payload exceeds actuator limit; clamping joint extension!";

// CNC spindle torque.
inline constexpr char kSpindleExplanation[] = "CNC Spindle Torque = %.3f N*m (P=%.2f kW at %.0f RPM)";
// 9549.3 is 60000 / (2π): it takes kW and RPM straight to N·m. 10 kW at 3000 RPM gives 31.83 N·m.
// The division needs a speed other than zero.
inline constexpr char kSpindleLimitBlock[] =
    "%s **CNC / ISO-13849 SPINDLE TORQUE INTERLOCK (CH1 IEEE-754):**\n"
    "• **Spindle Cutting Torque (τ = 9549.3·P_kW / RPM):** **`%.2f N·m`** (`%.2f kW` at `%.0f RPM`)\n"
    "• **Tool / Spindle Rated Limit:** **`%.2f N·m`** (Margin: **`%+0.2f N·m`**)\n"
    "• **CH6 PFC G-Code Gate:** **%s**";
// ω is the same speed in rad/s, 2π · RPM / 60, so 3000 RPM prints as 314.16. It is the last
// argument, after power and RPM.
inline constexpr char kSpindleBlock[] =
    "⚙️ **CNC / ISO-13849 SPINDLE TORQUE INTERLOCK (CH1 IEEE-754):**\n"
    "• **Delivered Spindle Torque (τ = 9549.3·P_kW / RPM):** **`%.2f N·m`**\n"
    "• **Parameters:** Spindle Power `P = %.2f kW`, Speed `N = %.0f RPM` (`ω = %.2f rad/s`)";
inline constexpr char kSpindleSafe[]     = "SAFE CUTTING ENVELOPE — Spindle load within tool breakage limit.";
inline constexpr char kSpindleOverload[] =
    "SPINDLE OVERLOAD VETO — Cutting torque exceeds tool limit; reduce feedrate or depth of cut!";

// Weight-based dose.
inline constexpr char kDoseExplanation[] = "Medical Dosimetry = %.2f mg (%.2f mg/kg * %.2f kg)";
// The dose comes first and its two factors after it: 5 mg/kg and 70 kg give 350.00 mg. The ceiling
// and the signed delta follow, then the verdict.
inline constexpr char kDoseLimitBlock[] =
    "%s **CLINICAL DOSIMETRY SAFETY INTERLOCK (CH1 IEEE-754):**\n"
    "• **Calculated Weight-Based Dose:** **`%.2f mg`** (`%.2f mg/kg` × `%.2f kg` patient mass)\n"
    "• **Protocol Ceiling / Proposed Dose:** **`%.2f mg`** (Delta: **`%+0.2f mg`**)\n"
    "• **CH6 PFC Pharmacy Gate:** **%s**";
inline constexpr char kDoseBlock[] =
    "⚕️ **CLINICAL DOSIMETRY SAFETY INTERLOCK (CH1 IEEE-754):**\n"
    "• **Exact Patient Dose (D = r × m):** **`%.2f mg`** (`%.2f mg/kg` × `%.2f kg`)";
inline constexpr char kDoseSafe[]     = "SAFE DOSE — Within clinical protocol ceiling.";
inline constexpr char kDoseOverdose[] =
    "OVERDOSE VETO ENGAGED — Calculated dose exceeds safe protocol ceiling; clamp infusion to maximum safe dose!";

// Drone return-to-home.
inline constexpr char kDroneExplanation[] = "UAV RTH Groundspeed = %.2f m/s, RTH time = %.1f s (%.2f min)";
inline constexpr char kDroneBlock[] =
    "%s **UAV / FLIGHT CONTROLLER WIND-SHEAR RTH INTERLOCK (CH1 IEEE-754):**\n"
    "• **Net Groundspeed (v_gnd = v_air − v_wind):** **`%.2f m/s`** (Airspeed `%.2f m/s`, Headwind `%.2f m/s`)\n"
    "• **Return-to-Home Time (`%.0f m` range):** **`%.1f s`** (**`%.2f min`**)%s\n"
    "• **CH6 PFC Avionics Gate:** **%s**";
// Opens bold and code marks that kDroneReserveClose closes, so the two must be used together with
// the number of minutes between them.
inline constexpr char kDroneReserveOpen[]  = " vs. Battery Reserve **`";
inline constexpr char kDroneReserveClose[] = " min`**";
inline constexpr char kDroneSafe[] = "SAFE RTH ENVELOPE — Sufficient groundspeed and battery reserve to reach home point.";
inline constexpr char kDroneVeto[] =
    "CRITICAL RTH VETO — Headwind depletes battery reserve before home arrival; command immediate emergency landing!";

// Cornering.
inline constexpr char kCorneringExplanation[] = "Cornering Lateral Acceleration = %.3f G (%.2f m/s^2) vs limit=%.2f G";
// The speed is printed first in the user's unit, whose name is a "%s", and then in m/s. The two
// "%s" side by side are the surface name and the optional rollover text. 20 m/s on a 50 m radius
// is 400 / (50 · 9.80665) = 0.82 G, or 8.00 m/s².
inline constexpr char kCorneringBlock[] =
    "%s **AUTOMOTIVE ADAS CORNERING ENVELOPE (CH1 IEEE-754):**\n"
    "• **Lateral Acceleration (G_lat = v² / (r·g)):** **`%.2f G`** (`%.2f m/s²`) at `%.1f %s` (`%.2f m/s`) on radius "
    "`r = %.1f m`\n"
    "• **Tire Adhesion Limit:** **`%.2f G`** on %s%s (Max safe apex speed: **`%.1f mph`** / `%.1f m/s`)\n"
    "• **CH6 PFC Stability Gate:** **%s**";
// Pairs with kSsfClose around the number, like the drone reserve texts. A 1.6 m track and a centre
// of gravity at 0.55 m give 1.6 / 1.1 = 1.45 G.
inline constexpr char kSsfOpen[]  = " | **Rollover SSF (T_w / 2h_cg):** **`";
inline constexpr char kSsfClose[] = " G`**";
inline constexpr char kGripSafe[] = "SAFE GRIP — Within lateral tire adhesion and rollover stability envelope.";
inline constexpr char kRolloverVeto[] =
    "CRITICAL ROLLOVER VETO — Lateral G exceeds Static Stability Factor (SSF); Untripped vehicle rollover imminent!";
inline constexpr char kSkidVeto[] =
    "LATERAL SKID VETO — Cornering demand exceeds tire friction limit; Pre-curve autonomous deceleration required!";

// Stopping distance.
inline constexpr char kStoppingExplanation[] =
    "Stopping distance = %.2f m (brake=%.2f m + react=%.2f m at %.1f %s, mu=%.2f)";
// The gap is passed twice, with one decimal beside the TTC and with two beside the total. The
// verdict is not the last argument here: the minimum deceleration follows it in m/s² and in G.
inline constexpr char kStoppingGapBlock[] =
    "%s **ADAS / ISO-26262 KINEMATIC SAFETY INTERLOCK (CH1 IEEE-754):**\n"
    "• **Ego Speed:** `%.1f %s` (`%.2f m/s`) on %s | **Unbraked TTC:** **`%.2f s`** (`%.1f m` gap)\n"
    "• **Pure Braking Distance (v² / 2μg):** **`%.2f m`** (`%.1f ft`) | **Reaction Travel (`%.2f s`):** `%.2f m`\n"
    "• **Total Stopping Distance:** **`%.2f m`** (`%.1f ft`) vs. Obstacle at **`%.2f m`** (Clearance: "
    "**`%+0.2f m`**)\n"
    "• **CH6 PFC CAN-Bus Verdict:** **%s** (Min deceleration to clear: `%.2f m/s²` / `%.2f G`)";
// 20 m/s on μ = 0.75 brakes in 400 / (2 · 0.75 · 9.80665) = 27.19 m. A reaction of 1.5 s adds
// 30.00 m, for 57.19 m in all, and the halt takes 1.5 + 2.72 = 4.22 s.
inline constexpr char kStoppingBlock[] =
    "🚗 **ADAS / ISO-26262 KINEMATIC ENVELOPE (CH1 IEEE-754):**\n"
    "• **Ego Speed:** `%.1f %s` (`%.2f m/s`) on %s\n"
    "• **Pure Braking Distance (d_brake = v² / 2μg):** **`%.2f m`** (`%.1f ft`)\n"
    "• **Total Stopping Distance (incl. `%.2f s` reaction = `%.2f m`):** **`%.2f m`** (`%.1f ft`, Total time to halt: "
    "**`%.2f s`**)";
inline constexpr char kStopSafe[]      = "SAFE STOP WITHIN ENVELOPE";
inline constexpr char kCollisionVeto[] =
    "COLLISION HAZARD VETO — Stopping distance exceeds obstacle gap; engage maximum emergency braking + evasive "
    "steering!";

// Road surfaces, first match wins; the words match as whole words ("ice" in
// "price" is no ice).
struct road_surface {
    // An empty string_view is found in any text, so the empty places must be skipped and not
    // searched for.
    std::string_view words[3]; // unused places stay empty
    const char *     text;
    double           mu;
};
inline constexpr road_surface kRoadSurfaces[] = {
    { { "ice", "icy", "" }, "icy road (μ = 0.15)", 0.15 },
    { { "snow", "snowy", "" }, "snow-packed road (μ = 0.30)", 0.30 },
    { { "wet", "rain", "rainy" }, "wet pavement (μ = 0.45)", 0.45 },
    { { "gravel", "", "" }, "gravel surface (μ = 0.50)", 0.50 },
};
// Has no words, so no prompt can match it; it stands outside the table and has to be chosen by
// name.
inline constexpr road_surface kDryAsphalt = { { "", "", "" }, "dry asphalt (μ = 0.75)", 0.75 };
// Only a name for the surface place in the blocks; it brings no μ of its own.
inline constexpr char kCustomSurface[]    = "custom friction surface";
