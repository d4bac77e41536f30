#pragma once

// Finding an arithmetic expression in free text and evaluating it: the
// normaliser that cleans a formula piece, the evaluator the formula note runs on
// what the model wrote, and the finder of an equation's single unknown letter.

#include <string>
#include <string_view>

// The cleaned form of a formula piece: digits, blanks and ( ) * + - . / ^ are
// kept, and of the words only pi, sqrt, cbrt, ln, log and log10; everything
// else is dropped. Leading blanks, "*" and "/" and trailing blanks, ".", "*",
// "/", "+" and "-" are trimmed.
std::string normalize_expression(std::string_view text);

// The same, and whether the cleaned form still means what the piece said:
// false when a "%" or "!" was dropped, a function name (a dropped word before
// "("), anything between the kept bytes ("2e3 * 4", "2 * y + 1"), or a word or
// non-ASCII character glued to them ("5km", "3²"). Prose around the
// expression ("The total is 12 * 7") and loose punctuation are harmless.
std::string normalize_expression(std::string_view text, bool & faithful);

// Evaluates the formula in the first line of text: the line is cleaned
// (thousands commas, × ÷ π and the minus sign U+2212, capitals, "x" as times
// after a digit, blank or ")"), split at every "=", and the last piece of at
// least 3 bytes whose cleaned form is faithful and passes a checked parse
// gives the expression and its value.
bool expr_evaluate(std::string_view text, std::string & expression, double & value);

// The one free small letter of the equation left = right ("x" for 2x + 3 = 11),
// or 0 when there is none or more than one. Letters inside words, capitals and
// "e" never count.
char find_single_unknown(std::string_view left, std::string_view right);
