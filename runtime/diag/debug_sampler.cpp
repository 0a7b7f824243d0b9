// Debug-server facilities shared by several command families: the phase sampler thread (what kind
// of code runs, once a millisecond, with per-second counts and hot-address tables), the pc-probe
// table with its intro presets, and the wide screenshot written through the PNG writer.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/host_clock.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/overlays.h"
#include "psx/png_write.h"

namespace {

// Counters are written by the sampler thread only and read by commands on the emulator thread;
// relaxed atomics keep both sides free of waiting and of data races.
using Counter = std::atomic<uint64_t>;

// A ring of seconds: s_phase_sec[k] tells which second the other counters at k describe. A reader
// has to compare it, since a slot keeps old counts until sample_once reuses it.
Counter s_phase_sec[PHASE_SLOTS], s_phase_total[PHASE_SLOTS], s_phase_interp[PHASE_SLOTS],
    s_phase_native[PHASE_SLOTS], s_phase_static[PHASE_SLOTS], s_phase_gpu[PHASE_SLOTS], s_phase_exc[PHASE_SLOTS];
// Running totals that sample_once does not reset when the second changes.
Counter s_phase_samples_all{0}, s_phase_interp_all{0}, s_phot_native_total{0}, s_phot_static_total{0};

// Hot-address tables: 0 native overlay code, 1 translated code. Address 0 marks a free slot.
uint32_t s_phot_addr[2][PHOT_SLOTS];
uint64_t s_phot_cnt[2][PHOT_SLOTS];
uint64_t s_phot_drops[2];

std::atomic<int> s_sampler_started{0};

constexpr int kProbeSlots = 16;
// Addresses are kept in physical form, and the first s_pc_probe_n entries are nonzero and
// distinct.
struct PcProbe {
    uint32_t phys;
};
PcProbe s_pc_probe[kProbeSlots];
int s_pc_probe_n = 0;
int s_pc_probe_armed = 0;
int s_pc_probe_sample_max = 32;

// A separate load and store is enough because one thread writes; with a second writer increments
// would be lost.
void bump(Counter& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

uint64_t relaxed(const Counter& c) { return c.load(std::memory_order_relaxed); }

// The emulator writes these with plain stores on its own thread; the sampler only needs a recent
// value, so it reads them with relaxed loads and is left out of the race detector's view.
struct EmuPhase {
    int phase;
    uint32_t last_fn;
    // Filled in phase 2 only, otherwise 0.
    uint32_t native_fn;
    int in_exception;
};
__attribute__((no_sanitize("thread"))) EmuPhase read_emulator_phase()
{
    // The fields are loaded one after another while the emulator runs, so they may come from
    // slightly different moments. That is acceptable for statistics, not for exact tracing.
    EmuPhase e;
    e.phase = __atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED);
    e.last_fn = __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED);
    e.native_fn = e.phase == 2 ? overlay_loader_native_inprogress() : 0;
    e.in_exception = psx_get_in_exception();
    return e;
}

// Hot tables are touched by the sampler only; commands read them on another thread. Relaxed
// atomic accesses through the plain arrays keep the tables flat.
void phot_count(int table, uint32_t address)
{
    phot_add_to(s_phot_addr[table], s_phot_cnt[table], &s_phot_drops[table], address);
}

void sample_once()
{
    const uint64_t t = debug_host_ms() / 1000;
    const unsigned k = unsigned(t % PHASE_SLOTS);
    // The slot still holds an older second, so its counters restart. A new per-second counter must
    // join the list below, or it would carry over counts from PHASE_SLOTS seconds earlier.
    if (relaxed(s_phase_sec[k]) != t) {
        s_phase_sec[k].store(t, std::memory_order_relaxed);
        for (Counter* arr : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
            arr[k].store(0, std::memory_order_relaxed);
    }
    bump(s_phase_total[k]);
    bump(s_phase_samples_all);
    const EmuPhase e = read_emulator_phase();
    switch (e.phase) {
    case 1:
        bump(s_phase_interp[k]);
        bump(s_phase_interp_all);
        break;
    case 2:
        bump(s_phase_native[k]);
        bump(s_phot_native_total);
        // A zero address is not entered in the table, though the total above has counted the
        // sample, so the total can exceed the table's counts plus drops.
        phot_count(0, e.native_fn);
        break;
    case 3:
        bump(s_phase_static[k]);
        bump(s_phot_static_total);
        phot_count(1, e.last_fn);
        break;
    case 4:
        bump(s_phase_gpu[k]);
        break;
    // Other phases show up only as the part of the total that the four counters do not cover.
    default:
        break;
    }
    // Counted on top of the phase, so the exception share overlaps the others and must not be
    // added to them.
    if (e.in_exception)
        bump(s_phase_exc[k]);
}

void phase_sampler_main()
{
    pthread_setname_np(pthread_self(), "psx-dbg-phase");
    for (;;) {
        // The sleep lasts at least 1 ms and the work comes on top, so a second holds somewhat
        // fewer than 1000 samples; shares should be taken from s_phase_total.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sample_once();
    }
}

void pc_probe_add(uint32_t value)
{
    // 0x80044580 and 0x44580 become the same probe.
    const uint32_t phys = value & 0x1FFFFFFFu;
    // Zero is also what strtoul gives for text without a number, so bad list entries end here.
    if (phys == 0)
        return;
    for (int i = 0; i < s_pc_probe_n; ++i)
        if (s_pc_probe[i].phys == phys)
            return;
    // Once 16 probes are held, further ones are dropped without a message.
    if (s_pc_probe_n >= kProbeSlots)
        return;
    s_pc_probe[s_pc_probe_n++] = {phys};
}

template <size_t N>
void pc_probe_add_all(const uint32_t (&list)[N])
{
    for (uint32_t a : list)
        pc_probe_add(a);
}

}  // namespace

uint64_t debug_host_ms(void) { return host_clock_ns() / 1000000ull; }

void debug_phase_sampler_start(void)
{
    int expected = 0;
    // The exchange lets one caller through, so repeated server starts do not add a second writer
    // to the counters.
    if (!s_sampler_started.compare_exchange_strong(expected, 1))
        return;
    try {
        std::thread(phase_sampler_main).detach();
    } catch (...) {
        // Thread creation failed; clearing the flag lets a later start try again.
        s_sampler_started.store(0);
    }
}

// Each field is loaded on its own. In the running second the total may be one ahead of its parts,
// because sample_once raises it first.
void debug_phase_read_second(unsigned slot, PhaseSecond* out)
{
    slot %= PHASE_SLOTS;
    out->sec = relaxed(s_phase_sec[slot]);
    out->total = relaxed(s_phase_total[slot]);
    out->interp = relaxed(s_phase_interp[slot]);
    out->native = relaxed(s_phase_native[slot]);
    out->stat = relaxed(s_phase_static[slot]);
    out->gpu = relaxed(s_phase_gpu[slot]);
    out->exc = relaxed(s_phase_exc[slot]);
}

uint64_t debug_phase_samples_all(void) { return relaxed(s_phase_samples_all); }
uint64_t debug_phase_interp_all(void) { return relaxed(s_phase_interp_all); }

void debug_phot_read(int table, unsigned slot, uint32_t* addr, uint64_t* count)
{
    *addr = __atomic_load_n(&s_phot_addr[table & 1][slot % PHOT_SLOTS], __ATOMIC_RELAXED);
    *count = __atomic_load_n(&s_phot_cnt[table & 1][slot % PHOT_SLOTS], __ATOMIC_RELAXED);
}

uint64_t debug_phot_total(int table) { return relaxed(table ? s_phot_static_total : s_phot_native_total); }
uint64_t debug_phot_drops(int table) { return __atomic_load_n(&s_phot_drops[table & 1], __ATOMIC_RELAXED); }

// Both arrays must have PHOT_SLOTS entries and a single writer, as the counts are raised by load
// and store.
extern "C" void phot_add_to(uint32_t* addrs, uint64_t* counts, uint64_t* drops, uint32_t address)
{
    if (address == 0)
        return;
    // Instruction addresses are multiples of 4, so the shift removes bits that carry nothing. The
    // factor spreads neighbours: 0x1000 and 0x1004 start 2481 slots apart, modulo PHOT_SLOTS.
    const uint32_t start = ((address >> 2) * 2481u) % PHOT_SLOTS;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t s = (start + i) % PHOT_SLOTS;
        const uint32_t held = __atomic_load_n(&addrs[s], __ATOMIC_RELAXED);
        if (held == address) {
            __atomic_store_n(&counts[s], __atomic_load_n(&counts[s], __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
            return;
        }
        // A free slot ends the search, because an address is placed in the first free slot of its
        // run. Freeing single entries would break this and allow duplicates.
        if (held == 0) {
            __atomic_store_n(&counts[s], uint64_t(1), __ATOMIC_RELAXED);
            __atomic_store_n(&addrs[s], address, __ATOMIC_RELAXED);
            return;
        }
    }
    // All 16 slots tried belong to other addresses, so the sample is counted as dropped.
    __atomic_store_n(drops, __atomic_load_n(drops, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// ---- pc probes ----

void pc_probe_clear(void)
{
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    s_pc_probe_n = 0;
    // Clearing also disarms, but keeps the sample maximum; read_pc_probe_env therefore arms again
    // after it has filled the table.
    s_pc_probe_armed = 0;
}
void pc_probe_set_sample_max(int n) { s_pc_probe_sample_max = n; }
void pc_probe_set_armed(int on) { s_pc_probe_armed = on; }
int pc_probe_count(void) { return s_pc_probe_n; }
int pc_probe_armed(void) { return s_pc_probe_armed; }
int pc_probe_sample_max(void) { return s_pc_probe_sample_max; }
// An index out of range gives 0, which cannot be a stored probe.
uint32_t pc_probe_addr(int i) { return i >= 0 && i < s_pc_probe_n ? s_pc_probe[i].phys : 0; }

extern "C" void pc_probe_parse_list(const char* list)
{
    if (!list || !*list)
        return;
    // strtok_r writes into the text it splits, and the list may be the environment's own storage,
    // so a copy is split. Text beyond 511 characters is cut.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", list);
    char* save = nullptr;
    for (char* tok = strtok_r(buf, ", \t\r\n", &save); tok; tok = strtok_r(nullptr, ", \t\r\n", &save))
        pc_probe_add(uint32_t(std::strtoul(tok, nullptr, 0)));
}

// Presets add to the table and do not replace it. These nine leave seven places for a PSX_PC_PROBE
// list, which read_pc_probe_env parses afterwards.
extern "C" void pc_probe_arm_tq_intro_defaults(void)
{
    static const uint32_t k[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
    pc_probe_add_all(k);
}
// Shares 0x44580 and 0x44DA4 with the default preset, so arming both would take 15 places, not 17.
extern "C" void pc_probe_arm_tq_intro_ot_defaults(void)
{
    static const uint32_t k[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
    pc_probe_add_all(k);
}
extern "C" void pc_probe_arm_tq_intro_wood_defaults(void)
{
    static const uint32_t k[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
    pc_probe_add_all(k);
}
extern "C" void pc_probe_arm_tq_intro_depth_defaults(void)
{
    static const uint32_t k[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
    pc_probe_add_all(k);
}
extern "C" void pc_probe_arm_tq_intro_wood_dl_defaults(void)
{
    static const uint32_t k[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
    pc_probe_add_all(k);
}

// ---- wide screenshot ----

const char* debug_write_png(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h)
{
    // A null or empty path is reported like a file that cannot be opened. Success returns null;
    // errors are string literals that the caller must not free.
    FILE* f = path && *path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return "cannot open file";
    const int ok = png_write_rgb(f, rgb, w, h);
    // Buffered data may fail to reach the disk only at the close, so its result counts as well as
    // the encoder's.
    const bool closed = std::fclose(f) == 0;
    if (ok && closed)
        return nullptr;
    // Removes the partial image, so a failed write leaves no broken file behind.
    std::remove(path);
    return "png encode failed";
}

const char* debug_write_argb_png(const char* path, const uint32_t* px, uint32_t w, uint32_t h, int alpha_plane)
{
    // Widened before multiplying, so the pixel count does not wrap at 32 bits.
    const size_t n = size_t(w) * h;
    auto rgb = debug_heap<uint8_t>(n * 3);
    if (!rgb)
        return "alloc failed";
    uint8_t* o = rgb.get();
    for (size_t i = 0; i < n; ++i, o += 3) {
        // For 0x80FF4020 the colour bytes are FF 40 20, and the alpha plane gives the grey 80 80
        // 80.
        const uint32_t p = px[i];
        if (alpha_plane)
            o[0] = o[1] = o[2] = uint8_t(p >> 24);
        else {
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    }
    return debug_write_png(path, rgb.get(), w, h);
}

// Returns null on success, otherwise the reason. The output sizes are written only after the file
// is complete.
extern "C" const char* write_wide_png(const char* path, unsigned* out_width, unsigned* out_height)
{
    gl_renderer_sync_cpu();
    if (!gr_wide_supported())
        return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra < 1)
        return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || !d.width || !d.height)
        return "display disabled";
    int s = gr_scale();
    if (s < 1)
        s = 1;
    // A 320-pixel display with extra 106 gives 426 columns; at scale 2 and height 240 the image is
    // 852 by 480.
    int width = extra + int(d.width);
    int src_x = int(d.display_x);
    // The netplay viewport replaces width and start column together; mixing one with the display's
    // value would show the wrong section.
    if (gpu_ws_netplay_local_viewport_width() > 0) {
        width = gpu_ws_netplay_local_viewport_width();
        src_x = gpu_ws_netplay_local_viewport_base_x();
    }
    const size_t w = size_t(s) * size_t(width), h = size_t(s) * d.height;
    // Zero-filled, so pixels the renderer leaves alone come out black.
    DebugHeap<uint32_t> px(static_cast<uint32_t*>(std::calloc(w * h, 4)));
    if (!px)
        return "alloc failed";
    if (gr_render_wide_display(px.get(), int(w * 4), src_x, int(d.display_y), int(d.height)) < 1)
        return "no wide surface for displayed buffer";
    if (const char* err = debug_write_argb_png(path, px.get(), uint32_t(w), uint32_t(h), 0))
        return err;
    if (out_width)
        *out_width = unsigned(w);
    if (out_height)
        *out_height = unsigned(h);
    return nullptr;
}
