#pragma once

// The reads one scheduling pass asks for, shared by the reading engine.

#include <cstdint>
#include <vector>

struct read_entry {
    uint8_t * dst;
    uint64_t  offset;      // aligned file offset
    uint64_t  len;         // aligned length
    uint64_t  wanted;      // bytes that must arrive
    uint64_t  arrived = 0; // bytes that did, set by the reader
    bool      link = false; // the next entry waits for this one (see read_queue)
};

// Requests are cut to this size: large enough for the disk, small enough
// that a dozen or more are in flight for one layer's experts.
constexpr uint64_t READ_CHUNK = 128 * 1024;

// The list grows instead of dropping reads: a dropped read would leave the
// product multiplying zeros.
void read_list_add(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len,
                   uint64_t wanted, uint64_t file_size);
// Ascending file offsets, so the disk sees a forward sweep.
void read_list_sort(std::vector<read_entry> & list);
// Sorts, joins entries that continue each other in the file and in memory
// (neighbouring experts, whose shared page only one of them reads), and cuts
// the result into requests of at most `chunk` bytes on page boundaries.
void read_list_coalesce(std::vector<read_entry> & list, uint64_t chunk = READ_CHUNK);
// Appends one read cut into requests of at most `chunk` bytes on page
// boundaries, in file order; `tags` (when given) gets `tag` once per request.
void read_list_add_cut(std::vector<read_entry> & list, uint8_t * dst, uint64_t offset, uint64_t len, uint64_t wanted,
                       uint64_t chunk, std::vector<int32_t> * tags = nullptr, int32_t tag = 0);
