/*
 * Collects file reads, orders them by offset and reshapes them into requests. Coalescing sorts the
 * list itself, joins touching neighbours and passes each result through the cutter.
 */
#include "read-list.h"

#include "direct-reader.h"

#include <algorithm>

void read_list_add(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len,
                   uint64_t wanted, uint64_t /*file_size*/) {
    list.push_back({ dst, offset, len, wanted });
}

void read_list_sort(std::vector<read_entry> & list) {
    std::sort(list.begin(), list.end(),
              [](const read_entry & a, const read_entry & b) { return a.offset < b.offset; });
}

void read_list_coalesce(std::vector<read_entry> & list, uint64_t chunk) {
    read_list_sort(list);
    std::vector<read_entry> joined;
    joined.reserve(list.size());
    for (const read_entry & e : list) {
        if (!joined.empty()) {
            read_entry & last = joined.back();
            // Only whole entries join: a short tail read must stay last.
            if (last.wanted == last.len && last.offset + last.len == e.offset && last.dst + last.len == e.dst) {
                last.len += e.len;
                last.wanted += e.wanted;
                continue;
            }
        }
        joined.push_back(e);
    }
    // Entries are rebuilt from four fields, so arrived and link fall back to their defaults.
    list.clear();
    for (const read_entry & e : joined) {
        read_list_add_cut(list, e.dst, e.offset, e.len, e.wanted, chunk);
    }
}

void read_list_add_cut(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len, uint64_t wanted,
                       uint64_t chunk, std::vector<int32_t> * tags, int32_t tag) {
    // Rounded down to whole READ_ALIGN units but never zero, or the loop below would not advance.
    const uint64_t step = std::max<uint64_t>(chunk / READ_ALIGN * READ_ALIGN, READ_ALIGN);
    uint64_t done = 0;
    // Strict comparisons leave the last entry some wanted bytes. With a 128 KiB step, len 300 and
    // wanted 298 KiB become 128, 128 and a last read of 44 with 42 wanted.
    while (len - done > step && wanted - done > step) {
        list.push_back({ dst + done, offset + done, step, step });
        done += step;
        if (tags) {
            tags->push_back(tag);
        }
    }
    list.push_back({ dst + done, offset + done, len - done, wanted - done });
    if (tags) {
        tags->push_back(tag);
    }
}
