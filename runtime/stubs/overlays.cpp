// Neutral services of native overlays not built yet: no shadow runs, no fingerprint log.
#include "psx/overlays.h"

#include "psx/cpu_state.h"
#include "psx/env_switch.h"
#include "psx/host_fs.h"

#include <cstdio>

#include <initializer_list>

extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {}
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }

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

extern "C" int psx_overlay_shadow_diff_active(void) { return 0; }

// No native overlays: nothing is skipped, shadowed, captured or loaded.
namespace {
template <typename... T>
void zero_out(T*... p)
{
    ((p ? (void)(*p = 0) : (void)0), ...);
}
}  // namespace
extern "C" void overlay_loader_take_hot_native(uint32_t* owner, uint64_t* activations) { zero_out(owner, activations); }
extern "C" void overlay_loader_get_shadow_summary(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergent)
{
    zero_out(runs, divergences, first_divergent);
}

// No shadow runs and no fingerprints: the diff switch has nothing to compare, the reports are
// empty objects and the fingerprint file an empty list.
extern "C" void overlay_loader_set_diff_mode(int) {}
extern "C" void overlay_loader_dump_shadow(char* buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "{\"runs\":0,\"divergences\":0}");
}
extern "C" void overlay_loader_dump_shadow_detail(char* buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "{\"entries\":[]}");
}
extern "C" int overlay_loader_write_fp_file(const char* path)
{
    char err[256];
    return path && host_fs_publish(path, "[]\n", 3, err, sizeof err) ? 0 : -1;
}
// The probe remembers its address; no dispatch reaches it.
namespace {
uint32_t s_cps_probe_pc = 0;
}
extern "C" void overlay_loader_cps_probe_set(uint32_t address) { s_cps_probe_pc = address; }
extern "C" void overlay_loader_cps_probe_get(OverlayCpsProbe* out)
{
    if (out)
        *out = {s_cps_probe_pc, 0, 0, -1, 0, 0, 0, 0};
}

// Candidate index, lazy manifests, the static-code match cache and the native-call ring are not
// kept yet: their counters stay 0 and their dumps are empty.
extern "C" void overlay_loader_get_reload_debug(int* valid, uint32_t* self_mods, uint32_t* candidates,
                                                uint32_t* modules, uint32_t* last_crc, uint32_t* rehashes,
                                                uint32_t* rehash_misses, uint32_t* last_rehash_crc)
{
    zero_out(valid, self_mods, candidates, modules, last_crc, rehashes, rehash_misses, last_rehash_crc);
}
extern "C" uint64_t overlay_loader_gen_fastpath(void) { return 0; }
extern "C" uint64_t overlay_loader_candidate_overflow(void) { return 0; }
extern "C" uint64_t overlay_loader_pair_aliases(void) { return 0; }
extern "C" uint64_t overlay_loader_segment_alias_interp(void) { return 0; }
extern "C" uint64_t overlay_loader_segment_native(void) { return 0; }
extern "C" int overlay_loader_range_link_count(void) { return 0; }
extern "C" int overlay_loader_range_index_overflow(void) { return 0; }
extern "C" int overlay_loader_lazy_manifest_count(void) { return 0; }
extern "C" int overlay_loader_lazy_manifest_overflow(void) { return 0; }
extern "C" void overlay_loader_static_match_stats(uint64_t* rehashes, uint64_t* crc_misses, uint64_t* gen_fastpath)
{
    zero_out(rehashes, crc_misses, gen_fastpath);
}

namespace {
int write_json(char* buf, int size, const char* text)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, size_t(size), "%s", text);
    return n < size ? n : size - 1;
}
}  // namespace
extern "C" int overlay_loader_dump_candidates(char* buf, int size) { return write_json(buf, size, "[]"); }
extern "C" int overlay_loader_dump_candidates_at(uint32_t, char* buf, int size) { return write_json(buf, size, "[]"); }
extern "C" int overlay_loader_dump_lazy_at(uint32_t, char* buf, int size)
{
    return write_json(buf, size, "{\"recovered_region\":null,\"entries\":[]}");
}
extern "C" int overlay_loader_dump_native_ring(char* buf, int size)
{
    return write_json(buf, size, "{\"native_exec\":0,\"calls_total\":0,\"would_run\":0,\"in_progress\":0,\"recent\":[]}");
}
