/*
 * Turns a valid GGUF image into a damaged file, chosen wholly by a seed and a case index. Most
 * cases edit the parsed image one to three times through weighted mutations and then write it out;
 * the rest, and a few of the edited ones, get raw damage to the written bytes. A mutation that
 * finds nothing to change returns false and another is drawn, while a successful one leaves a
 * short label of what it did. All choices come from one generator passed along by reference, so an
 * added or removed draw shifts every later choice of a case.
 */
#include "gguf-mutations.h"

#include "gguf-mutation-tables.h"
#include "prng.h"

#include <ggml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

namespace {

namespace tables = mutation_tables;

struct rng {
    fixture_prng prng;

    // An empty range gives 0 without using up a draw, so callers that index with the result must
    // make sure the range is not empty.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : prng.next_u64() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    // The span must not be empty: below would return 0 and index past its end.
    template <typename T> const T & pick(std::span<const T> s) { return s[below(s.size())]; }
};

bool is_number(uint32_t tag) { return gguf_tag_size(tag) > 0; }
bool is_float(uint32_t tag) { return tag == TAG_F32 || tag == TAG_F64; }

void put_integer(uint8_t * p, uint32_t tag, uint64_t v) {
    // 65536 written to a U16 leaves 0, and ~0 fills any width with ones.
    std::memcpy(p, &v, gguf_tag_size(tag));  // little-endian: the low bytes
}

void put_float(uint8_t * p, uint32_t tag, double v) {
    // Anything other than F32 is written as 8 bytes, so the tag must be F32 or F64.
    if (tag == TAG_F32) {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, sizeof f);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

void put_number(uint8_t * p, uint32_t tag, double v) {
    if (is_float(tag)) {
        put_float(p, tag, v);
    } else {
        // Converting NaN, an infinity or a value beyond the int64 range to an integer is
        // undefined, so those become all ones instead. Going through int64 keeps negatives defined
        // and wraps the rest to the width: -1.0 becomes 255 in a U8, and 300.0 becomes 44.
        const bool fits = std::isfinite(v) && std::fabs(v) < 9.2e18;
        put_integer(p, tag, fits ? static_cast<uint64_t>(static_cast<int64_t>(v)) : ~0ull);
    }
}

// The copies are needed because packed items may sit at any address. A 64-bit integer above 2^53
// can lose its low digits in the double.
double number_at(const uint8_t * p, uint32_t tag) {
    switch (tag) {
        case TAG_U8: case TAG_BOOL: return *p;
        case TAG_I8: return static_cast<int8_t>(*p);
        case TAG_U16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case TAG_I16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case TAG_U32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case TAG_I32: { int32_t v; std::memcpy(&v, p, 4); return v; }
        case TAG_F32: { float v; std::memcpy(&v, p, 4); return v; }
        case TAG_U64: { uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
        case TAG_I64: { int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
        case TAG_F64: { double v; std::memcpy(&v, p, 8); return v; }
        default: return 0.0;
    }
}

// Entries a mutation is most likely to matter on: the architecture's fields,
// the tokenizer and the layout. Half the picks go to them.
gguf_entry * pick_entry(gguf_image & img, rng & r) {
    if (img.entries.empty()) {
        return nullptr;
    }
    if (r.chance(50)) {
        // With no architecture this is just a dot, and only tokenizer and alignment entries are
        // left to match.
        const std::string arch = img.architecture() + ".";
        std::vector<gguf_entry *> focus;
        for (auto & e : img.entries) {
            if (e.key.starts_with(arch) || e.key.starts_with("tokenizer.") || e.key == "general.alignment") {
                focus.push_back(&e);
            }
        }
        if (!focus.empty()) {
            return focus[r.below(focus.size())];
        }
    }
    // Takes in the focused entries as well, so they get more than half of the picks. The pointer
    // is valid only until an entry is added or removed.
    return &img.entries[r.below(img.entries.size())];
}

// Picks among those arrays that the file holds, so a vocabulary without merges or scores still
// gives a result; null when there are none.
gguf_entry * tokenizer_array(gguf_image & img, rng & r) {
    static constexpr std::array<const char *, 4> kArrays = {
        "tokenizer.ggml.tokens", "tokenizer.ggml.scores", "tokenizer.ggml.token_type", "tokenizer.ggml.merges"};
    std::vector<gguf_entry *> present;
    for (const char * k : kArrays) {
        if (gguf_entry * e = img.find(k); e != nullptr && e->tag == TAG_ARRAY) {
            present.push_back(e);
        }
    }
    return present.empty() ? nullptr : present[r.below(present.size())];
}

std::string arch_key_name(const gguf_image & img, const tables::arch_key & k) {
    return img.architecture() + "." + std::string(k.suffix);
}

// ---- mutations of the parsed file; each returns false when it found nothing to change

bool flip_value_bit(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = pick_entry(img, r);
    if (e == nullptr) {
        return false;
    }
    std::string * text = nullptr;
    if (!e->strings.empty()) {
        // One string of the entry is drawn first. If it is empty the packed bytes are tried, which
        // a string entry normally lacks, and the mutation then reports failure.
        text = &e->strings[r.below(e->strings.size())];
    }
    uint8_t * byte = nullptr;
    if (text != nullptr && !text->empty()) {
        byte = reinterpret_cast<uint8_t *>(&(*text)[r.below(text->size())]);
    } else if (!e->bytes.empty()) {
        byte = &e->bytes[r.below(e->bytes.size())];
    }
    if (byte == nullptr) {
        return false;
    }
    const unsigned bit = static_cast<unsigned>(r.below(8));
    *byte ^= static_cast<uint8_t>(1u << bit);
    what = "bit " + std::to_string(bit) + " of " + e->key;
    return true;
}

// Overwrites one number, either a scalar or a random item of a numeric array, and keeps its type
// and the array's count.
bool extreme_number(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = pick_entry(img, r);
    if (e == nullptr || e->bytes.empty()) {
        return false;
    }
    const uint32_t tag = e->tag == TAG_ARRAY ? e->elem_tag : e->tag;
    if (!is_number(tag)) {
        return false;
    }
    const size_t size = gguf_tag_size(tag);
    // Picks a whole item: 12 bytes of I32 give offsets 0, 4 or 8.
    uint8_t * p = e->bytes.data() + size * r.below(e->bytes.size() / size);
    if (is_float(tag)) {
        const double v = r.pick(tables::float_edges());
        put_float(p, tag, v);
        what = e->key + " = " + std::to_string(v);
    } else {
        const uint64_t v = r.pick(tables::integer_edges());
        put_integer(p, tag, v);
        // The label shows the value before it is cut to the field's width.
        what = e->key + " = " + std::to_string(v) + " (raw)";
    }
    return true;
}

// Builds the replacement in a separate entry, because the old value is read until the end, and
// then moves it over the old one in place. The key and its position in the file stay the same.
bool retype(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = pick_entry(img, r);
    if (e == nullptr) {
        return false;
    }
    static constexpr std::array<uint32_t, 11> kNumbers = {TAG_U8, TAG_I8, TAG_U16, TAG_I16, TAG_U32, TAG_I32,
                                                          TAG_F32, TAG_BOOL, TAG_U64, TAG_I64, TAG_F64};
    const uint32_t to = kNumbers[r.below(kNumbers.size())];
    gguf_entry out;
    out.key = e->key;
    // The coin is tossed for every array, before the element type is tested. A numeric array is
    // converted half the time, becomes strings a quarter of the time and a scalar the remaining
    // quarter; a string array never takes this branch.
    if (e->tag == TAG_ARRAY && r.chance(50) && is_number(e->elem_tag)) {
        // the items converted to another number type
        const size_t from_size = gguf_tag_size(e->elem_tag);
        // The count is copied as written, so an earlier false count survives the conversion, while
        // the bytes are sized by the items really held.
        out.tag = TAG_ARRAY, out.elem_tag = to, out.count = e->count;
        out.bytes.resize(gguf_tag_size(to) * e->items());
        for (size_t i = 0; i < e->items(); ++i) {
            put_number(out.bytes.data() + i * gguf_tag_size(to), to, number_at(e->bytes.data() + i * from_size, e->elem_tag));
        }
        what = e->key + " items as type " + std::to_string(to);
    } else if (e->tag == TAG_ARRAY && r.chance(50)) {
        // strings to numbers or numbers to strings
        out.tag = TAG_ARRAY, out.count = e->items();
        if (e->elem_tag == TAG_STRING) {
            out.elem_tag = TAG_I32;
            // The resize fills with zeros, so every former string becomes the number 0.
            out.bytes.resize(4 * out.count);
        } else {
            out.elem_tag = TAG_STRING;
            out.strings.assign(out.count, "1");
        }
        what = e->key + " items as type " + std::to_string(out.elem_tag);
    } else if (e->tag == TAG_ARRAY) {
        // an array where a scalar goes: the first item
        if (e->elem_tag == TAG_STRING) {
            out.tag = TAG_STRING;
            out.strings = {e->strings.empty() ? std::string() : e->strings.front()};
        } else {
            out.tag = to;
            out.bytes.resize(gguf_tag_size(to));
            put_number(out.bytes.data(), to, e->bytes.empty() ? 0.0 : number_at(e->bytes.data(), e->elem_tag));
        }
        what = e->key + " as a scalar";
    } else if (e->tag == TAG_STRING) {
        // to is never TAG_ARRAY, so the test below depends on this coin alone.
        out.tag = r.chance(50) ? to : TAG_ARRAY;
        if (out.tag == TAG_ARRAY) {
            out.elem_tag = TAG_STRING, out.count = 1, out.strings = e->strings;
        } else {
            // Every byte is 1, so a U32 reads as 0x01010101, which is 16843009.
            out.bytes.assign(gguf_tag_size(to), 1);
        }
        what = e->key + " as type " + std::to_string(out.tag);
    } else {
        const double v = number_at(e->bytes.data(), e->tag);
        const unsigned form = static_cast<unsigned>(r.below(3));
        if (form == 0) {
            out.tag = to;
            out.bytes.resize(gguf_tag_size(to));
            put_number(out.bytes.data(), to, v);
        } else if (form == 1) {
            out.tag = TAG_STRING;
            out.strings = {std::to_string(v)};
        } else {
            // A one-item array of the same type, with the bytes kept as they were.
            out.tag = TAG_ARRAY, out.elem_tag = e->tag, out.count = 1, out.bytes = e->bytes;
        }
        what = e->key + " as type " + std::to_string(out.tag);
    }
    *e = std::move(out);
    return true;
}

// Changes only the written count; the items stay. A reader that believes the count stops early or
// runs into the next entry. Taking 1000 from a count of 300 wraps to 2^64 - 700.
bool count_lie(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = tokenizer_array(img, r);
    if (e == nullptr) {
        return false;
    }
    static constexpr std::array<int64_t, 5> kDeltas = {-1, 1, 2, -1000, 1ll << 40};
    const int64_t d = kDeltas[r.below(kDeltas.size())];
    e->count = static_cast<uint64_t>(static_cast<int64_t>(e->count) + d);
    what = e->key + " count off by " + std::to_string(d);
    return true;
}

// The token the tokenizer turns a newline into, in the generator's three
// vocabularies; n when there is none.
size_t newline_token(const std::vector<std::string> & texts) {
    // The first match wins, whichever of the three forms it has.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == "<0x0A>" || texts[i] == "\xc4\x8a" || texts[i] == "\n") {
            return i;
        }
    }
    return texts.size();
}

// Token positions worth hitting: the special and byte tokens at the front,
// the newline, and the last ones (where added chat markers sit).
size_t token_index(rng & r, const std::vector<std::string> & texts) {
    const size_t n = texts.size();
    const unsigned where = static_cast<unsigned>(r.below(5));
    if (where == 0) {
        return r.below(std::min<size_t>(n, 300));
    }
    if (where == 1) {
        return n - 1 - r.below(std::min<size_t>(n, 8));
    }
    if (where == 2 && newline_token(texts) < n) {
        return newline_token(texts);
    }
    return r.below(n);
}

// Callers rely on the list not being empty, since token_index needs at least one token. It stays
// null for a tokens entry that an earlier edit turned into another type.
gguf_entry * vocab(gguf_image & img) {
    gguf_entry * e = img.find("tokenizer.ggml.tokens");
    return (e != nullptr && e->is_string_array() && !e->strings.empty()) ? e : nullptr;
}

// Overwrites tokens rather than inserting them, so the vocabulary keeps its length and other ids
// keep their meaning. from and to may be the same, and that step then changes nothing.
bool vocab_duplicate(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = vocab(img);
    if (e == nullptr) {
        return false;
    }
    const uint64_t times = 1 + r.below(3);
    for (uint64_t k = 0; k < times; ++k) {
        const size_t from = token_index(r, e->strings);
        const size_t to = token_index(r, e->strings);
        e->strings[to] = e->strings[from];
        // Appends to the label, so it counts on what being empty at the start.
        what += (k ? ", " : "") + std::string("token ") + std::to_string(to) + " := token " + std::to_string(from);
    }
    return true;
}

bool vocab_empty(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = vocab(img);
    if (e == nullptr) {
        return false;
    }
    const size_t at = token_index(r, e->strings);
    e->strings[at].clear();
    what = "token " + std::to_string(at) + " emptied";
    if (r.chance(30)) {
        // the library renames an empty token; another token may already hold that name
        const size_t other = token_index(r, e->strings);
        // Writing the name to the same token would undo the emptying. With token 5 emptied,
        // another token becomes "[EMPTY_5]".
        if (other != at) {
            e->strings[other] = "[EMPTY_" + std::to_string(at) + "]";
            what += ", token " + std::to_string(other) + " := its placeholder name";
        }
    }
    return true;
}

bool vocab_plant(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = vocab(img);
    if (e == nullptr) {
        return false;
    }
    const size_t at = token_index(r, e->strings);
    e->strings[at] = std::string(r.pick(tables::token_texts()));
    what = "token " + std::to_string(at) + " := a planted text";
    return true;
}

// Leaves an array whose count is true but whose length no longer agrees with the other tokenizer
// arrays. This differs from count_lie, where the count itself is false.
bool vocab_resize(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = tokenizer_array(img, r);
    if (e == nullptr) {
        return false;
    }
    const size_t n = e->items();
    static constexpr std::array<size_t, 5> kDrops = {1, 2, 100, 0, 0};
    // The min keeps short arrays from wrapping. With 300 items, a drop of 2 keeps 298 and one of
    // 100 keeps 200; a drop of 0 is replaced below by keeping none or 150.
    size_t keep = n - std::min(n, kDrops[r.below(kDrops.size())]);
    if (keep == n) {
        keep = r.chance(50) ? 0 : n / 2;
    }
    // Growing takes precedence over the cut, and keep is then ignored.
    const bool grow = r.chance(25);
    if (e->elem_tag == TAG_STRING) {
        if (grow) {
            e->strings.push_back("grown");
        } else {
            e->strings.resize(keep);
        }
    } else {
        const size_t size = gguf_tag_size(e->elem_tag);
        if (grow) {
            e->bytes.resize(e->bytes.size() + size, 0);
        } else {
            e->bytes.resize(keep * size);
        }
    }
    e->count = e->items();
    what = e->key + (grow ? " one item longer" : " cut to " + std::to_string(keep));
    return true;
}

bool token_types(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = img.find("tokenizer.ggml.token_type");
    if (e == nullptr || e->tag != TAG_ARRAY || e->elem_tag != TAG_I32 || e->bytes.empty()) {
        return false;
    }
    const size_t n = e->bytes.size() / 4;
    const gguf_entry * texts = vocab(img);
    const uint64_t times = 1 + r.below(4);
    for (uint64_t k = 0; k < times; ++k) {
        // Aims at the notable token positions only while types and texts match in length;
        // otherwise an index from the texts could lie past the end of the types.
        const size_t at = (texts != nullptr && texts->strings.size() == n) ? token_index(r, texts->strings) : r.below(n);
        const int32_t v = r.pick(tables::token_types());
        std::memcpy(e->bytes.data() + 4 * at, &v, 4);
    }
    what = "token types changed";
    return true;
}

bool special_ids(gguf_image & img, rng & r, std::string & what) {
    static constexpr std::array<const char *, 9> kIds = {
        "tokenizer.ggml.bos_token_id", "tokenizer.ggml.eos_token_id", "tokenizer.ggml.unknown_token_id",
        "tokenizer.ggml.padding_token_id", "tokenizer.ggml.eot_token_id", "tokenizer.ggml.seperator_token_id",
        "tokenizer.ggml.mask_token_id", "tokenizer.ggml.eom_token_id", "tokenizer.ggml.fim_pre_token_id"};
    const std::string key = kIds[r.below(kIds.size())];
    const gguf_entry * tokens = vocab(img);
    // Without a vocabulary n is 0, and n - 1 below wraps to 0xFFFFFFFF.
    const uint32_t n = tokens != nullptr ? static_cast<uint32_t>(tokens->strings.size()) : 0;
    // With 300 tokens these are 300, the first id past the end, then 299, the last valid one, and
    // 301, followed by fixed extremes.
    const std::array<uint32_t, 6> values = {n, n - 1, n + 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0};
    if (r.chance(20)) {
        const char * flag = r.chance(50) ? "tokenizer.ggml.add_bos_token" : "tokenizer.ggml.add_eos_token";
        gguf_entry & e = img.entries.emplace_back();
        e.key = flag, e.tag = TAG_BOOL, e.bytes = {1};
        // Comes after the flag is filled in, because erasing an entry shifts the later ones and e
        // would no longer refer to the flag. The file now asks for a token to be added without
        // saying which.
        img.remove(key);
        what = std::string(flag) + " true, " + key + " removed";
        return true;
    }
    const uint32_t v = values[r.below(values.size())];
    img.set_u32(key, v);
    what = key + " = " + std::to_string(v);
    return true;
}

// Cannot fail, since set_string creates the key when the file has none. It changes the name only,
// so the vocabulary may no longer suit the tokenizer that is named.
bool tokenizer_names(gguf_image & img, rng & r, std::string & what) {
    if (r.chance(60)) {
        const std::string_view v = r.pick(tables::tokenizer_models());
        img.set_string("tokenizer.ggml.model", std::string(v));
        what = "tokenizer.ggml.model = \"" + std::string(v) + "\"";
    } else {
        const std::string_view v = r.pick(tables::tokenizer_pres());
        img.set_string("tokenizer.ggml.pre", std::string(v));
        what = "tokenizer.ggml.pre = \"" + std::string(v) + "\"";
    }
    return true;
}

bool merges_edit(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = img.find("tokenizer.ggml.merges");
    if (e == nullptr || !e->is_string_array() || e->strings.empty()) {
        return false;
    }
    // A merge is normally two pieces with one space between them: "ab" has no space, "a b c" has
    // two, and " a" has nothing on its left.
    static constexpr std::array<const char *, 6> kMerges = {"ab", " ", "", "a b c", " a", "\xc4\xa0 \xc4\xa0"};
    const size_t at = r.below(e->strings.size());
    e->strings[at] = kMerges[r.below(kMerges.size())];
    what = "merge " + std::to_string(at) + " malformed";
    return true;
}

bool remove_key(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = pick_entry(img, r);
    if (e == nullptr) {
        return false;
    }
    // The label is built first because e points at the entry that is about to be erased. When a
    // key occurs twice, only its first entry goes.
    what = e->key + " removed";
    img.remove(e->key);
    return true;
}

bool duplicate_key(gguf_image & img, rng & r, std::string & what) {
    gguf_entry * e = pick_entry(img, r);
    if (e == nullptr) {
        return false;
    }
    // Adding to the vector can move its entries and leave e dangling, so the label is built from
    // this copy.
    const gguf_entry copy = *e;
    img.entries.push_back(copy);
    what = copy.key + " twice";
    return true;
}

bool alignment(gguf_image & img, rng & r, std::string & what) {
    static constexpr std::array<uint32_t, 14> kAlignments = {0, 1, 2, 3, 4, 8, 16, 24, 48, 64, 128, 4096,
                                                             0x80000000u, 0xFFFFFFFFu};
    const uint32_t a = kAlignments[r.below(kAlignments.size())];
    img.set_u32("general.alignment", a);
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 24 & 23 is 16. Zero
    // is ruled out because relayout divides by the alignment, and the limit of 4096 keeps padding
    // from growing to gigabytes.
    const bool power = a != 0 && (a & (a - 1)) == 0 && a <= 4096;
    if (power && r.chance(50)) {
        img.relayout(a);
        what = "general.alignment = " + std::to_string(a) + ", laid out on it";
    } else {
        // The data stays on its old grid, so the header names an alignment that the file was not
        // laid out for.
        what = "general.alignment = " + std::to_string(a) + ", layout kept";
    }
    return true;
}

bool architecture(gguf_image & img, rng & r, std::string & what) {
    // Taken before the name is replaced, since the old prefix is needed to find the keys to
    // rename.
    const std::string from = img.architecture();
    const std::string to(r.pick(tables::architectures()));
    img.set_string("general.architecture", to);
    const bool rename = r.chance(70);
    if (rename) {
        for (auto & e : img.entries) {
            if (!from.empty() && e.key.starts_with(from + ".")) {
                // Moving from llama to bert turns "llama.block_count" into "bert.block_count".
                // Without the rename the new architecture finds none of its own keys, which is the
                // other case worth having.
                e.key = to + e.key.substr(from.size());
            }
        }
    }
    what = "architecture " + from + " -> " + to + (rename ? " with its keys" : "");
    return true;
}

// The key is created when missing, and an existing value is replaced whatever its type, so a
// per-layer array turns into a single number. Tensor infos stay as they were and may no longer fit
// the value.
bool shape_value(gguf_image & img, rng & r, std::string & what) {
    const tables::arch_key & k = r.pick(tables::arch_keys());
    const std::string key = arch_key_name(img, k);
    if (k.is_float) {
        const double v = r.pick(tables::float_edges());
        img.set_f32(key, static_cast<float>(v));
        what = key + " = " + std::to_string(v);
    } else {
        const uint32_t v = r.pick(tables::small_counts());
        img.set_u32(key, v);
        what = key + " = " + std::to_string(v);
    }
    return true;
}

bool shape_array(gguf_image & img, rng & r, std::string & what) {
    // per-layer arrays where the library reads one value per layer
    static constexpr std::array<const char *, 5> kPerLayer = {
        "attention.sliding_window_pattern", "attention.head_count", "attention.head_count_kv", "feed_forward_length",
        "rope.dimension_sections"};
    const std::string key = img.architecture() + "." + kPerLayer[r.below(kPerLayer.size())];
    gguf_entry & e = img.entries.emplace_back();
    e.key = key;
    e.tag = TAG_ARRAY;
    // Can be 0, which gives an empty array, or a length that has nothing to do with the number of
    // layers.
    const size_t n = static_cast<size_t>(r.pick(tables::small_counts()));
    const bool as_bool = r.chance(30);
    e.elem_tag = as_bool ? TAG_BOOL : TAG_I32;
    e.bytes.resize(n * gguf_tag_size(e.elem_tag));
    for (size_t i = 0; i < n; ++i) {
        // Booleans alternate 0, 1, 0, 1; integers are drawn afresh for each item.
        put_integer(e.bytes.data() + i * gguf_tag_size(e.elem_tag), e.elem_tag, as_bool ? (i % 2) : r.pick(tables::small_counts()));
    }
    e.count = n;
    // a key set twice is its own case; here the array replaces the scalar
    for (size_t i = 0; i + 1 < img.entries.size(); ++i) {
        if (img.entries[i].key == key) {
            img.entries.erase(img.entries.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    what = key + " as an array of " + std::to_string(n);
    return true;
}

bool tensor_edit(gguf_image & img, rng & r, std::string & what) {
    if (img.tensors.empty()) {
        return false;
    }
    gguf_tensor_info & t = img.tensors[r.below(img.tensors.size())];
    switch (r.below(7)) {
        case 0: {
            if (t.ne.empty()) {
                return false;
            }
            const size_t d = r.below(t.ne.size());
            // Either an edge value or one flipped bit: 32 with bit 3 flipped becomes 40. Offsets
            // and data stay, so the stated shape no longer fits the bytes.
            t.ne[d] = r.chance(50) ? r.pick(tables::integer_edges()) : t.ne[d] ^ (1ull << r.below(64));
            what = t.name + " dim " + std::to_string(d) + " = " + std::to_string(t.ne[d]);
            return true;
        }
        case 1: {
            // Half the time a type whose data has the same size, so that the
            // file still holds every tensor's bytes.
            std::vector<uint32_t> same;
            for (uint32_t ty = 0; ty < GGML_TYPE_COUNT && !t.ne.empty(); ++ty) {
                // The block size has to be tested before the remainder, as some type numbers have
                // a block size of 0. F32 and I32 are such a pair: both take 4 bytes an element, so
                // rows are equally long.
                if (ty != t.type && ggml_blck_size(static_cast<ggml_type>(ty)) > 0 && ggml_type_size(static_cast<ggml_type>(ty)) > 0 &&
                    t.ne[0] % static_cast<uint64_t>(ggml_blck_size(static_cast<ggml_type>(ty))) == 0 &&
                    ggml_row_size(static_cast<ggml_type>(ty), static_cast<int64_t>(t.ne[0])) ==
                        ggml_row_size(static_cast<ggml_type>(t.type), static_cast<int64_t>(t.ne[0]))) {
                    same.push_back(ty);
                }
            }
            // A draw of 0 picks a type of equal size and 1 a retype with a new layout. A draw of
            // 2, or a 0 with no candidates, writes a bare type number from 0 to 44 and leaves the
            // layout alone.
            const unsigned how = static_cast<unsigned>(r.below(3));
            if (how == 0 && !same.empty()) {
                t.type = same[r.below(same.size())];
                what = t.name + " type " + std::to_string(t.type);
            } else if (how == 1 && !t.ne.empty()) {
                // any type that can hold the row, with the file laid out for its size
                uint32_t ty = static_cast<uint32_t>(r.below(GGML_TYPE_COUNT));
                const int64_t block = ggml_blck_size(static_cast<ggml_type>(ty));
                if (ggml_type_size(static_cast<ggml_type>(ty)) == 0 || block <= 0 || t.ne[0] % static_cast<uint64_t>(block) != 0) {
                    // F16 has a block of one element, so it can hold a row of any length.
                    ty = GGML_TYPE_F16;
                }
                img.retype(t, ty);
                what = t.name + " retyped to " + std::to_string(ty) + ", laid out for it";
            } else {
                t.type = static_cast<uint32_t>(r.below(45));
                what = t.name + " type " + std::to_string(t.type);
            }
            return true;
        }
        case 2: {
            // On a grid of 32, shifts of 1 and 16 leave the tensor misaligned, 32 and 4096 keep it
            // aligned over the wrong bytes, and 2^40 lies far past the data.
            static constexpr std::array<uint64_t, 5> kShifts = {1, 16, 32, 4096, 1ull << 40};
            t.offset += kShifts[r.below(kShifts.size())];
            what = t.name + " offset moved";
            return true;
        }
        case 3: {
            const gguf_tensor_info & other = img.tensors[r.below(img.tensors.size())];
            // The old name has to go into the label before it is overwritten. The tensor may draw
            // itself, and nothing changes then.
            what = t.name + " renamed to " + other.name;
            t.name = other.name;
            return true;
        }
        case 4:
            if (t.ne.size() > 1 && r.chance(50)) {
                t.ne.pop_back();
            } else {
                // An added dimension of 1 keeps the element count, while 2 or 3 multiplies it. A
                // tensor that already has four dimensions ends up with five.
                t.ne.push_back(1 + r.below(3));
            }
            what = t.name + " has " + std::to_string(t.ne.size()) + " dims";
            return true;
        case 5:
            what = t.name + " removed";
            // t refers into the vector, so its index comes from its address, and neither t nor its
            // name may be used after the erase.
            img.tensors.erase(img.tensors.begin() + (&t - img.tensors.data()));
            return true;
        default:
            if (!t.name.empty()) {
                // Only the lower seven bits are flipped, so an ASCII name stays ASCII.
                t.name[r.below(t.name.size())] ^= static_cast<char>(1u << r.below(7));
            }
            what = "a tensor name bit flipped";
            return true;
    }
}

// Writes one float pattern over scattered 4-byte slots whatever the tensor's type, so quantized
// data is damaged as well. Header and sizes stay valid, and the fault shows only once the values
// are used.
bool tensor_data(gguf_image & img, rng & r, std::string & what) {
    if (img.tensors.empty()) {
        return false;
    }
    const gguf_tensor_info & t = img.tensors[r.below(img.tensors.size())];
    // Also keeps the subtraction below from wrapping when an earlier edit moved the offset past
    // the data.
    if (t.offset >= img.data.size()) {
        return false;
    }
    const float v = static_cast<float>(r.pick(tables::float_edges()));
    const size_t n = std::min<uint64_t>(t.bytes, img.data.size() - t.offset) / 4;
    // Steps of 1 to 8 slots touch between all and an eighth of them.
    for (size_t i = 0; i < n; i += 1 + r.below(8)) {
        std::memcpy(img.data.data() + t.offset + 4 * i, &v, 4);
    }
    what = t.name + " data partly " + std::to_string(v);
    return true;
}

bool chat_template(gguf_image & img, rng & r, std::string & what) {
    // These break at different stages: the first never closes its loop and cannot be parsed,
    // raise_exception stops the rendering, and messages[99] asks for an entry that a short chat
    // does not have.
    static constexpr std::array<const char *, 6> kTemplates = {
        "{% for m in messages %}{{ m.content", "{{ raise_exception('no') }}", "", "<|start|><|channel|>",
        "{% for m in messages %}{{ m['role'] }}{% endfor %}{{ undefined.x.y }}", "{{ messages[99].content }}"};
    img.set_string("tokenizer.chat_template", kTemplates[r.below(kTemplates.size())]);
    what = "chat template replaced";
    return true;
}

// ---- mutations of the written bytes

void raw_flips(std::vector<uint8_t> & b, size_t meta_end, rng & r, std::string & what) {
    const uint64_t n = 1 + r.below(8);
    for (uint64_t i = 0; i < n && meta_end > 0; ++i) {
        b[r.below(meta_end)] ^= static_cast<uint8_t>(1u << r.below(8));
    }
    what = std::to_string(n) + " header bits flipped";
}

void raw_bytes(std::vector<uint8_t> & b, size_t meta_end, rng & r, std::string & what) {
    const uint64_t n = 1 + r.below(4);
    for (uint64_t i = 0; i < n && meta_end > 0; ++i) {
        // Whole bytes of zeros or ones quickly turn lengths, counts and tags into tiny or huge
        // values.
        b[r.below(meta_end)] = r.chance(50) ? 0x00 : 0xFF;
    }
    what = std::to_string(n) + " header bytes set";
}

// With 1000 bytes and the data at 400, the four cases cut at 0 to 399, at exactly 400, at 999, and
// at 400 to 999. They stand for a broken header, no data, a single missing byte and partial data.
void truncate(std::vector<uint8_t> & b, size_t meta_end, rng & r, std::string & what) {
    size_t at = 0;
    switch (r.below(4)) {
        case 0: at = r.below(meta_end); break;
        case 1: at = meta_end; break;
        case 2: at = b.size() - 1; break;
        default: at = meta_end + r.below(b.size() - meta_end); break;
    }
    // Built before the resize, while b still has its old size.
    what = "cut at " + std::to_string(at) + " of " + std::to_string(b.size());
    b.resize(at);
}

using image_mutation = bool (*)(gguf_image &, rng &, std::string &);
using byte_mutation  = void (*)(std::vector<uint8_t> &, size_t, rng &, std::string &);

// The weight is a share of the sum of all weights, not a percentage, so a mutation can be added
// without adjusting the others.
struct weighted_image_mutation {
    image_mutation apply;
    unsigned       weight;
};

constexpr std::array<weighted_image_mutation, 21> kImageMutations = {{
    {flip_value_bit, 12}, {extreme_number, 12}, {retype, 8}, {count_lie, 2}, {vocab_duplicate, 6},
    {vocab_empty, 5}, {vocab_plant, 4}, {vocab_resize, 4}, {token_types, 3}, {special_ids, 4},
    {tokenizer_names, 4}, {merges_edit, 2}, {remove_key, 5}, {duplicate_key, 2}, {alignment, 4},
    {architecture, 4}, {shape_value, 10}, {shape_array, 3}, {tensor_edit, 5}, {tensor_data, 2},
    {chat_template, 2},
}};

constexpr std::array<byte_mutation, 3> kByteMutations = {raw_flips, raw_bytes, truncate};

// Walks the table, taking off each weight until the draw falls inside one. The weights add up to
// 103: a draw of 25 passes two entries of 12, leaves 1, and lands on retype.
image_mutation pick_image_mutation(rng & r) {
    unsigned total = 0;
    for (const auto & m : kImageMutations) {
        total += m.weight;
    }
    uint64_t at = r.below(total);
    for (const auto & m : kImageMutations) {
        if (at < m.weight) {
            return m.apply;
        }
        at -= m.weight;
    }
    // Not reached while the draw is below the total; it is there so that every path returns a
    // value.
    return kImageMutations.front().apply;
}

}  // namespace

// Works on a copy, so one base image can serve any number of cases. The returned text joins the
// labels of all edits with "; " in the order they were made.
mutated_file gguf_mutate(const gguf_image & base, uint64_t seed, uint64_t case_index) {
    // A fresh generator for each case, so a single case can be built without running those before
    // it.
    rng r{fixture_prng(fixture_stream_seed(seed, "mutation-case-" + std::to_string(case_index)))};
    gguf_image img = base;
    mutated_file out;
    auto note = [&](const std::string & what) {
        out.what += (out.what.empty() ? "" : "; ") + what;
    };

    const unsigned roll = static_cast<unsigned>(r.below(100));
    // Out of 100 rolls, 60 give one edit, 20 give two, 8 give three and 12 give none: a roll of 85
    // means three edits.
    const unsigned image_edits = roll < 60 ? 1 : roll < 80 ? 2 : roll < 88 ? 3 : 0;
    for (unsigned i = 0; i < image_edits; ++i) {
        std::string what;
        // A mutation may not apply, for instance a merge edit on a file without merges, so up to
        // eight are tried. After that the edit is dropped without a label.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (pick_image_mutation(r)(img, r, what)) {
                note(what);
                break;
            }
        }
    }
    out.bytes = img.bytes_of();
    // Raw damage: always when no field was edited, else now and then.
    if (image_edits == 0 || r.chance(10)) {
        std::string what;
        // bytes_of writes the data block last and whole, so what precedes it is the header with
        // its padding.
        const size_t meta_end = out.bytes.size() - img.data.size();
        kByteMutations[r.below(kByteMutations.size())](out.bytes, meta_end, r, what);
        note(what);
    }
    return out;
}
