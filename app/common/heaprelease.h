#pragma once

// Hands the pages that freed memory left inside the allocator's arenas back to
// the system. A large document read or written in many small blocks leaves
// its freed blocks resident (between blocks still in use, where the allocator
// cannot shrink the arena), so the process would keep the size of the
// transient copies for good. Costs a walk of the arenas: call it after such
// work, off the UI thread. Does nothing where the allocator has no such call.
void releaseFreedHeap();
