// The cuts of the blocking finish, which delivers one short answer: the
// role-marker and first-sentence cuts after every piece, then one clause.
#pragma once

#include <string>

// Cuts the answer at a role marker or, once the turn is past its think block
// or analysis and three tokens long, after its first complete sentence.
// True when it cut (the turn then ends).
bool finish_cut_after_piece(std::string & answer);

// Trims the answer part (after a think block and the blanks that follow it)
// to one clause when it holds 12 bytes or more; the think block stays as it is.
void finish_clause_trim(std::string & answer);
