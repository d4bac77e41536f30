#include "read-list.h"

#include "direct-reader.h"

#include <algorithm>

void read_list_add(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len,
                   uint64_t wanted, uint64_t file_size) {
    if (len >= 64 * 1024 && offset + len <= file_size) {
        const uint64_t half = len / (2 * READ_ALIGN) * READ_ALIGN;
        list.push_back({ dst, offset, half, half });
        list.push_back({ dst + half, offset + half, len - half, half < wanted ? wanted - half : len - half });
        return;
    }
    list.push_back({ dst, offset, len, wanted });
}

void read_list_sort(std::vector<read_entry> & list) {
    std::sort(list.begin(), list.end(),
              [](const read_entry & a, const read_entry & b) { return a.offset < b.offset; });
}
