#pragma once

#include <cstdint>

extern const uint64_t kVaultMask;
extern const uint64_t kVaultKeyTable[9];   // keys the rotor
extern const uint64_t kVaultTextTable[9];  // keys the text unscrambler

// Byte i (0..71) of a masked table once the mask is removed.
inline uint8_t vault_table_byte(const uint64_t (&table)[9], unsigned i) {
    return static_cast<uint8_t>((table[i / 8] ^ kVaultMask) >> (8 * (i % 8)));
}
