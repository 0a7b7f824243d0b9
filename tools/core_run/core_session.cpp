#include "core_session.h"

#include "psx/bios_hle.h"
#include "psx/bios_registry.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/hash.h"
#include "psx/host_shell.h"
#include "psx/host_span.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/machine_start.h"
#include "psx/mdec.h"
#include "psx/mod_runtime.h"
#include "psx/pad_ext.h"
#include "psx/savestate.h"
#include "psx/memory.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

#include <cstdlib>
#include <cstring>

namespace velmora::tools {

namespace {

// Without a BIOS the runner answers the console output calls itself (v0 = the character for putchar).
int console_kernel_hook(CPUState* ctx, uint32_t phys)
{
    if (!bios_hle_console_output(ctx, phys))
        return 0;
    ctx->gpr[2] = ctx->gpr[4] & 0xFF;
    return 1;
}

// A BIOS image the runner maps has not run: until the program installs its own kernel vectors they
// are empty, and the runner answers console output there too.
int mapped_bios_hook(CPUState* ctx, uint32_t phys)
{
    uint32_t vector = 0;
    if ((phys == 0xA0 || phys == 0xB0) && psx_peek_word(0x80000000u | phys, &vector) && vector == 0)
        return console_kernel_hook(ctx, phys);
    return bios_hle_dispatch(ctx, phys);
}

uint64_t s_budget = 0;

void budget_hook(uint64_t cycle, uint32_t)
{
    if (s_budget && cycle >= s_budget)
        psx_request_return_to_lobby();
}

void (*s_present)(void) = nullptr;
uint32_t s_entry_pc = 0;

uint64_t s_frame_limit = 0;
uint64_t s_frames_run = 0;
void (*s_frame_hook)(void) = nullptr;
void (*s_netplay_frame)(void) = nullptr;

// The self-check's part of the host frame: port 0 sampled (idle, or the masher's word) and noted
// outside replays, then the frame end and the present point.
void selfcheck_frame(void)
{
    if (!psx_selfcheck_enabled())
        return;
    if (!psx_selfcheck_replay_input()) {
        uint16_t word = 0xFFFF;
        psx_selfcheck_mash_override(&word);
        const PsxNetPad pad{word, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        psx_pad_apply_to_sio(0, &pad);
        psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
    }
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
}

// The host frame's bookkeeping, as the host shell does it: the frame counter and its stamp.
void runner_vblank(void)
{
    ++s_frame_count;
    ++s_frames_run;
    debug_server_record_frame();
    // The match finishes the tick that just ran and admits the next one before anything else of
    // the host frame looks at the pads.
    if (s_netplay_frame)
        s_netplay_frame();
    if (s_frame_hook)
        s_frame_hook();
    // Outside a match and the self-check, whose pads are their own, the debug server's pad
    // overrides act on the next frame.
    if (!s_netplay_frame && !psx_selfcheck_enabled()) {
        debug_server_pads_begin_frame();
        debug_server_pads_apply();
    }
    if (s_frame_limit && s_frames_run >= s_frame_limit)
        psx_request_return_to_lobby();
    uint64_t static_checks = 0;
    psx_overlay_static_get_stats(&static_checks, nullptr, nullptr, nullptr);
    host_frame_stamp(uint32_t(s_frame_count), uint32_t(g_dirty_ram_insns_run), uint32_t(static_checks));
    if (s_present)
        s_present();
    selfcheck_frame();
}

}  // namespace

void core_session_set_present(void (*present)(void)) { s_present = present; }

void core_session_set_frame_limit(uint64_t frames)
{
    s_frame_limit = frames;
    s_frames_run = 0;
}

void core_session_set_frame_hook(void (*hook)(void)) { s_frame_hook = hook; }
void core_session_set_netplay_frame(void (*frame)(void)) { s_netplay_frame = frame; }

uint64_t core_session_frames_run() { return s_frames_run; }
void core_session_set_frames_run(uint64_t frames) { s_frames_run = frames; }

void core_session_reset(CPUState* ctx, const std::vector<uint8_t>& bios)
{
    // The host's reset order, with the runner's own BIOS bytes and an empty drive.
    psx_machine_reset_counters();
    memory_reset();
    memory_load_bios(bios.empty() ? nullptr : bios.data(), bios.size());
    gpu_init();
    psx_machine_init_devices();
    spu_init();
    cdrom_init(nullptr);
    psx_clear_return_to_lobby();
    psx_machine_reset_cpu(ctx);
    gpu_set_vblank_callback(runner_vblank);
    psx_machine_enter_reset_vector(ctx);
    psx_guest_tty_reset();

    const PsxBiosBackend* backend =
        psx_bios_backend_from_image(memory_get_bios_ptr(), PSX_BIOS_ROM_SIZE, memory_get_bios_checksum());
    psx_bios_register(backend);
    psx_bios_activate(backend);
    g_psx_bios_hle_hook = bios.empty() ? console_kernel_hook : mapped_bios_hook;
}

bool core_session_load_exe(CPUState* ctx, const Velmora::PS1Executable& exe, std::string& error)
{
    const uint32_t addr = exe.header.t_addr & 0x1FFFFFFF;
    const uint32_t size = uint32_t(exe.code.size());
    if (addr >= memory_get_ram_bytes() || size > memory_get_ram_bytes() - addr) {
        error = "code image does not fit in RAM";
        return false;
    }
    std::memcpy(memory_get_ram_ptr() + addr, exe.code.data(), size);
    ctx->pc = exe.header.pc0;
    s_entry_pc = exe.header.pc0;
    // A program loaded directly runs as after the BIOS's boot: exceptions use the RAM vectors.
    ctx->cop0[PSX_COP0_SR] &= ~PSX_RESET_SR;
    ctx->gpr[28] = exe.header.gp0;
    const uint32_t sp = exe.header.s_addr ? exe.header.s_addr + exe.header.s_size : 0x801FFFF0u;
    ctx->gpr[PSX_REG_SP] = sp;
    ctx->gpr[30] = sp;
    return true;
}

bool core_session_commit_mods(const std::string& mods_dir, const std::string& exe_path, uint32_t entry,
                              std::string& error)
{
    const std::filesystem::path exe(exe_path);
    if (!VelmoraV4::mod_runtime_initialize(mods_dir, exe.stem().string(), entry, exe, error)) {
        error = "mods unavailable: " + error;
        return false;
    }
    if (!VelmoraV4::mod_runtime_commit("", error, true)) {
        error = "cannot launch with selected mods: " + error;
        return false;
    }
    if (!mod_runtime_begin_session(0)) {
        error = "mod session refused";
        return false;
    }
    return true;
}

void core_session_run(CPUState* ctx) { psx_scheduler_run(ctx); }

bool core_session_snapshot_point(uint32_t pc)
{
    return psx_is_dispatchable(pc) && !psx_get_in_exception() && g_psx_dispatch_depth <= 1 &&
           psx_irq_resume_context_snapshot_safe_at(pc);
}

uint32_t core_session_entry_pc() { return s_entry_pc; }

bool core_session_save(const CPUState* ctx, uint32_t pc, bool raw, std::vector<uint8_t>& out)
{
    CPUState copy = *ctx;
    copy.pc = pc;
    uint8_t* data = nullptr;
    uint64_t len = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&copy, memory_get_bios_checksum(), s_entry_pc, &data, &len)
                       : boot_state_save_buffer(&copy, memory_get_bios_checksum(), s_entry_pc, &data, &len);
    if (ok)
        out.assign(data, data + len);
    std::free(data);
    return ok != 0;
}

bool core_session_load_and_resume(CPUState* ctx, const uint8_t* data, size_t len)
{
    if (!boot_state_load_buffer(data, len, memory_get_bios_checksum(), s_entry_pc, ctx))
        return false;
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    psx_scheduler_resume_at(ctx->pc);
}

void core_session_set_cycle_budget(uint64_t cycles)
{
    s_budget = cycles;
    // Sampled often enough that a run stops within a small fraction of its budget.
    psx_cycle_sample_period = cycles ? 4096 : 0;
    psx_cycle_sample_hook = cycles ? budget_hook : nullptr;
}

uint32_t core_session_state_crc(const CPUState* ctx)
{
    uint32_t regs[35];
    std::memcpy(regs, ctx->gpr, sizeof ctx->gpr);
    regs[32] = ctx->hi;
    regs[33] = ctx->lo;
    regs[34] = ctx->pc;
    uint32_t crc = crc32_update(0xFFFFFFFFu, regs, sizeof regs);
    crc = crc32_update(crc, memory_ram_view(), memory_get_ram_bytes());
    return ~crc;
}

}  // namespace velmora::tools
