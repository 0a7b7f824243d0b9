// The code cache: which blocks are translated and when, the bindings of decoded blocks to their
// translations, and the entry points the interpreter calls.
#include "psx/jit.h"

#include "psx/interp.h"
#include "poll_plan.h"

int32_t g_psx_jit_enabled = -1;  // -1: not yet read from the environment
uint32_t g_psx_jit_threshold = 32;
int32_t g_psx_jit_adaptive = 1;
int32_t g_psx_jit_pgxp = 0;
uint8_t g_psx_jit_slot_live[PSX_INTERP_BLOCK_SLOTS];

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

#include <unistd.h>

namespace psx_jit {

constinit JitState g_jit{};
uint64_t s_link_stamp = 1;
JitCodeCache s_cache;

void jit_perf_map_note(const void* code, size_t size, const char* name)
{
    static PsxEnvSwitch s_sw{"PSX_JIT_PERF_MAP", psx_env_rule_on_when_set};
    if (!psx_env_get(&s_sw))
        return;
    static FILE* const s_map = [] {
        char path[64];
        std::snprintf(path, sizeof path, "/tmp/perf-%d.map", int(getpid()));
        return std::fopen(path, "a");
    }();
    if (!s_map)
        return;
    std::fprintf(s_map, "%zx %zx %s\n", reinterpret_cast<uintptr_t>(code), size, name);
    std::fflush(s_map);
}

namespace {

void refuse_slot(Binding& bd)
{
    bd.state = Bound::Refused;
    g_psx_jit_slot_live[&bd - g_jit.bind] = 0;
    links_moved();
}

// Code that is rewritten soon after it was translated costs more than it saves (a guest writing
// code in a loop): when most translations of a window are dropped before they ran often enough to
// pay for themselves, blocks must run longer before they are translated, and shorter again once
// translations last.
constexpr uint32_t kPayback = 64, kWindow = 64, kShiftMax = 14;

void retire(Entry& e)
{
    if (!e.code)
        return;
    if (e.runs < kPayback)
        ++g_jit.wasted;
    e.code = nullptr;
    links_moved();
    g_jit.code_pc[&e - g_jit.entries] = 1;
    if (++g_jit.retired < kWindow)
        return;
    if (g_jit.wasted > kWindow / 2 && g_jit.shift < kShiftMax)
        ++g_jit.shift;
    else if (g_jit.wasted < kWindow / 8 && g_jit.shift > 0)
        --g_jit.shift;
    g_jit.retired = g_jit.wasted = 0;
}

uint32_t threshold() { return g_psx_jit_adaptive ? g_psx_jit_threshold << g_jit.shift : g_psx_jit_threshold; }

void prune_active(const void* here, bool at_here = false)
{
    const HostFiber* const fiber = host_fiber_current();
    uint32_t n = 0;
    for (uint32_t k = 0; k < g_jit.active_n; ++k) {
        const Active& a = g_jit.active[k];
        if (a.frame && !(a.fiber == fiber && (a.frame < here || (at_here && a.frame == here))))
            g_jit.active[n++] = a;
    }
    g_jit.active_n = n;
}

bool jit_switch_on()
{
    if (g_psx_jit_enabled < 0) {
        static PsxEnvSwitch s_sw{"PSX_JIT", psx_env_rule_on_unless_zero};
        g_psx_jit_enabled = psx_env_get(&s_sw) ? 1 : 0;
    }
    return g_psx_jit_enabled > 0;
}

// Decoded blocks look their entries up again.
void unbind_all()
{
    links_moved();
    for (Binding& bd : g_jit.bind)
        bd = {nullptr, 1, Bound::None, false};
    std::memset(g_psx_jit_slot_live, 1, sizeof g_psx_jit_slot_live);
}

// The code of both choices of the hooks goes with the memory.
void clear_code()
{
    s_cache.clear();
    ++g_jit.stats.flushes;
    for (JitState::Table& t : g_jit.tables) {
        for (Entry& e : t.entries) {
            e.code = nullptr;
            e.hits = 0;
        }
        std::fill(std::begin(t.code_pc), std::end(t.code_pc), 1u);
    }
    unbind_all();
}

// Whether the body gains from translation: entering translated code costs about what the block
// loop spends on a few words, and words that call the interpreter's step cost more from translated
// code than from the loop, so a body must be long enough and two thirds words done in line.
constexpr uint32_t kMinInLine = 8;
uint32_t in_line_words(const InterpBlock& b, uint32_t body)
{
    uint32_t in_line = 0;
    for (uint32_t i = 0; i < body; ++i)
        in_line += (b.insn[i].mask & kInsnPure) || inline_load(b.insn[i].word) || ram_store_in_line(b.insn[i].word) ? 1 : 0;
    return in_line;
}

bool worth_translating(const InterpBlock& b, uint32_t body)
{
    const uint32_t in_line = in_line_words(b, body);
    if (in_line < 2 * (body - in_line))
        return false;
    // Code that goes on into other translated code (a loop into itself) is entered once for many
    // blocks.
    if (b.transfer == 1 && transfer_in_line(b))
        return true;
    return in_line >= kMinInLine;
}

// An entry is found by all the block's words, its closing transfer and slot too: the code of a
// body that is only a branch would otherwise serve any branch decoded at its address later.
bool same_words(const Entry& e, const InterpBlock& b, uint32_t body)
{
    if (e.body != body || e.count != b.count)
        return false;
    for (uint32_t i = 0; i < b.count; ++i)
        if (e.words[i] != b.insn[i].word)
            return false;
    return true;
}

void keep_words(Entry& e, const InterpBlock& b, uint32_t body)
{
    e.body = body;
    e.count = b.count;
    for (uint32_t k = 0; k < b.count; ++k)
        e.words[k] = b.insn[k].word;
}

[[gnu::noinline]] bool translate(Entry& e, const InterpBlock& b)
{
    const uint32_t body = body_of(b);
    if (g_psx_jit_adaptive && !worth_translating(b, body)) {
        e.refused = true;
        ++g_jit.stats.declined;
        return false;
    }
    make_chain_step();
    static std::vector<uint8_t> scratch(64 * 1024);
    size_t size = 0, top = 0, ring_top = 0;
    try {
        e.seen = seen_count(b) - 1;  // not found yet: the counts only move on
        BodyEmitter em(scratch.data(), scratch.size(), &e.runs, &e.seen);
        em.build(b, body);
        size = em.getSize();
        top = em.top_offset();
        ring_top = em.ring_top_offset();
    } catch (const Xbyak::Error&) {
        ++g_jit.stats.refused;
        e.refused = true;
        return false;
    }
    void* code = s_cache.install(scratch.data(), size);
    if (!code) {
        // Full: start again with an empty cache, so that it stays bounded; not while a body may
        // still return into it.
        prune_active(__builtin_frame_address(0));
        if (g_jit.active_n) {
            ++g_jit.stats.refused;
            return false;
        }
        clear_code();
        code = s_cache.install(scratch.data(), size);
        if (!code) {
            ++g_jit.stats.refused;
            return false;
        }
    }
    e.code = reinterpret_cast<BodyFn>(code);
    char name[16];
    std::snprintf(name, sizeof name, "jit_%08x", b.pc);
    jit_perf_map_note(code, size, name);
    links_moved();
    g_jit.code_pc[&e - g_jit.entries] = b.pc;
    e.top = uint32_t(top);
    e.ring_top = uint32_t(ring_top);
    e.runs = 0;
    e.alone = 0;
    e.mark = 0;
    e.gen = s_cache.generation();
    keep_words(e, b, body);
    ++g_jit.stats.translated;
    g_jit.stats.code_bytes = s_cache.used();
    return true;
}

}  // namespace

}  // namespace psx_jit

using namespace psx_jit;

extern "C" int psx_jit_active(void) { return jit_switch_on() && s_cache.usable(); }
extern "C" int psx_jit_available(void) { return s_cache.usable(); }

namespace {

// Runs a block decoded anew makes before its entry is looked up (when its address has no code).
uint32_t first_runs() { return std::min<uint32_t>(threshold(), 255); }

}  // namespace

extern "C" void psx_jit_block_built(uint32_t slot, uint32_t pc)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS)
        return;
    links_moved();
    if (g_psx_jit_enabled <= 0) {  // looked up once translation is on
        g_jit.bind[slot] = {nullptr, 1, Bound::None, false};
        g_psx_jit_slot_live[slot] = 1;
        return;
    }
    const bool has_code = g_jit.code_pc[entry_of(pc)] == pc;
    g_jit.bind[slot] = {nullptr, 1, Bound::None, !has_code};
    g_psx_jit_slot_live[slot] = uint8_t(has_code ? 1 : first_runs());
}

namespace {

// Runs a block makes before it is translated: more for each time its code was given up.
constexpr uint32_t kBackoffMax = 12;
uint32_t wait_of(const Entry& e) { return uint32_t(std::min<uint64_t>(uint64_t(threshold()) << e.backoff, 1u << 24)); }

// One more run of a block not translated; translated once hot (and worth it). The runs until the
// next look are counted down by the block loop itself (counted here ahead).
int count_run(Binding& bd, Entry& e, const InterpBlock& b)
{
    const uint32_t wait = wait_of(e);
    if (++e.hits < wait) {
        const uint32_t ahead = std::min<uint32_t>(wait - e.hits, 255);
        g_psx_jit_slot_live[&bd - g_jit.bind] = uint8_t(ahead);
        e.hits += ahead - 1;
        return 0;
    }
    if (translate(e, b)) {
        bd = {&e, b.pc, Bound::Translated, false};  // a full cache was cleared on the way, bindings too
        return 1;
    }
    if (e.refused)
        refuse_slot(bd);
    else
        e.hits = 0;  // no room now: count again
    return 0;
}

// A block decoded anew: its entry found (or taken over) by its address and words.
[[gnu::noinline]] int bind(uint32_t slot, const InterpBlock& b)
{
    Binding& bd = g_jit.bind[slot];
    const uint32_t body = body_of(b);
    Entry& e = g_jit.entries[entry_of(b.pc)];
    const uint32_t before = bd.counted ? first_runs() - 1 : 0;  // runs made before this lookup
    bd = {&e, b.pc, Bound::Counting, false};
    links_moved();
    if (e.pc == b.pc && same_words(e, b, body)) {
        if (e.code && e.gen == s_cache.generation()) {
            bd.state = Bound::Translated;
            return 1;
        }
        if (e.refused) {
            refuse_slot(bd);
            return 0;
        }
        e.code = nullptr;
        e.hits += before;
        return count_run(bd, e, b);
    }
    // Another block, or this one rewritten: what was known of the entry goes.
    retire(e);
    e.pc = b.pc;
    e.hits = before;
    e.backoff = 0;
    e.refused = false;
    keep_words(e, b, body);
    return count_run(bd, e, b);
}

}  // namespace

extern "C" int psx_jit_ready(uint32_t slot, const InterpBlock* b)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS)
        return 0;
    Binding& bd = g_jit.bind[slot];
    if (__builtin_expect(current(bd, *b), 1))
        return 1;
    // A block with armed words runs in the block loop, which raises their events.
    if (b->armed) {
        g_psx_jit_slot_live[slot] = 0;
        return 0;
    }
    if (bd.pc == b->pc && bd.entry->pc == b->pc) {
        if (bd.state == Bound::Refused)
            return 0;
        if (bd.state == Bound::Counting)
            return count_run(bd, *bd.entry, *b);
    }
    return bind(slot, *b);
}

namespace {

// A short body gains only when entered from other code, not from the block loop (see
// worth_translating). When most runs of one the loop entered were such entries (the code around it
// never runs translated: a guest that calls code it has just written), it runs interpreted again
// and waits longer, up to a bound, before it is translated anew; code that pays ends the wait.
constexpr uint32_t kAloneWindow = 64;
bool give_up(Entry& e, const InterpBlock& b)
{
    const uint32_t linked = e.runs - e.mark - e.alone;
    if (linked >= e.alone || in_line_words(b, body_of(b)) >= kMinInLine) {
        e.backoff = 0;
        e.mark = e.runs;
        e.alone = 0;
        return false;
    }
    retire(e);
    e.hits = 0;
    if (e.backoff < kBackoffMax)
        ++e.backoff;
    return true;
}

}  // namespace

extern "C" uint32_t psx_jit_run_body(uint32_t slot, JitRun* run)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS || !current(g_jit.bind[slot], *run->block))
        return 0;
    Entry& e = *g_jit.bind[slot].entry;
    if (e.alone >= kAloneWindow && g_psx_jit_adaptive && give_up(e, *run->block))
        return 0;
    // A body entered from this very frame earlier was left without returning: its entry goes
    // (else such entries pile up while every later body runs deeper, and keep the code memory
    // from ever being reused).
    if (g_jit.active_n) {
        prune_active(__builtin_frame_address(0), true);
        if (g_jit.active_n == kActiveMax)
            return 0;
    }
    ++g_jit.stats.entered;
    ++e.runs;
    ++e.alone;
    run->words = e.words;
    run->slot = slot;
    const uint32_t slot_at = g_jit.active_n++;
    g_jit.active[slot_at] = {__builtin_frame_address(0), host_fiber_current()};
    const uint32_t n = e.code(run);
    // Entries made after this one were left without returning (or belong to other fibers and stay).
    g_jit.active[slot_at].frame = nullptr;
    while (g_jit.active_n && !g_jit.active[g_jit.active_n - 1].frame)
        --g_jit.active_n;
    g_jit.stats.words += n;
    return n;
}

extern "C" int psx_jit_pgxp_switch(int pgxp)
{
    // The other choice's entries and their code stay for when lines make it again. A body of this
    // choice that may still be returned into goes on in its own code alone: the chain step and the
    // line test the choice.
    prune_active(__builtin_frame_address(0));
    g_psx_jit_pgxp = pgxp ? 1 : 0;
    g_jit.entries = g_jit.tables[g_psx_jit_pgxp].entries;
    g_jit.code_pc = g_jit.tables[g_psx_jit_pgxp].code_pc;
    unbind_all();
    return 1;
}

extern "C" void psx_jit_flush(void)
{
    // With the code memory's contents gone no body can be returned into: none is left running,
    // whatever the bodies left by long jumps from frames the code now runs below had listed.
    g_jit.active_n = 0;
    clear_code();
    for (JitState::Table& t : g_jit.tables)
        for (Entry& e : t.entries)
            e.backoff = 0;
    g_jit.retired = g_jit.wasted = g_jit.shift = 0;
}

extern "C" void psx_jit_left_below(const void* frame) { prune_active(frame); }

extern "C" JitStats psx_jit_stats(void)
{
    JitStats s = g_jit.stats;
    s.entered += s.turns;
    s.polls = jit_poll_runs(&s.poll_turns);
    return s;
}

#else  // not x86-64: the interpreter runs everything

extern "C" int psx_jit_active(void) { return 0; }
extern "C" int psx_jit_available(void) { return 0; }
extern "C" void psx_jit_block_built(uint32_t, uint32_t) {}
extern "C" int psx_jit_ready(uint32_t, const InterpBlock*) { return 0; }
extern "C" uint32_t psx_jit_run_body(uint32_t, JitRun*) { return 0; }
extern "C" void psx_jit_flush(void) {}
extern "C" void psx_jit_left_below(const void*) {}
extern "C" int psx_jit_pgxp_switch(int pgxp)
{
    g_psx_jit_pgxp = pgxp ? 1 : 0;
    return 1;
}
extern "C" JitStats psx_jit_stats(void) { return JitStats{}; }

#endif
