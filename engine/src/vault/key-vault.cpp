/*
 * Derives a permutation of 72 slots from a 72-byte key and answers rotor queries from both.
 * vault_build does the derivation, and vault_get holds the shared result the queries read.
 * rotor_angle and rotor_mix64 both go through rotor_slot, so a change to the key or the shuffle
 * carries through to them.
 */
#include "vault/key-vault.h"

#include "vault/vault-tables.h"

#include <utility>

namespace {

constexpr uint64_t kCheckSeed    = 0xCBF29CE484222325ULL;  // FNV-1a offset basis
constexpr uint64_t kFnvPrime     = 0x00000100000001B3ULL;
constexpr uint32_t kStride       = 29;  // coprime with 72, so i * 29 mod 72 is a permutation
constexpr uint64_t kShuffleMix   = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kSignatureIv  = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kSignatureMul = 0xD6E8FEB86659FD93ULL;

// r must lie in 1 to 63, since 0 would shift by 64, which is undefined; the calls here pass 13 and
// 23.
inline uint64_t rotl64(uint64_t v, unsigned r) { return (v << r) | (v >> (64 - r)); }
inline uint8_t  rotl8(uint8_t v, unsigned r) {
    r &= 7;
    return r == 0 ? v : static_cast<uint8_t>((v << r) | (v >> (8 - r)));
}

}  // namespace

void vault_build(key_vault & rec) {
    for (unsigned i = 0; i < 72; ++i) {
        rec.key[i] = vault_table_byte(kVaultKeyTable, i);
    }
    uint64_t check = kCheckSeed;
    for (unsigned i = 0; i < 72; ++i) {
        check ^= rec.key[i];
        check *= kFnvPrime;
    }
    for (unsigned i = 0; i < 72; ++i) {
        rec.permutation[i] = static_cast<uint8_t>((i * kStride) % 72);
    }
    // Fisher-Yates from the top, driven by the key and the running check value.
    for (unsigned i = 71; i >= 1; --i) {
        const unsigned second = (i * 7 + 3) % 72;
        // Taking the sum modulo i + 1 keeps j at or below i, so positions already settled above i
        // are not touched again.
        const unsigned j = (rec.key[i] + rec.key[second] + static_cast<unsigned>(check & 0xFF)) % (i + 1);
        std::swap(rec.permutation[i], rec.permutation[j]);
        // Mixes in the value just moved to j, so each swap influences the later picks; doing this
        // before the swap would give another permutation.
        check = rotl64(check, 13) ^ (static_cast<uint64_t>(rec.permutation[j]) * kShuffleMix);
    }
    for (unsigned i = 0; i < 72; ++i) {
        rec.inverse[rec.permutation[i]] = static_cast<uint8_t>(i);
    }
    rec.check = check;
    rec.built = true;
}

const key_vault & vault_get() {
    static key_vault vault = [] {
        key_vault v{};
        vault_build(v);
        return v;
    }();
    if (!vault.built || vault.check == 0) {
        vault_build(vault);
    }
    return vault;
}

uint32_t rotor_slot(uint32_t k, uint32_t value, uint32_t bank) {
    const key_vault & v = vault_get();
    const uint32_t b0 = bank & 0xFF;
    const uint32_t b1 = (bank >> 8) & 0xFF;
    const uint32_t b2 = (bank >> 16) & 0xFF;
    const uint32_t picked = v.key[(b0 + b1 + b2) % 72];
    const uint32_t offset = (b0 ^ (b1 * 3) ^ (b2 * 7) ^ picked) % 72;
    // For a fixed k and bank, 72 consecutive values reach 72 different slots. The sum is widened
    // to 64 bits so that a large value cannot wrap before the modulo.
    return v.permutation[(static_cast<uint64_t>(value) + k + offset) % 72];
}

uint32_t rotor_angle(uint32_t k, uint32_t bank) {
    return rotor_slot(k, 0, bank) * 5;
}

uint64_t rotor_mix64(uint32_t k, uint32_t bank) {
    const key_vault & v = vault_get();
    const uint8_t b0 = static_cast<uint8_t>(bank);
    const uint8_t b1 = static_cast<uint8_t>(bank >> 8);
    const uint8_t b2 = static_cast<uint8_t>(bank >> 16);
    const unsigned bank_rot = k & 7;
    const unsigned key_rot  = (k + v.key[k % 72]) & 7;
    uint64_t state = static_cast<uint64_t>(k) ^ (static_cast<uint64_t>(bank & 0xFFFFFF) << 24) ^ kSignatureIv;
    for (unsigned lane = 0; lane < 8; ++lane) {
        // The values 1, 12, 23 up to 78 differ modulo 72, so the eight lanes read eight different
        // key positions.
        const uint8_t key_byte = v.key[rotor_slot(k, lane * 11 + 1, bank)];
        const uint8_t mixed = rotl8(key_byte, key_rot) ^ rotl8(b0, bank_rot) ^ rotl8(b1, bank_rot) ^
                              rotl8(b2, bank_rot);
        state ^= static_cast<uint64_t>(mixed) << (8 * lane);
        state = rotl64(state, 23) * kSignatureMul;
    }
    return state;
}
