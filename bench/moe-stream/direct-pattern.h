#pragma once

// Direct-read baselines of the model file, measured in the same run as the
// decodes they are compared with.

#include <cstdint>
#include <string>

// One thread, 4 MiB O_DIRECT reads from the start of the file.
double direct_sequential_mib_s(const std::string & path, uint64_t bytes);

// The stream's own pattern: reads of 128-272 KiB at random page-aligned
// offsets between lo and hi, `depth` of them in flight (io_uring; one
// blocking read at a time where the kernel refuses it). fresh_pages: each
// read lands in memory never touched before (what an evicted expert's
// pages are); otherwise in pages already committed.
double direct_pattern_mib_s(const std::string & path, uint64_t lo, uint64_t hi, uint64_t bytes, int depth,
                            bool fresh_pages);
