// The plug-in interface to the running game: guest memory, guest calls from host code, named
// commands that the debug server runs and the counters it lists, and the widescreen and display
// queries forwarded to the GPU. In host-output scope (a plug-in
// that only watches the game for the local player in netplay) reads become peeks and every entry
// that would change guest state refuses.
#include "mod_runtime_state.h"

#include "psx/bios_registry.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_ws_config.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/mod_runtime.h"
#include "psx/ws_sites.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace VelmoraV4;

namespace {

// Drops the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kHighestGuestAddress = 0xBFFFFFFF;

bool host_output_scope() { return psx_mod_host_output_scope() != 0; }

// Reads the aligned word that contains the address; a failed peek yields 0, which a caller cannot
// tell from a stored 0.
uint32_t peeked_word(uint32_t address)
{
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

// Commands: at most 16 names below 64 characters. The debug server's thread runs them too.
constexpr int kCommands = 16;
struct ModCommand {
    char name[64];
    PsxModCommandFn handler;
};
// Guards both the command table and its count.
std::mutex g_mod_commands_lock;
ModCommand g_mod_commands[kCommands];
int g_mod_command_count = 0;

// Counters: updated on the emulation thread, read by the debug server's thread as they are.
constexpr uint32_t kCounters = 128;
// The name is kept as the caller's pointer, not copied, so the string must stay valid and
// unchanged for as long as the counters are in use.
struct ModCounter {
    std::atomic<const char*> name{nullptr};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> last_frame{0};
};
ModCounter g_mod_counters[kCounters];
// Entries below this count are completely filled in. A reader loads it with acquire, which pairs
// with the release store in psx_mod_counter_add.
std::atomic<uint32_t> g_mod_counter_count{0};
std::atomic<uint64_t> g_mod_counter_overflow{0};

// A separate load and store is enough with a single writing thread; with two writers an addition
// could be lost.
void add_relaxed(std::atomic<uint64_t>& value, uint64_t amount)
{
    value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Runs a guest function in the middle of host code. The arguments go in a0 to a3 (registers 4 to
// 7), and the general registers, pc, hi and lo are put back afterwards, so the interrupted code
// finds them unchanged. Whatever the function writes to memory, and the other CPU state it
// changes, stays. The stack pointer is passed on as it is, so it must already be usable.
uint32_t call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3)
{
    uint32_t gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[PSX_REG_RA] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    // The result must be taken before the registers are restored, because the restore overwrites
    // v0.
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    // The end marker comes after the restore, so the bracket still covers the time when the
    // registers hold the callee's values.
    psx_snapshot_host_call_end();
    return v0;
}

}  // namespace

extern "C" uint32_t psx_mod_read_word(uint32_t address)
{
    return host_output_scope() ? peeked_word(address) : psx_read_word(address);
}

extern "C" uint32_t psx_mod_read_half(uint32_t address)
{
    if (host_output_scope())
        return (peeked_word(address) >> ((address & 2) * 8)) & 0xFFFF;
    return psx_read_half(address);
}

extern "C" uint32_t psx_mod_read_byte(uint32_t address)
{
    if (host_output_scope())
        return (peeked_word(address) >> ((address & 3) * 8)) & 0xFF;
    return psx_read_byte(address);
}

extern "C" void psx_mod_write_word(uint32_t address, uint32_t value)
{
    // A blocked write is dropped, and with no return value the plug-in is not told.
    if (!mod_host_output_write_blocked())
        psx_host_write_word(address, value);
}

extern "C" void psx_mod_write_half(uint32_t address, uint32_t value)
{
    if (!mod_host_output_write_blocked())
        psx_host_write_half(address, value);
}

extern "C" void psx_mod_write_byte(uint32_t address, uint32_t value)
{
    if (!mod_host_output_write_blocked())
        psx_host_write_byte(address, value);
}

extern "C" int psx_mod_write_code_word(uint32_t address, uint32_t word)
{
    if (mod_host_output_write_blocked())
        return 1;
    psx_host_write_word(address, word);
    // This is the difference from psx_mod_write_word: the four bytes are also marked as
    // executable, by physical address, after the new word is in place.
    dirty_ram_mark_executable_range(address & kPhysicalMask, 4);
    return 1;
}

extern "C" uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment)
{
    // Allocating would change guest state, so host-output scope gets 0, and callers must be ready
    // for that instead of an address.
    return host_output_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}

extern "C" uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment)
{
    return host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

// Copies a host buffer into guest RAM. The whole range is checked before the first store, so a
// refused call writes nothing. A length of 0 succeeds for an address inside RAM, even with a null
// source.
extern "C" int psx_mod_host_write_ram(uint32_t address, const void* source, uint32_t length)
{
    if (host_output_scope())
        return 0;
    const uint32_t ram = memory_get_ram_bytes();
    const uint32_t physical = address & kPhysicalMask;
    // The upper limit is tested on the unmasked address, since masking would fold 0xC0001000 onto
    // 0x1000. Testing physical against ram first keeps ram - physical from wrapping, and comparing
    // length with that remainder avoids an overflowing sum. With 0x200000 bytes of RAM and
    // physical 0x1FFFFC, length 4 passes and 5 is refused.
    if ((!source && length) || address > kHighestGuestAddress || physical >= ram || length > ram - physical) {
        mod_call_rejected("psx_mod_host_write_ram", !source && length ? "null source" : "range outside RAM");
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(source);
    uint32_t done = 0;
    // Single bytes lead up to a word boundary, whole words follow and bytes finish the rest. For
    // address 0x80010003 and length 6 that is one byte, one word at 0x80010004 and one byte at
    // 0x80010008.
    for (; done < length && (address + done) % 4 != 0; ++done)
        psx_host_write_byte(address + done, bytes[done]);
    for (; length - done >= 4; done += 4) {
        uint32_t word;
        // The source may have any alignment on the host, so the word is copied out instead of read
        // through a cast pointer.
        std::memcpy(&word, bytes + done, 4);
        psx_host_write_word(address + done, word);
    }
    for (; done < length; ++done)
        psx_host_write_byte(address + done, bytes[done]);
    return 1;
}

extern "C" int psx_mod_dma_write_ram(uint32_t address, const void* source, uint32_t length, int32_t log_tag)
{
    if (host_output_scope())
        return 0;
    return dma_host_cdrom_write(address, static_cast<const uint8_t*>(source), length, log_tag) ? 1 : 0;
}

// A refused call returns 0, which looks the same as a guest function that returned 0.
extern "C" uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                       uint32_t a1, uint32_t a2, uint32_t a3)
{
    if (host_output_scope())
        return 0;
    if (!cpu) {
        mod_call_rejected("psx_mod_call_guest", "null CPU state");
        return 0;
    }
    return call_guest(cpu, function, return_address, a0, a1, a2, a3);
}

// Calls a guest function while trying to keep its cycles off the guest clock. The timing fields
// that call_guest does not restore are saved here, and they are put back only if the cycles were
// in fact left uncharged.
extern "C" uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address,
                                                         uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                                         uint64_t cycle_limit, int* charged, uint64_t* cycles)
{
    // Both outputs are cleared before the first early return, so a refused call leaves them
    // defined.
    if (charged)
        *charged = 0;
    if (cycles)
        *cycles = 0;
    if (host_output_scope())
        return 0;
    if (!cpu) {
        mod_call_rejected("psx_mod_call_guest_uncharged", "null CPU state");
        return 0;
    }
    // These fields must be read before the call, which can change them.
    const uint64_t muldiv_ready = cpu->muldiv_ready, gte_ready = cpu->gte_ready;
    uint8_t read_absorb[sizeof cpu->read_absorb];
    std::memcpy(read_absorb, cpu->read_absorb, sizeof read_absorb);
    const uint8_t absorb_which = cpu->read_absorb_which, fudge = cpu->read_fudge, ld_which = cpu->ld_which;
    const uint32_t ld_absorb = cpu->ld_absorb;

    GuestCycleFreezeState freeze{};
    // If no freeze begins, the function still runs, but the timing fields stay as the call leaves
    // them and both outputs remain 0.
    const bool frozen = psx_cycle_uncharged_begin(&freeze, cycle_limit) != 0;
    const uint32_t v0 = call_guest(cpu, function, return_address, a0, a1, a2, a3);
    if (frozen) {
        // The count is read while the freeze is still open, before psx_cycle_uncharged_end closes
        // it.
        if (cycles)
            *cycles = psx_cycle_uncharged_counted();
        // A nonzero result means the call was not charged, so the saved timing belongs to the
        // clock again. Otherwise the cycles stand, the fields must keep the values that go with
        // them, and charged tells the caller.
        if (psx_cycle_uncharged_end(&freeze)) {
            cpu->muldiv_ready = muldiv_ready;
            cpu->gte_ready = gte_ready;
            std::memcpy(cpu->read_absorb, read_absorb, sizeof read_absorb);
            cpu->read_absorb_which = absorb_which;
            cpu->read_fudge = fudge;
            cpu->ld_which = ld_which;
            cpu->ld_absorb = ld_absorb;
        } else if (charged) {
            *charged = 1;
        }
    }
    return v0;
}

extern "C" uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address,
                                                 uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                                 uint64_t cycle_limit, int* charged)
{
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, cycle_limit, charged,
                                                nullptr);
}

// Adds a command or, for a name already present, replaces its handler without using a slot, so
// replacement works even when the table is full. A new name then gets 0. The name is copied, so
// the caller's string need not outlive the call.
extern "C" int psx_mod_register_command(const char* name, PsxModCommandFn handler)
{
    if (!name || !*name || std::strlen(name) >= sizeof ModCommand{}.name || !handler) {
        mod_call_rejected("psx_mod_register_command", "missing or overlong name, or no handler");
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_mod_commands_lock);
    for (int i = 0; i < g_mod_command_count; ++i) {
        if (std::strcmp(g_mod_commands[i].name, name) == 0) {
            g_mod_commands[i].handler = handler;
            return 1;
        }
    }
    if (g_mod_command_count == kCommands)
        return 0;
    ModCommand& command = g_mod_commands[g_mod_command_count++];
    // The length check at the top guarantees that the name and its terminator fit in the 64 bytes.
    std::strcpy(command.name, name);
    command.handler = handler;
    return 1;
}

// Returns -1 for an unusable reply buffer or an unknown name, and otherwise whatever the handler
// returns. With a usable buffer, the reply is a terminated string on every path, empty if no
// handler ran.
extern "C" int psx_mod_run_command(const char* name, const char* args, char* reply, int size)
{
    if (!reply || size <= 0)
        return -1;
    reply[0] = '\0';
    PsxModCommandFn handler = nullptr;
    if (name) {
        // The lock covers only the lookup. The handler runs after it is released, so it can
        // register or run commands itself without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(g_mod_commands_lock);
        for (int i = 0; i < g_mod_command_count && !handler; ++i)
            if (std::strcmp(g_mod_commands[i].name, name) == 0)
                handler = g_mod_commands[i].handler;
    }
    if (!handler)
        return -1;
    const int result = handler(args ? args : "", reply, size);
    // Ends the string even if the handler filled the buffer to its last byte.
    reply[size - 1] = '\0';
    return result;
}

extern "C" void psx_mod_counter_add(const char* name, uint32_t amount)
{
    if (!name || !*name)
        return;
    const uint64_t frame = mod_runtime_vblank_count();
    const uint32_t count = g_mod_counter_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
        ModCounter& counter = g_mod_counters[i];
        const char* stored = counter.name.load(std::memory_order_relaxed);
        // Equal pointers settle the match without comparing text; strcmp catches the same name
        // held in another string.
        if (stored == name || std::strcmp(stored, name) == 0) {
            add_relaxed(counter.count, amount);
            counter.last_frame.store(frame, std::memory_order_relaxed);
            return;
        }
    }
    // Once the table is full, amounts for new names go into one shared total, while names already
    // listed keep counting.
    if (count == kCounters) {
        add_relaxed(g_mod_counter_overflow, amount);
        return;
    }
    // This slot lies just past the published count, so readers do not look at it yet and relaxed
    // stores suffice.
    ModCounter& counter = g_mod_counters[count];
    counter.name.store(name, std::memory_order_relaxed);
    counter.count.store(amount, std::memory_order_relaxed);
    counter.last_frame.store(frame, std::memory_order_relaxed);
    // The new entry is complete before a reader can count it.
    g_mod_counter_count.store(count + 1, std::memory_order_release);
}

// Fills at most max entries but returns the number of counters in the table: with 40 counters and
// max 16 it writes 16 and returns 40. Any output pointer may be null, and max 0 only asks for the
// number. Each value is loaded separately, so a count and its frame may come from different
// updates.
extern "C" int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                                         uint64_t* overflow)
{
    const uint32_t count = g_mod_counter_count.load(std::memory_order_acquire);
    const uint32_t n = max > 0 ? std::min<uint32_t>(count, uint32_t(max)) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (names)
            names[i] = g_mod_counters[i].name.load(std::memory_order_relaxed);
        if (counts)
            counts[i] = g_mod_counters[i].count.load(std::memory_order_relaxed);
        if (last_frames)
            last_frames[i] = g_mod_counters[i].last_frame.load(std::memory_order_relaxed);
    }
    if (overflow)
        *overflow = g_mod_counter_overflow.load(std::memory_order_relaxed);
    return int(count);
}

extern "C" int32_t psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
extern "C" int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
extern "C" void psx_mod_tag_hud_primitive(uint32_t address, int32_t side) { gpu_ws_tag_hud_primitive(address, side); }
// This goes to gpu_ws_tag_hud_prim, a different GPU entry from the gpu_ws_tag_hud_primitive used
// above, despite the similar name.
extern "C" void psx_mod_anchor_hud_primitive(uint32_t address, int32_t anchor) { gpu_ws_tag_hud_prim(address, anchor); }
extern "C" void psx_mod_tag_screen_mask_quad(uint32_t address) { gpu_ws_tag_screen_mask_quad(address); }
extern "C" void psx_mod_tag_radial_screen_mask_quad(uint32_t address, float factor)
{
    gpu_ws_tag_radial_screen_mask_quad(address, factor);
}
extern "C" void psx_mod_tag_world_primitive(uint32_t address, int32_t flag) { gpu_ws_tag_world_primitive(address, flag); }
extern "C" void psx_mod_tag_feedback_rect(uint32_t address) { gpu_ws_tag_feedback_rect(address); }
extern "C" void psx_mod_set_adaptive_backdrop_preload(int flag) { gpu_ws_set_adaptive_backdrop_preload(flag); }

// The GPU is asked on each call and nothing is cached here, so a plug-in should not assume that
// the size stays the same between calls.
extern "C" uint32_t psx_mod_display_width(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

extern "C" uint32_t psx_mod_display_height(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}
