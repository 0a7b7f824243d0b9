// Opt-in trace switches for comparing what two peers saw: the Start-button bisect and consumer
// lines, and the CD-ROM bisect around media resumes. Every switch is read once; off costs one
// cached test. Main thread only.
#include "netplay_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/pad_ext.h"
#include "psx/rnet_os.h"
#include "psx/state_digest.h"

namespace {

// Unset, "0", "10" and "1 " all count as off. The second character is read only after the first
// proved to be '1'.
int64_t rule_exactly_one(const char* v) { return v && v[0] == '1' && v[1] == '\0' ? 1 : 0; }

// A switch that is on only for exactly "1" and says so once when it is.
struct TraceSwitch {
    PsxEnvSwitch sw;
    const char* announce;
    bool announced = false;

    // The announcement waits for the first query that finds the switch on, so a switch nobody asks
    // about prints nothing.
    bool on()
    {
        const bool v = psx_env_get(&sw) != 0;
        if (v && !announced) {
            announced = true;
            std::fputs(announce, stderr);
        }
        return v;
    }
};

TraceSwitch s_bisect{{"PSX_START_BISECT", rule_exactly_one},
                     "velmora: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; hold Start "
                     "1s offline + online; compare streams)\n"};
TraceSwitch s_no_gc{{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", rule_exactly_one},
                    "velmora: start-bisect NO GameControllerUpdate in admit spin\n"};
TraceSwitch s_no_tiphold{{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", rule_exactly_one},
                         "velmora: start-bisect NO TipHold capture refresh\n"};
TraceSwitch s_no_catchup{{"PSX_START_BISECT_NO_CATCHUP", rule_exactly_one},
                         "velmora: start-bisect NO catch-up budget\n"};
TraceSwitch s_no_replay{{"PSX_START_BISECT_NO_REPLAY_PRODUCE", rule_exactly_one},
                        "velmora: start-bisect NO Replay tip produce\n"};
TraceSwitch s_spin{{"PSX_START_BISECT_SPIN", rule_exactly_one}, ""};
TraceSwitch s_consumer{{"PSX_START_CONSUMER", rule_exactly_one},
                       "velmora: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit at SIO apply; hold Start "
                       "offline + online; compare game-visible timelines)\n"};

uint32_t s_bisect_n = 0;
uint32_t s_consumer_n = 0;
uint32_t s_offline_frame = 0;
// The last line printed for a slot, kept to spot edges and repeats. have stays 0 until the first
// one.
struct ConsumerSlot {
    uint32_t tick;
    int start;
    int have;
};
ConsumerSlot s_consumer_slot[3];

// A negative sample means that the caller has no value at this point.
const char* sample_text(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

// State of the CD trace. The fields without an initializer start at 0 because the one instance is
// static; a local instance would leave them undefined.
struct CdBisect {
    int read;
    int enabled;
    // Traced tick range, both ends included.
    uint32_t lo = 150, hi = 250;
    uint32_t arm_span = 48;
    // First tick no longer covered by an arm, so this end is excluded; 0 means not armed.
    uint32_t armed_until;
    // The all-ones value stands for "nothing logged yet", so a tick with that number gets no line.
    uint32_t last_logged = 0xFFFFFFFFu;
};
CdBisect s_cd;

// "lo-hi": two decimal numbers, hi not below lo.
bool parse_range(const char* v, uint32_t& lo, uint32_t& hi)
{
    char* end = nullptr;
    const unsigned long a = std::strtoul(v, &end, 10);
    if (end == v || *end != '-')
        return false;
    const char* second = end + 1;
    const unsigned long b = std::strtoul(second, &end, 10);
    // Both numbers are checked before either output is written, so a bad text leaves the caller's
    // range as it was. With a not above b, the one upper limit on b covers both for 32 bits.
    if (end == second || *end || b < a || b > 0xFFFFFFFFul)
        return false;
    lo = uint32_t(a);
    hi = uint32_t(b);
    return true;
}

}  // namespace

extern "C" int psx_start_bisect_enabled(void) { return s_bisect.on() ? 1 : 0; }
extern "C" int psx_start_bisect_no_gc_update_in_admit(void) { return s_no_gc.on() ? 1 : 0; }
extern "C" int psx_start_bisect_no_tiphold_capture(void) { return s_no_tiphold.on() ? 1 : 0; }
extern "C" int psx_start_bisect_no_catchup(void) { return s_no_catchup.on() ? 1 : 0; }
extern "C" int psx_start_bisect_no_replay_produce(void) { return s_no_replay.on() ? 1 : 0; }
extern "C" int psx_start_bisect_spin_log(void) { return s_spin.on() ? 1 : 0; }

// Returns 1 when a line was printed. n counts printed lines, which makes a gap in a captured log
// visible.
extern "C" int psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                                    int tip_hold, int resim)
{
    if (!s_bisect.on())
        return 0;
    ++s_bisect_n;
    std::fprintf(stderr,
                 "velmora: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_bisect_n, psx_netplay_active() ? "online" : "offline", path ? path : "?",
                 unsigned(rnet_os_monotonic_ms()), sim, sample_text(sdl), sample_text(cap), sample_text(deb),
                 sample_text(sio), latch, tip_hold, resim);
    return 1;
}

extern "C" int psx_start_consumer_enabled(void) { return s_consumer.on() ? 1 : 0; }

// Each call advances the frame count while the switch is on, so call it once per frame. The first
// frame is 1, and 0 means off.
extern "C" int psx_start_consumer_offline_frame(void) { return s_consumer.on() ? int(++s_offline_frame) : 0; }

// Prints one line for each new tick or change of Start in a slot. A tick simulated again straight
// away with the same Start state is skipped; if the replay changed Start, the line is printed with
// its edge.
extern "C" void psx_start_consumer_note(int slot, int sim, uint16_t buttons)
{
    if (!s_consumer.on() || slot < 0 || slot > 2)
        return;
    ConsumerSlot& c = s_consumer_slot[slot];
    // Buttons are active low: 0xFFF7 has bit 3 clear and gives start=1, while 0xFFFF gives 0.
    const int start = (buttons & 0x0008) == 0;
    const uint32_t tick = uint32_t(sim);
    const char* edge = "-";
    // The first note of a slot has nothing to compare with, so its edge stays "-" even when Start
    // is already held.
    if (c.have) {
        if (start != c.start)
            edge = start ? "\u2193" : "\u2191";
        else if (tick == c.tick)
            return;
    }
    ++s_consumer_n;
    std::fprintf(stderr,
                 "velmora: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_n, psx_netplay_active() ? "online" : "offline", tick, slot, start, edge, buttons,
                 unsigned(rnet_os_monotonic_ms()), psx_netplay_is_resimulating());
    c.tick = tick;
    c.start = start;
    c.have = 1;
}

extern "C" void np_cd_bisect_init(void)
{
    if (s_cd.read)
        return;
    // Set before the early returns, so an absent variable is not looked up again either.
    s_cd.read = 1;
    const char* v = std::getenv("PSX_RB_CD_BISECT");
    // A value that begins with '0' leaves the trace off, and so does an empty one. Any other value
    // turns it on.
    if (!v || !*v || v[0] == '0')
        return;
    s_cd.enabled = 1;
    // The result can be ignored: a value such as "1" is no range and keeps 150 to 250.
    parse_range(v, s_cd.lo, s_cd.hi);
    if (const char* a = std::getenv("PSX_RB_CD_BISECT_ARM"); a && *a) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(a, &end, 10);
        // The whole text must be a number from 1 to 4095; "96x" keeps the default span of 48.
        if (!*end && n >= 1 && n <= 4095)
            s_cd.arm_span = uint32_t(n);
    }
    std::fprintf(stderr,
                 "velmora: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.lo, s_cd.hi, s_cd.arm_span);
}

// Drops the armed window and lets the same tick number be logged again. The settings read from the
// environment stay.
extern "C" void np_cd_trace_reset(void)
{
    s_cd.armed_until = 0;
    s_cd.last_logged = 0xFFFFFFFFu;
}

// A span of 0 takes the configured one. Arming at tick 1000 with the default 48 sets the end to
// 1048, so 1047 is the last tick covered. A later arm replaces the end, even with an earlier one.
extern "C" void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t span)
{
    np_cd_bisect_init();
    if (!s_cd.enabled)
        return;
    const uint32_t s = span ? span : s_cd.arm_span;
    // Stops at the largest tick where the sum would wrap; a wrapped end would be a small number
    // and the window would close at once.
    s_cd.armed_until = sim > 0xFFFFFFFFu - s ? 0xFFFFFFFFu : sim + s;
    std::fprintf(stderr, "velmora: rb CD bisect arm sim=%u..%u (media flush_resume)\n", sim, s_cd.armed_until);
}

extern "C" int psx_netplay_cd_bisect_active(void)
{
    np_cd_bisect_init();
    if (!s_cd.enabled)
        return 0;
    const uint32_t sim = psx_netplay_sim_tick();
    // The armed window has no lower bound, so ticks before the arming one count as well, for
    // instance when they are simulated again.
    return (sim >= s_cd.lo && sim <= s_cd.hi) || sim < s_cd.armed_until ? 1 : 0;
}

// Uses the tick it is given, while psx_netplay_cd_bisect_active asks for the current one. Both
// tests must stay alike, or the per-tick lines and the code that asks whether the trace is active
// would cover different ticks.
extern "C" void np_cd_bisect_tick(uint32_t sim)
{
    np_cd_bisect_init();
    // Compares with the last logged tick only, so a tick that is replayed after others have been
    // logged prints again.
    if (!s_cd.enabled || !g_np.cpu || sim == s_cd.last_logged)
        return;
    if (!((sim >= s_cd.lo && sim <= s_cd.hi) || sim < s_cd.armed_until))
        return;
    s_cd.last_logged = sim;
    CdromDebugRecord cd;
    cdrom_debug_snapshot(&cd);
    MdecDebugState md;
    mdec_debug_get_state(&md);
    // The digest works on a copy, so nothing it writes to the struct reaches the running CPU
    // state.
    CPUState copy = *g_np.cpu;
    CoreDigestParts parts;
    netplay_core_digest_parts(&copy, &parts);
    std::fprintf(stderr,
                 "velmora: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
                 "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
                 "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
                 "fmv_pend=%d\n",
                 sim, static_cast<unsigned long long>(psx_get_cycle_count()), interrupts_get_cycles_since_vblank(),
                 g_np.cpu->pc, cd.i_stat, parts.clk, netplay_cdrom_digest(), int(cd.read_cmd), cd.reading,
                 cd.irq_present_cycles, cd.pending_active, cd.pending_cycles, cd.pending_cmd, cd.speed_divisor,
                 cd.last_sector_lba, cd.read_min, cd.read_sec, cd.read_sect, cd.mode, cd.irq_flag, cd.irq_enable,
                 cd.sector_available, cd.data_pos, static_cast<unsigned long long>(mdec_color_age_cycles()), md.busy,
                 md.input_count, md.output_pos, md.output_size, gpu_display_is_depth24(), cdrom_xa_stream_active(),
                 cdrom_fmv_stream_pending());
}
