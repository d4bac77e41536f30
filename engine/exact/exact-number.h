#pragma once

// A double that knows how close it is to the value it stands for. Arithmetic
// on prompt numbers is exact as long as the operands are fractions of 64-bit
// integers (every decimal a person writes, and + - * / and whole powers of
// them); beyond that the double carries a bound on its distance from the true
// value, kept up to date by every operation. From the two the layer decides
// whether a result may be given as an exact value, as a rounded one, or not
// at all (an integer past 2^53 that the double cannot hold, or a bound too
// wide to trust).

#include <cstdint>
#include <string_view>

class exact_number {
public:
    // Zero, exactly.
    exact_number() = default;

    // num / den exactly; den must not be 0.
    static exact_number fraction(int64_t num, int64_t den);
    // A double within error of the true value (error 0: the double is it).
    static exact_number rounded(double value, double error);
    // A number as written in a text, read as parsed (strtod's result for
    // text). Decimals are taken exactly; an integer the double cannot hold
    // and a decimal with more digits than a double keeps (such as the digits
    // written for pi) are taken as rounded.
    static exact_number literal(std::string_view text, double parsed);
    // The double nearest to an irrational constant such as pi.
    static exact_number constant(double nearest);

    double value() const { return value_; }
    // A bound on |value() - true value|; 0 when value() is the true value,
    // infinite when nothing is known.
    double error() const { return error_; }
    bool   is_fraction() const { return is_fraction_; }
    // The fraction, reduced, with den > 0; meaningful with is_fraction().
    int64_t num() const { return num_; }
    int64_t den() const { return den_; }

private:
    double  value_       = 0.0;
    double  error_       = 0.0;
    bool    is_fraction_ = true;
    int64_t num_         = 0;
    int64_t den_         = 1;
};

exact_number operator+(const exact_number & a, const exact_number & b);
exact_number operator-(const exact_number & a, const exact_number & b);
exact_number operator*(const exact_number & a, const exact_number & b);
// The caller keeps b away from 0 (the parser refuses tiny divisors).
exact_number operator/(const exact_number & a, const exact_number & b);
exact_number operator-(const exact_number & a);

// The C library's fmod: the remainder with the sign of a.
exact_number exact_fmod(const exact_number & a, const exact_number & b);
exact_number exact_pow(const exact_number & base, const exact_number & exponent);
// n! for a whole n in 0..170 (the caller checks the domain).
exact_number exact_factorial(const exact_number & n);

enum class exact_function { cbrt, sqrt, asin, acos, atan, sin, cos, tan, exp, abs, ln, log2, log10 };
// The function of x; the caller checks the domain first.
exact_number exact_apply(exact_function f, const exact_number & x);

// How a result may be given.
enum class exactness {
    exact,    // the double is the value
    rounded,  // the double is within a few units in its last place of the value
    unknown,  // no claim: not finite, an integer past 2^53 the double misses, or too loose a bound
};
exactness exactness_of(const exact_number & n);

// The same value for certain: equal fractions, or two doubles whose bounds
// leave no room for a difference in what they show.
bool same_value(const exact_number & a, const exact_number & b);
