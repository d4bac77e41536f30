// Reads of GGUF metadata values that cannot abort: the GGUF reader's getters
// assert the value's type, so each read here checks the type first and
// reports a value of another type as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct gguf_context;

// A scalar integer of any width (booleans too); nullopt when absent, of
// another type, or too large for int64.
std::optional<int64_t> gguf_int(const gguf_context * ctx, const std::string & key);

// The integer items of a key: one for a scalar integer, every item of an
// array of integers or booleans; empty when absent or of another type.
std::vector<int64_t> gguf_ints(const gguf_context * ctx, const std::string & key);

// A scalar F32 or F64.
std::optional<double> gguf_float(const gguf_context * ctx, const std::string & key);

// A scalar string.
std::optional<std::string> gguf_string(const gguf_context * ctx, const std::string & key);
