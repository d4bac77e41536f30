#pragma once

// The read path while experts are held in slab memory (slab-memory.h).
//
// A layer's first expert product plans the whole layer: every selected
// expert that no slab holds gets a slab (or, when none may be taken, a
// transient slot), and the reads of all its tensors are submitted at once,
// the first product's tensor first. Each of the layer's products is then
// pointed at the slots (product-sources.h) and waits only for its own
// tensor's reads, so the later tensors' reads arrive while the earlier
// products compute. Evicting an expert costs nothing but bookkeeping.

#include <cstdint>

struct ggml_tensor;

// Chooses slab memory for the open stream's registered layers and creates
// the pool with it; false (nothing changed) when a tensor does not fit it or
// the memory cannot be had: the pool is then made the other way.
bool    slab_mode_setup(uint64_t budget_bytes);
// Frees the slab memory and forgets the layers' roles.
void    slab_mode_teardown();

// Serves the expert product `node` on registered tensor `tensor`, whose ids
// are the router node `topk`: plans the layer when this is its first
// product, points the product at the slots, and waits for this tensor's
// reads. Returns the reads the plan submitted (0 for a later product), or
// -1 when the tensor is not one of a layer's (the product then runs from
// the file mapping).
int32_t slab_schedule(ggml_tensor * node, int32_t tensor, const ggml_tensor * topk);
// True while reads of a tensor of the current layer whose product has not
// been asked about yet are in flight.
bool    slab_later_reads_pending();
// Publishes the pass's slabs once its reads are in (the stream's settle).
void    slab_publish(uint64_t read_ns, bool reads_ran);
// The layer's products have all run: its transient slots go back, but for
// as many as one token's layer selects, which stay committed for the next
// layers (see slab-memory.h).
void    slab_layer_boundary();
// Gives back the transient slots taken, all but the first `keep` (0: every
// one, as at a new turn, a clear or the close).
void    slab_release_transients(int32_t keep);
