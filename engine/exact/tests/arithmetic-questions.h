#pragma once

// A small grammar that writes everyday arithmetic questions in words and
// symbols ("What is 15% of 80 plus 12?", "Calculate (3 + 4) x 2 squared") and
// knows each one's value exactly, as a fraction of two 128-bit integers. The
// value is the reading a person gives the text: usual precedence, "X% of Y",
// "N/M of Y" and "half of Y" as products with the operand after them,
// "squared", "cubed" and "to the power of" on the operand right before them.
// Wherever another reading would give another value the text carries
// parentheses, so every question has one value.

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

// Fractions of the size a few cubes and products reach. __extension__ keeps
// the pedantic build quiet about the type.
__extension__ typedef __int128 wide_int;

// An exact rational number. valid is false after a division by zero, and
// also when a numerator or denominator would leave 128 bits (too_large: the
// value exists, the fraction cannot hold it).
struct exact_fraction {
    wide_int num       = 0;
    wide_int den       = 1;
    bool     valid     = true;
    bool     too_large = false;

    static exact_fraction of(long long n, long long d = 1);

    bool is_integer() const { return valid && den == 1; }
    // The nearest long double: 64 bits of mantissa, enough to judge a double.
    long double approx() const;
};

exact_fraction operator+(const exact_fraction & a, const exact_fraction & b);
exact_fraction operator-(const exact_fraction & a, const exact_fraction & b);
exact_fraction operator*(const exact_fraction & a, const exact_fraction & b);
exact_fraction operator/(const exact_fraction & a, const exact_fraction & b);

struct arithmetic_question {
    std::string    text;
    exact_fraction value;
};

class arithmetic_question_writer {
public:
    explicit arithmetic_question_writer(uint32_t seed) : rng_(seed) {}

    arithmetic_question next();

private:
    // How tightly a written piece holds together, loosest first: a piece is
    // put in parentheses wherever it stands in a looser place than its own.
    enum class binding { sum, product, of_phrase, power, atom };

    struct piece {
        std::string    text;
        exact_fraction value;
        binding        level;
    };

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    const char * one_of(std::initializer_list<const char *> words);

    piece number();
    piece expression(int depth);
    piece sum(int depth);
    piece product(int depth);
    piece of_phrase(int depth);
    piece power(int depth);

    static piece parenthesised(const piece & p);
    static piece at_least(const piece & p, binding level);

    std::mt19937 rng_;
};
