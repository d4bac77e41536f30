#pragma once

// Positioned reads from the model file: O_DIRECT handles that passed a probe
// read, with a buffered handle as the fallback for anything O_DIRECT refuses
// (unaligned spans, the file's tail, file systems without direct I/O).

#include <cstdint>

// Direct reads are aligned to this in file offset, length and memory. 4 KiB
// is the page size and a multiple of every logical block size in use.
constexpr uint64_t READ_ALIGN = 4096;

struct probed_handle {
    int32_t slot;   // handle-table slot, -1 when neither open worked
    bool    passed; // the O_DIRECT probe read succeeded
};

int32_t       direct_reader_open_buffered(const char * path);
probed_handle direct_reader_open_probed(const char * path);

// Reads `wanted` bytes of the file at `offset` into `dst`; `aligned_len` is the
// O_DIRECT span when offset and dst are aligned. Returns the bytes placed.
uint64_t direct_reader_read_block(int32_t primary, int32_t fallback, uint64_t file_size,
                                  void * dst, uint64_t offset, uint64_t aligned_len, uint64_t wanted);

// Frees the calling thread's bounce buffer; every thread that reads calls
// it before it ends (the buffer has no thread-exit destructor).
void direct_reader_free_bounce();
