/*
 * Defines the reply templates behind the header's extern pointers. The em dash is written as hex
 * escapes, which take in any hex digits that follow, so the next letter must not be 0-9 or a-f;
 * "t" ends them.
 */
#include "tables/input-hints.h"

const char * const ch1_hint_root_word =
    "It looks like you entered **{t}** without a number\xE2\x80\x94type a full expression like `{t}(144)` and "
    "I'll calculate it instantaneously.";

const char * const ch1_hint_missing_operand =
    "It looks like you hit Enter before finishing the operation (**{t}**)\xE2\x80\x94type the full expression "
    "(for example `{t} 2`) and I'll calculate it instantaneously.";

const char * const ch1_hint_no_operation =
    "You entered **{t}** without an operation\xE2\x80\x94type a full calculation (for example `{t} * 2` or "
    "`{t} + 10`) or ask a question about **{t}**!";
