// The precision timeline: the geometry-correction cache (integer screen position -> the precise one
// projected there), the frame-generation source map (which camera-space vertex produced a screen
// position this frame), and what keeps them and the PGXP shadows consistent when guest code runs
// twice: one generation that invalidates everything, speculative spans and the replay sandbox that
// suppress side effects, and nested checkpoints that render passes roll back.
#include "precision_internal.h"

#include "psx/frame_count.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_state.h"
#include "psx/log.h"
#include "psx/pgxp.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace Velmora::GTE {

// Nesting depth of speculative spans. Above 0 the geometry cache neither records nor answers, and
// its invalidation is put off to the end of the outermost span.
int32_t s_speculative_depth = 0;
// A flag, not a depth: a second begin is refused instead of counted.
int s_gte_replay_sandbox = 0;

}  // namespace Velmora::GTE

using namespace Velmora::GTE;

namespace {

// Both maps are indexed by screen position (SX, SY), each in -1024..1023.
constexpr uint32_t kSide = 2048;
// 4194304 cells, enough for every position that on_screen accepts.
constexpr uint32_t kCells = kSide * kSide;
// A power of two, because slots are picked with seq & (kFgRing - 1).
constexpr uint32_t kFgRing = 0x20000;
constexpr uint32_t kGckLogFirst = 0x4000;

// A cell counts only while gen equals the current generation. The ambiguous mark means that
// different precise positions rounded to this one integer position, so neither can be given out.
struct GeomCell {
    int32_t x, y;  // 16.16 screen position after the offsets
    uint32_t gen;
    uint32_t ambiguous;
};
// At 16 bytes a cell the table reserves 64 MiB.
static_assert(sizeof(GeomCell) == 16);

// primary and secondary are sequence numbers into the ring, 0 meaning none. They allow two
// distinct sources per position and frame; a third sets the conflict bit.
struct FgCell {
    uint32_t primary, secondary;
    uint32_t stamp;  // (frame + 1) * 2; bit 0: sources in conflict
};

// Carries its own seq, so a reference held by a cell can tell that the slot has since been
// overwritten.
struct FgRecord {
    uint32_t seq, hash, tag;
    int32_t cx, cy, cz;  // camera space, whole units
    uint32_t hs;
};

int s_geom_enabled = 0;
GeomCell* s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
// Each counted lookup ends in exactly one of the other three counters, so lookups is their sum.
uint32_t s_geom_hits = 0, s_geom_lookups = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

// Holds a pointer into the cache, so an entry is usable only while that same table is in place.
struct GckLogEntry {
    GeomCell* cell;
    GeomCell old;
};
int32_t s_gck_depth = 0;
uint8_t* s_gck_bits = nullptr;
GckLogEntry* s_gck_log = nullptr;
uint32_t s_gck_n = 0, s_gck_cap = 0;
int s_gck_lossy = 0;
uint32_t s_gck_generation = 0;
const GeomCell* s_gck_cache = nullptr;
// The span state at the opening of the outermost checkpoint, put back by its rollback so that
// spans entered or left in between leave no trace.
int32_t s_gck_spec_depth = 0;
int s_gck_spec_invalidated = 0;

FgCell* s_fgsrc = nullptr;
FgRecord* s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;

int s_speculative_timeline_invalidated = 0;

// Needed before cell_index: a 16-bit coordinate reaches from -32768 to 32767 and would otherwise
// index outside the tables.
inline bool on_screen(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }
// (-1024, -1024) gives 0 and (1023, 1023) gives 2047 * 2048 + 2047 = 4194303, the last cell.
inline uint32_t cell_index(int32_t sx, int32_t sy) { return uint32_t(sy + 1024) * kSide + uint32_t(sx + 1024); }
// The cast to int16_t restores the sign: 0x0010FFFE holds SX -2 and SY 16.
inline int32_t sx_of(uint32_t sxy) { return int16_t(sxy & 0xFFFF); }
inline int32_t sy_of(uint32_t sxy) { return int16_t(sxy >> 16); }

// A fresh zeroed table replaces the old one (untouched pages stay unbacked); only when that fails
// is the old one cleared in place.
void zero_cache()
{
    auto* fresh = static_cast<GeomCell*>(std::calloc(kCells, sizeof(GeomCell)));
    if (fresh) {
        std::free(s_geom_cache);
        s_geom_cache = fresh;
    } else {
        std::memset(static_cast<void*>(s_geom_cache), 0, size_t(kCells) * sizeof(GeomCell));
    }
}

// Latches cleared and the cache generation advanced; on wrap the table is zeroed.
void advance_geometry_generation()
{
    nclip_clear_precise_latches();
    // Generation 0 belongs to zeroed cells. When the counter wraps to it, the table is cleared and
    // counting restarts at 1, so very old cells cannot match again.
    if (++s_geom_generation != 0)
        return;
    // Zeroing destroys cells the checkpoint may not have logged, and clearing in place keeps the
    // pointer, so the flag has to say it.
    if (s_gck_depth > 0)
        s_gck_lossy = 1;
    if (s_geom_cache)
        zero_cache();
    s_geom_generation = 1;
}

bool gck_grow()
{
    const uint32_t cap = s_gck_cap ? s_gck_cap * 2 : kGckLogFirst;
    // Starts at 16384 entries and doubles; a doubling that overflows to 0 is refused by the next
    // test.
    if (cap <= s_gck_cap)
        return false;
    auto* log = static_cast<GckLogEntry*>(std::realloc(s_gck_log, size_t(cap) * sizeof(GckLogEntry)));
    if (!log)
        return false;
    s_gck_log = log;
    s_gck_cap = cap;
    return true;
}

// Logs a cell's first change inside an open checkpoint.
void gck_note(GeomCell* cell)
{
    if (s_gck_lossy)
        return;
    // The cache was created or replaced after the checkpoint opened, so cell positions no longer
    // relate to the logged table.
    if (!s_gck_bits || s_geom_cache != s_gck_cache) {
        s_gck_lossy = 1;
        return;
    }
    const uint32_t bit = uint32_t(cell - s_geom_cache);
    // Only the first copy is kept, as it holds the state from before the checkpoint.
    if ((s_gck_bits[bit >> 3] >> (bit & 7)) & 1)
        return;
    if (s_gck_n == s_gck_cap && !gck_grow()) {
        s_gck_lossy = 1;
        return;
    }
    s_gck_log[s_gck_n++] = {cell, *cell};
    s_gck_bits[bit >> 3] |= uint8_t(1u << (bit & 7));
}

// Clears just the logged bits while the logged pointers still belong to the live table. Otherwise
// no index can be worked out from them, and the whole 512 KiB bitmap is cleared.
void gck_clear_bits()
{
    if (s_gck_bits && s_gck_cache == s_geom_cache)
        for (uint32_t i = 0; i < s_gck_n; ++i) {
            const uint32_t bit = uint32_t(s_gck_log[i].cell - s_gck_cache);
            s_gck_bits[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
        }
    else if (s_gck_bits)
        std::memset(s_gck_bits, 0, kCells / 8);
}

// Shared by the counting lookup and the probe. It answers only for a cell recorded in the present
// generation and not ambiguous; on a miss x and y are left as they were, so callers must check the
// result.
template <bool kCount>
int geometry_lookup(uint32_t sxy, int32_t* x, int32_t* y)
{
    if (!s_geom_enabled || !s_geom_cache || s_speculative_depth > 0)
        return 0;
    const int32_t sx = sx_of(sxy), sy = sy_of(sxy);
    if (!on_screen(sx, sy))
        return 0;
    if (kCount)
        ++s_geom_lookups;
    const GeomCell& c = s_geom_cache[cell_index(sx, sy)];
    if (c.gen != s_geom_generation) {
        if (kCount)
            ++s_geom_miss_unrec;
        return 0;
    }
    if (c.ambiguous) {
        if (kCount)
            ++s_geom_miss_ambig;
        return 0;
    }
    if (kCount)
        ++s_geom_hits;
    *x = c.x;
    *y = c.y;
    return 1;
}

// Both tables go together, because s_fgsrc alone serves as the on/off test and the ring is used
// without a test of its own.
void fg_free()
{
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

// FNV-1a 32 over the tag and VX, VY, VZ, each as a little-endian word (the vertex elements as
// unsigned 16-bit values); 0 is kept free for "none".
uint32_t fg_hash(uint32_t tag, const int16_t v[3])
{
    // Elements pass through uint16_t, so -1 is hashed as 0x0000FFFF and not as 0xFFFFFFFF.
    const uint32_t words[4] = {tag, uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2])};
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b)
            h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x01000193u;
    return h ? h : 1;
}

// Returns null for 0 and for a record whose slot was reused: 131072 records later the slot holds
// another seq.
const FgRecord* fg_record(uint32_t seq)
{
    if (!seq)
        return nullptr;
    const FgRecord& r = s_fgsrc_ring[seq & (kFgRing - 1)];
    return r.seq == seq ? &r : nullptr;
}

bool fg_near(const FgRecord& a, const FgRecord& b)
{
    // Allows a difference of 2 on each axis, so 100 and 102 are near while 100 and 103 are not.
    // The 64-bit subtraction cannot overflow for distant values.
    auto near = [](int32_t p, int32_t q) { return int64_t(p) - q >= -2 && int64_t(p) - q <= 2; };
    return near(a.cx, b.cx) && near(a.cy, b.cy) && near(a.cz, b.cz);
}

// The PGXP shadows defer by themselves under suppression; the geometry cache needs its own latch,
// which the end of the outermost span acts on.
void timeline_invalidate()
{
    pgxp_invalidate_all();
    if (s_speculative_depth > 0) {
        s_speculative_timeline_invalidated = 1;
        return;
    }
    advance_geometry_generation();
}

}  // namespace

uint32_t Velmora::GTE::geom_generation() { return s_geom_generation; }

// --- geometry-correction cache -------------------------------------------------------------------

void Velmora::GTE::geom_cache_record(uint32_t sxy2, int32_t x, int32_t y)
{
    if (!s_geom_enabled || !s_geom_cache || s_gte_replay_sandbox || s_speculative_depth > 0 ||
        !pgxp_position_fallback())
        return;
    const int32_t sx = sx_of(sxy2), sy = sy_of(sxy2);
    // A clamped coordinate says nothing about where the vertex really was.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022)
        return;
    GeomCell* c = &s_geom_cache[cell_index(sx, sy)];
    // Must come before both the ambiguity mark and the overwrite below, as it saves the cell in
    // its present state.
    if (s_gck_depth > 0)
        gck_note(c);
    if (c->gen == s_geom_generation) {
        // Positions 10.25 and 10.5 can both land on SX 10; the second one marks the cell. The mark
        // lasts until the generation advances, and an identical position leaves the cell alone.
        if (c->x != x || c->y != y)
            c->ambiguous = 1;
        return;
    }
    *c = {x, y, s_geom_generation, 0};
}

// Each call, even with an unchanged setting, restarts the statistics and makes earlier cells
// stale. The cache is kept when correction is turned off, and correction stays off if its
// allocation fails.
extern "C" void gte_geometry_correction_set(int on)
{
    on = on != 0;
    if (on && !s_geom_cache) {
        s_geom_cache = static_cast<GeomCell*>(std::calloc(kCells, sizeof(GeomCell)));
        if (s_geom_cache)
            psx_log("geometry correction on: %u MiB of cache reserved",
                    unsigned((size_t(kCells) * sizeof(GeomCell)) >> 20));
        else
            psx_log("ERROR: geometry correction stays off: no memory for its cache");
    }
    s_geom_enabled = on && s_geom_cache;
    s_geom_hits = s_geom_lookups = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    advance_geometry_generation();
    gpu_pgxp_rederive_enable();
}

extern "C" int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
extern "C" uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

extern "C" void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded,
                                              uint32_t* ambiguous)
{
    if (lookups)
        *lookups = s_geom_lookups;
    if (hits)
        *hits = s_geom_hits;
    if (unrecorded)
        *unrecorded = s_geom_miss_unrec;
    if (ambiguous)
        *ambiguous = s_geom_miss_ambig;
}

extern "C" int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y)
{
    return geometry_lookup<true>(sxy, x, y);
}

// For callers that only want to look: the statistics stay untouched.
extern "C" int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y)
{
    return geometry_lookup<false>(sxy, x, y);
}

// --- frame-generation source map -----------------------------------------------------------------

extern "C" void gte_fg_source_set(int on)
{
    // Turning it off frees the map and everything in it, while turning it on again when already on
    // keeps the contents.
    if (!on) {
        fg_free();
        return;
    }
    if (!s_fgsrc)
        s_fgsrc = static_cast<FgCell*>(std::calloc(kCells, sizeof(FgCell)));
    if (!s_fgsrc_ring)
        s_fgsrc_ring = static_cast<FgRecord*>(std::calloc(kFgRing, sizeof(FgRecord)));
    // One table without the other is unusable, so a partial success is undone.
    if (!s_fgsrc || !s_fgsrc_ring) {
        psx_log("ERROR: frame-generation sources stay off: no memory for the source map");
        fg_free();
    }
}

extern "C" int gte_fg_source_enabled(void) { return s_fgsrc != nullptr; }

void Velmora::GTE::fgsrc_note(const GTEState& g, uint32_t sxy, uint32_t tag, const int16_t v[3])
{
    if (!s_fgsrc)
        return;
    const int32_t sx = sx_of(sxy), sy = sy_of(sxy);
    if (!on_screen(sx, sy))
        return;
    // Skips 0 on wrap, since cells use 0 for "no source".
    if (++s_fgsrc_seq == 0)
        s_fgsrc_seq = 1;
    const uint32_t seq = s_fgsrc_seq;
    FgRecord& r = s_fgsrc_ring[seq & (kFgRing - 1)];
    int32_t cam[3];
    for (int i = 0; i < 3; ++i) {
        // Rotation elements have 12 fraction bits, so the translation is scaled by 4096 to match
        // before the shift. With TR 100, one element of 4096 and a coordinate of 50, (409600 +
        // 204800) >> 12 gives 150.
        const int64_t sum = int64_t(g.TR[i]) * 4096 + int64_t(g.RT[i][0]) * v[0] + int64_t(g.RT[i][1]) * v[1] +
                            int64_t(g.RT[i][2]) * v[2];
        cam[i] = int32_t(uint32_t(uint64_t(sum >> 12)));
    }
    r = {seq, fg_hash(tag, v), tag, cam[0], cam[1], cam[2], gte_h_scaled(g.H)};

    // Masked to 31 bits because c.stamp / 2 has lost the conflict bit and cannot hold more.
    const uint32_t now = (uint32_t(s_frame_count) + 1) & 0x7FFFFFFFu;
    FgCell& c = s_fgsrc[cell_index(sx, sy)];
    // The first source of a new frame replaces the cell, dropping older sources and the conflict
    // mark.
    if (c.stamp / 2 != now) {
        c = {seq, 0, uint32_t(s_frame_count + 1) * 2};
        return;
    }
    if (const FgRecord* p = fg_record(c.primary); p && fg_near(*p, r)) {
        // Of two near vertices the one with the smaller hash stays, so the choice does not depend
        // on which was drawn first.
        if (r.hash < p->hash)
            c.primary = seq;
        return;
    }
    if (!c.secondary) {
        c.secondary = seq;
        return;
    }
    if (const FgRecord* s = fg_record(c.secondary); s && fg_near(*s, r)) {
        if (r.hash < s->hash)
            c.secondary = seq;
        return;
    }
    // A further source matches neither kept record, so the position is marked and lookups refuse
    // it for the rest of its life in the cell.
    c.stamp |= 1;
}

// Writes one row of six words per source still in the ring and returns how many rows are valid,
// from 0 to 2. If the primary's record was overwritten, the secondary moves into the first row.
extern "C" int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6])
{
    if (!s_fgsrc)
        return 0;
    const int32_t sx = sx_of(sxy), sy = sy_of(sxy);
    if (!on_screen(sx, sy))
        return 0;
    const FgCell& c = s_fgsrc[cell_index(sx, sy)];
    const uint32_t frame = uint32_t(s_frame_count);
    // A cell stamped in frame 10 holds 22, so frame 14 computes 14 - 11 + 1 = 4 and still accepts
    // it; frame 15 gets 5 and does not.
    if (!c.primary || (c.stamp & 1) || ((frame - c.stamp / 2 + 1) & 0x7FFFFFFFu) > 4)
        return 0;
    int n = 0;
    for (uint32_t seq : {c.primary, c.secondary})
        if (const FgRecord* r = fg_record(seq)) {
            const uint32_t rec[6] = {r->hash, r->tag, uint32_t(r->cx), uint32_t(r->cy), uint32_t(r->cz), r->hs};
            std::memcpy(out[n++], rec, sizeof rec);
        }
    return n;
}

// --- invalidation, spans, sandbox and checkpoints ------------------------------------------------

extern "C" void gte_precision_timeline_invalidate(void) { timeline_invalidate(); }

extern "C" void gte_precision_speculative_begin(void)
{
    // Only the outermost begin clears the latch; a nested one must keep an invalidation already
    // requested.
    if (s_speculative_depth == 0)
        s_speculative_timeline_invalidated = 0;
    ++s_speculative_depth;
    pgxp_suppress_begin();
}

extern "C" void gte_precision_speculative_end(void)
{
    if (s_speculative_depth <= 0)
        return;
    pgxp_suppress_end();
    // The geometry cache catches up once, however many invalidations were requested inside the
    // span. The PGXP side settles its own in pgxp_suppress_end.
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        advance_geometry_generation();
        s_speculative_timeline_invalidated = 0;
    }
}

// Returns 1 only to the caller that opened the sandbox. A caller that gets 0 must not call the end
// function, which would close the sandbox of the one outside.
extern "C" int gte_replay_side_effects_begin(void)
{
    if (s_gte_replay_sandbox)
        return 0;
    s_gte_replay_sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

extern "C" void gte_replay_side_effects_end(void)
{
    if (!s_gte_replay_sandbox)
        return;
    s_gte_replay_sandbox = 0;
    pgxp_suppress_end();
}

extern "C" int gte_replay_sandbox_active(void) { return s_gte_replay_sandbox; }

// Opens the PGXP checkpoint alongside its own, so begins and rollbacks must pair up for both. Only
// the outermost call takes a snapshot.
extern "C" void gte_precision_checkpoint_begin(void)
{
    pgxp_checkpoint_begin();
    if (s_gck_depth++ > 0)
        return;
    // Allocated only once there is a cache to track. If it fails, the first recorded cell makes
    // the checkpoint lossy.
    if (s_geom_cache && !s_gck_bits)
        s_gck_bits = static_cast<uint8_t*>(std::calloc(kCells / 8, 1));
    s_gck_n = 0;
    s_gck_lossy = 0;
    s_gck_generation = s_geom_generation;
    s_gck_cache = s_geom_cache;
    s_gck_spec_depth = s_speculative_depth;
    s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

extern "C" void gte_precision_checkpoint_rollback(void)
{
    if (s_gck_depth > 0 && --s_gck_depth == 0) {
        const bool same_cache = s_geom_cache == s_gck_cache;
        // Cells of a replaced table are gone; a lossy log may be incomplete. Either way nothing
        // is restored and the generation moves on, so no stale cell can answer again.
        const bool exact = !s_gck_lossy && same_cache && s_geom_generation >= s_gck_generation;
        if (exact)
            for (uint32_t i = s_gck_n; i-- > 0;)
                *s_gck_log[i].cell = s_gck_log[i].old;
        gck_clear_bits();
        s_gck_n = 0;
        // Goes back together with the PGXP suppression depth restored below, so the two counts
        // still match when the enclosing spans end.
        s_speculative_depth = s_gck_spec_depth;
        s_speculative_timeline_invalidated = s_gck_spec_invalidated;
        if (exact) {
            // Makes cells valid again that were invalidated inside the checkpoint. Opened at
            // generation 7 and invalidated to 8, it returns to 7, and cells recorded at 8 have
            // already been overwritten from the log.
            s_geom_generation = s_gck_generation;
        } else {
            s_gck_lossy = 0;
            advance_geometry_generation();
        }
    }
    pgxp_checkpoint_rollback();
}

// --- thin precision entry points -----------------------------------------------------------------

extern "C" void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

// Refuses inside a speculative span and then leaves out unwritten. Otherwise out is filled even
// when nothing was found, with zeros unless the load set them, so the return value decides.
extern "C" int gte_precision_load_word(uint32_t addr, uint32_t word, GtePreciseWord* out)
{
    if (s_speculative_depth > 0)
        return 0;
    int32_t x = 0, y = 0, z = 0;
    const int found = pgxp_load_precise_word(addr, word, &x, &y, &z);
    *out = {x, uint32_t(y), uint16_t(z)};
    return found;
}

extern "C" void gte_precision_store_word(uint32_t addr, uint32_t reg)
{
    // Registers 12 to 15 are the screen XY FIFO; stores of other registers are ignored here, as
    // are stores made inside the replay sandbox.
    if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox)
        pgxp_store_gte_reg(addr, reg);
}

extern "C" void gte_precision_invalidate_word(void) {}

extern "C" uint64_t gte_rtp_ring_total(void) { return 0; }
extern "C" uint64_t gte_latch_total(void) { return 0; }
extern "C" uint64_t gte_intpl_ring_total(void) { return 0; }
extern "C" uint64_t gte_get_exec_count(void) { return 0; }

namespace {

// Leaves a valid empty string and reports length 0; a null or zero-sized buffer is not touched.
int empty_json(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    return 0;
}

}  // namespace

extern "C" int gte_rtp_ring_dump_json(char* buf, size_t size, uint32_t) { return empty_json(buf, size); }
extern "C" int gte_latch_dump_json(char* buf, size_t size, uint32_t) { return empty_json(buf, size); }
extern "C" int gte_intpl_ring_dump_json(char* buf, size_t size, uint32_t) { return empty_json(buf, size); }
extern "C" int gte_fstat_dump_json(char* buf, size_t size) { return empty_json(buf, size); }
