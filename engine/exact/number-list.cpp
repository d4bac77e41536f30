#include "number-list.h"

#include "ascii-class.h"
#include "numbers.h"

#include <cmath>
#include <string>

namespace {

bool is_digit_at(std::string_view t, size_t i) {
    return i < t.size() && is_digit(t[i]);
}

// A "," that joins a thousands group: three digits after it and no fourth.
bool thousands_comma_at(std::string_view t, size_t i) {
    return i < t.size() && t[i] == ',' && is_digit_at(t, i + 1) && is_digit_at(t, i + 2) && is_digit_at(t, i + 3) &&
           !is_digit_at(t, i + 4);
}

// A "-" that signs the number after it, not a hyphen or a subtraction.
bool sign_at(std::string_view t, size_t i) {
    return t[i] == '-' && is_digit_at(t, i + 1) && (i == 0 || !(is_letter(t[i - 1]) || is_digit(t[i - 1])));
}

} // namespace

std::vector<double> prompt_number_list(std::string_view text, bool keep_zeros) {
    std::vector<double> list;
    for (size_t i = 0; i < text.size();) {
        const bool signed_number = sign_at(text, i);
        if (!signed_number && !is_digit(text[i])) {
            ++i;
            continue;
        }
        // The number with its thousands commas taken out, then whatever
        // strtod reads on from there (fraction, exponent).
        std::string number = signed_number ? "-" : "";
        size_t      j      = signed_number ? i + 1 : i;
        while (is_digit_at(text, j)) {
            number += text[j++];
        }
        if (number.size() <= (signed_number ? 4u : 3u)) {
            while (thousands_comma_at(text, j)) {
                number.append(text.substr(j + 1, 3));
                j += 4;
            }
        }
        const size_t digits = number.size();
        number.append(text.substr(j, 64));
        double       v    = 0.0;
        const size_t read = ch1_read_double(number.c_str(), v);
        if (read == 0) {
            ++i;
            continue;
        }
        if (std::isfinite(v) && (v != 0 || keep_zeros)) {
            list.push_back(v);
        }
        i = j + (read > digits ? read - digits : 0);
    }
    return list;
}
