// Producing a turn's answer one token at a time. The streaming exports call
// one step per call; the finishing exports call it in a loop.
//
// Every road that ends a turn shares the same rules: a stop request ends the
// turn at the next token with result 0 (never -2 or -12), and the road that
// honours a stop takes it (take_stop_request) so that it does not also stop
// the next turn. gen_step_token does both for the stops it sees.
#pragma once

#include "step/token-source.h"

#include <cstdint>
#include <string>

// One token of the running turn (the turn fields of g_engine). Returns 1 when
// more follows, 0 when the turn is over (pending token -1), or -(r)-10 when
// the token's decode failed. piece receives this step's text, possibly empty;
// the caller appends it to its answer. g_engine.answer must hold the answer
// so far without piece: the early end of a short answer reads it.
int32_t gen_step_token(token_source & source, std::string & piece);

// The answer guard with the engine's last analysis; 0 nothing to check, 1
// every check passed, 2 a note was appended (also cuts at a role marker).
double turn_answer_guard(std::string & answer);
