#pragma once

// The rotor stamps of the formula answers: the angle and signature of a
// formula's rotor step in the physics bank. Inside the engine they come from
// the key vault's rotor; the layer's standalone build (no vault) uses a
// reference table of the same stamps, which the engine's tests hold against
// the vault.

#include <cstdint>

// The 24-bit rotor bank of the formula and thermodynamic answers.
inline constexpr uint32_t kFormulaRotorBank = 0x2264D5;

// The rotor stamp of a formula's rotor step: its angle in degrees and its
// 32-bit signature.
struct formula_rotor_stamp {
    unsigned angle = 0;
    uint32_t signature = 0;
};

using formula_rotor = formula_rotor_stamp (*)(uint32_t rotor_step);

// The stamp the formula answers print: the vault's rotor in the engine, the
// reference table otherwise.
formula_rotor_stamp formula_rotor_bank_stamp(uint32_t rotor_step);

// The reference table's stamp of a step 0..71, every step the formula base
// holds (a larger step wraps round).
formula_rotor_stamp formula_rotor_reference_stamp(uint32_t rotor_step);
