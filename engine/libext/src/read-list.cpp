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
    const uint64_t step = std::max<uint64_t>(chunk / READ_ALIGN * READ_ALIGN, READ_ALIGN);
    list.clear();
    for (const read_entry & e : joined) {
        uint64_t done = 0;
        while (e.len - done > step && e.wanted - done > step) {
            list.push_back({ e.dst + done, e.offset + done, step, step });
            done += step;
        }
        list.push_back({ e.dst + done, e.offset + done, e.len - done, e.wanted - done });
    }
}
