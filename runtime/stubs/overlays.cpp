// Neutral native-overlay services until native overlays land: no modules, no shadow runs, no
// capture. The static-table code check and the bad-entry record are real: the dispatcher needs them.
#include "psx/overlays.h"

#include "psx/bios_registry.h"

#include "psx/cpu_state.h"
#include "psx/env_switch.h"
#include "psx/hash.h"
#include "psx/memory.h"

#include <cstdio>
#include <initializer_list>

uint32_t g_native_bad_entry_flag = 0;
uint32_t g_native_bad_entry_fn = 0;
uint32_t g_native_bad_entry_pc = 0;
uint64_t g_native_bad_entry_count = 0;
int32_t g_call_unit_depth = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
OverlayLoaderCallbacks overlay_loader_callbacks = {};

extern "C" void psx_native_bad_entry(CPUState*, uint32_t entry, uint32_t pc)
{
    g_native_bad_entry_flag = 1;
    g_native_bad_entry_fn = entry;
    g_native_bad_entry_pc = pc;
    ++g_native_bad_entry_count;
}

extern "C" int psx_overlay_static_code_matches(const PsxOvRange* ranges, uint32_t range_count, uint32_t hash)
{
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || (!ranges && range_count) || range_count > 4096)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < range_count; ++i) {
        const uint32_t off = ranges[i].addr & 0x1FFFFFFF;
        if (off >= ram_size || ranges[i].len > ram_size - off)
            return 0;
        crc = crc32_update(crc, ram + off, ranges[i].len);
    }
    return ~crc == hash;
}

extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {}
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" uint32_t overlay_loader_get_inprogress(void) { return 0; }
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" int32_t overlay_loader_active_write_check(uint32_t, uint32_t) { return 0; }
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" uint32_t overlay_loader_native_inprogress(void) { return 0; }
extern "C" void overlay_capture_before_dma(uint32_t, uint32_t) {}
extern "C" void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
extern "C" bool overlay_loader_call_native(CPUState*, uint32_t) { return false; }
extern "C" bool overlay_loader_dispatch(CPUState*, uint32_t) { return false; }
extern "C" bool overlay_loader_is_candidate(uint32_t) { return false; }

extern "C" bool overlay_fp_enabled(void)
{
    static PsxEnvSwitch s_fp_log{"PSX_OVERLAY_FP_LOG", psx_env_rule_on_when_set};
    return psx_env_get(&s_fp_log) != 0;
}

extern "C" void overlay_regs_snap(OverlayRegsSnapshot* snap, const CPUState* ctx)
{
    for (int i = 0; i < 32; ++i)
        snap->gpr[i] = ctx->gpr[i];
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

extern "C" void overlay_fp_log(uint32_t, const OverlayRegsSnapshot*, const CPUState*, int) {}

extern "C" uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* valid)
{
    if (valid)
        *valid = 0;
    return 0;
}

extern "C" int psx_overlay_shadow_diff_active(void) { return 0; }

// BIOS modules cannot be built: no module toolchain ships with this program yet.
extern "C" int psx_bios_module_supported(const char*) { return 0; }

extern "C" const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size)
{
    for (const PsxKnownBiosImage& known : psx_known_bios_images)
        if (known.crc32 == crc32 && known.size == size)
            return known.label;
    return nullptr;
}

extern "C" int psx_bios_module_is_cached(const char*, const char*) { return 0; }

extern "C" const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* err, size_t err_size)
{
    if (err && err_size)
        std::snprintf(err, err_size, "%s", "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
}

// No autocapture of overlay images: the host frame's tick does nothing.
extern "C" void overlay_autocapture_tick(void) {}
// No native overlay modules: the load freeze is only remembered, there is no miss cache and no module.
namespace {
int s_overlay_load_freeze = 0;
}  // namespace
extern "C" int overlay_loader_set_load_freeze(int on)
{
    s_overlay_load_freeze = on ? 1 : 0;
    return s_overlay_load_freeze;
}
extern "C" int overlay_loader_load_frozen(void) { return s_overlay_load_freeze; }
extern "C" void overlay_loader_clear_lazy_miss(void) {}
extern "C" int overlay_loader_registered_count(void) { return 0; }
// Overlay-loader status for reports: no loader runs, so nothing is active or loaded.
extern "C" void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                                          int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                                          int checked_max, int* checked_count, uint32_t* last_crc, int* last_file_found)
{
    for (int* p : {active, valid_count, regions_checked, checked_count, last_file_found})
        if (p)
            *p = 0;
    if (cache_dir && cache_dir_size > 0)
        cache_dir[0] = '\0';
    if (game_id && game_id_size > 0)
        game_id[0] = '\0';
    (void)checked;
    (void)checked_max;
    if (last_crc)
        *last_crc = 0;
}
extern "C" void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                            uint64_t* disp_interp, uint64_t* stale_blocked, int* last_write_pc,
                                            int* last_write_addr, int* last_write_size, uint32_t* loads_again,
                                            int* revalidations)
{
    for (int* p : {loads, invalidations, no_manifest, last_write_pc, last_write_addr, last_write_size, revalidations})
        if (p)
            *p = 0;
    for (uint64_t* p : {disp_native, disp_interp, stale_blocked})
        if (p)
            *p = 0;
    if (loads_again)
        *loads_again = 0;
}
// The background compiler is not built, so it never degrades.
extern "C" const char* autocompile_degraded_reason(void) { return nullptr; }
// No background compiler: never busy.
extern "C" int autocompile_busy(void) { return 0; }
// No native overlays: nothing is skipped, shadowed, captured or loaded.
namespace {
template <typename... T>
void zero_out(T*... p)
{
    ((p ? (void)(*p = 0) : (void)0), ...);
}
}  // namespace
extern "C" void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                                uint64_t* deliveries, uint64_t* entries)
{
    zero_out(unit, suppressed, none, sr, deliveries, entries);
}
extern "C" int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }
extern "C" void overlay_loader_take_hot_native(uint32_t* owner, uint64_t* activations) { zero_out(owner, activations); }
extern "C" void overlay_loader_get_shadow_summary(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergent)
{
    zero_out(runs, divergences, first_divergent);
}
extern "C" void overlay_autocapture_get_status(uint32_t* triggers, uint64_t* last_dispatch_delta, int* active)
{
    zero_out(triggers, last_dispatch_delta, active);
}
extern "C" int overlay_capture_count(void) { return 0; }
extern "C" void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us)
{
    zero_out(total_us, max_us, last_us);
}
