#pragma once

// The real io_uring calls behind the sys_io table's ring entries (liburing
// kept out of every other file).

#include <cstdint>

int  ring_io_open(void ** ring, unsigned depth);
void ring_io_close(void * ring);
int  ring_io_read(void * ring, int fd, void * dst, unsigned len, uint64_t offset, uint64_t tag, bool link);
int  ring_io_submit(void * ring);
int  ring_io_reap(void * ring, bool wait, uint64_t * tag, int * res);
int  ring_io_cancel_all(void * ring);
