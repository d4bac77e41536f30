// The key vault, the rotor and the hidden texts.
#include "formula-rotor.h"
#include "rotor-stamps.h"
#include "vault/hidden-texts.h"
#include "vault/key-vault.h"
#include "vault/unscrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Vault, PermutationIsABijectionWithItsInverse) {
    const key_vault & v = vault_get();
    ASSERT_TRUE(v.built);
    EXPECT_NE(v.check, 0u) << "a zero check value would rebuild on every call";
    std::set<int> seen;
    for (int i = 0; i < 72; ++i) {
        ASSERT_LT(v.permutation[i], 72);
        seen.insert(v.permutation[i]);
        EXPECT_EQ(v.inverse[v.permutation[i]], i);
    }
    EXPECT_EQ(seen.size(), 72u);
}

// The stamps printed in answers come from these values: a changed key table,
// mask or shuffle changes every stamp a user has seen, so they are pinned.
TEST(Vault, BuildGivesThePinnedRecord) {
    const key_vault & v = vault_get();
    EXPECT_EQ(v.check, 0x007d822e31fe5196ULL);
    const uint8_t first[] = {38, 27, 43, 18, 64, 44, 49, 29};
    EXPECT_EQ(std::memcmp(v.permutation, first, sizeof first), 0);
}

// A record whose built flag or check value was wiped is built again in place,
// to the same content.
TEST(Vault, WipedRecordIsRebuiltInPlace) {
    key_vault & v = const_cast<key_vault &>(vault_get());
    const key_vault before = v;
    v.check = 0;
    std::memset(v.permutation, 0, sizeof v.permutation);
    EXPECT_EQ(&vault_get(), &v);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    v.built = false;
    std::memset(v.inverse, 0, sizeof v.inverse);
    vault_get();
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
}

TEST(Rotor, AnglesAreWholeStepsAndEachBankReachesEverySlot) {
    const uint32_t banks[] = {0, 1, 0xA5, 0x123456, 0xFFFFFF};
    for (uint32_t bank : banks) {
        std::set<uint32_t> angles;
        for (uint32_t k = 0; k < 72; ++k) {
            const uint32_t angle = rotor_angle(k, bank);
            EXPECT_EQ(angle % 5, 0u);
            EXPECT_LE(angle, 355u);
            angles.insert(angle);
        }
        EXPECT_EQ(angles.size(), 72u) << "the 72 steps of bank " << bank << " reach every slot";
    }
}

// Pinned stamps (angle and signature) of a few steps, as answers print them.
TEST(Rotor, PinnedStamps) {
    struct row { uint32_t k, bank, angle; uint64_t mix; };
    const row rows[] = {
        {0, 0xA5, 195, 0x2d45cbeb35372efbULL},
        {1, 0xA5, 280, 0x922412fcea44ae80ULL},
        {71, 0x123456, 350, 0xfa414a2276649bcfULL},
    };
    for (const row & r : rows) {
        EXPECT_EQ(rotor_angle(r.k, r.bank), r.angle) << r.k << " " << r.bank;
        EXPECT_EQ(rotor_mix64(r.k, r.bank), r.mix) << std::hex << r.k << " " << r.bank;
    }
}

TEST(Rotor, SignaturesDifferAcrossStepsAndBanks) {
    std::set<uint64_t> sigs;
    for (uint32_t k = 0; k < 72; ++k) {
        sigs.insert(rotor_mix64(k, 0x10));
        sigs.insert(rotor_mix64(k, 0x20));
    }
    EXPECT_GT(sigs.size(), 140u);
}

// The exact-answer layer's standalone build stamps formula answers from its
// own table; it must print what the vault's rotor prints in the engine.
TEST(Rotor, FormulaStampsMatchTheVault) {
    for (uint32_t k = 0; k < 72; ++k) {
        SCOPED_TRACE(k);
        const uint32_t angle     = rotor_angle(k, kFormulaRotorBank);
        const uint32_t signature = static_cast<uint32_t>(rotor_mix64(k, kFormulaRotorBank));
        const formula_rotor_stamp reference = formula_rotor_reference_stamp(k);
        EXPECT_EQ(reference.angle, angle);
        EXPECT_EQ(reference.signature, signature);
        const formula_rotor_stamp engine = formula_rotor_bank_stamp(k);
        EXPECT_EQ(engine.angle, angle);
        EXPECT_EQ(engine.signature, signature);
    }
}

// The calculators' stamps: the layer's reference table (its standalone build)
// and its engine seam both give the vault's rotor, in all four banks.
TEST(Rotor, CalculatorStampsMatchTheVault) {
    for (const uint32_t bank : { kRotorBankPhysics, kRotorBankFacts, kRotorBankMachines, kRotorBankClinical }) {
        for (uint32_t k = 0; k < 72; ++k) {
            SCOPED_TRACE(k);
            const rotor_step_stamp reference = rotor_reference_stamp(k, bank);
            const rotor_step_stamp engine    = rotor_step_stamp_of(k, bank);
            EXPECT_EQ(reference.slot, rotor_slot(k, 0, bank));
            EXPECT_EQ(reference.angle, rotor_angle(k, bank));
            EXPECT_EQ(reference.signature, rotor_mix64(k, bank));
            EXPECT_EQ(engine.slot, reference.slot);
            EXPECT_EQ(engine.angle, reference.angle);
            EXPECT_EQ(engine.signature, reference.signature);
        }
    }
    EXPECT_EQ(rotor_reference_vault_state().check, vault_get().check);
    EXPECT_EQ(rotor_vault_state_now().check, vault_get().check);
    EXPECT_EQ(rotor_vault_state_now().distinct_steps, 72u);
}

TEST(Unscrambler, RoundTripAndNoRepeatEvery72Bytes) {
    const std::string plain(200, 'a');
    const std::string stored = unscramble_bytes(reinterpret_cast<const uint8_t *>(plain.data()), plain.size());
    ASSERT_EQ(stored.size(), plain.size());
    EXPECT_EQ(unscramble_bytes(reinterpret_cast<const uint8_t *>(stored.data()), stored.size()), plain);
    EXPECT_NE(stored.substr(0, 72), stored.substr(72, 72));
    EXPECT_NE(stored.find_first_not_of('a'), std::string::npos);
    EXPECT_TRUE(unscramble_bytes(nullptr, 0).empty());
}

// Strict UTF-8 as the C library's converter reads it (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool valid_utf8(const std::string & s) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == (iconv_t) -1) {
        return false;
    }
    std::string in = s;
    std::vector<char> out(4 * s.size() + 4);
    char * ip = in.data();
    char * op = out.data();
    size_t il = in.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t) -1 && il == 0;
    iconv_close(cd);
    return ok;
}

// The printf conversions of a format, as letters: s, d (any integer), f (any
// floating point); "%%" is no conversion. Anything else (widths from arguments,
// %n, length modifiers) is reported as '?'.
std::string conversions(const std::string & fmt) {
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        ++i;
        if (i < fmt.size() && fmt[i] == '%') continue;
        while (i < fmt.size() && std::strchr("-+ #0", fmt[i])) ++i;
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
        }
        if (i >= fmt.size()) return out + "?";
        const char c = fmt[i];
        if (!out.empty()) out += ' ';
        if (c == 's') out += 's';
        else if (c == 'd' || c == 'i') out += 'd';
        else if (std::strchr("fFeEgG", c)) out += 'f';
        else out += '?';
    }
    return out;
}

TEST(HiddenTexts, EachUnscramblesToValidUtf8OfItsLength) {
    // The lengths the texts' users are built for.
    struct row { hidden_text_id id; size_t len; const char * conversions; };
    const row rows[] = {
        {HIDDEN_H16_DEFAULT_ROUTE_TAG, 16, ""},
        {HIDDEN_H17_DIRECT_MARKER, 17, ""},
        {HIDDEN_H30_ANALYSIS_OPEN, 30, ""},
        {HIDDEN_H43_HINT_SYSTEM, 43, ""},
        {HIDDEN_H52_FINAL_OPEN, 52, ""},
        {HIDDEN_H58_BRANCH_SYSTEM, 58, ""},
        {HIDDEN_H94_CUE_SYSTEM, 94, ""},
        {HIDDEN_H100_EXACT_MATH_OPEN, 100, ""},
        {HIDDEN_H137_MERGE_HEADER, 137, "s d d s d d f"},
        {HIDDEN_K27_FINAL_AFTER_CHANNEL, 27, ""},
        {HIDDEN_K45_FINAL_AFTER_START, 45, ""},
        {HIDDEN_K53_FORCED_FINAL, 53, ""},
        {HIDDEN_VALUE_NOTE_FORMAT, 47, "f"},
        {HIDDEN_NEGATION_NOTE_OPEN, 61, ""},
        {HIDDEN_ROUTE_DIRECT, 16, ""},
        {HIDDEN_ROUTE_EXACT, 25, ""},
        {HIDDEN_ROUTE_SINGLE, 25, ""},
        {HIDDEN_ROUTE_TWO_CHANNELS, 30, ""},
        {HIDDEN_ROUTE_FOUR_CHANNELS, 29, ""},
        {HIDDEN_CUBE_ROOT_PHRASE_A, 13, ""},
        {HIDDEN_CUBE_ROOT_PHRASE_B, 12, ""},
        {HIDDEN_CUBED_NOT_POWER, 10, ""},
        {HIDDEN_RELATIVE_SPEED, 18, ""},
    };
    ASSERT_EQ(std::size(rows), static_cast<size_t>(HIDDEN_TEXT_COUNT)) << "every stored text has a row";
    for (const auto & r : rows) {
        const hidden_text_entry & e = hidden_text_stored(r.id);
        SCOPED_TRACE(e.name);
        const std::string text = hidden_text(r.id);
        EXPECT_EQ(text.size(), r.len);
        EXPECT_EQ(e.len, r.len);
        EXPECT_TRUE(valid_utf8(text));
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_NE(std::string(reinterpret_cast<const char *>(e.stored), e.len), text) << "stored in clear";
        EXPECT_EQ(conversions(text), r.conversions) << text;
        EXPECT_STREQ(e.conversions, r.conversions);
    }
}

TEST(HiddenTexts, RolesTheCallersRelyOn) {
    EXPECT_EQ(hidden_text(HIDDEN_H17_DIRECT_MARKER).rfind("L1_VOICE_DIRECT:", 0), 0u);
    EXPECT_EQ(hidden_text(HIDDEN_H52_FINAL_OPEN), "<|end|>" + hidden_text(HIDDEN_K45_FINAL_AFTER_START));
    EXPECT_EQ(hidden_text(HIDDEN_H100_EXACT_MATH_OPEN).rfind(hidden_text(HIDDEN_H30_ANALYSIS_OPEN), 0), 0u);
    // The number search of the cube-root phrases starts 11 bytes in.
    EXPECT_EQ(hidden_text(HIDDEN_CUBE_ROOT_PHRASE_A).substr(11).find_first_of("0123456789"), std::string::npos);
    EXPECT_NE(hidden_text(HIDDEN_CUBED_NOT_POWER).find("cubed"), std::string::npos);

    char buf[768];
    std::snprintf(buf, sizeof buf, hidden_text(HIDDEN_H137_MERGE_HEADER).c_str(), "tag", 2, 2, "A,B", 40, 20, 2.0);
    EXPECT_NE(std::string(buf).find("tag"), std::string::npos);
    std::snprintf(buf, sizeof buf, hidden_text(HIDDEN_VALUE_NOTE_FORMAT).c_str(), 144.0);
    EXPECT_NE(std::string(buf).find("144"), std::string::npos);
}

}  // namespace
