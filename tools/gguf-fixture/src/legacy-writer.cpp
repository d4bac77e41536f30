/*
 * Spells out a complete file field by field, in the order a reader consumes it, without the gguf
 * library. No single write is checked: a stream keeps its failed state, so one test at the end
 * covers opening, writing and closing.
 */
#include "legacy-writer.h"

#include <cstdint>
#include <fstream>
#include <string_view>

namespace {

constexpr uint32_t k_type_string = 8; // gguf_type GGUF_TYPE_STRING

// Shifting fixes little-endian order on any host: 1 becomes 01 00 00 00.
void put_u32(std::ofstream & out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

// version 1 strings carry a 32-bit length (later versions: 64-bit)
void put_string(std::ofstream & out, std::string_view s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

} // namespace

bool fixture_write_gguf_v1(const std::string & path, std::string & error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("GGUF", 4);
    put_u32(out, 1); // version
    put_u32(out, 0); // tensors
    put_u32(out, 1); // metadata keys
    put_string(out, "general.architecture");
    put_u32(out, k_type_string);
    put_string(out, "llama");
    // Closing flushes the buffer, which can itself fail, so it precedes the test.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
