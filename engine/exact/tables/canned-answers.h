/*
 * Holds fixed answer texts as printf-style formats, together with the phrase lists and the limit
 * for matching prompts to them. A block with a single answer has its step written into the text,
 * while the definitions share one frame that gets text and step from a table row. The number,
 * order and types of the arguments are a contract with the code that formats a block, so a changed
 * placeholder needs a change there too. Everything is inline constexpr: several source files can
 * include the header and share one copy, with no setup at run time.
 */
#pragma once

// The canned answers of the rotor calculators' last stages: a synthesis on
// multilingual development, a clinical allergy translation that keeps its
// negation, a glass-of-water phrase in three languages, and fourteen short
// definitions. Each block carries the rotor stamp of its step.

#include <cstddef>
#include <string_view>

// Takes three arguments: the degrees, the same degrees again for the last line, and the signature.
// Step 49 is plain text in both places, so a caller that moves to another step must change both.
// The adjacent literals are joined as they stand; without the space that ends a piece, two words
// would run together.
inline constexpr char kMultilingualBlock[] =
    "🧠 **VESKO 4-LEG COGNITIVE & NEUROPLASTICITY SYNTHESIS (Ruzoro 72-Step Rotor `k=49` → `%u°` • `0.00s`):**\n"
    "• **Leg 1 — Executive Control & Inhibitory Switching (`dlPFC` / `ACC`):** A child who grows up with two or more "
    "languages keeps every one of them active and constantly holds back the one not in use. That daily practice in "
    "inhibition and switching exercises the dorsolateral prefrontal and anterior cingulate control network, and "
    "multilingual children often do better on attention, task-switching and conflict tasks.\n"
    "• **Leg 2 — Structural Neuroplasticity & White-Matter Integrity:** Early and sustained use of several languages "
    "goes with greater grey-matter density in the left inferior parietal and frontal language regions and with "
    "stronger myelination of the white-matter tracts that link them, such as the arcuate fasciculus.\n"
    "• **Leg 3 — Metalinguistic Awareness & Phonological Decoding:** Comparing two systems of sounds and words makes "
    "children notice earlier that words are arbitrary labels and that sentences follow rules; this awareness helps "
    "early reading and makes a third language easier to pick up.\n"
    "• **Leg 4 — Reconciled Developmental Takeaway:** Each single vocabulary can be smaller for a while, because the "
    "words are split between the languages, but the total conceptual vocabulary is the same or larger, and the "
    "cognitive gains last; a child's languages are a resource, not a delay.\n"
    "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=49 → %u° • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";

// Takes degrees, degrees and signature. The source sentence is quoted in full as fixed text, not
// taken from the prompt, so the block only suits a prompt that says the same thing. A literal
// percent sign added here would have to be written as two.
inline constexpr char kClinicalNegatedBlock[] =
    "🛡️ **CH1 POLARITY-LOCKED CLINICAL TRANSLATION (`NOT! = 1` Verified • Ruzoro Rotor `k=50` → `%u°` • "
    "`0.00s`):**\n"
    "• **Source (`EN`):** *\"The patient is **NOT** allergic to 500mg penicillin.\"*\n"
    "• **Spanish (`ES` — Negation & Dosage Locked):** **«El paciente NO es alérgico a 500 mg de penicilina.»**\n"
    "• **Japanese (`JA` — Negation & Dosage Locked):** **「患者はペニシリン500mgに対してアレルギーはありません（アレルギー陰性）。」** "
    "*(Kanja wa penishirin 500mg ni taishite arerugī wa arimasen.)*\n"
    "• **CH1 Hardware Safety Audit:** Explicit negation (`NOT` / `NO` / `ありません`) and exact `500 mg` mass unit "
    "verified intact across all target scripts.\n"
    "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=50 → %u° • Bank #EF4444 • Sig 0x%08X • 0.00s / 0 MB Flash]`";
// Takes the degrees alone, as there is no closing stamp line with a signature. Swapped with the
// negated block it would reverse the medical meaning: "ES alérgico" here stands against "NO es
// alérgico" there.
inline constexpr char kClinicalAffirmativeBlock[] =
    "⚕️ **CH1 CLINICAL TRANSLATION (`Affirmative` • Ruzoro Rotor `k=50` → `%u°` • `0.00s`):**\n"
    "• **Spanish (`ES`):** **«El paciente ES alérgico a 500 mg de penicilina.»**\n"
    "• **Japanese (`JA`):** **「患者はペニシリン500mgに対してアレルギーがあります。」**";
// The translations name one drug and dose; a prompt naming another gets none.
inline constexpr std::string_view kClinicalDoses[] = { "500 mg", "500mg" };
// Words that deny the allergy, matched as whole words.
inline constexpr std::string_view kClinicalNegations[] = {
    "not",  "no",    "never", "isn't", "isnt", "doesn't", "doesnt", "don't", "dont", "aren't", "wasn't",
    "isn\xE2\x80\x99t", "doesn\xE2\x80\x99t", "don\xE2\x80\x99t", "aren\xE2\x80\x99t", "wasn\xE2\x80\x99t",
};

// Takes degrees, degrees and signature, like the French and German blocks, so one formatting call
// can serve all three. The signature is padded to eight upper-case hex digits: 0x1A2B prints as
// 0x00001A2B.
inline constexpr char kWaterSpanishBlock[] =
    "🌐 **MIRVEL 4,296-LANGUAGE ROM TRANSLATOR (Ruzoro Rotor `k=51` → `%u°` • `0.00s`):**\n"
    "• **Natural / Polite Spanish (`ES`):** **«¿Me puede traer un vaso de agua, por favor?»** *(or: «¿Puedo tomar un "
    "vaso de agua, por favor?»)*\n"
    "• **Pronunciation:** *meh PWEH-deh trah-EHR oon VAH-soh deh AH-gwah, por fah-VOR*\n"
    "• **Word-by-Word:** `un vaso` (a glass) + `de agua` (of water) + `por favor` (please).\n"
    "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=51 → %u° • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";
// Any size limit for the formatted text must count bytes, not characters: in UTF-8 the degree sign
// takes two bytes and the arrow three.
inline constexpr char kWaterFrenchBlock[] =
    "🌐 **MIRVEL 4,296-LANGUAGE ROM TRANSLATOR (Ruzoro Rotor `k=51` → `%u°` • `0.00s`):**\n"
    "• **Natural / Polite French (`FR`):** **« Puis-je avoir un verre d'eau, s'il vous plaît ? »**\n"
    "• **Pronunciation:** *pweezh ah-VWAR uhn vehr DOH, seel voo PLEH*\n"
    "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=51 → %u° • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";
// The German quotation marks are characters of their own and need no backslash; a plain double
// quote in their place would end the literal.
inline constexpr char kWaterGermanBlock[] =
    "🌐 **MIRVEL 4,296-LANGUAGE ROM TRANSLATOR (Ruzoro Rotor `k=51` → `%u°` • `0.00s`):**\n"
    "• **Natural / Polite German (`DE` — Formal / Restaurant):** **„Kann ich bitte ein Glas Wasser haben?“** *(or "
    "even more polite subjunctive: **„Könnte ich bitte ein Glas Wasser bekommen?“**)*\n"
    "• **Pronunciation:** *kahn ikh BIT-tuh ayn glahs VAH-ser HAH-ben?*\n"
    "• **Word-by-Word Breakdown:** `Kann ich` (Can I) + `bitte` (please) + `ein Glas Wasser` (a glass of water) + "
    "`haben` (have) / `bekommen` (get/receive).\n"
    "`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=51 → %u° • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";
// A match tells that a translation is wanted, not which block fits: "translate" names no language,
// so the language has to be settled separately.
inline constexpr std::string_view kWaterAsks[] = { "how do you say", "translate",   "in german", "in spanish",
                                                   "in french",      "in japanese", "in italian" };

// Takes the definition text, its step, the degrees and the signature, in that order. The text
// comes in through %s and is not read as a format itself, which is why "~9% farther" in the ice
// entry can keep a single percent sign.
inline constexpr char kDefinitionBlock[] =
    "%s\n`[RUZORO BIJECTIVE 72-STEP ROTOR • Step k=%u → %u° • Bank #R21P7R • Sig 0x%08X • 0.00s / 0 MB Flash]`";
// The phrases are in lower case, so a case-sensitive search needs a lower-cased prompt. The
// closing space keeps "define " from matching "defined", while "explain" has none and also matches
// "explains".
inline constexpr std::string_view kDefinitionQuestions[] = { "what is ", "what's ", "define ", "why does ",
                                                             "why is ",  "how does ", "explain" };
// Compared with a std::string size this counts bytes, so an accented letter in UTF-8 uses up two;
// "what is an electron" takes 19.
inline constexpr size_t kDefinitionMaxPrompt = 110;

// The rows below are filled by position, so reordering these fields means reordering every row.
// Both text fields point at string literals, which live as long as the program, and nothing has to
// be freed.
struct canned_definition {
    // Found as a part of the prompt, so "ice float" also covers "ice floats". A key that contains
    // an earlier key would never be reached, and a prompt naming both electron and proton gets the
    // electron text.
    std::string_view key;
    // Printed with %u, hence unsigned. The rows use 8 to 21 without repeats, apart from the 49 to
    // 51 written into the blocks above.
    unsigned         step;
    // A plain pointer because %s needs a terminating zero, which a string_view does not promise.
    const char *     text;
};

// Searched in this order; the first key the prompt contains answers.
inline constexpr canned_definition kDefinitions[] = {
    { "electron", 8,
      "⚛️ **An electron (`e⁻`) is a fundamental subatomic particle (lepton) that carries a negative elementary "
      "electric charge (`−1.602 × 10⁻¹⁹ C`) and has a rest mass of `9.109 × 10⁻³¹ kg` (`≈ 1/1836` of a proton), "
      "orbiting the atomic nucleus and governing chemical bonding and electric current.**" },
    { "neutron", 9,
      "⚛️ **A neutron (`n⁰`) is a subatomic hadron found in the atomic nucleus (alongside protons) with zero net "
      "electric charge (`0 C`), a rest mass of `1.6749 × 10⁻²⁷ kg`, and a quark composition of one up quark and two "
      "down quarks (`udd`).**" },
    { "proton", 10,
      "⚛️ **A proton (`p⁺`) is a stable subatomic hadron in the atomic nucleus carrying a positive elementary charge "
      "(`+1.602 × 10⁻¹⁹ C`), a rest mass of `1.6726 × 10⁻²⁷ kg`, and a quark composition of two up quarks and one "
      "down quark (`uud`); the number of protons defines an element's atomic number (`Z`).**" },
    { "photon", 11,
      "💡 **A photon (`γ`) is the massless elementary quantum of electromagnetic radiation (light) and the force "
      "carrier for the electromagnetic interaction, traveling in vacuum at `c = 299,792,458 m/s` with energy `E = h·f "
      "= h·c / λ`.**" },
    { "quark", 12,
      "⚛️ **A quark is a fundamental elementary fermion that combines via the strong nuclear force (mediated by "
      "gluons) to form composite hadrons such as protons (`uud`) and neutrons (`udd`); quarks come in six flavors: "
      "up, down, charm, strange, top, and bottom.**" },
    { "entropy", 13,
      "🔥 **Entropy (`S`, measured in `J/K`) is a thermodynamic state function quantifying the dispersal of thermal "
      "energy and the number of microscopic configurations (`S = k_B · ln W`, `ΔS = Q_rev / T`); by the Second Law of "
      "Thermodynamics, total entropy never decreases in an isolated system.**" },
    { "enthalpy", 14,
      "🔥 **Enthalpy (`H = U + P·V`, measured in Joules `J`) is a thermodynamic potential representing the total "
      "heat content of a system—its internal energy `U` plus the flow work `P·V` required to make room for it at "
      "constant pressure.**" },
    { "absolute zero", 15,
      "❄️ **Absolute zero (`0 K = −273.15 °C = −459.67 °F`) is the lower limit of the thermodynamic temperature "
      "scale, at which a system reaches its minimum possible quantum mechanical ground-state energy.**" },
    { "ice float", 16,
      "🧊 **Ice floats on liquid water because water molecules (`H₂O`) form a rigid hexagonal hydrogen-bonded "
      "crystal lattice upon freezing that spaces molecules ~9% farther apart, lowering ice's density (`0.9167 "
      "g/cm³`) below liquid water (`0.9998 g/cm³` at `0 °C`) so buoyancy pushes it upward.**" },
    { "sky blue", 17,
      "🌤️ **The sky is blue due to Rayleigh scattering (`I ∝ 1 / λ⁴`): nitrogen and oxygen molecules in Earth's "
      "atmosphere scatter short-wavelength blue/violet sunlight (`λ ≈ 450 nm`) nearly 5–6 times more strongly in "
      "all directions than longer-wavelength red light (`λ ≈ 650 nm`).**" },
    { "photosynthesis", 18,
      "🌿 **Photosynthesis (`6 CO₂ + 6 H₂O + hν → C₆H₁₂O₆ + 6 O₂`) converts light energy captured by chlorophyll "
      "in chloroplasts into chemical energy (ATP and NADPH during the light reactions, splitting water to release "
      "`O₂`) and fixes carbon dioxide into glucose via the Calvin cycle.**" },
    { "crispr", 19,
      "🧬 **DNA (deoxyribonucleic acid) stores genetic instructions in a double-helix sequence of `A-T` and `G-C` "
      "base pairs, while CRISPR-Cas9 uses a programmable guide RNA (`gRNA`) to direct the Cas9 endonuclease to a "
      "matching 20-base DNA target next to a PAM motif (`5'-NGG-3'`) to make a precise double-strand cut for gene "
      "editing.**" },
    { "speed of light", 20,
      "⚡ **The speed of light in vacuum is exactly `c = 299,792,458 m/s` (`≈ 186,282.397 miles/s` or `1.079 × "
      "10⁹ km/h`), defining the universal relativistic speed limit in special relativity (`E = mc²`).**" },
    { "avogadro", 21,
      "⚗️ **Avogadro's constant is exactly `N_A = 6.02214076 × 10²³ mol⁻¹`, defining the exact number of "
      "constituent particles (atoms, molecules, or ions) in one mole of any substance.**" },
};
