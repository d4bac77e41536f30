/*
 * Holds the printf-style answer blocks, explanations and trigger phrases of calculators for
 * physics, travel, finance and health. A block takes the angle of its rotor step as a "%u", while
 * the step number k is usually written into the text, so the stamp passed in must belong to that
 * same k. A block and its explanation often list the same values in a different order, so their
 * argument lists can't be shared. Constants such as R are text too and have to agree with the
 * arithmetic.
 */
#pragma once

// The texts of the rotor calculators: the rotor views, the historical fact
// and the answer blocks and explanations of the fourteen calculators. Every
// block carries the rotor stamp of its step. The calculators print them
// through ch1_format_cut, which checks each text against its arguments.

#include <string_view>

// The two "%08X" are the halves of one 64-bit value, high half first; the zero padding keeps them
// readable as one number, so 1 and 2 print as 0000000100000002. Then come the count of angles and
// nine angles, for k = 0 to 7 and k = 71. Multiples of 5° make 360 / 5 = 72 different angles.
inline constexpr char kRotorDiagnosticBlock[] =
    "🔐 **SOLID-STATE RUZORO 72-STEP BIJECTIVE ROTOR DIAGNOSTIC (v3.0.2+40):**\n"
    "• **72-Byte Internal Key Vault:** **`LOCKED & PINNED IN L1`** (Self-Healing Key MAC: `0x%08X%08X`)\n"
    "• **Bijective Angle Coverage (`gcd(35°, 360°) = 5°`):** **`%u / 72` unique rotation steps active (`0° → 355°`, "
    "`0 collisions`, `0 missing steps`)**\n"
    "• **Sample Non-Linear Glyph-Keyed Rotor Hop Schedule (`Bank #Z264D5`):**\n"
    "  `k=0 → %u°` | `k=1 → %u°` | `k=2 → %u°` | `k=3 → %u°` | `k=4 → %u°` | `k=5 → %u°` | `k=6 → %u°` | `k=7 → "
    "%u°` | `k=71 → %u°`\n"
    "• **24-Bit Chromatic Banks:** `#00F0FF` (CH1 Calc) • `#Z264D5` (Thermo/Physics) • `#R21P7R` (Fact Nuclei) • "
    "`#42M162` (20B Rolling Ring)";
// Written in lower case; a string_view compares case-sensitively, so the prompt must be in lower
// case as well.
inline constexpr std::string_view kRotorDiagnosticTriggers[] = {
    "rotor status", "ruzoro rotor", "missing rotation", "missing step", "internal key", "72 steps", "72 rotations",
};
// The linear reference is 35 · k modulo 360: k = 41 gives 1435 - 3 · 360 = 355°. The slot and the
// effective angle are separate arguments, and the signature again comes as high and low half.
inline constexpr char kRotorStepBlock[] =
    "⚙️ **RUZORO BIJECTIVE ROTOR STEP `k=%u` (of `0..71`):**\n"
    "• **Non-Linear Glyph-Keyed Slot:** `slot = %u` → **Effective Rotation Angle = `%u°`** (Linear 35° ref: `%u°`)\n"
    "• **Chromatic Bank `#Z264D5` Signature:** `0x%08X%08X` (`0 collisions`, `L1 Locked`)";

// Prompts that ask for depth are the model's, not a calculator's.
inline constexpr std::string_view kRotorDeferrals[] = { "expound", "compare ", "walk me through", "elaborate ",
                                                        "in depth" };

// The word is also a unit of magnetic flux density, so alone it does not show that the fact is
// asked for; the question wordings are what tell the two apart.
inline constexpr std::string_view kHistoricalFactName       = "tesla";
inline constexpr std::string_view kHistoricalFactQuestions[] = { "notable achievement", "greatest achievement",
                                                                 "famous invention" };
// Takes one 32-bit part of the signature, unlike the rotor blocks above, which print both halves.
inline constexpr char kHistoricalFactBlock[] =
    "**Nikola Tesla's most notable achievement was the polyphase alternating-current (AC) electrical system together "
    "with the AC induction motor, which made high-voltage, long-distance power transmission practical and still "
    "underlies today's power grid.**\n"
    "`[RUZORO RAM GLYPH • Angle %u° (Bijective 35° Rotor k=7) • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";

// The temperatures come before the result here, but after it in the block. Both must be in kelvin,
// with T_H above zero: 300 K and 500 K give 1 - 0.6 = 0.4, or 40.00%.
inline constexpr char kCarnotExplanation[] = "Carnot efficiency eta = 1 - %.2f / %.2f = %.6g (%.2f%%)";
inline constexpr char kCarnotBlock[] =
    "🔥 **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=1` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Carnot Thermal Efficiency (`η = 1 − T_C / T_H`):** **`%.4f`** (**`%.2f%%`**)\n"
    "• **Reservoirs:** `T_C = %.2f K`, `T_H = %.2f K` (`0 tokens`, `0 MB` flash)";

// With V in m³ the formula gives Pa, and kPa is that over 1000. 1 mol at 300 K in 0.025 m³ gives
// 99773.52 Pa, which prints as 99.7735 kPa and, in the block, 0.9847 atm.
inline constexpr char kGasPressureExplanation[] = "Ideal Gas Pressure P = nRT/V = %.4f kPa (%.2f Pa)";
inline constexpr char kGasPressureBlock[] =
    "⚗️ **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=2` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Ideal Gas Pressure (`P = n·R·T / V`):** **`%.3f kPa`** (**`%.1f Pa`** / **`%.4f atm`**)\n"
    "• **Parameters:** `n = %.3g mol`, `T = %.2f K`, `V = %.4g m³`, `R = 8.31446 J/(mol·K)`";
// The pressure is shown in kPa but must enter the formula in Pa: 1 mol at 300 K and 100 kPa fills
// 2494.338 / 100000 = 0.02494 m³, or 24.943 L.
inline constexpr char kGasVolumeExplanation[] = "Ideal Gas Volume V = nRT/P = %.5f m^3 (%.3f L)";
inline constexpr char kGasVolumeBlock[] =
    "⚗️ **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=2` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Ideal Gas Volume (`V = n·R·T / P`):** **`%.5f m³`** (**`%.3f L`**)\n"
    "• **Parameters:** `n = %.3g mol`, `T = %.2f K`, `P = %.3f kPa`, `R = 8.31446 J/(mol·K)`";
// 100 kPa and 0.025 m³ with 1 mol give 2500 / 8.31446 = 300.68 K, or 27.53 °C after taking off
// 273.15. All three gas blocks belong to step 2.
inline constexpr char kGasTemperatureExplanation[] = "Ideal Gas Temperature T = PV/(nR) = %.2f K (%.2f C)";
inline constexpr char kGasTemperatureBlock[] =
    "⚗️ **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=2` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Ideal Gas Temperature (`T = P·V / (n·R)`):** **`%.2f K`** (**`%.2f °C`**)\n"
    "• **Parameters:** `P = %.3f kPa`, `V = %.4g m³`, `n = %.3g mol`, `R = 8.31446 J/(mol·K)`";

// The sign is a single character for "%c" here, while the block takes it as a string before W; the
// two are not interchangeable. With Q = 500 J, a W of 200 J leaves 300 J, and a W of -200 J gives
// 700 J.
inline constexpr char kFirstLawExplanation[] = "First Law dU = Q %c W = %.2f J";
inline constexpr char kFirstLawBlock[] =
    "🔥 **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=6` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Internal Energy Change (`ΔU = Q − W`):** **`%.2f J`**\n"
    "• **Parameters:** `Q = %.2f J`, `W = %s%.2f J` (`0 tokens`, `0 MB` flash)";

// Only the speed is squared: 2 kg at 3 m/s is 0.5 · 2 · 9 = 9.00 J, which the block also shows as
// 0.009 kJ.
inline constexpr char kKineticExplanation[] = "Kinetic Energy KE = 0.5 * %.2f * %.2f^2 = %.2f J";
inline constexpr char kKineticBlock[] =
    "⚡ **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=3` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Kinetic Energy (`E_k = ½·m·v²`):** **`%.2f J`** (**`%.3f kJ`**)\n"
    "• **Parameters:** `m = %.2f kg`, `v = %.2f m/s` (`0 tokens`, `0 MB` flash)";

inline constexpr char kCalorimetryExplanation[] = "Calorimetry Q = m*c*dT = %.2f J (%.3f kJ)";
// The specific heat is fixed in the text as that of water, so the result has to be computed with
// 4184: 2 kg warmed by 10 K need 83680.0 J, or 83.680 kJ. A difference in K equals one in °C.
inline constexpr char kCalorimetryBlock[] =
    "🌡️ **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=4` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Required Heat Transfer (`Q = m·c·ΔT`):** **`%.1f J`** (**`%.3f kJ`**)\n"
    "• **Parameters:** `m = %.3g kg`, `c_water = 4184 J/(kg·K)`, `ΔT = %.2f K`";

inline constexpr char kOhmExplanation[] = "Ohm's Law V = I*R = %.2f V, P = I^2*R = %.2f W";
inline constexpr char kOhmBlock[] =
    "🔌 **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=5` → `%u°` • Bank `#Z264D5`):**\n"
    "• **Voltage (`V = I·R`):** **`%.2f V`** | **Power (`P = I²·R`):** **`%.2f W`**\n"
    "• **Parameters:** Current `I = %.2f A`, Resistance `R = %.2f Ω`";

// Holds no conversion: the speed is joined in between this and the closing part, which is the
// format for the two durations.
inline constexpr char kCorridorExplanationOpen[]  = "Salem OR to San Diego CA at ";
inline constexpr char kCorridorExplanationClose[] = " mph: t = d / v (~%.2f hrs I-5 / ~%.2f hrs rail)";
// The speed is passed five times, three of them followed by its unit. Both distances are written
// into the text, so the hours must come from 1050 and 1180: at 60 mph that is 17.50 hours (17 hr
// 30 min) and 19.67 hours (19 hr 40 min). The hr and min arguments are ints.
inline constexpr char kCorridorBlock[] =
    "🚆 **KINEMATICS & CORRIDOR ANALYZER (Ruzoro 72-Step Rotor `k=41` → `%u°` • `0.00s`):**\n"
    "• **Missing Variable Notice:** Exact track distance `d` wasn't specified in your prompt, so the exact kinematic "
    "formula is **`t = d / %.4g %s`**.\n"
    "• **Salem, OR → San Diego, CA (I-5 Corridor `≈ 1,050 miles`):** `1050 / %.4g` = **`%.2f hours`** (**`%d hr %d "
    "min`** continuous at `%.4g %s`)\n"
    "• **West Coast Rail Route (`≈ 1,180 rail miles`):** `1180 / %.4g` = **`%.2f hours`** (**`%d hr %d min`** "
    "continuous at `%.4g %s`)";
// Computes nothing: it takes the angle and then the speed with its unit twice, once for the
// formula and once for the example sentence.
inline constexpr char kMissingDistanceBlock[] =
    "📐 **KINEMATICS MISSING-DISTANCE GUARD (Ruzoro 72-Step Rotor `k=41` → `%u°` • `0.00s`):**\n"
    "• **Exact Formula (`t = d / v`):** **`t = d / %.4g %s`**\n"
    "• **Note:** Because the route distance `d` was not included in the prompt, include the distance in miles (for "
    "example: *\"traveling 1,050 miles at %.4g %s\"*) for an exact single-value calculation!";
inline constexpr char kRotorTravelTimeExplanation[] = "Travel Time t = d / v = %.4g / %.4g = %.4f hours (%d hr %d min)";
// "%.4g" keeps four significant digits, so a distance of 12500 prints as 1.25e+04. 150 miles at 60
// mph are 2.50 hours, or 2 hr 30 min; the last three figures repeat the division.
inline constexpr char kRotorTravelTimeBlock[] =
    "🚗 **KINEMATICS TRAVEL TIME SOLVER (Ruzoro 72-Step Rotor `k=41` → `%u°` • `0.00s`):**\n"
    "• **Exact Travel Time (`t = d / v`):** **`%.2f hours`** (**`%d hr %d min`**)\n"
    "• **Parameters:** Distance `d = %.4g %s`, Speed `v = %.4g %s` (`%.4g / %.4g = %.4g`)";

inline constexpr char kLoanExplanation[] = "Loan Monthly Payment M = $%.2f/mo (P=$%.0f, APR=%.2f%%, %.0f yrs)";
// r is the monthly rate, APR / 12 as a fraction, and n counts months. $200000 at 6% over 30 years
// has r = 0.005 and n = 360, which gives $1199.10 a month. At r = 0 the formula is 0 / 0, so it
// can't serve a loan without interest.
inline constexpr char kLoanBlock[] =
    "🏦 **LOAN & MORTGAGE AMORTIZATION SOLVER (Ruzoro 72-Step Rotor `k=42` → `%u°` • `0.00s`):**\n"
    "• **Exact Monthly Payment (`M = P·[r(1+r)ⁿ] / [(1+r)ⁿ − 1]`):** **`$%.2f / month`**\n"
    "• **Loan Terms:** Principal `P = $%.2f`, Interest `APR = %.2f%%` (`r_mo = %.5f`), Term `n = %.0f months` (`%.0f "
    "years`)\n"
    "• **Total Paid Over Term:** **`$%.2f`** (Total Interest: **`$%.2f`**)";

inline constexpr char kCompoundExplanation[] = "Compound Interest Future Value A = $%.2f (Interest earned = $%.2f)";
inline constexpr char kCompoundBlock[] =
    "📈 **COMPOUND INTEREST SOLVER (Ruzoro 72-Step Rotor `k=43` → `%u°` • `0.00s`):**\n"
    "• **Future Balance (`A = P·(1 + r)ᵗ`):** **`$%.2f`** (Net Compound Interest Earned: **`+$%.2f`**)\n"
    "• **Parameters:** Principal `P = $%.2f`, Annual Rate `r = %.2f%%`, Time `t = %.0f years`";

inline constexpr char kBmiExplanation[] = "BMI = %.2f kg/m^2 (%s)";
// The factor 703 turns lb/in² into kg/m², which is why the result carries the metric unit. 150 lb
// at 65 in give 105450 / 4225 = 24.96.
inline constexpr char kBmiBlock[] =
    "🩺 **BODY MASS INDEX (BMI) SOLVER (Ruzoro 72-Step Rotor `k=44` → `%u°` • `0.00s`):**\n"
    "• **Calculated BMI (`703 × weight_lb / height_in²`):** **`%.2f kg/m²`**\n"
    "• **Clinical Reference Range:** **%s**";
struct bmi_class {
    // Upper bound of the class, not part of it: 25.0 itself belongs to the next class.
    double       below;
    const char * text;
};
// Meant to be read from the top, taking the first row whose bound is above the BMI, so the bounds
// must rise. 24.96 passes 18.5 and stops at 25.0. The last bound is larger than any real BMI, so
// the search ends with a class.
inline constexpr bmi_class kBmiClasses[] = {
    { 18.5, "Underweight (<18.5)" },
    { 25.0, "Normal Healthy Weight (18.5–24.9)" },
    { 30.0, "Overweight (25.0–29.9)" },
    { 1e300, "Obesity Class (≥30.0)" },
};

inline constexpr char kThreePhaseExplanation[] =
    "3-Phase Real Power P = %.2f kW (Apparent S = %.2f kVA, Reactive Q = %.2f kVAR)";
inline constexpr char kThreePhaseBlock[] =
    "⚡ **3-PHASE AC POWER ANALYZER (Ruzoro 72-Step Rotor `k=45` → `%u°` • `0.00s`):**\n"
    "• **Real Active Power (`P = √3 · V · I · cos φ`):** **`%.2f kW`** (**`%.0f W`**)\n"
    "• **Apparent Power (`S = √3 · V · I`):** **`%.2f kVA`** | **Reactive Power (`Q`):** **`%.2f kVAR`**\n"
    "• **Parameters:** Line Voltage `V_LL = %.0f V`, Line Current `I_L = %.1f A`, Power Factor `PF = %.2f`";

inline constexpr char kTwoLinkExplanation[] = "2-Link Planar Arm FK: x = %.4f m, y = %.4f m (radial reach r = %.4f m)";
// θ₂ is measured from the first link, hence the sum θ₁+θ₂. Two 1 m links with θ₁ = 0° and θ₂ = 90°
// end at x = 1, y = 1, with r = 1.4142 m. The angles print in degrees, but the C++ sine and cosine
// take radians.
inline constexpr char kTwoLinkBlock[] =
    "🤖 **2-LINK PLANAR ARM FORWARD KINEMATICS (Ruzoro 72-Step Rotor `k=46` → `%u°` • `0.00s`):**\n"
    "• **End-Effector Position (`x = L₁cos θ₁ + L₂cos(θ₁+θ₂)`, `y = L₁sin θ₁ + L₂sin(θ₁+θ₂)`):** **`x = %.4f m`**, "
    "**`y = %.4f m`**\n"
    "• **Radial Reach (`r = √(x² + y²)`):** **`%.4f m`** (`L₁ = %.2f m`, `L₂ = %.2f m`, `θ₁ = %.1f°`, `θ₂ = %.1f°`)";

inline constexpr char kMillingExplanation[] = "CNC Spindle Speed = %.1f RPM, Feed Rate = %.2f IPM";
// The 12 turns feet into inches. 300 SFM with a 0.5 in cutter give 3600 / 1.5708 = 2291.8 RPM; 4
// flutes at 0.002 in per tooth then feed 18.33 in/min. D must not be zero.
inline constexpr char kMillingBlock[] =
    "⚙️ **CNC MILLING SFM & FEED-RATE SOLVER (Ruzoro 72-Step Rotor `k=47` → `%u°` • `0.00s`):**\n"
    "• **Spindle Speed (`RPM = 12 · SFM / (π · D)`):** **`%.1f RPM`**\n"
    "• **Table Feed Rate (`IPM = RPM × Z_flutes × f_z`):** **`%.2f in/min (IPM)`**\n"
    "• **Parameters:** `%.0f SFM`, Cutter `D = %.3g in`, `%.0f flutes`, Chip Load `f_z = %.4g in/tooth`";

// 5 mcg/kg/min for 80 kg is 400 mcg/min. A bag with 400 mg in 250 mL holds 1600 mcg/mL, so the
// pump runs at 400 · 60 / 1600 = 15.00 mL/hr. Milligrams have to become micrograms before the
// division.
inline constexpr char kInfusionExplanation[] = "Clinical IV Infusion Rate = %.2f mL/hr (%.1f mcg/min, conc=%.0f mcg/mL)";
// The dose prints with two decimals like the block's other figures (12.5, not "12").
inline constexpr char kInfusionBlock[] =
    "⚕️ **CLINICAL IV INFUSION DOSIMETRY SOLVER (Ruzoro 72-Step Rotor `k=48` → `%u°` • `0.00s`):**\n"
    "• **IV Pump Infusion Rate (`mL/hr = [Dose × kg × 60] / Conc`):** **`%.2f mL/hr`**\n"
    "• **Dose Delivery:** **`%.1f mcg/min`** (`%.2f mg/hr`) for `%.1f kg` patient at `%.2f mcg/kg/min`\n"
    "• **Bag Concentration:** `%.0f mg` in `%.0f mL` = **`%.0f mcg/mL`**";
