// PGXP shadow memory: the tables, the generation that makes every shadow stale in one step, the
// switches, suppression, word-shadow capture and restore, nested checkpoints and session arming.
#include "pgxp_tables.h"

#include "psx/gpu.h"
#include "psx/log.h"
#include "psx/mod_memory.h"

#include <cstdlib>
#include <cstring>

// Keeps a shadow value for guest words and registers, stamped with a generation, so one increment
// of s_gen makes all of them stale without touching memory. Invalidation goes through
// pgxp_invalidate_all, which waits while suppression is open and runs when the last
// pgxp_suppress_end arrives. An outermost checkpoint copies the register tables whole but logs
// memory entries one by one through ck_note, so a memory entry must be looked up with the writing
// lookup before it changes. When that log cannot be complete the checkpoint turns lossy, and its
// rollback invalidates everything instead of restoring. Session arming resolves environment,
// configuration and mod request into the final switches.
extern "C" void gte_geometry_correction_set(int on);

// Combined switch, nonzero only while PGXP is enabled and no suppression is open. Whatever changes
// s_enabled or s_suppress must refresh it, or pgxp_invalidate_word acts on the wrong state.
int32_t g_pgxp_active = 0;

namespace Velmora::Pgxp {

PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchEntries];
PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
PgxpScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
// Starts at 1 because zeroed entries carry generation 0: a freshly allocated table is stale
// throughout without being initialised.
uint32_t s_gen = 1;
int s_enabled = 0, s_cpu_mode = 0, s_preserve_projection = 0, s_projection_tracking = 0, s_position_fallback = 1;
float s_tolerance = 0.5f;
int32_t s_ck_depth = 0;

namespace {

// Must stay a power of two, since the ring index is seq & (size - 1).
constexpr uint32_t kStoreRingSize = 0x40000;
constexpr uint32_t kLogFirstCapacity = 0x10000;

int s_culling = 0;
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;
// Nesting depth of suppression; the tables count as active again only at 0.
int32_t s_suppress = 0;
// Set when an invalidation was asked for under suppression. Several requests collapse into one
// generation step at the end.
int s_deferred_invalidate = 0;

PgxpStoreRingState s_ring = {nullptr, 0, kStoreRingSize - 1, nullptr, nullptr};

struct LogEntry {
    uint32_t bit;
    PGXPValue old;
};
// One bit per table entry, set once the entry is in the log. Each set bit has a log entry, which
// is how the bitmap is cleared without sweeping it.
uint8_t* s_ck_bits = nullptr;
LogEntry* s_ck_log = nullptr;
uint32_t s_ck_n = 0, s_ck_cap = 0;
// Set when the log can no longer undo every change. Restore calls then refuse, and the rollback
// invalidates instead of copying back.
int s_ck_lossy = 0;
// The RAM table at the time the checkpoint opened. A different pointer later means logged entries
// belong to a table that is gone.
const PGXPValue* s_ck_ram = nullptr;
struct RegisterTables {
    PGXPValue gpr[34], gte[32], gtc[32];
    PgxpScalar gpr_s[34], gte_s[32], gtc_s[32];
};
RegisterTables s_ck_regs;
// Generation at the opening of the outermost checkpoint. It is put back on an exact rollback, and
// word records must carry it to be restorable.
uint32_t s_ck_gen = 0;
int32_t s_ck_suppress = 0;
int s_ck_deferred = 0;

void update_active() { g_pgxp_active = s_enabled && !s_suppress; }

// Zeroes every table. The RAM shadow is replaced by a fresh zeroed block (untouched pages stay
// unbacked) rather than written over; only when that fails is it cleared in place.
void zero_tables()
{
    // Without a table there is nothing to clear; allocating the first one is left to
    // pgxp_set_enabled.
    if (s_ram) {
        auto* fresh = static_cast<PGXPValue*>(std::calloc(kRamEntries, sizeof(PGXPValue)));
        if (fresh) {
            std::free(s_ram);
            s_ram = fresh;
        } else {
            std::memset(static_cast<void*>(s_ram), 0, size_t(kRamEntries) * sizeof(PGXPValue));
        }
    }
    std::memset(s_scratch, 0, sizeof(s_scratch));
    std::memset(s_gpr, 0, sizeof(s_gpr));
    std::memset(s_gte, 0, sizeof(s_gte));
    std::memset(s_gtc, 0, sizeof(s_gtc));
    std::memset(s_gpr_s, 0, sizeof(s_gpr_s));
    std::memset(s_gte_s, 0, sizeof(s_gte_s));
    std::memset(s_gtc_s, 0, sizeof(s_gtc_s));
}

void advance_generation()
{
    // The usual path: every stamped shadow now differs from s_gen. Only the step from 0xFFFFFFFF
    // to 0 falls through, because 0 is the stamp of empty entries and would make them all current.
    if (++s_gen != 0)
        return;
    // Flagged explicitly because zero_tables may clear in place, which leaves s_ram unchanged and
    // so hides the loss from the pointer comparison.
    if (s_ck_depth > 0)
        s_ck_lossy = 1;
    zero_tables();
    s_gen = 1;
}

bool grow_log()
{
    // Capacity doubles from 65536 entries. Doubling 0x80000000 wraps to 0, which the next test
    // catches as a failure to grow.
    const uint32_t cap = s_ck_cap ? s_ck_cap * 2 : kLogFirstCapacity;
    if (cap <= s_ck_cap)
        return false;
    // The result goes into a local first, so a failed realloc leaves the old log and its capacity
    // usable for the rollback.
    auto* log = static_cast<LogEntry*>(std::realloc(s_ck_log, size_t(cap) * sizeof(LogEntry)));
    if (!log)
        return false;
    s_ck_log = log;
    s_ck_cap = cap;
    return true;
}

void save_registers(RegisterTables& t)
{
    std::memcpy(t.gpr, s_gpr, sizeof(s_gpr));
    std::memcpy(t.gte, s_gte, sizeof(s_gte));
    std::memcpy(t.gtc, s_gtc, sizeof(s_gtc));
    std::memcpy(t.gpr_s, s_gpr_s, sizeof(s_gpr_s));
    std::memcpy(t.gte_s, s_gte_s, sizeof(s_gte_s));
    std::memcpy(t.gtc_s, s_gtc_s, sizeof(s_gtc_s));
}

void load_registers(const RegisterTables& t)
{
    std::memcpy(s_gpr, t.gpr, sizeof(s_gpr));
    std::memcpy(s_gte, t.gte, sizeof(s_gte));
    std::memcpy(s_gtc, t.gtc, sizeof(s_gtc));
    std::memcpy(s_gpr_s, t.gpr_s, sizeof(s_gpr_s));
    std::memcpy(s_gte_s, t.gte_s, sizeof(s_gte_s));
    std::memcpy(s_gtc_s, t.gtc_s, sizeof(s_gtc_s));
}

// Entry 13 is bit 5 of byte 1: 13 >> 3 is 1 and 13 & 7 is 5.
bool bit_set(uint32_t bit) { return (s_ck_bits[bit >> 3] >> (bit & 7)) & 1; }

// Outside guest RAM only the scratchpad and words of the mod GPU-DMA arena can travel.
bool word_shadow_address_ok(uint32_t addr)
{
    // Addresses from 0xC0000000 up are refused before masking, since dropping the top three bits
    // would make them look like ordinary physical memory.
    if ((addr & 3) || addr >= 0xC0000000u)
        return false;
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < PSX_RAM_MAX)
        return true;
    // Unsigned subtraction tests both ends at once: an address below the base wraps to a huge
    // number and fails.
    if (phys - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_SIZE)
        return true;
    return psx_mod_gpu_dma_memory_contains(addr, 4) != 0;
}

// Gives all mirrors of a RAM word one address. With a RAM mask of 0x1FFFFF, 0x80200010 becomes
// 0x200010 and then 0x10; addresses outside RAM only lose their segment bits.
uint32_t masked_address(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFF;
    return phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
}

// Puts a captured shadow back, or clears the entry when the capture found none. Every check comes
// before the first write, so a refusal returns 0 with the entry unchanged. Only a relocated
// restore may target an address other than the captured one.
int restore_word_shadow(uint32_t addr, uint32_t value, const PGXPWordShadow* rec, bool relocated)
{
    // An open, complete checkpoint is required because the write below has to be undone by its
    // rollback.
    if (!rec || s_ck_depth <= 0 || s_ck_lossy)
        return 0;
    if (!word_shadow_address_ok(addr) || !word_shadow_address_ok(rec->address))
        return 0;
    if (masked_address(rec->address) != rec->address)
        return 0;
    if (!relocated && masked_address(addr) != rec->address)
        return 0;
    // The shadow describes one exact word, so the value must match, and the record must come from
    // the generation in force when the checkpoint opened.
    if (value != rec->value || rec->has_shadow > 1 || rec->gen != s_ck_gen)
        return 0;
    if (rec->has_shadow && !s_enabled)
        return 0;
    const uint32_t bit = entry_bit(addr);
    // With no entry to hold a shadow, a record without one is already satisfied; a record with one
    // cannot be honoured.
    if (bit == kNoEntry)
        return rec->has_shadow ? 0 : 1;
    PGXPValue* p = entry_at(bit);
    // Logged before the change, so the saved copy is the entry as the rollback must leave it.
    if (!ck_note(p, bit))
        return 0;
    if (rec->has_shadow) {
        p->x = rec->x;
        p->y = rec->y;
        p->z = rec->z;
        p->flags = rec->flags;
        std::memcpy(p->proj, rec->proj, sizeof(p->proj));
        p->value = value;
        // Stamped with the present generation, not the recorded one, as s_gen may have advanced
        // since the checkpoint opened.
        p->gen = s_gen;
    } else {
        std::memset(static_cast<void*>(p), 0, sizeof(*p));
    }
    return 1;
}

// -1 unset, else 1 when the first character is neither NUL nor '0'.
int env_switch(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return -1;
    return v[0] != '\0' && v[0] != '0';
}

}  // namespace

// Call it before the entry is written, as it copies the present contents. Outside a checkpoint it
// returns true because nothing needs logging.
bool ck_note(PGXPValue* p, uint32_t bit)
{
    if (s_ck_depth <= 0)
        return true;
    if (s_ck_lossy)
        return false;
    // The table was replaced or first allocated after the checkpoint opened, so a log of the new
    // one could not bring the old one back.
    if (!s_ck_bits || s_ram != s_ck_ram) {
        s_ck_lossy = 1;
        return false;
    }
    // The first copy holds the state to return to; a second would save a value written inside the
    // checkpoint.
    if (bit_set(bit))
        return true;
    if (s_ck_n == s_ck_cap && !grow_log()) {
        s_ck_lossy = 1;
        return false;
    }
    s_ck_log[s_ck_n].bit = bit;
    std::memcpy(&s_ck_log[s_ck_n].old, p, sizeof(PGXPValue));
    ++s_ck_n;
    s_ck_bits[bit >> 3] |= uint8_t(1u << (bit & 7));
    return true;
}

// Both shadow pointers are dereferenced and must not be null. Without a ring, the call does
// nothing.
void store_ring_note(uint32_t addr, uint32_t value, uint32_t opcode, uint32_t reg, const PGXPValue* reg_shadow,
                     const PGXPValue* word)
{
    if (!s_ring.ring)
        return;
    // The oldest record is overwritten once the ring is full: sequence 0x40001 lands in slot 1.
    // The stored seq tells which round a slot belongs to.
    PgxpStoreRecord& r = s_ring.ring[s_ring.seq & s_ring.mask];
    r.seq = s_ring.seq++;
    r.frame = s_ring.frame ? *s_ring.frame : 0;
    r.pc = s_ring.pc ? *s_ring.pc : 0;
    r.addr = addr;
    r.value = value;
    r.opcode = uint8_t(opcode);
    r.reg = uint8_t(reg);
    r.reg_current = current(*reg_shadow);
    r.zero = 0;
    r.reg_flags = reg_shadow->flags;
    const bool live = current(*word);
    // A stale word shadow is reported with zero flags while x and y are still copied, so read
    // those coordinates together with the flags.
    r.word_flags = live ? word->flags : 0;
    r.x = word->x;
    r.y = word->y;
}

}  // namespace Velmora::Pgxp

using namespace Velmora::Pgxp;

extern "C" void pgxp_invalidate_all(void)
{
    if (s_suppress) {
        s_deferred_invalidate = 1;
        return;
    }
    advance_generation();
}

extern "C" void pgxp_invalidate_word(uint32_t addr)
{
    if (!g_pgxp_active)
        return;
    // Generation 0 marks this one entry as stale. The writing lookup logs it first, so a rollback
    // can revive it.
    if (PGXPValue* p = pgxp_ptr_w(addr))
        p->gen = 0;
}

// Turns tracking on or off. Tables are allocated on first use and kept when it is turned off
// again. Without the shadow table it stays off, whereas a missing store ring only costs the trace.
extern "C" void pgxp_set_enabled(int on)
{
    on = on != 0;
    bool allocated = false;
    if (on) {
        if (!s_ring.ring)
            s_ring.ring = static_cast<PgxpStoreRecord*>(std::calloc(kStoreRingSize, sizeof(PgxpStoreRecord)));
        if (!s_ram) {
            s_ram = static_cast<PGXPValue*>(std::calloc(kRamEntries, sizeof(PGXPValue)));
            if (s_ram) {
                allocated = true;
                psx_log("PGXP on: %u MiB of shadow memory reserved",
                        unsigned((size_t(kRamEntries) * sizeof(PGXPValue)) >> 20));
            } else {
                psx_log("ERROR: PGXP stays off: no memory for its shadow tables");
                on = 0;
            }
        }
    }
    // Word invalidations are skipped while tracking is inactive, so shadows from before an off
    // period may no longer match memory; a change of state makes them stale.
    if (allocated || on != s_enabled)
        pgxp_invalidate_all();
    s_enabled = on;
    update_active();
}

extern "C" int pgxp_enabled(void) { return s_enabled; }
extern "C" int pgxp_active(void) { return g_pgxp_active; }
extern "C" void pgxp_set_cpu_mode(int on) { s_cpu_mode = on != 0; }
extern "C" int pgxp_cpu_mode(void) { return s_cpu_mode; }

extern "C" void pgxp_set_projection_tracking(int on)
{
    on = on != 0;
    // Only a real change invalidates, so shadows made under one setting are not read under the
    // other.
    if (on != s_projection_tracking)
        pgxp_invalidate_all();
    s_projection_tracking = on;
}

extern "C" int pgxp_projection_tracking(void) { return s_projection_tracking; }
extern "C" void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
extern "C" float pgxp_tolerance(void) { return s_tolerance; }
extern "C" void pgxp_set_position_fallback(int on) { s_position_fallback = on != 0; }
extern "C" int pgxp_position_fallback(void) { return s_position_fallback; }
extern "C" void pgxp_set_preserve_projection(int on) { s_preserve_projection = on != 0; }
extern "C" int pgxp_preserve_projection(void) { return s_preserve_projection; }
extern "C" void pgxp_set_culling(int on) { s_culling = on != 0; }
extern "C" int pgxp_culling(void) { return s_culling; }

extern "C" void pgxp_mod_request(int on, int cpu, int cull)
{
    s_mod_request = on != 0;
    s_mod_request_cpu = on && cpu;
    s_mod_request_cull = on && cull;
}

extern "C" int pgxp_mod_requested(int* cpu, int* cull)
{
    if (cpu)
        *cpu = s_mod_request_cpu;
    if (cull)
        *cull = s_mod_request_cull;
    return s_mod_request;
}

// Reads the request and clears it, so one request serves one arming; a second call returns 0.
extern "C" int pgxp_mod_request_take(int* cpu, int* cull)
{
    const int on = pgxp_mod_requested(cpu, cull);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return on;
}

extern "C" void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Resolves each switch and applies it. A set environment variable wins over the rest; otherwise
// configuration and mod request are combined, and mod_only removes the configuration's say. With
// configuration on, mod_only set and no mod request, g is 0, yet an environment value of 1 still
// makes it 1.
extern "C" void psx_pgxp_session_arm(PgxpSessionChoice* choice, const PgxpSessionConfig* cfg,
                                     PgxpSessionReport* report)
{
    const PgxpSessionConfig c = cfg ? *cfg : PgxpSessionConfig{0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0};
    const int env_g = env_switch("PSX_GEOMETRY_CORRECTION");
    const int env_t = env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int env_c = env_switch("PSX_PGXP_CPU_MODE");
    const int env_cull = env_switch("PSX_PGXP_CULLING");
    int m_cpu = 0, m_cull = 0;
    const int m = pgxp_mod_request_take(&m_cpu, &m_cull);
    const int cfg_g = c.geometry_correction != 0, cfg_t = c.perspective_texturing != 0, cfg_c = c.cpu_mode != 0;
    const int mod_only = c.mod_only != 0, netplay = c.netplay != 0;

    const int g = env_g >= 0 ? env_g : ((cfg_g && !mod_only) || m);
    const int t = env_t >= 0 ? env_t : (mod_only ? m : (cfg_t || m));
    const int cpu = env_c >= 0 ? env_c : ((m && m_cpu) || (cfg_c && !mod_only));
    int cull = 0;
    // Culling needs geometry correction and stays off in netplay, even against the environment
    // variable.
    if (!netplay && g)
        cull = env_cull >= 0 ? env_cull : (m && m_cull);

    pgxp_set_tolerance(c.tolerance_set ? c.tolerance : 0.5f);
    pgxp_set_position_fallback(c.position_fallback_set ? c.position_fallback : 1);
    pgxp_set_preserve_projection(c.preserve_projection);
    pgxp_set_culling(cull);
    gte_geometry_correction_set(g);
    gpu_texture_correction_set(t);
    pgxp_set_cpu_mode(cpu);

    if (choice)
        *choice = {g, t, cpu, cull};
    if (report)
        *report = {cfg_g, cfg_t, cfg_c, env_g, env_t, env_c, env_cull, m, m_cpu, m_cull, mod_only, netplay};
}

extern "C" void pgxp_suppress_begin(void)
{
    ++s_suppress;
    g_pgxp_active = s_suppress == 0 ? s_enabled : 0;
}

extern "C" void pgxp_suppress_end(void)
{
    // An end without a begin is ignored, so the depth cannot drop below zero here.
    if (s_suppress <= 0)
        return;
    if (--s_suppress == 0) {
        if (s_deferred_invalidate) {
            s_deferred_invalidate = 0;
            advance_generation();
        }
        g_pgxp_active = s_enabled;
    }
}

// Returns 1 for any eligible address, even when there is no usable shadow: has_shadow 0 records
// that absence, and restoring it clears the entry.
extern "C" int pgxp_capture_word_shadow(uint32_t addr, uint32_t value, PGXPWordShadow* out)
{
    if (!out || !word_shadow_address_ok(addr))
        return 0;
    std::memset(out, 0, sizeof(*out));
    out->address = masked_address(addr);
    out->value = value;
    out->gen = s_gen;
    const PGXPValue* p = pgxp_ptr(addr);
    // A shadow is taken only if it is current and describes exactly this word; one left from
    // another value is treated as absent.
    if (s_enabled && p && current(*p) && p->value == value) {
        out->has_shadow = 1;
        out->x = p->x;
        out->y = p->y;
        out->z = p->z;
        out->flags = p->flags;
        std::memcpy(out->proj, p->proj, sizeof(out->proj));
    }
    return 1;
}

extern "C" int pgxp_restore_word_shadow(uint32_t addr, uint32_t value, const PGXPWordShadow* rec)
{
    return restore_word_shadow(addr, value, rec, false);
}

extern "C" int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t value, const PGXPWordShadow* rec)
{
    return restore_word_shadow(addr, value, rec, true);
}

extern "C" void pgxp_checkpoint_begin(void)
{
    // Nested checkpoints are only counted. The outermost one owns the snapshot, and inner
    // rollbacks undo nothing.
    if (s_ck_depth++ > 0)
        return;
    if (!s_ck_bits)
        s_ck_bits = static_cast<uint8_t*>(std::calloc(kCheckpointBits / 8, 1));
    // Without a bitmap nothing can be logged, so the checkpoint starts out lossy.
    s_ck_lossy = s_ck_bits ? 0 : 1;
    s_ck_ram = s_ram;
    // A log left by a checkpoint that was never rolled back keeps no bits.
    if (s_ck_bits)
        for (uint32_t i = 0; i < s_ck_n; ++i)
            s_ck_bits[s_ck_log[i].bit >> 3] = 0;
    s_ck_n = 0;
    save_registers(s_ck_regs);
    s_ck_gen = s_gen;
    s_ck_suppress = s_suppress;
    s_ck_deferred = s_deferred_invalidate;
}

extern "C" void pgxp_checkpoint_rollback(void)
{
    if (s_ck_depth <= 0)
        return;
    if (--s_ck_depth > 0)
        return;
    const bool lossy = s_ck_lossy || s_ram != s_ck_ram;
    // A lossy checkpoint keeps the shadows and the generation as they are and makes them all
    // stale: restoring older generations could revive shadows under a generation used again.
    for (uint32_t i = s_ck_n; i-- > 0;) {
        const LogEntry& e = s_ck_log[i];
        // Bits are cleared on the lossy path too, or the next checkpoint would take these entries
        // as already logged.
        s_ck_bits[e.bit >> 3] &= uint8_t(~(1u << (e.bit & 7)));
        if (!lossy)
            std::memcpy(static_cast<void*>(entry_at(e.bit)), &e.old, sizeof(PGXPValue));
    }
    s_ck_n = 0;
    if (!lossy) {
        load_registers(s_ck_regs);
        // Going back to the old generation cannot revive later shadows, since entries changed
        // meanwhile were logged and have just been overwritten.
        s_gen = s_ck_gen;
    }
    s_suppress = s_ck_suppress;
    s_deferred_invalidate = s_ck_deferred;
    update_active();
    if (lossy) {
        s_ck_lossy = 0;
        // Runs after suppression is restored, so the invalidation is deferred if the checkpoint
        // was opened under suppression.
        pgxp_invalidate_all();
    }
}

// Returns the total ever recorded, not the number held. With a total of 5 the newest record is in
// slot 4; past the capacity, mask the index.
extern "C" uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity)
{
    if (ring)
        *ring = s_ring.ring;
    if (capacity)
        *capacity = s_ring.ring ? kStoreRingSize : 0;
    return s_ring.ring ? s_ring.seq : 0;
}

// Keeps the pointers and reads through them at each recorded store, so the targets must outlive
// the tracing. Null records 0.
extern "C" void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame)
{
    s_ring.pc = pc;
    s_ring.frame = frame;
}

extern "C" PgxpStoreRingState* pgxp_store_ring_state(void) { return &s_ring; }

// Uses the reading lookup, so inspecting a shadow adds nothing to an open checkpoint's log. An
// unknown space or an index out of range returns 0 and leaves the outputs untouched.
extern "C" int pgxp_debug_shadow(int space, uint32_t index, int* cur, uint32_t* value, uint32_t* flags, int32_t* x,
                                 int32_t* y, int32_t* z)
{
    const PGXPValue* p = nullptr;
    if (space == 0)
        p = pgxp_ptr(index);
    else if (space == 1 && index < 34)
        p = &s_gpr[index];
    else if (space == 2 && index < 32)
        p = &s_gte[index];
    if (!p)
        return 0;
    if (cur)
        *cur = current(*p);
    if (value)
        *value = p->value;
    if (flags)
        *flags = p->flags;
    if (x)
        *x = p->x;
    if (y)
        *y = p->y;
    if (z)
        *z = p->z;
    return 1;
}

extern "C" uint32_t pgxp_test_generation(void) { return s_gen; }
// Lets the wrap be reached directly: after setting 0xFFFFFFFF, the next generation step zeroes the
// tables and restarts at 1.
extern "C" void pgxp_test_set_generation(uint32_t gen) { s_gen = gen; }
extern "C" int pgxp_test_suppress_depth(void) { return s_suppress; }
extern "C" int pgxp_test_active(void) { return g_pgxp_active; }
