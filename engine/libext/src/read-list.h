#pragma once

// The reads one scheduling pass asks for, shared by the reader threads.

#include <cstdint>
#include <vector>

struct read_entry {
    uint8_t * dst;
    uint64_t  offset;      // aligned file offset
    uint64_t  len;         // aligned length
    uint64_t  wanted;      // bytes that must arrive
    uint64_t  arrived = 0; // bytes that did, set by the reader
};

// Reads of 64 KiB or more become two halves, so two threads share a large
// expert. The list grows instead of dropping reads: a dropped read would
// leave the product multiplying zeros.
void read_list_add(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len,
                   uint64_t wanted, uint64_t file_size);
// Ascending file offsets, so the disk sees a forward sweep.
void read_list_sort(std::vector<read_entry> & list);
