// The snapshot ring: a fixed array of slots scanned linearly. Slots fill in cursor order; once all are
// used, each new tick replaces the lowest stored tick, whatever its own value.
#include "psx/rbe_snap_ring.h"

#include "psx/host_clock.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// A snapshot is megabytes and one is taken every tick: buffers the ring lets go are kept for the
// next save, which then writes into memory already mapped instead of faulting in fresh pages.
constexpr int kSpareBuffers = 16;  // a rollback of 16 ticks drops and retakes as many
constexpr size_t kSpareMinBytes = 1u << 20;
constexpr size_t kHugePage = 2u << 20;
constexpr uint64_t kHugeFromBytes = 4u << 20;
std::mutex g_spare_lock;
uint8_t* g_spare[kSpareBuffers] = {};
int g_spare_n = 0;
std::unordered_map<const uint8_t*, RbeSnapBufferTag> g_tags;  // under g_spare_lock

// A spare buffer of at least size bytes (the one with the newest tag when `newest`), or null.
uint8_t* spare_take(uint64_t size, bool newest, RbeSnapBufferTag* tag)
{
    std::lock_guard<std::mutex> lock(g_spare_lock);
    int best = -1;
    uint64_t best_stamp = 0;
    for (int i = 0; i < g_spare_n; ++i) {
        if (malloc_usable_size(g_spare[i]) < size)
            continue;
        const auto it = g_tags.find(g_spare[i]);
        const uint64_t stamp = it != g_tags.end() ? it->second.ram_stamp : 0;
        if (best < 0 || stamp > best_stamp) {
            best = i;
            best_stamp = stamp;
        }
        if (!newest)
            break;
    }
    if (best < 0)
        return nullptr;
    uint8_t* p = g_spare[best];
    g_spare[best] = g_spare[--g_spare_n];
    const auto it = g_tags.find(p);
    if (it != g_tags.end()) {
        if (tag)
            *tag = it->second;
        g_tags.erase(it);
    }
    return p;
}

uint8_t* fresh(uint64_t size)
{
    // Snapshot-sized buffers on transparent huge pages: a save or load walks megabytes of a buffer
    // long out of cache, and with 4 KiB pages nearly every page of it also misses the TLB.
    if (size >= kHugeFromBytes) {
        void* p = nullptr;
        if (posix_memalign(&p, kHugePage, size_t(size)) != 0)
            return nullptr;
        madvise(p, size_t(size), MADV_HUGEPAGE);
        return static_cast<uint8_t*>(p);
    }
    return static_cast<uint8_t*>(std::malloc(size_t(size)));
}

void free_slot(RbeSnapSlot& s)
{
    rbe_snap_buffer_give(s.data);
    s = RbeSnapSlot{};
}

RbeSnapSlot* find(const RbeSnapRing* ring, uint32_t tick)
{
    if (!ring)
        return nullptr;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick)
            return &ring->slots[i];
    return nullptr;
}

void place(RbeSnapRing* ring, uint32_t i, uint32_t tick, uint8_t* data, uint64_t size)
{
    rbe_snap_buffer_give(ring->slots[i].data);
    ring->slots[i] = RbeSnapSlot{1, tick, data, size};
    ring->next_free = i + 1 < ring->depth ? i + 1 : 0;
}

}  // namespace

extern "C" {

uint8_t* rbe_snap_buffer_take(uint64_t size)
{
    uint8_t* p = spare_take(size, false, nullptr);
    return p ? p : fresh(size);
}

uint8_t* rbe_snap_buffer_take_tagged(uint64_t size, RbeSnapBufferTag* tag)
{
    RbeSnapBufferTag found{};
    uint8_t* p = spare_take(size, true, &found);
    if (tag)
        *tag = found;
    return p ? p : fresh(size);
}

void rbe_snap_buffer_set_tag(const uint8_t* data, const RbeSnapBufferTag* tag)
{
    if (!data || !tag)
        return;
    std::lock_guard<std::mutex> lock(g_spare_lock);
    if (tag->ram_stamp)
        g_tags[data] = *tag;
    else
        g_tags.erase(data);
}

int rbe_snap_buffer_get_tag(const uint8_t* data, RbeSnapBufferTag* tag)
{
    std::lock_guard<std::mutex> lock(g_spare_lock);
    const auto it = data ? g_tags.find(data) : g_tags.end();
    if (it == g_tags.end())
        return 0;
    if (tag)
        *tag = it->second;
    return 1;
}

void rbe_snap_buffer_give(uint8_t* data)
{
    if (!data)
        return;
    if (malloc_usable_size(data) >= kSpareMinBytes) {
        std::lock_guard<std::mutex> lock(g_spare_lock);
        if (g_spare_n < kSpareBuffers) {
            g_spare[g_spare_n++] = data;
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_spare_lock);
        g_tags.erase(data);
    }
    std::free(data);
}

void rbe_snap_buffer_trim(void)
{
    std::lock_guard<std::mutex> lock(g_spare_lock);
    while (g_spare_n) {
        g_tags.erase(g_spare[--g_spare_n]);
        std::free(g_spare[g_spare_n]);
    }
}

RbeSnapRing* rbe_snap_ring_create(uint32_t depth)
{
    if (depth == 0)
        depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH)
        depth = RBE_SNAP_RING_MAX_DEPTH;
    auto* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring)
        return nullptr;
    ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring)
{
    if (!ring)
        return;
    rbe_snap_ring_clear(ring);
    rbe_snap_buffer_trim();
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring)
{
    if (!ring)
        return;
    for (uint32_t i = 0; i < ring->depth; ++i)
        free_slot(ring->slots[i]);
    ring->count = 0;
    ring->next_free = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find(ring, tick) ? 1 : 0; }

int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* data, uint64_t size)
{
    if (!ring || !data || size == 0)
        return 0;
    if (RbeSnapSlot* s = find(ring, tick)) {
        rbe_snap_buffer_give(s->data);
        s->data = data;
        s->size = size;
        return 1;
    }
    if (ring->count < ring->depth) {
        for (uint32_t k = 0; k < ring->depth; ++k) {
            const uint32_t i = (ring->next_free + k) % ring->depth;
            if (!ring->slots[i].used) {
                place(ring, i, tick, data, size);
                ++ring->count;
                return 1;
            }
        }
    }
    int victim = -1;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && (victim < 0 || ring->slots[i].tick <= ring->slots[victim].tick))
            victim = int(i);
    if (victim < 0) {
        rbe_snap_buffer_give(data);
        return 0;
    }
    place(ring, uint32_t(victim), tick, data, size);
    return 1;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size)
{
    const RbeSnapSlot* s = find(ring, tick);
    if (out_size)
        *out_size = s ? s->size : 0;
    return s ? s->data : nullptr;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick)
{
    RbeSnapSlot* s = find(ring, tick);
    if (!s)
        return 0;
    free_slot(*s);
    if (ring->count)
        --ring->count;
    return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick)
{
    if (!ring)
        return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            free_slot(ring->slots[i]);
            if (ring->count)
                --ring->count;
            ++dropped;
        }
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring)
{
    bool any = false;
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < best)) {
            best = ring->slots[i].tick;
            any = true;
        }
    return best;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring)
{
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > best)
            best = ring->slots[i].tick;
    return best;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RNetRbHostCallbacks* host)
{
    if (!ring || !host || !host->host_save_state)
        return 0;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!host->host_save_state(host->user, tick, &data, &size))
        return 0;
    if (!data || !size) {
        rbe_snap_buffer_give(data);
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, data, size);
}

int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RNetRbHostCallbacks* host)
{
    if (!ring || !host || !host->host_load_state)
        return 0;
    uint64_t size = 0;
    const uint8_t* data = rbe_snap_ring_peek(ring, tick, &size);
    if (!data || !size)
        return 0;
    return host->host_load_state(host->user, tick, data, size);
}

int64_t rbe_mono_ms(void) { return int64_t(host_clock_ns() / 1000000u); }

}  // extern "C"
