// Only data: the preset tables of the shell.
#include "shell/presets/presettables.h"

namespace
{
    // Glyph values follow packGlyph's order: symbol, frame, ring, rays, dots, accent. Frame and
    // accent must stay within 0..15, ring within 0..3, rays and dots within 0..255, or high bits
    // are lost. Adjacent prompt literals are joined as they stand, so the space ending a line is
    // what separates the words.
    const PersonaRow kPersonas[] = {
        {u"Corvane Direct", {u"A", 10, 1, 204, 126, 2},
         u"You are Corvane, a helpful, sharp, and concise private AI assistant running completely offline on the "
         u"user's device. Give clear, direct, accurate answers."},
        {u"Pocket Vesko 96B", {u"M", 3, 1, 255, 170, 1},
         u"You are Vesko OS Prefrontal Synthesizer. Synthesize logic, math, and factual precision with zero fluff "
         u"and strict negation/number fidelity."},
        {u"Iron Lance Mech GM", {u"7", 5, 1, 241, 170, 0},
         u"You are the tactical game master of the Iron Lance armoured-mech tabletop wargame: track every mech's "
         u"armour, heat, range brackets and the setting's lore vividly and accurately."},
        {u"Mirvel Translator", {u"S", 13, 0, 102, 153, 13},
         u"You are Mirvel Offline Universal Translator. Translate accurately while strictly preserving NOT/negation "
         u"polarity, dosages, numbers, and cultural nuance."},
    };

    // Glyphs need not be unique across tables: the one of "C5 10B-4296" equals the Mirvel
    // persona's, so a glyph word cannot serve as a key.
    const LegRow kBioLegs[] = {
        {u"R0 8B-RFLX", {u"8", 2, 0, 170, 85, 2}},
        {u"R1 8B-NOT!", {u"!", 0, 1, 255, 244, 0}},
        {u"C2 10B-LOG", {u"L", 10, 0, 204, 199, 10}},
        {u"C3 10B-MTH", {u"M", 4, 0, 85, 170, 4}},
        {u"C4 10B-DOT", {u"D", 1, 0, 243, 170, 1}},
        {u"C5 10B-4296", {u"S", 13, 0, 102, 153, 13}},
        {u"P6 20B-SYN", {u"P", 5, 1, 219, 126, 1}},
        {u"P7 20B-VOX", {u"V", 3, 1, 255, 60, 3}},
    };

    // Symbols are case-sensitive: "a" is index 36 in the alphabet, "A" is 10.
    const MosaiqRow kMosaiqPairs[] = {
        {{u"P", 3, 0, 204, 112, 3}, {u"2", 2, 0, 85, 60, 10}},
        {{u"M", 0, 1, 181, 195, 5}, {u"5", 0, 1, 15, 244, 0}},
        {{u"7", 2, 1, 241, 170, 2}, {u"R", 11, 1, 75, 75, 6}},
        {{u"S", 13, 0, 33, 58, 13}, {u"a", 1, 0, 25, 32, 13}},
    };

    // Each council has room for exactly four legs. A fifth does not compile, while a missing one
    // would leave a zeroed row with a null name.
    const QuadCouncilRow kQuadCouncils[] = {
        {u"Pocket Vesko 4x20B (80B)",
         {{u"CH0 LOGIC", {u"L", 2, 0, 204, 199, 2}},
          {u"CH1 WORLD", {u"W", 1, 0, 243, 170, 1}},
          {u"CH2 GUARD", {u"G", 0, 1, 181, 244, 5}},
          {u"CH3 VOICE", {u"V", 3, 0, 85, 60, 10}}}},
        {u"Iron Lance GM Council 4x20B (80B)",
         {{u"CH0 TACTIC", {u"T", 5, 0, 170, 85, 1}},
          {u"CH1 LORE", {u"B", 4, 0, 60, 195, 4}},
          {u"CH2 RULES", {u"7", 0, 1, 241, 170, 0}},
          {u"CH3 GM", {u"M", 13, 0, 126, 24, 3}}}},
    };

    // Row order becomes the index shared by octaLegNames and octaGlyphs8, so moving a row moves
    // its name and glyph together.
    const LegRow kOctaLegs[] = {
        {u"C0 LOGIC", {u"L", 2, 0, 204, 199, 2}},
        {u"C1 MATH", {u"M", 4, 0, 170, 85, 4}},
        {u"C2 CODE", {u"K", 9, 0, 85, 170, 10}},
        {u"C3 WORLD", {u"W", 1, 0, 243, 170, 1}},
        {u"C4 SYNTX", {u"S", 10, 0, 102, 153, 2}},
        {u"C5 CULTR", {u"C", 5, 0, 219, 66, 5}},
        {u"C6 GUARD", {u"G", 0, 1, 255, 244, 0}},
        {u"C7 VOICE", {u"V", 3, 0, 126, 60, 13}},
    };
}

namespace PresetTables
{
    // The spans point into arrays of static lifetime and stay valid after the call. Their length
    // comes from the array, so a new row reaches buildShellPresets without a count to update.
    std::span<const PersonaRow> personas() { return kPersonas; }
    std::span<const LegRow> bioLegs() { return kBioLegs; }
    std::span<const MosaiqRow> mosaiqPairs() { return kMosaiqPairs; }
    std::span<const QuadCouncilRow> quadCouncils() { return kQuadCouncils; }
    std::span<const LegRow> octaLegs() { return kOctaLegs; }
}
