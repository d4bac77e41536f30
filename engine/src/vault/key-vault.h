// The key vault and its rotor: a 72-byte internal key, a permutation of the
// 72 rotor slots derived from it, and the stamps of the formula answers.
#pragma once

#include <cstdint>

struct key_vault {
    uint8_t  key[72];
    uint8_t  permutation[72];
    uint8_t  inverse[72];  // inverse[permutation[i]] == i
    uint64_t check;
    bool     built;
};

// The process-wide vault, built on first use (thread-safe) and rebuilt in place
// should its built flag or check value ever read zero.
const key_vault & vault_get();
// Fills rec from the stored table; deterministic.
void vault_build(key_vault & rec);

// Slot 0..71 of step k for value and a 24-bit bank.
uint32_t rotor_slot(uint32_t k, uint32_t value, uint32_t bank);
// Degrees 0..355 in steps of 5.
uint32_t rotor_angle(uint32_t k, uint32_t bank);
// 64-bit signature of step k in a bank.
uint64_t rotor_mix64(uint32_t k, uint32_t bank);
