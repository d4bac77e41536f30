#pragma once

// 64 slots of file descriptors; slot 0 is never handed out, so a slot number
// of 0 or -1 always means "no handle".

#include <cstdint>

constexpr int HANDLE_TABLE_SLOTS = 64;

int32_t handle_table_store(int fd);      // slot 1..63, or -1 (the fd is then closed)
void    handle_table_close(int32_t slot); // ignores slots outside 1..63
int     handle_table_fd(int32_t slot);    // -1 when the slot is not live
