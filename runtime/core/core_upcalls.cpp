// The tables through which the core calls the layers above it, with their neutral answers: no
// match runs, no native code runs or watches RAM, no mod hook or render pass is in progress.
#include "psx/core_upcalls.h"

#include <cstring>

int32_t g_psx_netplay_live = 0;
int32_t g_psx_present_deferred = 0;
int32_t g_call_unit_depth = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int32_t g_psx_render_pass_active = 0;
int32_t g_boot_state_cpu_timing_restored = 0;

namespace {

int no_match() { return 0; }
void nothing() {}
void no_snapshot(CPUState*, uint32_t) {}
uint32_t no_tick() { return 0; }
int no_seat() { return -1; }

uint32_t no_native() { return 0; }
void no_escape(uint64_t) {}
int no_bail() { return 0; }
void no_dma(uint32_t, uint32_t) {}
void no_dma_data(uint32_t, uint32_t, const uint8_t*) {}
// Clearing the flag tells the caller that the returned 0 is not a CRC.
uint32_t no_crc(uint32_t, uint8_t* valid)
{
    if (valid)
        *valid = 0;
    return 0;
}
int no_variant(const PsxOvRange*, uint32_t, uint32_t) { return 0; }

// The whole record is zeroed, so the caller is not left with uninitialised fields when no context
// was saved.
int no_context(ModFunctionEntryContext* record)
{
    if (record)
        std::memset(record, 0, sizeof *record);
    return 0;
}
void no_restore(const ModFunctionEntryContext*) {}
int32_t no_scope() { return 0; }
int32_t store_dropped(RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t) { return 5; }
// Here the neutral answer is 1: with nobody to forbid it, a read goes ahead.
int32_t read_allowed(uint32_t, uint32_t) { return 1; }

// An entry the caller gives replaces the one held.
template <typename F>
void take(F& held, F given)
{
    // A null entry leaves the held function in place, so the tables can be called through without
    // null tests. It also means that null cannot remove an installed function; a neutral one has
    // to be passed instead.
    if (given)
        held = given;
}

}  // namespace

// The initialisers are positional and must follow the order of the struct's fields. Several fields
// take the same function type, so the compiler would not notice two of them swapped.
PsxNetplayUpcalls g_psx_netplay_upcalls = {no_match, nothing, no_snapshot, no_match, no_tick, no_match, no_match, no_seat};
PsxNativeCodeUpcalls g_psx_native_code_upcalls = {no_native, no_escape, nothing,  no_bail, nothing,
                                                  nothing,   no_dma,    no_dma_data, no_crc, no_variant};
PsxModUpcalls g_psx_mod_upcalls = {no_context, no_restore, no_match, no_scope, store_dropped, read_allowed};

// The pointers are copied one by one, so the caller's table may be temporary, and a table with
// some null entries changes only the others. A field added to the struct needs its own line here,
// or the setter ignores it.
extern "C" void psx_core_set_netplay_upcalls(const PsxNetplayUpcalls* u)
{
    if (!u)
        return;
    PsxNetplayUpcalls& t = g_psx_netplay_upcalls;
    take(t.active, u->active);
    take(t.pump, u->pump);
    take(t.poll_snap, u->poll_snap);
    take(t.is_host, u->is_host);
    take(t.sim_tick, u->sim_tick);
    take(t.is_resimulating, u->is_resimulating);
    take(t.cd_bisect_active, u->cd_bisect_active);
    take(t.local_slot, u->local_slot);
}

extern "C" void psx_core_set_native_code_upcalls(const PsxNativeCodeUpcalls* u)
{
    if (!u)
        return;
    PsxNativeCodeUpcalls& t = g_psx_native_code_upcalls;
    take(t.inprogress, u->inprogress);
    take(t.shadow_escape_fixup, u->shadow_escape_fixup);
    take(t.shadow_scheduler_escape_fixup, u->shadow_scheduler_escape_fixup);
    take(t.shadow_thread_switch_bail, u->shadow_thread_switch_bail);
    take(t.rearm_after_reset, u->rearm_after_reset);
    take(t.resync_after_restore, u->resync_after_restore);
    take(t.capture_before_dma, u->capture_before_dma);
    take(t.capture_on_dma, u->capture_on_dma);
    take(t.resident_crc_at, u->resident_crc_at);
    take(t.static_code_matches, u->static_code_matches);
}

extern "C" void psx_core_set_mod_upcalls(const PsxModUpcalls* u)
{
    if (!u)
        return;
    PsxModUpcalls& t = g_psx_mod_upcalls;
    take(t.context_save, u->context_save);
    take(t.context_restore, u->context_restore);
    take(t.function_entry_active, u->function_entry_active);
    take(t.host_output_scope, u->host_output_scope);
    take(t.render_pass_store_to, u->render_pass_store_to);
    take(t.render_pass_mmio_read_allowed, u->render_pass_mmio_read_allowed);
}
