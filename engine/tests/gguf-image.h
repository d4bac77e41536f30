// A GGUF file held as editable parts: header, metadata entries, tensor infos
// and the data section. It writes back exactly what it holds, including what
// a well-formed writer never would (a count that lies, a key twice, a type
// tag that does not match its value), so that tests can build malformed
// files field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The GGUF value type tags (gguf_type).
enum gguf_tag : uint32_t {
    TAG_U8 = 0, TAG_I8 = 1, TAG_U16 = 2, TAG_I16 = 3, TAG_U32 = 4, TAG_I32 = 5, TAG_F32 = 6,
    TAG_BOOL = 7, TAG_STRING = 8, TAG_ARRAY = 9, TAG_U64 = 10, TAG_I64 = 11, TAG_F64 = 12,
};

// Bytes of one scalar of the tag; 0 for strings, arrays and unknown tags.
size_t gguf_tag_size(uint32_t tag);

struct gguf_entry {
    std::string key;
    uint32_t    tag      = TAG_U32;
    uint32_t    elem_tag = 0;               // arrays only
    uint64_t    count    = 0;               // arrays: the element count as written
    std::vector<std::string> strings;       // a string value, or the items of a string array
    std::vector<uint8_t>     bytes;         // a scalar value, or the packed items of another array

    bool is_string_array() const { return tag == TAG_ARRAY && elem_tag == TAG_STRING; }
    size_t items() const;                   // items actually held (not count)
};

struct gguf_tensor_info {
    std::string           name;
    std::vector<uint64_t> ne;
    uint32_t              type   = 0;
    uint64_t              offset = 0;       // within the data section
    uint64_t              bytes  = 0;       // size of its data (from the original file)
};

struct gguf_image {
    uint32_t version = 3;
    std::vector<gguf_entry>       entries;
    std::vector<gguf_tensor_info> tensors;
    std::vector<uint8_t>          data;     // the data section as read
    uint64_t layout_alignment = 32;         // padding actually used before the data section

    // nullptr when absent.
    gguf_entry *       find(const std::string & key);
    const gguf_entry * find(const std::string & key) const;
    std::string architecture() const;

    void set_u32(const std::string & key, uint32_t v);
    void set_f32(const std::string & key, float v);
    void set_string(const std::string & key, const std::string & v);
    bool remove(const std::string & key);

    // Lays the tensors out again on a grid of this alignment (copying their
    // data), so that the file is consistent with a new general.alignment.
    void relayout(uint64_t alignment);
    // Gives a tensor another element type and lays the file out again for
    // its new size: the data bytes stay (cut or zero-filled), the file stays
    // well-formed.
    void retype(gguf_tensor_info & t, uint32_t type);

    // Header, metadata and tensor infos, before the padding of the data section.
    size_t metadata_bytes() const;
    std::vector<uint8_t> bytes_of() const;
};

// Reads a well-formed GGUF file (the generator's output); false when it is not.
bool gguf_image_read(const std::string & path, gguf_image & out);

bool write_file(const std::string & path, const std::vector<uint8_t> & bytes);
