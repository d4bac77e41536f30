// Trimming a generated continuation to one clean clause or sentence.
#pragma once

#include <string>

// One capitalised clause or sentence out of a raw continuation; label (may be
// null or empty) is a channel name the model may have echoed at the start.
// An empty result stays empty.
std::string clause_trim(std::string text, const char * label);

// Removes trailing blanks, line ends, "(", ",", "-", ":", ";", "[" and the
// three-byte dashes U+2013..U+2015, repeatedly.
void trim_trailing_connectors(std::string & text);
