#pragma once

#include <string>

// Writes a small file in GGUF version 1, the layout current loaders refuse:
// 32-bit counts and string lengths, one metadata key and no tensors.
bool fixture_write_gguf_v1(const std::string & path, std::string & error);
