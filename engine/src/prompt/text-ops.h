// Byte-level text operations shared by prompt assembly and the analysis layer.
#pragma once

#include <string>
#include <vector>

// The items of a separated_fields string (items split at byte 0x1F). Null
// gives no items; an empty string gives one empty item.
std::vector<std::string> split_fields(const char * text);

// A copy with A-Z mapped to a-z; every other byte unchanged.
std::string ascii_lower(const std::string & text);

// The text without <think>...</think> blocks (and the line breaks right after
// each), cut at an unclosed <think>, without leading blanks and line breaks.
std::string strip_think(const std::string & text);

// Appends bytes[0..length) to dest with Unicode spaces turned into " " and
// Unicode hyphens into "-". With join, a space goes between dest and a text
// that starts with neither a blank nor punctuation.
void normalize_punctuation(std::string & dest, const char * bytes, int length, bool join);
