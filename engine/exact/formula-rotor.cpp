/*
 * Makes a formula's stamp from the vault's rotor when CH1_ENGINE_ROTOR is defined, and passes on
 * the reference stamp otherwise.
 */
#include "formula-rotor.h"

#ifdef CH1_ENGINE_ROTOR

#include "vault/key-vault.h"

formula_rotor_stamp formula_rotor_bank_stamp(uint32_t rotor_step) {
    return { rotor_angle(rotor_step, kFormulaRotorBank),
             static_cast<uint32_t>(rotor_mix64(rotor_step, kFormulaRotorBank)) };
}

#else

formula_rotor_stamp formula_rotor_bank_stamp(uint32_t rotor_step) {
    return formula_rotor_reference_stamp(rotor_step);
}

#endif
