// The snapshot ring: depth limits, replacement of a tick, eviction of the oldest, drops and the host
// callback pair.
#include <gtest/gtest.h>

#include "psx/rbe_snap_ring.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Frees the ring when a test ends, also when a failed ASSERT returns early.
struct RingDeleter {
    void operator()(RbeSnapRing* r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<RbeSnapRing, RingDeleter>;

// Returns a malloc buffer because a successful store takes it over: the tests never free a stored
// blob. Its four bytes all hold v, so the content tells which store it came from.
uint8_t* blob(uint8_t v)
{
    auto* p = static_cast<uint8_t*>(std::malloc(4));
    std::memset(p, v, 4);
    return p;
}

// Probes ticks 0 to 63 in ascending order, so the result is sorted and a tick of 64 or more would
// not show up. Ticks used with it must stay below 64.
std::vector<uint32_t> ticks(const RbeSnapRing* r)
{
    std::vector<uint32_t> out;
    for (uint32_t t = 0; t < 64; ++t)
        if (rbe_snap_ring_has(r, t))
            out.push_back(t);
    return out;
}

TEST(SnapRingTest, DepthDefaultsAndLimits)
{
    // A depth of 0 selects the default of 40, and 1000 is cut down to the limit of 512.
    const struct {
        uint32_t asked, got;
    } cases[] = {{0, 40}, {1, 1}, {40, 40}, {512, 512}, {1000, 512}};
    for (const auto& c : cases) {
        Ring r(rbe_snap_ring_create(c.asked));
        EXPECT_EQ(rbe_snap_ring_depth(r.get()), c.got);
        EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    }
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, nullptr, 4), 0);
}

TEST(SnapRingTest, StoringReplacesEvictsAndDrops)
{
    Ring r(rbe_snap_ring_create(3));
    // An empty ring answers 0 for both ends, and 0 is also a valid tick. Only has or count tells
    // the two apart.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_has(r.get(), 0), 0);
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 7, blob(1), 4), 1);
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 7, blob(2), 4), 1);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);
    uint64_t size = 0;
    const uint8_t* p = rbe_snap_ring_peek(r.get(), 7, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(rbe_snap_ring_drop_tick(r.get(), 7), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(r.get(), 7), 0);
    // A null buffer or size 0 is not stored (and not taken).
    uint8_t keep[4];
    // keep lives on the stack, so a ring that took it would later free memory that is not from the
    // heap.
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, nullptr, 4), 0);
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, keep, 0), 0);

    for (uint32_t t : {10u, 12u, 14u})
        ASSERT_EQ(rbe_snap_ring_store(r.get(), t, blob(uint8_t(t)), 4), 1);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 10u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 14u);
    // Full: an older tick still evicts the oldest.
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 5, blob(5), 4), 1);
    // The ring held 10, 12 and 14. Storing 5 pushed out 10, the oldest before the store, and not
    // the newcomer, although 5 is lower.
    EXPECT_EQ(ticks(r.get()), (std::vector<uint32_t>{5, 12, 14}));
    // The bound is exclusive: 12 stays, 14 goes, and the result is the number dropped.
    EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 12), 1u);
    EXPECT_EQ(ticks(r.get()), (std::vector<uint32_t>{5, 12}));
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 2u);

    // Tick 0 is a tick like any other.
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 0, blob(0), 4), 1);
    // Two of the three places were in use, so tick 0 went in without an eviction.
    EXPECT_EQ(rbe_snap_ring_has(r.get(), 0), 1);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u);
    rbe_snap_ring_clear(r.get());
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    EXPECT_EQ(ticks(r.get()), std::vector<uint32_t>{});
}

struct Host {
    uint32_t saved_tick = 0, loaded_tick = 0;
    uint64_t loaded_size = 0;
    int save_result = 1;
};

int host_save(void* user, uint32_t tick, uint8_t** data, uint64_t* size)
{
    auto* h = static_cast<Host*>(user);
    h->saved_tick = tick;
    *data = blob(uint8_t(tick));
    *size = 4;
    // The failing path takes its buffer back before returning 0, so the caller gets a null pointer
    // with size 4 and has nothing to free.
    if (!h->save_result) {
        std::free(*data);
        *data = nullptr;
    }
    return h->save_result;
}

int host_load(void* user, uint32_t tick, const uint8_t* data, uint64_t size)
{
    auto* h = static_cast<Host*>(user);
    h->loaded_tick = tick;
    h->loaded_size = size;
    // Compares with the low 8 bits of the tick, as host_save wrote them, so a snapshot of another
    // tick is refused.
    return data[0] == uint8_t(tick) ? 1 : 0;
}

TEST(SnapRingTest, SaveAndLoadGoThroughTheHostCallbacks)
{
    Host h;
    RNetRbHostCallbacks cb{};
    cb.user = &h;
    cb.host_save_state = host_save;
    cb.host_load_state = host_load;
    Ring r(rbe_snap_ring_create(0));
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 21, &cb), 1);
    EXPECT_EQ(h.saved_tick, 21u);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 21, &cb), 1);
    EXPECT_EQ(h.loaded_tick, 21u);
    EXPECT_EQ(h.loaded_size, 4u);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 22, &cb), 0);
    h.save_result = 0;
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 23, &cb), 0);
    EXPECT_EQ(rbe_snap_ring_has(r.get(), 23), 0);
    EXPECT_EQ(rbe_snap_ring_save(nullptr, 1, &cb), 0);
    EXPECT_LE(rbe_mono_ms(), rbe_mono_ms());
}

// Snapshot-sized buffers the ring lets go come back to the next save; small ones and those beyond
// the spare count are freed (ASan reports a leak otherwise).
TEST(SnapRingTest, ReleasedSnapshotBuffersAreReused)
{
    // Empties the spare buffers first, since one left by an earlier test could be handed out in
    // place of a and upset the pointer comparisons.
    rbe_snap_buffer_trim();
    constexpr uint64_t kBig = 4u << 20;
    uint8_t* a = rbe_snap_buffer_take(kBig);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, kBig);
    {
        Ring r(rbe_snap_ring_create(2));
        ASSERT_EQ(rbe_snap_ring_store(r.get(), 1, a, kBig), 1);
        ASSERT_EQ(rbe_snap_ring_store(r.get(), 1, rbe_snap_buffer_take(kBig), kBig), 1);  // a is let go
        EXPECT_EQ(rbe_snap_buffer_take(kBig), a);
        rbe_snap_buffer_give(a);
        uint8_t* larger = rbe_snap_buffer_take(kBig * 4);  // a is too small for it
        EXPECT_NE(larger, a);
        std::free(larger);
        // The failed match for 16 MiB must leave a among the spares, ready for a 4 MiB request.
        EXPECT_EQ(rbe_snap_buffer_take(kBig), a);
        std::free(a);
    }
    rbe_snap_buffer_give(rbe_snap_buffer_take(64));
    std::vector<uint8_t*> many;
    // All 40 buffers are taken before one is given back. Taking and giving in turn would keep
    // cycling the same buffer and never exceed the spare count.
    for (int i = 0; i < 40; ++i)
        many.push_back(rbe_snap_buffer_take(kBig));
    for (uint8_t* p : many)
        rbe_snap_buffer_give(p);
    rbe_snap_buffer_trim();
}

}  // namespace
