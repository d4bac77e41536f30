// Role records only; the choice between them is in channel-roles.cpp.
#include "channels/channel-role-table.h"

// The initialisers follow the field order name, instruction, temperature, opening. A
// namespace-scope const is local to its source file by default; the extern declarations in the
// included header are what let channel-roles.cpp link to these records. This role always takes the
// first seat of a two-channel turn and has the lowest temperature of its set.
const channel_role k_role_two_thesis = {
    "Hemisphere A (Thesis)",
    "State the direct bottom-line answer in ONE complete sentence (14-20 words).", 0.18f, "Essentially,"};
// Chosen on the negation flag ahead of every topic, so a negated comparison gets this role and not
// the contrast.
const channel_role k_role_two_polarity_guard = {
    "Hemisphere B (Polarity Guard)",
    "Strictly honor the negative constraint and state the key takeaway in ONE complete sentence (14-20 words).",
    0.32f, "Crucially,"};
const channel_role k_role_two_contrast = {
    "Hemisphere B (Contrast)",
    "Pinpoint the sharpest structural difference in ONE complete sentence (14-20 words).", 0.34f, "Contrarily,"};
// Wins over the neuro-mechanism role when a turn carries both topic flags.
const channel_role k_role_two_mechanism = {
    "Hemisphere B (Mechanism)",
    "Explain the underlying technical mechanism in ONE complete sentence (14-20 words).", 0.34f, "Mechanically,"};
const channel_role k_role_two_neuro_mechanism = {
    "Hemisphere B (Neuro-Mechanism)",
    "Explain the underlying neurological or biological mechanism in ONE complete sentence (14-20 words).", 0.36f,
    "Biologically,"};
// The four-channel choice does not look at the physics and mathematics flag, so this role has no
// direct counterpart there.
const channel_role k_role_two_physical_law = {
    "Hemisphere B (Physical Law)",
    "State the governing physical or mathematical principle in ONE complete sentence (14-20 words).", 0.32f,
    "Physically,"};
// Tested last, so the advice flag counts only when negation and the other topics are unset.
const channel_role k_role_two_synthesis = {
    "Hemisphere B (Synthesis)",
    "Give the single highest-leverage practical recommendation in ONE complete sentence (14-20 words).", 0.36f,
    "Practically,"};
// The two-channel counter-flow opens differently from the four-channel one.
const channel_role k_role_two_counter_flow = {
    "Hemisphere B (Counter-Flow)",
    "Explain the primary cause-and-effect chain in ONE complete sentence (14-20 words).", 0.34f, "Structurally,"};

// Always the first of four, with the lowest temperature in the table, 0.15.
const channel_role k_role_four_thesis = {
    "Hemisphere A1 (Thesis)", "Give a crisp 1-sentence executive thesis (14-20 words).", 0.15f, "Essentially,"};
// Its instruction refers to a verified calculation, so it may be picked only when the result is
// exact; channel_merge prints that value above the sentences under the same flag.
const channel_role k_role_four_math_anchor = {
    "Hemisphere B1 (Math Anchor)",
    "Connect the verified exact calculation into the broader framing in ONE complete sentence (14-20 words).",
    0.25f, "Numerically,"};
// Reached only when there is no exact result, because both compete for the second seat.
const channel_role k_role_four_contrast = {
    "Hemisphere B1 (Contrast)",
    "Define the exact boundary separating the compared groups in ONE complete sentence (14-20 words).", 0.28f,
    "Contrarily,"};
// The second seat's fallback, when the turn is neither exact nor a comparison.
const channel_role k_role_four_counter_flow = {
    "Hemisphere B1 (Counter-Flow)",
    "Trace the primary cause-and-effect chain in ONE complete sentence (14-20 words).", 0.30f, "Mechanically,"};
const channel_role k_role_four_neuro_mechanism = {
    "Hemisphere A2 (Neuro-Mechanism)",
    "Explain how neural networks and pathways adapt in ONE complete sentence (14-20 words).", 0.36f,
    "Biologically,"};
// Shares its opening with the two-channel counter-flow, but the two sets are never mixed in one
// turn. Within a turn the four openings differ whichever roles are picked.
const channel_role k_role_four_systems_internals = {
    "Hemisphere A2 (Systems Internals)",
    "Explain the low-level hardware or algorithmic mechanism in ONE complete sentence (14-20 words).", 0.36f,
    "Structurally,"};
// The third seat's fallback, used when neither the biology nor the technical flag is set.
const channel_role k_role_four_deep_structure = {
    "Hemisphere A2 (Deep Structure)",
    "Explain the fundamental underlying physical mechanism in ONE complete sentence (14-20 words).", 0.36f,
    "Fundamentally,"};
// Here negation takes the fourth seat, so it can appear beside a contrast or math role, unlike in
// the two-channel set.
const channel_role k_role_four_polarity_guard = {
    "Hemisphere B2 (Polarity Guard)",
    "Enforce the explicit negation constraint and clarify a misconception in ONE complete sentence (14-20 words).",
    0.34f, "Crucially,"};
// Closes every four-channel turn that has no negation, whatever its topic.
const channel_role k_role_four_pfc_synthesis = {
    "Hemisphere B2 (PFC Synthesis)",
    "Close with a clear practical takeaway in ONE complete sentence (14-20 words).", 0.35f, "Practically,"};
