// BIOS call hook: records every kernel call, passes console output on to the guest console,
// answers the B0 event functions natively when the image has a callback return anchor, and skips
// the BIOS shell once at its entry.
#include "psx/bios_hle.h"

#include "psx/bios_registry.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dispatch.h"
#include "psx/fntrace.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

#include <algorithm>
#include <cstring>

namespace {

// The kernel's event table: pointer and byte size in its variable area.
constexpr uint32_t kEventTablePtr = 0xA0000120u;
constexpr uint32_t kEventTableSize = 0xA0000124u;
constexpr uint32_t kCurrentThreadPtr = 0xA0000108u;
constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kEvcbSizeMax = 114715;
constexpr uint32_t kHandleBase = 0xF1000000u;

constexpr uint32_t kEvClass = 0, kEvStatus = 4, kEvSpec = 8, kEvMode = 12, kEvFunc = 16;
constexpr uint32_t kStatusFree = 0, kStatusDisabled = 0x1000, kStatusEnabled = 0x2000, kStatusReady = 0x4000;
constexpr uint32_t kModeCall = 0x1000, kModeReady = 0x2000;

enum : uint32_t { kDeliverEvent = 7, kOpenEvent = 8, kCloseEvent = 9, kTestEvent = 11, kEnableEvent = 12, kDisableEvent = 13 };
enum : uint8_t { kModeBios = 0, kModeNative = 1, kModeShellSkip = 2 };

constexpr uint32_t kDedupWindow = 8;

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
int s_shell_skipped = 0;

HleCallRecord s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq = 0;

// The call's arguments as it arrived (a callback run by DeliverEvent may change the registers).
struct CallArgs {
    uint32_t a[4];
    uint32_t ra;
};

CallArgs args_of(const CPUState* ctx)
{
    return {{ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7]}, ctx->gpr[PSX_REG_RA]};
}

// A diagnostic read: no recording, and a replay's log is left alone.
uint32_t current_thread_word()
{
    uint32_t p = 0, thread = 0;
    psx_peek_word(kCurrentThreadPtr, &p);
    const uint32_t phys = p & 0x1FFFFFFFu;
    if (!p || phys >= memory_get_ram_bytes())
        return 0;
    psx_peek_word(0xA0000000u | phys, &thread);
    return thread;
}

void hle_record(uint32_t vector, uint32_t function, const CallArgs& in, uint32_t v0, uint8_t mode)
{
    const uint64_t now = psx_get_cycle_count();
    const uint32_t thread = current_thread_word();
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t window = std::min<uint64_t>(kDedupWindow, s_ring_seq);
    for (uint64_t k = 1; k <= window; ++k) {
        HleCallRecord& r = s_ring[(s_ring_seq - k) & (PSX_HLE_RING_SIZE - 1)];
        if (r.vector == vector && r.function == function && r.mode == mode && r.a0 == in.a[0] && r.a1 == in.a[1] &&
            r.a2 == in.a[2] && r.a3 == in.a[3] && r.ra == in.ra && r.v0 == v0 && r.thread == thread &&
            r.in_exception == in_exc) {
            ++r.count;
            r.last_cycle = now;
            return;
        }
    }
    HleCallRecord& r = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
    r = HleCallRecord{};
    r.seq = s_ring_seq;
    r.first_cycle = r.last_cycle = now;
    r.vector = vector;
    r.function = function;
    r.a0 = in.a[0];
    r.a1 = in.a[1];
    r.a2 = in.a[2];
    r.a3 = in.a[3];
    r.ra = in.ra;
    r.v0 = v0;
    r.count = 1;
    r.thread = thread;
    r.mode = mode;
    r.in_exception = in_exc;
    ++s_ring_seq;
}

uint32_t evcb(uint32_t table, uint32_t index, uint32_t field) { return table + index * kEvcbBytes + field; }
uint32_t ev_read(uint32_t table, uint32_t index, uint32_t field) { return psx_read_word(evcb(table, index, field)); }
void ev_write(uint32_t table, uint32_t index, uint32_t field, uint32_t v)
{
    psx_host_write_word(evcb(table, index, field), v);
}

// Handles index the table by their low 16 bits without a bound check, as the BIOS does.
uint32_t handle_index(uint32_t handle) { return handle & 0xFFFF; }

// DeliverEvent: ready marks and callbacks, the callbacks returning to the image's anchor.
void deliver_event(CPUState* ctx, uint32_t table, uint32_t count, const CallArgs& in)
{
    const uint32_t anchor = psx_bios_image.deliver_event_ret;
    for (uint32_t i = 0; i < count; ++i) {
        if (ev_read(table, i, kEvStatus) != kStatusEnabled || ev_read(table, i, kEvClass) != in.a[0] ||
            ev_read(table, i, kEvSpec) != in.a[1])
            continue;
        const uint32_t mode = ev_read(table, i, kEvMode);
        const uint32_t fn = ev_read(table, i, kEvFunc);
        if (mode == kModeCall && fn && anchor) {
            const uint32_t ra = ctx->gpr[PSX_REG_RA];
            const int32_t phase = g_exec_phase;
            ctx->gpr[PSX_REG_RA] = anchor;
            g_exec_phase = 3;
            psx_dispatch_call(ctx, fn, anchor);
            ctx->gpr[PSX_REG_RA] = ra;
            g_exec_phase = phase;
        } else if (mode == kModeReady) {
            ev_write(table, i, kEvStatus, kStatusReady);
        }
    }
    ctx->gpr[2] = 0;
    psx_cpu_charge(12 * count + 36);
}

void open_event(CPUState* ctx, uint32_t table, uint32_t count, const CallArgs& in)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (ev_read(table, i, kEvStatus) != kStatusFree)
            continue;
        ev_write(table, i, kEvClass, in.a[0]);
        ev_write(table, i, kEvSpec, in.a[1]);
        ev_write(table, i, kEvMode, in.a[2]);
        ev_write(table, i, kEvFunc, in.a[3]);
        ev_write(table, i, kEvStatus, kStatusDisabled);
        ctx->gpr[2] = kHandleBase | i;
        psx_cpu_charge(6 * (i + 1) + 40);
        return;
    }
    ctx->gpr[2] = 0xFFFFFFFFu;
    psx_cpu_charge(6 * count + 40);
}

// One of the six event functions; false for every other B0 function.
bool event_call(CPUState* ctx, uint32_t function, const CallArgs& in)
{
    const uint32_t table = psx_read_word(kEventTablePtr);
    const uint32_t size = psx_read_word(kEventTableSize);
    if (!s_call_hle_on || !table || size < kEvcbBytes || size > kEvcbSizeMax)
        return false;
    const uint32_t count = size / kEvcbBytes;
    const uint32_t index = handle_index(in.a[0]);
    switch (function) {
    case kDeliverEvent:
        deliver_event(ctx, table, count, in);
        return true;
    case kOpenEvent:
        open_event(ctx, table, count, in);
        return true;
    case kCloseEvent:
        ev_write(table, index, kEvStatus, kStatusFree);
        ctx->gpr[2] = 1;
        psx_cpu_charge(36);
        return true;
    case kTestEvent:
        if (ev_read(table, index, kEvStatus) == kStatusReady) {
            ev_write(table, index, kEvStatus, kStatusEnabled);
            ctx->gpr[2] = 1;
        } else {
            ctx->gpr[2] = 0;
        }
        psx_cpu_charge(40);
        return true;
    case kEnableEvent:
    case kDisableEvent:
        if (ev_read(table, index, kEvStatus) != kStatusFree)
            ev_write(table, index, kEvStatus, function == kEnableEvent ? kStatusEnabled : kStatusDisabled);
        ctx->gpr[2] = 1;
        psx_cpu_charge(40);
        return true;
    default:
        return false;
    }
}

// Console output: putchar (A0 3Ch, B0 3Dh) and puts (A0 3Eh, B0 3Fh) reach the guest console as well
// as the BIOS. What a call printed stays pending: a BIOS that carries the call on through its own
// vectors (puts to puts, puts or putchar to putchar) repeats it from kernel or ROM code, and the
// repeat is not printed again. Any call from the program ends what is pending.
enum : uint32_t { kPutcharA = 0x3C, kPutsA = 0x3E, kPutcharB = 0x3D, kPutsB = 0x3F };
constexpr uint32_t kPutsMax = 4096;

char s_echo[kPutsMax];
uint32_t s_echo_len = 0, s_echo_pos = 0;

bool from_bios_code(uint32_t ra)
{
    const uint32_t phys = ra & 0x1FFFFFFFu;
    return phys < 0x10000 || (phys >= 0x1FC00000u && phys < 0x1FC00000u + PSX_BIOS_ROM_SIZE);
}

// The string at addr, up to its terminator, kPutsMax bytes or the end of readable memory.
uint32_t guest_text(uint32_t addr, char* out)
{
    uint32_t n = 0;
    for (uint32_t word = 0; n < kPutsMax; ++n) {
        if (!psx_peek_word((addr + n) & ~3u, &word))
            break;
        const char c = char(word >> (8 * ((addr + n) & 3)));
        if (!c)
            break;
        out[n] = c;
    }
    return n;
}

void echo_clear() { s_echo_len = s_echo_pos = 0; }

void echo_set(const char* text, uint32_t n)
{
    std::memcpy(s_echo, text, n);
    s_echo_len = n;
    s_echo_pos = 0;
}

void tty_putchar(char c, bool bios)
{
    if (bios && s_echo_pos < s_echo_len && s_echo[s_echo_pos] == c) {
        ++s_echo_pos;
        return;
    }
    echo_clear();
    psx_guest_tty_putchar(uint8_t(c));
    if (!bios)
        echo_set(&c, 1);
}

void tty_puts(uint32_t addr, bool bios)
{
    char text[kPutsMax];
    const uint32_t n = guest_text(addr, text);
    if (bios && s_echo_pos == 0 && s_echo_len == n && std::memcmp(s_echo, text, n) == 0)
        return;  // carried on: its characters may still come through putchar
    for (uint32_t i = 0; i < n; ++i)
        psx_guest_tty_putchar(uint8_t(text[i]));
    echo_set(text, n);
}

}  // namespace

extern "C" void psx_bios_hle_plan(PsxBiosHlePlan* plan, const PsxBiosHleRequest* req)
{
    if (!plan)
        return;
    *plan = PsxBiosHlePlan{};
    if (!req)
        return;
    if (req->call_hle) {
        if (req->has_event_anchor)
            plan->call_hle = 1;
        else
            plan->call_hle_unavailable = 1;
    }
    const bool want_skip = (req->call_hle && !req->keep_intro) || req->fast_boot;
    if (want_skip && req->entry_known) {
        if (req->has_shell_anchor)
            plan->boot_skip = 1;
        else
            plan->boot_skip_unavailable = 1;
    }
}

extern "C" void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = 0;
    echo_clear();
    // Installed with both tiers off too: it passes the console output calls on.
    g_psx_bios_hle_hook = bios_hle_dispatch;
}

void (*g_psx_bios_call_observer)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t) = nullptr;

extern "C" int bios_hle_console_output(CPUState* ctx, uint32_t phys)
{
    const uint32_t function = ctx->gpr[9];
    if (g_psx_bios_call_observer)
        g_psx_bios_call_observer(phys, function, phys, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7],
                                 ctx->gpr[PSX_REG_RA]);
    const bool bios = from_bios_code(ctx->gpr[PSX_REG_RA]);
    if ((phys == 0xA0 && function == kPutcharA) || (phys == 0xB0 && function == kPutcharB)) {
        tty_putchar(char(ctx->gpr[4] & 0xFF), bios);
        return 1;
    }
    if ((phys == 0xA0 && function == kPutsA) || (phys == 0xB0 && function == kPutsB)) {
        tty_puts(ctx->gpr[4], bios);
        return 1;
    }
    if (!bios)
        echo_clear();
    return 0;
}

extern "C" int bios_hle_dispatch(CPUState* ctx, uint32_t phys)
{
    if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0 && !s_boot_skip_on)
        return 0;
    const CallArgs in = args_of(ctx);
    const uint32_t function = ctx->gpr[9];
    if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0)
        bios_hle_console_output(ctx, phys);
    if (phys == 0xA0 || phys == 0xC0) {
        hle_record(phys, function, in, 0, kModeBios);
        return 0;
    }
    if (phys == 0xB0) {
        if (!event_call(ctx, function, in)) {
            hle_record(phys, function, in, 0, kModeBios);
            return 0;
        }
        hle_record(phys, function, in, ctx->gpr[2], kModeNative);
        return 1;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell && phys == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
        s_shell_skipped = 1;
        ctx->gpr[2] = 0;
        hle_record(shell, 0, in, 0, kModeShellSkip);
        return 1;
    }
    return 0;
}

extern "C" int psx_bios_hle_enabled(void) { return s_call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
extern "C" int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }

extern "C" const char* psx_bios_hle_backend_name(void)
{
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

extern "C" uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

extern "C" const HleCallRecord* psx_hle_ring_entry(uint64_t seq)
{
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE)
        return nullptr;
    return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}
