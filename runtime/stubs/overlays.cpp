// Loader diagnostics not kept yet: the dispatch probe, the reload record and candidate dumps.
#include "psx/overlays.h"

#include "psx/cpu_state.h"

#include <cstdio>

namespace {
template <typename... T>
void zero_out(T*... p)
{
    ((p ? (void)(*p = 0) : (void)0), ...);
}
}  // namespace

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
