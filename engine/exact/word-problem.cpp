/*
 * Reads the numbers of a math text and decides which kind of question they form. One left-to-right
 * scan records each finite number, and classify marks it from the words right after it, with marks
 * read once from the whole text as a fallback. The shape is then chosen by elimination: relative
 * speed, shapes with percentages and a money cue, then the phrase tests for two plain numbers. A
 * text that fits nothing keeps shape none but still carries its numbers. No state outlives a call.
 */
#include "word-problem.h"

#include "ascii-class.h"
#include "hidden-texts.h"
#include "numbers.h"
#include "tables/shopping-words.h"
#include "whole-words.h"

#include <algorithm>
#include <cmath>

namespace {

bool begins_with_any(std::string_view text, std::span<const std::string_view> openers) {
    for (std::string_view o : openers) {
        // substr clamps to the text's length, so a text shorter than the opener compares unequal
        // instead of throwing.
        if (text.substr(0, o.size()) == o) {
            return true;
        }
    }
    return false;
}

bool has_any_of_words(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view w : words) {
        if (has_word(text, w)) {
            return true;
        }
    }
    return false;
}

// What the whole text says about its percentages, read once per text.
struct text_marks {
    bool tax_or_tip;
    bool discount;
};

text_marks read_text_marks(std::string_view math) {
    return { has_word(math, "tax") || has_word(math, "tip"),
             has_word(math, "discount") || math.find("% off") != std::string_view::npos ||
                 math.find("percent off") != std::string_view::npos };
}

// In "20% off, then 8% tax" the window for 20 stops before the 8, so "tax" cannot reach back and
// turn the first percentage into a surcharge.
void classify(std::string_view math, const text_marks & text, number_mention & m) {
    const std::string_view after = math.substr(m.end, 28);
    m.percent = begins_with_any(after, std::initializer_list<std::string_view>{ "%", " %", "percent", " percent" });
    std::string_view window = after;
    for (size_t i = 0; i < window.size(); ++i) {
        if (is_digit(window[i])) {
            window = window.substr(0, i);
            break;
        }
    }
    // Whole words: "tip" inside "multiple" is no tip, "less" inside "unless" no discount.
    const bool surcharge_word = has_any_of_words(window, kSurchargeWords);
    const bool discount_word  = has_any_of_words(window, kDiscountWords);
    const bool text_tax_tip   = text.tax_or_tip;
    const bool text_discount  = text.discount;
    // Nearby words outrank the whole text, and a surcharge word outranks a discount word. When the
    // window is silent, tax or tip anywhere beats a discount elsewhere. With no hint at all both
    // flags stay false, leaving a plain percentage.
    if (m.percent && !surcharge_word && (discount_word || (!text_tax_tip && text_discount))) {
        m.discount = true;
    } else if (m.percent && (surcharge_word || text_tax_tip)) {
        m.surcharge = true;
    }
}

bool asks_two_number_count(std::string_view m) {
    return contains_any(m, kCountQuestion) && contains_any(m, kPurchase) && !contains_any(m, kSpeedCue);
}

bool asks_split(std::string_view m) {
    return contains_any(m, kSplit) || (m.find("among") != std::string_view::npos && contains_any(m, kSplitAmong));
}

// The order of the tests settles texts that match several phrase lists: count comes first, and a
// split wins over a remainder when both are asked.
word_problem_shape two_number_shape(std::string_view m) {
    if (asks_two_number_count(m)) {
        return word_problem_shape::count;
    }
    if (contains_any(m, kRemaining)) {
        return asks_split(m) ? word_problem_shape::split : word_problem_shape::remaining;
    }
    if (asks_split(m)) {
        return word_problem_shape::split;
    }
    if (contains_any(m, kCostQuestion) && contains_any(m, kUnitPrice)) {
        return word_problem_shape::cost;
    }
    if (contains_any(m, kSpeedCue)) {
        if (m.find("how long") != std::string_view::npos || m.find("how many hours") != std::string_view::npos) {
            return word_problem_shape::travel_time;
        }
        // A distance question must also mention hours; without them the shape stays none.
        if ((m.find("how far") != std::string_view::npos || m.find("how many miles") != std::string_view::npos) &&
            (m.find("hour") != std::string_view::npos || m.find("hrs") != std::string_view::npos)) {
            return word_problem_shape::travel_distance;
        }
    }
    return word_problem_shape::none;
}

} // namespace

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    for (std::string_view p : phrases) {
        if (text.find(p) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

word_problem read_word_problem(std::string_view math) {
    word_problem wp;
    const std::string text(math); // strtod needs the terminating NUL
    const text_marks  marks = read_text_marks(math);
    for (size_t i = 0; i < text.size();) {
        // A dot starts a number only when a digit follows, so ".5" is read whole while a full stop
        // is passed over.
        const bool at_number = is_digit(text[i]) || (text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]));
        double     v         = 0.0;
        const size_t n       = at_number ? ch1_read_double(text.c_str() + i, v) : 0;
        if (n == 0) {
            ++i;
            continue;
        }
        // An overflowing "1e999" is no amount anyone wrote: skip it whole.
        if (std::isfinite(v)) {
            number_mention m;
            m.value = v;
            m.start = i;
            m.end   = i + n;
            classify(math, marks, m);
            wp.values.push_back(v);
            wp.mentions.push_back(m);
        }
        i += n;
    }

    const size_t n_values = wp.values.size();
    // Tested before the limit of four values, so extra numbers do not rule it out; percents and
    // amounts stay empty on this return.
    if (n_values >= 2 && math.find(ch1_hidden_text(CH1_HIDDEN_RELATIVE_SPEED)) != std::string_view::npos) {
        wp.shape = word_problem_shape::relative_speed;
        return wp;
    }
    if (n_values < 2 || n_values > 4 || contains_any(math, kAskingWhy)) {
        return wp;
    }
    // Zeros are left out of both lists but still count in n_values.
    for (const number_mention & m : wp.mentions) {
        if (m.value > 0) {
            (m.percent ? wp.percents : wp.amounts).push_back(m);
        }
    }
    const bool money = contains_any(math, kMoneyCue);
    if (wp.amounts.size() == 2 && !wp.percents.empty() && money) {
        wp.shape = word_problem_shape::two_amounts;
    } else if (wp.amounts.size() == 1 && wp.percents.size() == 1 && money) {
        wp.shape = word_problem_shape::one_amount;
    } else if (n_values == 2 && wp.values[0] > 0 && wp.values[1] > 0) {
        wp.shape = two_number_shape(math);
    }
    return wp;
}

void travel_distance_and_speed(std::string_view text, double x, double y, double & distance, double & speed) {
    for (std::string_view unit : kSpeedUnits) {
        double v   = 0.0;
        size_t pos = 0;
        // The match is exact, and a unit whose number is neither x nor y is passed over for the
        // next one.
        if (number_before_word(text, unit, v, pos) && (v == x || v == y)) {
            speed    = v;
            distance = v == x ? y : x;
            return;
        }
    }
    // With 60 and 180 and no usable unit, distance becomes 180 and speed 60.
    distance = std::max(x, y);
    speed    = std::min(x, y);
}
