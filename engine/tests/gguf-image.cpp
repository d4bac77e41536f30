/*
 * Parses a GGUF file into entries, tensor infos and a data block, and writes those parts back byte
 * for byte. Reading goes through a bounds-checked cursor over the whole file in memory, writing
 * through a growing buffer. Edits change the parts in place and nothing is checked on the way out,
 * so counts, tags and offsets are written just as they are held. Only relayout, also reached
 * through retype, moves tensor data and rewrites offsets.
 */
#include "gguf-image.h"

#include <ggml.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Once a read fails, ok stays false and later reads give zeros or empty strings, so callers may
// read several fields and test ok once. It refers to the buffer, which must outlive it.
struct reader {
    const std::vector<uint8_t> & b;
    size_t pos = 0;
    bool   ok  = true;

    bool take(void * out, size_t n) {
        // pos never passes the end, so the subtraction cannot wrap, whereas pos + n could with a
        // huge n from the file.
        if (!ok || n > b.size() - pos) {
            ok = false;
            return false;
        }
        std::memcpy(out, b.data() + pos, n);
        pos += n;
        return true;
    }
    template <typename T> T get() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::string string() {
        const uint64_t n = get<uint64_t>();
        // The length is checked before the string is built, so a false length of 2^60 fails here
        // instead of asking for that much memory.
        if (!ok || n > b.size() - pos) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(b.data() + pos), n);
        pos += n;
        return s;
    }
};

struct writer {
    std::vector<uint8_t> out;

    void raw(const void * p, size_t n) {
        const auto * c = static_cast<const uint8_t *>(p);
        out.insert(out.end(), c, c + n);
    }
    template <typename T> void put(T v) { raw(&v, sizeof v); }
    void string(const std::string & s) {
        put<uint64_t>(s.size());
        raw(s.data(), s.size());
    }
    // With 70 bytes written and an alignment of 32 this pads to 96; an alignment of 0 adds
    // nothing.
    void pad_to(uint64_t alignment) {
        while (alignment > 0 && out.size() % alignment != 0) {
            out.push_back(0);
        }
    }
};

bool read_value(reader & r, gguf_entry & e) {
    if (e.tag == TAG_STRING) {
        e.strings.push_back(r.string());
        return r.ok;
    }
    if (e.tag == TAG_ARRAY) {
        e.elem_tag = r.get<uint32_t>();
        e.count    = r.get<uint64_t>();
        if (!r.ok) {
            return false;
        }
        if (e.elem_tag == TAG_STRING) {
            for (uint64_t i = 0; i < e.count && r.ok; ++i) {
                e.strings.push_back(r.string());
            }
            return r.ok;
        }
        // Nested arrays and unknown element tags have size 0 and are refused.
        const size_t size = gguf_tag_size(e.elem_tag);
        // Dividing avoids the overflow that count * size could have: with 24 bytes left and 8-byte
        // items, a count above 3 fails.
        if (size == 0 || e.count > (r.b.size() - r.pos) / size) {
            return false;
        }
        e.bytes.resize(size * e.count);
        return r.take(e.bytes.data(), e.bytes.size());
    }
    const size_t size = gguf_tag_size(e.tag);
    if (size == 0) {
        return false;
    }
    e.bytes.resize(size);
    return r.take(e.bytes.data(), size);
}

void write_value(writer & w, const gguf_entry & e) {
    if (e.tag == TAG_STRING) {
        w.string(e.strings.empty() ? std::string() : e.strings.front());
    } else if (e.tag == TAG_ARRAY) {
        w.put<uint32_t>(e.elem_tag);
        // Writes the stored count, not the number of items held, so a false count reaches the
        // file.
        w.put<uint64_t>(e.count);
        for (const std::string & s : e.strings) {
            w.string(s);
        }
        w.raw(e.bytes.data(), e.bytes.size());
    } else {
        w.raw(e.bytes.data(), e.bytes.size());
    }
}

}  // namespace

size_t gguf_tag_size(uint32_t tag) {
    switch (tag) {
        case TAG_U8: case TAG_I8: case TAG_BOOL: return 1;
        case TAG_U16: case TAG_I16: return 2;
        case TAG_U32: case TAG_I32: case TAG_F32: return 4;
        case TAG_U64: case TAG_I64: case TAG_F64: return 8;
        default: return 0;
    }
}

size_t gguf_entry::items() const {
    if (tag != TAG_ARRAY) {
        return 1;
    }
    if (elem_tag == TAG_STRING) {
        return strings.size();
    }
    const size_t size = gguf_tag_size(elem_tag);
    return size == 0 ? 0 : bytes.size() / size;
}

// Returns the first entry when a key occurs twice. The pointer is good only until entries are
// added or removed.
gguf_entry * gguf_image::find(const std::string & key) {
    for (auto & e : entries) {
        if (e.key == key) {
            return &e;
        }
    }
    return nullptr;
}

const gguf_entry * gguf_image::find(const std::string & key) const {
    return const_cast<gguf_image *>(this)->find(key);
}

std::string gguf_image::architecture() const {
    const gguf_entry * e = find("general.architecture");
    return (e != nullptr && e->tag == TAG_STRING && !e->strings.empty()) ? e->strings.front() : std::string();
}

namespace {

// An existing entry is emptied but keeps its place in the file; a new one goes to the end. key
// must not refer to the entry's own key, which is wiped before it is assigned.
gguf_entry & entry_for(gguf_image & img, const std::string & key) {
    if (gguf_entry * e = img.find(key)) {
        *e = gguf_entry{};
        e->key = key;
        return *e;
    }
    img.entries.push_back(gguf_entry{});
    img.entries.back().key = key;
    return img.entries.back();
}

template <typename T>
void set_scalar(gguf_image & img, const std::string & key, uint32_t tag, T v) {
    gguf_entry & e = entry_for(img, key);
    e.tag = tag;
    e.bytes.resize(sizeof v);
    std::memcpy(e.bytes.data(), &v, sizeof v);
}

}  // namespace

void gguf_image::set_u32(const std::string & key, uint32_t v) { set_scalar(*this, key, TAG_U32, v); }
void gguf_image::set_f32(const std::string & key, float v) { set_scalar(*this, key, TAG_F32, v); }

void gguf_image::set_string(const std::string & key, const std::string & v) {
    gguf_entry & e = entry_for(*this, key);
    e.tag = TAG_STRING;
    e.strings = {v};
}

bool gguf_image::remove(const std::string & key) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->key == key) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

// t must be an element of tensors, or relayout will not see its new size, and its first dimension
// must be a whole number of the type's blocks. For dimensions 64 and 10 as F16, a row takes 128
// bytes and the tensor 1280.
void gguf_image::retype(gguf_tensor_info & t, uint32_t type) {
    t.type = type;
    uint64_t rows = 1;
    for (size_t d = 1; d < t.ne.size(); ++d) {
        rows *= t.ne[d];
    }
    t.bytes = t.ne.empty() ? 0 : ggml_row_size(static_cast<ggml_type>(type), static_cast<int64_t>(t.ne[0])) * rows;
    relayout(layout_alignment);
}

// Copies into a fresh buffer, since old and new places can overlap. Two 100-byte tensors on a grid
// of 64 land at 0 and 128, and the data ends at 256. The alignment must not be 0, and the
// general.alignment entry is left for the caller to set.
void gguf_image::relayout(uint64_t alignment) {
    std::vector<uint8_t> moved;
    for (auto & t : tensors) {
        while (moved.size() % alignment != 0) {
            moved.push_back(0);
        }
        const uint64_t from = t.offset;
        t.offset = moved.size();
        // what the old place holds of it; a tensor grown by a retype gets zeros
        const uint64_t have = from < data.size() ? std::min<uint64_t>(t.bytes, data.size() - from) : 0;
        moved.insert(moved.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(from + have));
        moved.resize(moved.size() + (t.bytes - have), 0);
    }
    while (moved.size() % alignment != 0) {
        moved.push_back(0);
    }
    data = std::move(moved);
    layout_alignment = alignment;
}

size_t gguf_image::metadata_bytes() const {
    gguf_image header = *this;
    header.data.clear();
    // An alignment of 1 keeps bytes_of from adding padding to the count.
    header.layout_alignment = 1;
    return header.bytes_of().size();
}

std::vector<uint8_t> gguf_image::bytes_of() const {
    writer w;
    w.raw("GGUF", 4);
    w.put<uint32_t>(version);
    w.put<uint64_t>(tensors.size());
    w.put<uint64_t>(entries.size());
    for (const auto & e : entries) {
        w.string(e.key);
        w.put<uint32_t>(e.tag);
        write_value(w, e);
    }
    for (const auto & t : tensors) {
        w.string(t.name);
        w.put<uint32_t>(static_cast<uint32_t>(t.ne.size()));
        for (uint64_t n : t.ne) {
            w.put<uint64_t>(n);
        }
        w.put<uint32_t>(t.type);
        w.put<uint64_t>(t.offset);
    }
    w.pad_to(layout_alignment);
    w.raw(data.data(), data.size());
    return std::move(w.out);
}

bool gguf_image_read(const std::string & path, gguf_image & out) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty buffer and fails at the magic below.
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    reader r{b};
    char magic[4] = {};
    r.take(magic, 4);
    if (!r.ok || std::memcmp(magic, "GGUF", 4) != 0) {
        return false;
    }
    // From here on a failure leaves out partly filled.
    out = gguf_image{};
    out.version = r.get<uint32_t>();
    const uint64_t n_tensors = r.get<uint64_t>();
    const uint64_t n_kv      = r.get<uint64_t>();
    for (uint64_t i = 0; i < n_kv && r.ok; ++i) {
        gguf_entry e;
        e.key = r.string();
        e.tag = r.get<uint32_t>();
        if (!r.ok || !read_value(r, e)) {
            return false;
        }
        out.entries.push_back(std::move(e));
    }
    for (uint64_t i = 0; i < n_tensors && r.ok; ++i) {
        gguf_tensor_info t;
        t.name = r.string();
        const uint32_t n_dims = r.get<uint32_t>();
        // Must come before the loop, which writes into the four slots of ne.
        if (n_dims > 4) {
            return false;
        }
        // Missing dimensions count as 1, so the size product below works for any rank.
        int64_t ne[4] = {1, 1, 1, 1};
        for (uint32_t d = 0; d < n_dims; ++d) {
            t.ne.push_back(r.get<uint64_t>());
            ne[d] = static_cast<int64_t>(t.ne.back());
        }
        t.type   = r.get<uint32_t>();
        t.offset = r.get<uint64_t>();
        // ggml looks the type up in a table, so an unknown number has to be refused before the row
        // size is asked for.
        if (t.type >= GGML_TYPE_COUNT) {
            return false;
        }
        t.bytes = ggml_row_size(static_cast<ggml_type>(t.type), ne[0]) * static_cast<uint64_t>(ne[1] * ne[2] * ne[3]);
        out.tensors.push_back(std::move(t));
    }
    if (!r.ok) {
        return false;
    }
    if (const gguf_entry * a = out.find("general.alignment"); a != nullptr && a->tag == TAG_U32) {
        uint32_t v = 0;
        std::memcpy(&v, a->bytes.data(), sizeof v);
        out.layout_alignment = v;
    }
    // The data begins at the next multiple of the alignment: a header ending at 70 puts it at 96
    // for an alignment of 32.
    size_t start = r.pos;
    while (out.layout_alignment > 0 && start % out.layout_alignment != 0) {
        ++start;
    }
    if (start > b.size()) {
        return false;
    }
    out.data.assign(b.begin() + static_cast<std::ptrdiff_t>(start), b.end());
    return true;
}

bool write_file(const std::string & path, const std::vector<uint8_t> & bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}
