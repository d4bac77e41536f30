#pragma once
// ASCII character classes for reading prompts byte by byte. Unlike <cctype>
// they ignore the locale and never see a negative char as a letter.

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
