/*
 * Serves stamps and vault state from the key vault when CH1_ENGINE_ROTOR is defined and forwards
 * both calls to the reference table otherwise, behind the same two signatures.
 */
#include "rotor-stamps.h"

#ifdef CH1_ENGINE_ROTOR

#include "vault/key-vault.h"

rotor_step_stamp rotor_step_stamp_of(uint32_t k, uint32_t bank) {
    const uint32_t step = k % 72;
    const uint32_t slot = rotor_slot(step, 0, bank);
    return { slot, rotor_angle(step, bank), rotor_mix64(step, bank) };
}

rotor_vault_state rotor_vault_state_now() {
    const key_vault & v = vault_get();
    bool     seen[72]   = {};
    unsigned distinct   = 0;
    for (const uint8_t p : v.permutation) {
        // Entries outside 0..71 and repeats are skipped, so a damaged permutation counts fewer
        // than 72.
        if (p < 72 && !seen[p]) {
            seen[p] = true;
            ++distinct;
        }
    }
    return { v.check, distinct };
}

#else

rotor_step_stamp rotor_step_stamp_of(uint32_t k, uint32_t bank) {
    return rotor_reference_stamp(k, bank);
}

rotor_vault_state rotor_vault_state_now() {
    return rotor_reference_vault_state();
}

#endif
