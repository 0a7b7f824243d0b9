/*
 * Runs the guest once from a reset and gathers what it left behind. run_machine mounts the disc,
 * loads the guest, points the file-level state at the caller's run and outcome, and installs poll
 * as the host hook. While the guest runs, poll drains the event ring and hands each safe point to
 * the run's action, which may keep the machine or rewind it. That state is shared, so runs must
 * not overlap, and a rewind belongs inside the action.
 */
#include "machine_run.h"

#include "core_session.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/event_ring.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/state_digest.h"

#include "psx/interrupts.h"

#include <cstring>
#include <fstream>

namespace velmora::test {

namespace {

const MachineRun* s_run = nullptr;
MachineOutcome* s_out = nullptr;
uint64_t s_ring_seen = 0;
std::vector<uint8_t> s_saved;  // kept here: a load restarts the guest and never returns to its caller
uint64_t s_saved_cycle = 0;

void collect_irqs()
{
    const uint64_t total = event_ring_total();
    for (; s_ring_seen < total; ++s_ring_seen) {
        const EventRingRecord* r = event_ring_get(s_ring_seen);
        if (r && r->kind == EVENT_ISTAT_RAISE)
            s_out->irqs.push_back({r->cycle, r->detail});
    }
}

void poll(CPUState* ctx, uint32_t pc)
{
    if (!velmora::tools::core_session_snapshot_point(pc))
        return;
    collect_irqs();
    // The count is not taken back by a rewind: safe points run again after a load get new, higher
    // numbers.
    const uint64_t n = s_out->safe_points++;
    if (s_run->at_safe_point)
        s_run->at_safe_point(ctx, pc, n);
}

}  // namespace

std::string machine_run_disc(const std::string& folder)
{
    const std::string path = folder + "/machine.iso";
    std::ofstream f(path, std::ios::binary);
    std::vector<char> sector(2048);
    for (uint32_t k = 0; k < 200; ++k) {
        // The i / 97 term breaks the 256-byte repeat of i * 7: bytes 0 and 256 of a sector differ
        // by 2. First bytes step by 131 (0, 131, 6, ...), so no two of the 200 sectors start
        // alike.
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = char((k * 131 + i * 7 + i / 97) & 0xFF);
        f.write(sector.data(), std::streamsize(sector.size()));
    }
    return path;
}

bool machine_run_keep(CPUState* ctx, uint32_t pc, bool raw)
{
    s_saved_cycle = psx_get_cycle_count();
    return velmora::tools::core_session_save(ctx, pc, raw, s_saved);
}

void machine_run_rewind(CPUState* ctx)
{
    if (s_saved.empty())
        return;
    // Drain the ring before trimming, or records from the abandoned stretch would be collected
    // after the load.
    collect_irqs();
    auto& irqs = s_out->irqs;
    // With a state kept at cycle 1000, raises at 990 and 1000 stay and one at 1010 goes, to be
    // recorded again when the guest repeats it.
    while (!irqs.empty() && irqs.back().cycle > s_saved_cycle)
        irqs.pop_back();
    // Counted before the load, since a successful one does not come back here.
    ++s_out->loads;
    velmora::tools::core_session_load_and_resume(ctx, s_saved.data(), s_saved.size());
}

std::vector<uint32_t> machine_digests(const CPUState* ctx)
{
    SioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    return {netplay_core_digest(ctx), netplay_av_digest(),       netplay_aux_digest(),
            netplay_cdrom_digest(),   netplay_spad_digest(),     netplay_dma_digest(),
            netplay_sio_digest(),     netplay_baseline_ext_digest(), netplay_master_digest(ctx),
            netplay_spu_regs_digest(), netplay_spu_digest(),     netplay_mdec_digest(),
            sio.part[1]};
}

bool run_machine(const MachineRun& run, MachineOutcome& out, std::string& error)
{
    static CPUState ctx;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/machine_mix.exe", error);
    if (!exe)
        return false;
    out = MachineOutcome{};
    velmora::tools::core_session_reset(&ctx, {});
    cdrom_init(run.disc.c_str());
    if (!cdrom_has_disc()) {
        error = "the disc image did not mount";
        return false;
    }
    cdrom_set_speed(run.disc_speed);
    cdrom_set_instant_rate(run.instant_rate);
    if (run.warm_routes) {
        const int32_t route[] = {30, 40};
        cdrom_register_warm_route(20, route, 2, 8);
    }
    if (!velmora::tools::core_session_load_exe(&ctx, *exe, error))
        return false;
    // The failure returns all lie above, so none leaves the hook or these pointers set.
    s_run = &run;
    s_out = &out;
    s_ring_seen = event_ring_total();
    // A rewind before this run's first keep then does nothing, instead of loading an earlier run's
    // state.
    s_saved.clear();
    g_psx_host_poll_hook = poll;
    velmora::tools::core_session_set_cycle_budget(run.stop_cycles);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    g_psx_host_poll_hook = nullptr;
    // Picks up interrupts raised since the last safe point; it needs s_out still set.
    collect_irqs();
    s_run = nullptr;
    s_out = nullptr;
    out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    out.digests = machine_digests(&ctx);
    std::memcpy(&out.rounds, out.ram.data() + 0x100000, 4);
    out.result = ctx.gpr[2];
    return true;
}

}  // namespace velmora::test
