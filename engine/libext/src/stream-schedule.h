#pragma once

// The read path, as the evaluation callback drives it.

#include <cstdint>

// Accepts an expert weight whose data lies in the stream's view at a
// registered expert range; *tensor_out gets its index.
bool    stream_check(const void * data, int64_t count, uint64_t stride, int32_t * tensor_out);
// Plans, reads and publishes the experts `ids` (ascending, distinct) of one
// tensor, and those of its sibling tensors when the batch is small. Returns
// the number of read entries, or -1 when the tensor could not be remapped.
int32_t stream_schedule(int32_t tensor, const int32_t * ids, int32_t n);
// All products observed so far have run: experts read without a slab can
// go, and slabs they used are no longer pinned to a pending product.
void    stream_layer_boundary();
// True while reads of a later product of the current layer (a sibling not
// yet asked about) are in flight: only then does a graph stop after this
// product buy overlap.
bool    stream_later_reads_pending();
// Waits for the reads still in flight and publishes their experts; every
// change of the pool outside a pass calls it first.
void    stream_settle();
