/*
 * Rebuilds a text by XORing each stored byte with one derived from a 72-byte table, its position
 * and a fixed byte.
 */
#include "vault/unscrambler.h"

#include "vault/vault-tables.h"

namespace {
constexpr uint8_t  kKeystreamByte = 0x5A;
constexpr uint32_t kPositionMul   = 37;  // 72 * 37 is not a multiple of 256: no 72-byte repeat
}  // namespace

std::string unscramble_bytes(const uint8_t * stored, size_t len) {
    std::string out(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        const uint8_t table = vault_table_byte(kVaultTextTable, static_cast<unsigned>(i % 72));
        // Is 0 for the first 128 bytes and 1 for the next 128.
        const uint8_t high  = static_cast<uint8_t>(i >> 7);
        // Keeps the low 8 bits: position 7 gives 259, stored as 3.
        const uint8_t mult  = static_cast<uint8_t>(i * kPositionMul);
        out[i] = static_cast<char>(stored[i] ^ table ^ high ^ mult ^ kKeystreamByte);
    }
    return out;
}
