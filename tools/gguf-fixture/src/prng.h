#pragma once

#include <cstdint>
#include <string_view>

// Fixed pseudo-random stream (splitmix64). Written out here rather than taken
// from <random>, whose distributions may give other values in another library
// version: the generated files must be the same bytes everywhere.
struct fixture_prng {
    uint64_t state;

    explicit fixture_prng(uint64_t seed) : state(seed) {}

    uint64_t next_u64() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // uniform in [-1, 1), from the top 24 bits so that every value is exact in a float
    float next_signed_unit() {
        const uint32_t bits = static_cast<uint32_t>(next_u64() >> 40);
        return static_cast<float>(bits) * (2.0f / 16777216.0f) - 1.0f;
    }
};

// Each tensor draws from its own stream, so adding a tensor or reordering the
// writer never changes the values of the others.
inline uint64_t fixture_stream_seed(uint64_t seed, std::string_view tensor_name) {
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
    for (const char c : tensor_name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    fixture_prng mix(seed ^ h);
    return mix.next_u64();
}
