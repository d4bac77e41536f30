// The rotor calculators and the canned answers on their own: values,
// explanations and blocks, the rotor stamps (checked through the rotor API),
// the mended readings, and the prompts each calculator passes on.
#include "ch1-router.h"
#include "rotor-stamps.h"
#include "stages/ch1-stage.h"
#include "text-format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Runs one real stage through the whole router. With no other stage to answer, a result with
// neither exact nor direct set means that the calculators passed the prompt on.
ch1_result rotor(const std::string & prompt) {
    static const ch1_stage stages[] = { { "rotor-calculators", ch1_stage_rotor_calculators } };
    return ch1_route_prompt_with_stages(prompt, stages, 1);
}

// The stamp text of a block: angle and low signature half of step k.
std::string stamp_line(unsigned k, uint32_t bank, const char * bank_name) {
    // The bank and its printed name are separate arguments that nothing ties together, so a caller
    // must pass a matching pair. The cast keeps the low 32 bits of the 64-bit signature.
    const rotor_step_stamp s = rotor_step_stamp_of(k, bank);
    return ch1_format_cut(256, "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=%u → %u° • Bank %s • Sig 0x%08X • 0.00s / 0 MB Flash]`",
                          k, s.angle, bank_name, static_cast<uint32_t>(s.signature));
}

struct calculator_case {
    const char * prompt;
    double       value;
    unsigned     step; // the k the block names
};

// Expected values are worked out apart from the calculators. The dopamine row: 5 mcg x 80 kg x 60
// min = 24 mg per hour, and 400 mg in 250 ml is 1.6 mg per ml, so 15 ml per hour. The cutter row:
// 300 x 12 = 3600 inches per minute over a circumference of pi x 0.5. The water row: 2 kg x 4184 x
// 10 = 83680 J.
TEST(rotor_calculators, values) {
    // Several rows pin how units and roles are read. Celsius input gets 273.15 added, pounds and
    // inches are converted before the BMI division, and work done on the gas adds to the heat, 500
    // + 200 = 700. A power factor of 1.2 is out of range and gives way to 0.85.
    const calculator_case cases[] = {
        { "carnot efficiency between 300 k and 500 k", 0.4, 1 },
        { "carnot efficiency between 300 and 500 celsius", 1 - 573.15 / 773.15, 1 },
        { "ideal gas: 1 mol at 273.15 k in 22.4 liters, pressure?", 101.38819036190625, 2 },
        { "ideal gas: 1 mol at 273.15 k and 101.325 kpa, volume?", 8.314462618 * 273.15 / 101325, 2 },
        { "ideal gas: 1 mol, 100 kpa, 0.0224 m3, temperature?", 100000 * 0.0224 / 8.314462618, 2 },
        { "first law: heat 500 j added, work 0 j", 500, 6 },
        { "first law: heat 500 j, work done on the gas 200 j", 700, 6 },
        { "kinetic energy of 2 kg at 3 m/s", 9, 3 },
        { "heat to warm 2 kg of water by 10 c", 83680, 4 },
        { "a 10 ohms resistor with 2 amps", 20, 5 },
        { "power in a 10 ohm resistor at 2 amps", 40, 5 },
        { "how long is a trip of 120 miles at 60 mph", 2, 41 },
        { "how long to travel 150 km at 100 km/h", 1.5, 41 },
        { "trip from salem to san diego at 85 mph", 1050.0 / 85, 41 },
        { "loan of 300000 at 5% for 30 years", 1610.4648690364193, 42 },
        { "mortgage of 200000 over 30 years at 6 percent", 200000 * 0.005 * std::pow(1.005, 360) / (std::pow(1.005, 360) - 1), 42 },
        { "compound interest on 1000 at 5% for 10 years", 1628.894626777442, 43 },
        { "bmi for 70 kg and 1.75 m", 22.857142857142858, 44 },
        { "bmi for 150 lbs and 65 inches", 150 * 0.45359237 / (65 * 0.0254 * 65 * 0.0254), 44 },
        { "3-phase load at 400 v and 10 a, pf 0.9", 1.73205080757 * 4 * 0.9, 45 },
        { "3-phase load at 400 v and 10 a, pf 1.2", 1.73205080757 * 4 * 0.85, 45 },
        { "2-link arm l1 = 1, l2 = 1, theta1 = 0, theta2 = 90", std::sqrt(2.0), 46 },
        { "cnc milling at 300 sfm with a 0.5 in cutter", 3600 / (M_PI * 0.5), 47 },
        { "dopamine 5 mcg/kg/min for an 80 kg patient, 400 mg in 250 ml", 15, 48 },
    };
    for (const calculator_case & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = rotor(c.prompt);
        // Stops at the first row without an exact value, since the checks below would then compare
        // fields that no calculator filled.
        ASSERT_TRUE(res.exact);
        ASSERT_TRUE(res.direct);
        // The tolerance grows with the value but never falls below 1e-9. For 83680 it is about
        // 8.4e-5.
        EXPECT_NEAR(res.exact_value, c.value, 1e-9 * (1 + std::fabs(c.value)));
        EXPECT_NE(res.direct_reply.find(ch1_format_cut(32, "k=%u", c.step)), std::string::npos) << res.direct_reply;
        // This split by step fits the rows of this table only: 45 is physics, 46 and 47 are
        // machines, 48 is clinical. The canned answers use steps 49 and 51 with the facts bank, so
        // a new row with such a step needs another rule.
        const uint32_t bank = c.step >= 48 ? kRotorBankClinical : c.step >= 46 ? kRotorBankMachines : kRotorBankPhysics;
        // The angle comes from the rotor API and not from a fixed number, so the test checks that
        // the block agrees with the stamps, whatever they are.
        EXPECT_NE(res.direct_reply.find(ch1_format_cut(32, "`%u°`", rotor_step_stamp_of(c.step, bank).angle)),
                  std::string::npos)
            << res.direct_reply;
        // the block the user reads labels the value as the explanation does
        const bool rounded = res.explanation.find("(IEEE-754 rounded)") != std::string::npos;
        // Holds in both directions: a label missing from the block fails, and so does a label that
        // the explanation lacks.
        EXPECT_EQ(res.direct_reply.find("(IEEE-754 rounded)") != std::string::npos, rounded) << res.direct_reply;
    }
}

// Compares whole texts, so any change of wording, digits or spacing shows up here. The odd time
// below follows from the split of the hours: 29.999 / 10 = 2.9999 hours is cut to 2, and the
// remaining 0.9999 x 60 = 59.994 minutes rounds to 60, with no carry into the hours.
TEST(rotor_calculators, blocks_and_explanations) {
    const unsigned a1 = rotor_step_stamp_of(1, kRotorBankPhysics).angle;
    const ch1_result carnot = rotor("carnot efficiency between 300 k and 500 k");
    EXPECT_EQ(carnot.explanation, "Carnot efficiency eta = 1 - 300.00 / 500.00 = 0.4 (40.00%) (IEEE-754 rounded)");
    EXPECT_EQ(carnot.direct_reply,
              ch1_format_cut(640, "🔥 **RUZORO RAM FORMULA GLYPH (Bijective 35° Rotor `k=1` → `%u°` • Bank `#Z264D5`):**\n"
                                  "• **Carnot Thermal Efficiency (`η = 1 − T_C / T_H`):** **`0.4000`** (IEEE-754 rounded) "
                                  "(**`40.00%%`**)\n"
                                  "• **Reservoirs:** `T_C = 300.00 K`, `T_H = 500.00 K` (`0 tokens`, `0 MB` flash)",
                             a1));
    // The explanation rounds to cents while exact_value keeps the full figure, 1610.4648690364193
    // in the values table.
    EXPECT_EQ(rotor("loan of 300000 at 5% for 30 years").explanation,
              "Loan Monthly Payment M = $1610.46/mo (P=$300000, APR=5.00%, 30 yrs) (IEEE-754 rounded)");
    EXPECT_EQ(rotor("how long is a trip of 120 miles at 60 mph").explanation,
              "Travel Time t = d / v = 120 / 60 = 2.0000 hours (2 hr 0 min)");
    // hours are cut and minutes rounded on their own
    EXPECT_NE(rotor("how long to travel 29.999 miles at 10 mph").direct_reply.find("**`2 hr 60 min`**"),
              std::string::npos);
    // 70 / (1.75 x 1.75) = 22.857, printed as 22.86, falls inside the 18.5 to 24.9 class named in
    // the text.
    EXPECT_EQ(rotor("bmi for 70 kg and 1.75 m").explanation, "BMI = 22.86 kg/m^2 (Normal Healthy Weight (18.5–24.9)) (IEEE-754 rounded)");

    // the step view: k modulo 72, its slot, angle, linear reference and 64-bit signature
    const rotor_step_stamp s3 = rotor_step_stamp_of(3, kRotorBankPhysics);
    // 75 - 72 = 3, so the reply must carry the stamp of step 3. The linear reference is 3 x 35 =
    // 105 degrees. The reply is direct but not exact, as a step view is no computed value.
    const ch1_result step = rotor("show rotor step 75");
    EXPECT_FALSE(step.exact);
    // The 64-bit signature is printed as two 32-bit halves, high half first, both padded to eight
    // digits so that leading zeros are kept.
    EXPECT_EQ(step.direct_reply,
              ch1_format_cut(512, "⚙️ **RUZORO BIJECTIVE ROTOR STEP `k=3` (of `0..71`):**\n"
                                  "• **Non-Linear Glyph-Keyed Slot:** `slot = %u` → **Effective Rotation Angle = `%u°`** "
                                  "(Linear 35° ref: `105°`)\n"
                                  "• **Chromatic Bank `#Z264D5` Signature:** `0x%08X%08X` (`0 collisions`, `L1 Locked`)",
                             s3.slot, s3.angle, static_cast<uint32_t>(s3.signature >> 32),
                             static_cast<uint32_t>(s3.signature)));
    // A slot is five degrees wide, so 72 slots make up the full 360 degrees.
    EXPECT_EQ(s3.angle, 5 * s3.slot);

    // Read before the prompt runs and compared with the reply afterwards, so the check value must
    // stay the same between the two reads.
    const rotor_vault_state v = rotor_vault_state_now();
    // The word "compare" does not turn this prompt away, although it does so for the Carnot prompt
    // in the pass_on test.
    const ch1_result diag = rotor("rotor status please, and compare it");
    EXPECT_NE(diag.direct_reply.find(ch1_format_cut(64, "`0x%08X%08X`", static_cast<uint32_t>(v.check >> 32),
                                                    static_cast<uint32_t>(v.check))),
              std::string::npos);
    // All 72 steps must be counted as distinct, and the check below it looks at the last one, k =
    // 71.
    EXPECT_NE(diag.direct_reply.find("**`72 / 72` unique"), std::string::npos);
    EXPECT_NE(diag.direct_reply.find(ch1_format_cut(64, "`k=71 → %u°`", rotor_step_stamp_of(71, kRotorBankPhysics).angle)),
              std::string::npos);

    // With a speed but no distance the calculator still answers, by giving the formula with d left
    // open. It sets direct without exact, so nobody takes the formula for a value.
    const ch1_result missing = rotor("how long is the trip at 60 mph");
    EXPECT_FALSE(missing.exact);
    EXPECT_TRUE(missing.direct);
    EXPECT_NE(missing.direct_reply.find("**`t = d / 60 mph`**"), std::string::npos);
}

// Each row once gave a wrong value that was reported as exact.
TEST(rotor_calculators, mended_readings) {
    // The rows trace as follows. The comma in 300,000 groups thousands and does not end the
    // number. The minus sign counts: -10 + 273.15 = 263.15 K, and 500 - (-200) = 700 J. Trip time
    // is distance over speed in the order the units give, 30 / 60 = 0.5 and 1050 / 70 = 15.
    const calculator_case cases[] = {
        { "loan of 300,000 at 5% over 30 years", 1610.4648690364193, 42 },              // was for $300
        { "carnot efficiency between -10 celsius and 100 celsius", 1 - 263.15 / 373.15, 1 }, // was +10 °C
        { "first law: heat 500 j, work -200 j", 700, 6 },                                // was 300
        { "how long is a trip of 30 miles at 60 mph", 0.5, 41 },                         // was 2 hours
        { "trip traveling 1,050 miles at 70 mph, how long", 15, 41 },                    // the guard's own example
    };
    for (const calculator_case & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = rotor(c.prompt);
        ASSERT_TRUE(res.exact);
        // The value is used without fabs because the rows of this table are all positive. A
        // negative row would shrink the tolerance.
        EXPECT_NEAR(res.exact_value, c.value, 1e-9 * (1 + c.value));
    }
    // The block must show the work with its sign, so that the reader can see why the result is
    // larger than the heat.
    EXPECT_NE(rotor("first law: heat 500 j, work -200 j").direct_reply.find("`W = -200.00 J`"), std::string::npos);
    // the corridor hours follow the speed
    EXPECT_EQ(rotor("trip from salem to san diego at 70 mph").explanation,
              "Salem OR to San Diego CA at 70 mph: t = d / v (~15.00 hrs I-5 / ~16.86 hrs rail)");
    // 1050 / 85 = 12.35 hours by road. Both figures scale with the speed, as the rail time falls
    // from 16.86 to 13.88 hours in the same ratio of 70 to 85.
    EXPECT_EQ(rotor("trip from salem to san diego at 85 mph").explanation,
              "Salem OR to San Diego CA at 85 mph: t = d / v (~12.35 hrs I-5 / ~13.88 hrs rail) (IEEE-754 rounded)");
    // the infusion dose prints like the other figures, not as "12" or "1.2e+02"
    const std::string iv = rotor("12.5 mcg/kg/min for an 80 kg patient, 400 mg in 250 ml").direct_reply;
    EXPECT_NE(iv.find("at `12.50 mcg/kg/min`"), std::string::npos) << iv;
    // A three-digit dose covers the other end of the format: two decimals are kept whatever the
    // size of the number.
    EXPECT_NE(rotor("125 mcg/kg/min for an 80 kg patient, 400 mg in 250 ml").direct_reply.find("at `125.00 mcg/kg/min`"),
              std::string::npos);
}

TEST(rotor_calculators, pass_on) {
    // The zero rows would divide by zero: a 0 in cutter has no circumference, and 0 miles at 0 mph
    // is 0 / 0. At 0% the annuity formula is 0 / 0 as well. With a height of 1 m the BMI equals
    // the weight, so 4.9 and 100 are both turned away. The arm row lacks its second angle.
    const char * prompts[] = {
        "carnot efficiency of 300 k, 400 k and 500 k",           // three numbers
        "carnot efficiency between 300 k and 300 k",             // equal temperatures
        "ideal gas: 1 mol, 273 k, 22.4 liters and 101 kpa",      // all four quantities
        "bmi for 4.9 kg and 1 m",
        "bmi for 100 kg and 1 m",
        "3-phase load at 0 v and 10 a",
        "compare the carnot efficiency of 300 k and 500 k",      // left to the model
        "in depth: what is an electron",
        "rotor step next",                                       // no step number
        "loan of 300000 at 0% for 30 years",
        "how long is a trip of 0 miles at 0 mph",
        "cnc milling at 300 sfm with a 0 in cutter",
        "2-link arm l1 = 1, l2 = 1, theta1 = 0",
        "",
    };
    for (const char * p : prompts) {
        const ch1_result res = rotor(p);
        // Neither flag may be set, so a reply that merely asks for a missing number would fail
        // here too.
        EXPECT_FALSE(res.exact || res.direct) << p << " gave " << res.direct_reply;
    }
}

TEST(canned_answers, definitions) {
    const ch1_result electron = rotor("What is an electron?");
    EXPECT_FALSE(electron.exact);
    EXPECT_TRUE(electron.direct);
    // The length counts bytes, not characters: the emoji with its variation selector takes 6 and
    // the raised minus 3, which brings the opening up to the closing bracket to 29.
    EXPECT_EQ(electron.direct_reply.substr(0, 29), "⚛️ **An electron (`e⁻`)");
    EXPECT_NE(electron.direct_reply.find("\n" + stamp_line(8, kRotorBankFacts, "#R21P7R")), std::string::npos);
    // The 1 is the newline before the stamp. The sum equals the reply size only if the stamp is
    // the very last thing in the reply.
    EXPECT_EQ(electron.direct_reply.size(), electron.direct_reply.find("\n`[RUZORO") +
                                                stamp_line(8, kRotorBankFacts, "#R21P7R").size() + 1);
    // the earlier row wins; substring keys as they stand
    EXPECT_NE(rotor("what is a proton compared with an electron").direct_reply.find("Step k=8 "), std::string::npos);
    // A key matches anywhere in the prompt, so a question about a microscope gets the electron
    // answer. The space after the step number keeps k=8 from matching a longer number such as
    // k=80.
    EXPECT_NE(rotor("what is an electron microscope").direct_reply.find("Step k=8 "), std::string::npos);
    EXPECT_NE(rotor("why is the sky blue").direct_reply.find("Step k=17 "), std::string::npos);
    EXPECT_NE(rotor("define avogadro's number").direct_reply.find("Step k=21 "), std::string::npos);
    // a digit, or more than 110 bytes, gets none
    EXPECT_FALSE(rotor("what is an electron in 2 words").direct);
    // The opening is 21 bytes long, so with 90 more the question has 111, one byte over the limit.
    const std::string long_question = "what is an electron, " + std::string(90, 'x');
    // Guards the test itself: if someone shortens the text, the check below would no longer be
    // about length.
    ASSERT_GT(long_question.size(), 110u);
    EXPECT_FALSE(rotor(long_question).direct);
    EXPECT_FALSE(rotor("tell me about the electron").direct); // no question phrase
}

// The drug and the dose are fixed in the canned sentence, so the meaning hangs on the negation
// alone. A wrong reading would tell a clinician the opposite of what was said.
TEST(canned_answers, clinical_translation_keeps_the_negation) {
    const struct {
        const char * prompt;
        bool         denied;
    } cases[] = {
        { "translate to spanish: the patient is not allergic to 500 mg penicillin", true },
        { "translate: the patient is allergic to 500 mg penicillin", false },
        // whole words: "casino" and "piano" deny nothing; "isn't", "never", "doesn't" do
        { "translate to spanish: the casino patient is allergic to 500 mg penicillin", false },
        { "translate to japanese: the piano teacher is allergic to 500mg penicillin", false },
        { "the patient isn't allergic to 500 mg penicillin, translate to spanish", true },
        { "translate: the patient was never allergic to 500 mg penicillin", true },
        { "translate: she doesn't seem allergic to 500 mg penicillin", true },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = rotor(c.prompt);
        ASSERT_TRUE(res.direct);
        // The router's flag and the text of the block must agree with the row, so a mismatch
        // between the two cannot pass.
        EXPECT_EQ(res.negation, c.denied);
        EXPECT_EQ(res.direct_reply.find("NOT! = 1") != std::string::npos, c.denied);
        // The affirmative verb must be absent from a denied sentence, so a reply that holds both
        // readings fails.
        EXPECT_EQ(res.direct_reply.find("ES alérgico") != std::string::npos, !c.denied);
    }
    // This reply names its step and angle in the heading and has no stamp line at the end, so the
    // angle is looked up on its own.
    const unsigned a50 = rotor_step_stamp_of(50, kRotorBankClinical).angle;
    EXPECT_EQ(rotor("translate: the patient is allergic to 500 mg penicillin").direct_reply,
              ch1_format_cut(1280, "⚕️ **CH1 CLINICAL TRANSLATION (`Affirmative` • Ruzoro Rotor `k=50` → `%u°` • `0.00s`):**\n"
                                   "• **Spanish (`ES`):** **«El paciente ES alérgico a 500 mg de penicilina.»**\n"
                                   "• **Japanese (`JA`):** **「患者はペニシリン500mgに対してアレルギーがあります。」**",
                             a50));
    // a sentence about another drug or dose is not ours to translate
    EXPECT_FALSE(rotor("translate: the patient is not allergic to 250 mg penicillin").direct);
    // A prompt without a dose is declined as well, since the canned sentence would add 500 mg that
    // nobody mentioned.
    EXPECT_FALSE(rotor("translate to spanish: the patient is allergic to penicillin").direct);
}

TEST(canned_answers, glass_of_water_and_synthesis) {
    // When two languages are named the reply with the Spanish text is given, though French is
    // asked for too.
    EXPECT_NE(rotor("how do you say a glass of water in spanish or french").direct_reply.find("Polite Spanish"),
              std::string::npos);
    EXPECT_NE(rotor("a glass of water in french please").direct_reply.find("Polite French"), std::string::npos);
    // Japanese and Italian both lead to the reply that holds the German phrase, while Spanish and
    // French have their own checks above.
    const std::string japanese = rotor("a glass of water in japanese").direct_reply;
    EXPECT_NE(japanese.find("Polite German"), std::string::npos);
    EXPECT_NE(japanese.find(stamp_line(51, kRotorBankFacts, "#R21P7R")), std::string::npos);
    EXPECT_NE(rotor("a glass of water in italian").direct_reply.find("Polite German"), std::string::npos);
    // Without a language there is nothing to choose a reply by, so the prompt is passed on.
    EXPECT_FALSE(rotor("a glass of water").direct);

    const std::string synthesis = rotor("how does bilingual learning shape a child's brain").direct_reply;
    EXPECT_NE(synthesis.find("Leg 4 — Reconciled Developmental Takeaway"), std::string::npos);
    EXPECT_NE(synthesis.find(stamp_line(49, kRotorBankFacts, "#R21P7R")), std::string::npos);
    // This reply words its stamp differently from stamp_line, so the test builds the angle text by
    // hand from the facts bank.
    const ch1_result fact = rotor("what was tesla's most notable achievement");
    EXPECT_NE(fact.direct_reply.find(ch1_format_cut(64, "Angle %u° (Bijective 35° Rotor k=7)",
                                                    rotor_step_stamp_of(7, kRotorBankFacts).angle)),
              std::string::npos);
}

} // namespace
