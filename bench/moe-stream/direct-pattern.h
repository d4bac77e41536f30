#pragma once

// Direct-read baselines of the model file, measured in the same run as the
// decodes they are compared with.

#include <cstdint>
#include <string>

// O_DIRECT reads of 1 MiB in file order from `start` into committed huge
// pages, `depth` in flight (io_uring; one at a time where the kernel
// refuses it).
double direct_sequential_mib_s(const std::string & path, uint64_t start, uint64_t bytes, int depth);

// Bytes of the file's pages resident in this machine's page cache (mincore).
uint64_t resident_file_bytes(const std::string & path);

// Where the pattern's reads land.
enum class read_memory {
    fresh,     // memory never touched before (what an evicted expert's pages are)
    committed, // 4 KiB pages already committed, reused in a circle
    huge,      // committed memory on huge pages, reused in a circle (slab memory)
};

// The stream's own pattern: reads of 128-272 KiB at random page-aligned
// offsets between lo and hi, `depth` of them in flight (io_uring; one
// blocking read at a time where the kernel refuses it). The offsets follow
// `seed`: the same seed reads the same ranges again.
double direct_pattern_mib_s(const std::string & path, uint64_t lo, uint64_t hi, uint64_t bytes, int depth,
                            read_memory memory, uint64_t seed);

// The stream's bursts: `bursts` times, `requests` reads of `request_bytes` at
// random page-aligned offsets between lo and hi submitted at once and all
// waited for, into huge pages; the rate over the time from each submit to
// its last arrival.
double direct_bursts_mib_s(const std::string & path, uint64_t lo, uint64_t hi, int requests, uint64_t request_bytes,
                           int bursts);

// As fio reads with O_DIRECT at `depth` (io_uring): requests of
// `request_bytes` at random aligned offsets between lo and hi (random) or in
// file order from lo (sequential), into plain committed 4 KiB pages.
double direct_fio_like_mib_s(const std::string & path, uint64_t lo, uint64_t hi, uint64_t bytes,
                             uint64_t request_bytes, bool random, int depth, uint64_t seed);
