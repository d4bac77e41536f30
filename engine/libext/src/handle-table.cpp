#include "handle-table.h"

#include "sys-io.h"

#include <mutex>

namespace {

std::mutex g_mutex;
int g_fds[HANDLE_TABLE_SLOTS] = {}; // 0 = free (fd 0 is stdin and never stored)

} // namespace

int32_t handle_table_store(int fd) {
    if (fd < 0) {
        return -1;
    }
    // Slot value 0 marks a free slot, so descriptor 0 (handed out when stdin
    // was closed) cannot be stored; it is still ours to close.
    if (fd == 0) {
        sys_io_get().close_fn(fd);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (int32_t i = 1; i < HANDLE_TABLE_SLOTS; ++i) {
            if (g_fds[i] <= 0) {
                g_fds[i] = fd;
                return i;
            }
        }
    }
    sys_io_get().close_fn(fd);
    return -1;
}

void handle_table_close(int32_t slot) {
    if (slot < 1 || slot >= HANDLE_TABLE_SLOTS) {
        return;
    }
    int fd;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        fd = g_fds[slot];
        g_fds[slot] = 0;
    }
    if (fd > 0) {
        sys_io_get().close_fn(fd);
    }
}

int handle_table_fd(int32_t slot) {
    if (slot < 1 || slot >= HANDLE_TABLE_SLOTS) {
        return -1;
    }
    // Readers look handles up without the mutex: slots change only in open
    // and close, which never overlap a read.
    const int fd = g_fds[slot];
    return fd > 0 ? fd : -1;
}
