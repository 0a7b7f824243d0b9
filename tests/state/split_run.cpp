/*
 * Runs one guest program under a chosen disturbance and compares the recordings of two such runs.
 * run_split resets the machine, loads the program, arms the disturbance and installs three hooks,
 * which write into the caller's outcome through the single recorder s_rec while the guest runs.
 * The frame hook stores digests, the read observer stores changed values, and the poll hook drains
 * the event ring and does the digests, saves or reloads. Because the recorder and the emulator
 * switches are process-wide, runs must follow one another and not overlap. split_difference then
 * reports where two outcomes part.
 */
#include "split_run.h"

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/event_ring.h"
#include "psx/host_shell.h"
#include "psx/idle_skip.h"
#include "psx/interrupts.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/scheduler.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <unordered_map>

namespace velmora::test {

// Same order as the values returned by split_digests, since parts_difference picks names by index.
// The cpu entry must stay first: split_difference blanks index 0 when the CPU is not to be
// compared.
const char* const kSplitPartNames[kSplitParts] = {"cpu", "clock", "timers", "ram",  "dirty", "gpu+vram", "cdrom",
                                                  "spu", "spu+ram", "mdec", "scratchpad", "dma", "sio"};

const char* split_name(Split s)
{
    switch (s) {
    case Split::kNone:
        return "none";
    case Split::kRandom:
        return "random";
    case Split::kEveryAccess:
        return "every access";
    case Split::kEveryCycle:
        return "every cycle";
    case Split::kSampler:
        return "sampler";
    case Split::kDigests:
        return "digests";
    case Split::kSaves:
        return "saves";
    case Split::kReloads:
        return "reloads";
    case Split::kIdleSkip:
        return "idle skip";
    }
    return "?";
}

// One core call supplies the first five values and each later part has its own digest function. A
// new part needs an entry here, a name in kSplitPartNames and a larger kSplitParts.
SplitDigests split_digests(const CPUState* ctx)
{
    CoreDigestParts core{};
    netplay_core_digest_parts(ctx, &core);
    return {core.cpu,
            core.clk,
            core.timers,
            core.ram,
            core.dirty,
            netplay_av_digest(),
            netplay_cdrom_digest(),
            netplay_spu_regs_digest(),
            netplay_spu_digest(),
            netplay_mdec_digest(),
            netplay_spad_digest(),
            netplay_dma_digest(),
            netplay_sio_digest()};
}

namespace {

// The hooks take no user pointer, so what they need lives in this one global. run_split fills it
// before the guest starts and clears it at the end.
struct Recorder {
    const SplitRun* run = nullptr;
    SplitOutcome* out = nullptr;
    CPUState* ctx = nullptr;
    // Index of the next event ring record to copy; it only moves forward within a run.
    uint64_t ring_seen = 0;
    std::unordered_map<uint32_t, uint32_t> last_read;
    size_t reloaded_frames = 0;  // frames seen at the last reload
    uint64_t reload_at = 0;      // the next drawn cycle for a reload
    std::mt19937 reload_rng;
    std::vector<uint8_t> state;  // kept here: a load does not return to the poll
};
Recorder s_rec;

// Copies the ring's new records into the outcome. It runs at every vblank and every host poll, and
// once after the run, because the ring holds only PSX_EVENT_RING_SIZE records and overwrites the
// oldest.
void collect_events()
{
    const uint64_t total = event_ring_total();
    // With more unseen records than the ring holds, reading resumes at the oldest one still there:
    // 100 too many means the first 100 are passed over.
    if (total - s_rec.ring_seen > PSX_EVENT_RING_SIZE)
        s_rec.ring_seen = total - PSX_EVENT_RING_SIZE;
    for (; s_rec.ring_seen < total; ++s_rec.ring_seen) {
        const EventRingRecord* r = event_ring_get(s_rec.ring_seen);
        // These three kinds are kept out of the outcome, so runs may differ in them and still
        // compare equal.
        if (r && r->kind != EVENT_IRQ_GATE && r->kind != EVENT_ISTAT_CHANGE && r->kind != EVENT_MODE)
            s_rec.out->irqs.push_back({r->cycle, r->kind, r->detail, r->aux});
    }
}

void on_read(uint32_t addr, uint32_t value, uint8_t width)
{
    // The width goes into the top three bits, so reads of different widths at one address are
    // tracked apart: width 2 at 0x1F801070 gives key 0x5F801070. This relies on those address bits
    // being clear.
    const uint32_t key = addr | uint32_t(width) << 29;
    auto [it, fresh] = s_rec.last_read.try_emplace(key, value);
    // A repeat of the last value leaves no record, so a loop polling an unchanged register adds
    // one entry, not thousands. The first read of a key is always recorded.
    if (!fresh && it->second == value)
        return;
    it->second = value;
    s_rec.out->reads.push_back({psx_get_cycle_count(), addr, value});
}

void on_frame()
{
    collect_events();
    // Digests and cycle are pushed together, so frames and frame_cycles keep equal lengths and
    // share an index.
    s_rec.out->frames.push_back(split_digests(s_rec.ctx));
    s_rec.out->frame_cycles.push_back(psx_get_cycle_count());
}

void on_poll(CPUState* ctx, uint32_t pc)
{
    collect_events();
    // The digests are thrown away: computing them is the disturbance under test.
    if (s_rec.run->split == Split::kDigests)
        split_digests(ctx);
    // The saved state is dropped as well. Saves are made only where core_session_snapshot_point
    // accepts the pc, so other polls pass without one.
    if (s_rec.run->split == Split::kSaves && velmora::tools::core_session_snapshot_point(pc)) {
        std::vector<uint8_t> state;
        velmora::tools::core_session_save(ctx, pc, true, state);
    }
    if (s_rec.run->split == Split::kReloads && velmora::tools::core_session_snapshot_point(pc)) {
        // Two triggers: a vblank recorded since the last reload, or the drawn cycle reached. When
        // both hold at one poll, a single reload serves them.
        const bool new_frame = s_rec.out->frames.size() != s_rec.reloaded_frames;
        const bool drawn = psx_get_cycle_count() >= s_rec.reload_at;
        if (!new_frame && !drawn)
            return;
        // All bookkeeping, here and below, must be done before the load, since nothing after that
        // call runs. Left for later, the same trigger would fire again at the next poll.
        s_rec.reloaded_frames = s_rec.out->frames.size();
        // The next draw lies 1 to 400,000 cycles ahead.
        if (drawn)
            s_rec.reload_at = psx_get_cycle_count() + 1 + s_rec.reload_rng() % 400'000;
        // Even counts save raw and odd ones compressed, so the first reload of a run is raw.
        const bool raw = (s_rec.out->loads & 1) == 0;
        if (!velmora::tools::core_session_save(ctx, pc, raw, s_rec.state))
            return;
        ++s_rec.out->loads;
        velmora::tools::core_session_load_and_resume(ctx, s_rec.state.data(), s_rec.state.size());
    }
}

// Has static storage because the emulator is handed its address and uses it for the whole run.
const PsxSplitProbe kAccessProbe = {nullptr, nullptr, 1};

}  // namespace

bool run_split(const SplitRun& run, SplitOutcome& out, std::string& error)
{
    static CPUState ctx;
    // Parsed before anything is changed, so an unreadable fixture returns false with the outcome
    // and the translator settings as they were.
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + run.fixture + ".exe", error);
    if (!exe)
        return false;
    out = SplitOutcome{};
    const int32_t jit_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    const int32_t adaptive_was = g_psx_jit_adaptive;
    // A request for translation on a host without it runs interpreted instead of failing.
    g_psx_jit_enabled = run.jit && psx_jit_available() ? 1 : 0;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;
    // Blocks translated in an earlier run must not carry over into this one.
    psx_jit_flush();

    velmora::tools::core_session_reset(&ctx, {});
    if (!velmora::tools::core_session_load_exe(&ctx, *exe, error))
        return false;
    if (run.setup)
        run.setup();
    s_rec = Recorder{};
    s_rec.run = &run;
    s_rec.out = &out;
    s_rec.ctx = &ctx;
    // Starting at the current total leaves out events of earlier runs, of the reset and of setup.
    s_rec.ring_seen = event_ring_total();
    s_rec.reload_rng.seed(run.seed + 1);
    s_rec.reload_at = s_rec.reload_rng() % 400'000;

    // The modes that fall to default need no switch here: digests, saves and reloads are done in
    // on_poll, and kNone does nothing extra.
    switch (run.split) {
    case Split::kRandom:
        psx_cycles_set_split_probe(psx_cycles_random_split_probe(run.seed, 0));
        break;
    case Split::kEveryAccess:
        psx_cycles_set_split_probe(&kAccessProbe);
        break;
    case Split::kEveryCycle:
        g_event_step_conservative = 1;
        break;
    case Split::kSampler:
        guest_cycle_profile_install();
        break;
    case Split::kIdleSkip:
        g_idle_skip_enabled = 1;
        break;
    default:
        break;
    }
    debug_server_set_mmio_read_observer(on_read);
    g_psx_host_poll_hook = on_poll;
    velmora::tools::core_session_set_frame_hook(on_frame);
    velmora::tools::core_session_set_frame_limit(run.frames);
    velmora::tools::core_session_run(&ctx);
    // From here every hook and switch is put back whatever the mode was, since all are global and
    // would otherwise act on the next run, including a reference run.
    velmora::tools::core_session_set_frame_limit(0);
    velmora::tools::core_session_set_frame_hook(nullptr);
    g_psx_host_poll_hook = nullptr;
    debug_server_set_mmio_read_observer(nullptr);
    psx_cycles_set_split_probe(nullptr);
    g_event_step_conservative = 0;
    g_idle_skip_enabled = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_clear_return_to_lobby();

    // Picks up events raised after the last poll or vblank; it needs s_rec, so it must come before
    // the recorder is cleared.
    collect_events();
    out.end = split_digests(&ctx);
    out.end_cycle = psx_get_cycle_count();
    out.splits = run.split == Split::kRandom ? psx_cycles_random_splits_passed() : 0;
    // Register 2 is v0, where MIPS code returns a value.
    out.result = ctx.gpr[2];
    g_psx_jit_enabled = jit_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = adaptive_was;
    // Drops the pointers to the caller's run and outcome, which may not outlive this call.
    s_rec = Recorder{};
    return true;
}

namespace {

std::string parts_difference(const SplitDigests& a, const SplitDigests& b)
{
    std::string s;
    for (int i = 0; i < kSplitParts; ++i)
        if (a[i] != b[i])
            s += std::string(s.empty() ? "" : ", ") + kSplitPartNames[i];
    return s;
}

}  // namespace

// Frames, events and reads are searched separately for their first mismatch, and each adds at most
// one finding with its cycle.
std::string split_difference(const SplitOutcome& a, const SplitOutcome& b, bool cpu_at_vblanks)
{
    struct Found {
        uint64_t cycle;
        std::string what;
    };
    std::vector<Found> found;
    // Returns the first index that differs, or the shorter length if one list is a prefix of the
    // other. Only equal lists give an index that reaches both ends.
    auto first = [](size_t na, size_t nb, auto differs) {
        size_t i = 0;
        while (i < na && i < nb && !differs(i))
            ++i;
        return i;
    };
    auto frame_differs = [&](size_t i) {
        SplitDigests x = a.frames[i], y = b.frames[i];
        // Blanks the CPU digest in copies only. The message below uses the originals, so it can
        // name cpu next to the part that caused the mismatch.
        if (!cpu_at_vblanks)
            x[0] = y[0] = 0;
        return x != y;
    };
    const size_t f = first(a.frames.size(), b.frames.size(), frame_differs);
    if (f < a.frames.size() || f < b.frames.size()) {
        std::ostringstream os;
        if (f < a.frames.size() && f < b.frames.size()) {
            os << "vblank " << f + 1 << " at " << a.frame_cycles[f] << ": " << parts_difference(a.frames[f], b.frames[f]);
        } else
            os << a.frames.size() << " vblanks against " << b.frames.size();
        // The cycle comes from a. If a has fewer vblanks there is none, and UINT64_MAX sorts the
        // finding last. With 30 against 28, f is 28 and the cycle is that of a's 29th vblank.
        found.push_back({f < a.frame_cycles.size() ? a.frame_cycles[f] : UINT64_MAX, os.str()});
    }
    const size_t q = first(a.irqs.size(), b.irqs.size(), [&](size_t i) { return a.irqs[i] != b.irqs[i]; });
    if (q < a.irqs.size() || q < b.irqs.size()) {
        std::ostringstream os;
        auto one = [&](const SplitOutcome& o) {
            if (q >= o.irqs.size())
                return std::string("none");
            const SplitEvent& e = o.irqs[q];
            char buf[96];
            std::snprintf(buf, sizeof buf, "kind %u detail %u aux 0x%X at %llu", unsigned(e.kind), unsigned(e.detail),
                          e.aux, (unsigned long long)e.cycle);
            return std::string(buf);
        };
        os << "event record " << q << ": " << one(a) << " against " << one(b);

        const uint64_t ca = q < a.irqs.size() ? a.irqs[q].cycle : UINT64_MAX;
        const uint64_t cb = q < b.irqs.size() ? b.irqs[q].cycle : UINT64_MAX;
        // The earlier of the two cycles counts; a side that has run out gives UINT64_MAX and so
        // never wins over a real one.
        found.push_back({std::min(ca, cb), os.str()});
    }
    const size_t r = first(a.reads.size(), b.reads.size(), [&](size_t i) { return a.reads[i] != b.reads[i]; });
    if (r < a.reads.size() || r < b.reads.size()) {
        std::ostringstream os;
        auto one = [&](const SplitOutcome& o) {
            if (r >= o.reads.size())
                return std::string("none");
            const SplitRead& e = o.reads[r];
            char buf[64];
            std::snprintf(buf, sizeof buf, "0x%08X = 0x%X at %llu", e.addr, e.value, (unsigned long long)e.cycle);
            return std::string(buf);
        };
        os << "changed read " << r << ": " << one(a) << " against " << one(b);
        const uint64_t ca = r < a.reads.size() ? a.reads[r].cycle : UINT64_MAX;
        const uint64_t cb = r < b.reads.size() ? b.reads[r].cycle : UINT64_MAX;
        found.push_back({std::min(ca, cb), os.str()});
    }
    // The end state is examined only when all three streams agree, as an earlier mismatch would
    // usually show there too. The CPU is compared here even without cpu_at_vblanks.
    if (found.empty()) {
        if (a.end != b.end)
            return "at the end: " + parts_difference(a.end, b.end);
        if (a.end_cycle != b.end_cycle)
            return "ends at cycle " + std::to_string(a.end_cycle) + " against " + std::to_string(b.end_cycle);
        if (a.result != b.result)
            return "the guest's result differs";
        return "";
    }
    // Earliest first, so the text opens with the finding closest to where the runs parted.
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.cycle < y.cycle; });
    std::string s;
    for (const Found& x : found)
        s += (s.empty() ? "" : "; ") + x.what;
    return s;
}

}  // namespace velmora::test
