// Stored data of the key vault and the text unscrambler: two 72-byte tables
// kept as nine little-endian words, each masked with one fixed word. Only
// vault-tables.cpp holds them; key-vault.cpp and unscrambler.cpp read them.
#include "vault/vault-tables.h"

const uint64_t kVaultMask = 0x1F81DA033030ECC3ULL;

const uint64_t kVaultKeyTable[9] = {
    0xDED61BB246A71C2AULL, 0xFBFDC15D29431F10ULL, 0x41FD81B63DBB1134ULL,
    0x6742069B3C037F9FULL, 0x107D6E692B9D725BULL, 0x957BB76976DB5DE6ULL,
    0xFD0509EE15645CC0ULL, 0xB2F71DF40A151D23ULL, 0x83BD57CDF987EBCAULL,
};

const uint64_t kVaultTextTable[9] = {
    0xE68904ED28D8E5D7ULL, 0xCA77EFE2340FD83CULL, 0xA67DE7E14699B5F0ULL,
    0xDC172855698DA595ULL, 0xDA2803760F480301ULL, 0x39E9930F7EFDF100ULL,
    0x9D8EC1312C9272ADULL, 0x4632E9D569B272EEULL, 0xCBE59CF0A0CD8B6CULL,
};
