// The rollback engine's snapshot ring: at most one snapshot per simulation tick, the oldest tick
// evicted when full. Every operation accepts a null ring and then does nothing. Main thread only.
#pragma once

#include <stdint.h>

#include "psx/rnet_rb_host.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define RBE_SNAP_RING_DEFAULT_DEPTH 40u
#define RBE_SNAP_RING_MAX_DEPTH 512u

typedef struct RbeSnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t* data;  // owned by the ring, released with rbe_snap_buffer_give
    uint64_t size;
} RbeSnapSlot;

typedef struct RbeSnapRing {
    RbeSnapSlot* slots;
    uint32_t depth;
    uint32_t count;
    uint32_t next_free;
} RbeSnapRing;

// Snapshot buffers: take returns a malloc'd buffer of at least size bytes, a recently released one
// when it is large enough; give releases one (kept for reuse while few are, else freed); trim
// frees those kept. Any buffer taken may also be released with free. Any thread.
uint8_t* rbe_snap_buffer_take(uint64_t size);
void rbe_snap_buffer_give(uint8_t* data);
void rbe_snap_buffer_trim(void);

// What a snapshot buffer still holds of a raw save: guest RAM as it was at page-fold stamp
// `ram_stamp` (psx/ram_pages.h), `ram_bytes` bytes at offset `ram_at`, and likewise SPU RAM and
// the savestate's VRAM mirror (by row). A save into the buffer then copies only the pages and rows changed
// since, and a load from it restores only those.
typedef struct RbeSnapBufferTag {
    uint64_t ram_stamp;  // 0: the buffer holds nothing known
    uint64_t ram_at;
    uint32_t ram_bytes;
    uint64_t vram_stamp;  // the same for the VRAM mirror's rows (0: not known)
    uint64_t vram_at;
    uint64_t spu_stamp;  // and for SPU RAM's pages
    uint64_t spu_at;
} RbeSnapBufferTag;

// take for a save that knows tags: prefers the kept buffer with the newest stamp and reports its
// tag (all zero for any other). A buffer taken either way carries no tag until one is set; a
// tagged buffer must be released with give, never with free.
uint8_t* rbe_snap_buffer_take_tagged(uint64_t size, RbeSnapBufferTag* tag);
void rbe_snap_buffer_set_tag(const uint8_t* data, const RbeSnapBufferTag* tag);
// 1 and the tag when data is a tagged buffer.
int rbe_snap_buffer_get_tag(const uint8_t* data, RbeSnapBufferTag* tag);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// Takes ownership of data whenever ring and data are non-null and size is not 0.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* data, uint64_t size);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RNetRbHostCallbacks* host);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RNetRbHostCallbacks* host);
// Monotonic milliseconds of the rollback library.
int64_t rbe_mono_ms(void);

// Raw snapshot of the running machine into the ring (telemetry every 64th, optional audit line);
// a load restores it with boot_state_load_buffer and leaves the post-load steps to the caller.
int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const struct CPUState* ctx, uint32_t bios_checksum,
                           uint32_t entry_pc);
int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, struct CPUState* ctx, uint32_t bios_checksum,
                           uint32_t entry_pc);

#ifdef __cplusplus
}
#endif
