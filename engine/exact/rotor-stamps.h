#pragma once

// The rotor stamps of the calculator and canned answers: each answer names a
// fixed rotor step in one of four banks and prints the step's slot, angle and
// signature. Inside the engine they come from the key vault's rotor; the
// layer's standalone build (no vault) reads a reference table of the same
// stamps, which the engine's tests hold against the vault.

#include "formula-rotor.h"

#include <cstdint>

// The four 24-bit banks.
inline constexpr uint32_t kRotorBankPhysics  = kFormulaRotorBank; // rotor views, physics and money calculators
inline constexpr uint32_t kRotorBankFacts    = 0x2117E7;          // the historical fact, definitions, languages
inline constexpr uint32_t kRotorBankMachines = 0x42A162;          // arm kinematics and milling
inline constexpr uint32_t kRotorBankClinical = 0xEF4444;          // infusion and clinical translation

struct rotor_step_stamp {
    unsigned slot      = 0; // 0..71
    unsigned angle     = 0; // slot times 5 degrees
    uint64_t signature = 0; // the step's 64-bit mix; most blocks print its low half
};

// The stamp of step k (taken modulo 72) in a bank; one of the four banks above.
rotor_step_stamp rotor_step_stamp_of(uint32_t k, uint32_t bank);

struct rotor_vault_state {
    uint64_t check          = 0;
    unsigned distinct_steps = 0; // distinct entries of the 72-step permutation; 72 when intact
};

// The vault's check value and the health of its permutation; makes the vault
// ready before any stamp is read.
rotor_vault_state rotor_vault_state_now();

// The reference table (the standalone build's stamps).
rotor_step_stamp  rotor_reference_stamp(uint32_t k, uint32_t bank);
rotor_vault_state rotor_reference_vault_state();
