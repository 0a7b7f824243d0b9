// The native overlay loader: start-up over the module cache, the host table every module
// receives, the loading of one module with all its checks, manifest pairs, BIOS-resident preload,
// the background image warm-up, publication of freshly built modules, rescans, the load freeze and
// the choice of the compiler backend. Refusals go to the message buffer only; files are never
// deleted or moved.
#include "psx/overlay_loader.h"

#include "psx/bios_registry.h"
#include "psx/cycle_costs.h"
#include "psx/cpu_state.h"
#include "psx/data_shards.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/fntrace.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_nclip.h"
#include "psx/host_modules.h"
#include "psx/host_span.h"
#include "psx/interrupts.h"
#include "psx/mod_runtime.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/pgxp.h"
#include "psx/scheduler.h"
#include "psx/traps.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

int32_t g_overlay_loader_active = 0;
int32_t g_overlay_image_warm_pending = 0;
int32_t g_overlay_image_warm_loaded = 0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmStartMs = 5000;
constexpr int kWarmMaxRecords = 8;
constexpr uint32_t kWarmRegion = 0x00010000u;

struct OverlayLoadedPair {
    uint64_t id;
    OverlayManifestFunc* recs;
    int32_t count, tier, provenance;
};

struct OverlayWarmSlot {
    std::atomic<int> state{0};
    std::atomic<void*> handle{nullptr};
};

char s_last_msg[256];
char s_backend_msg[256];
char s_root[OVERLAY_PATH_MAX];
char s_game_id[64];
uint32_t s_config_hash = 0;

// The canonical cache root, computed once and read by the publication thread too.
std::mutex s_canon_root_lock;
int s_canon_root_state = 0;  // 0 not computed, 1 ok, -1 failed
char s_canon_root[1024];

char s_loaded_paths[OVERLAY_MAX_LOADED_DLLS][OVERLAY_PATH_MAX];
int s_nloaded_paths = 0;
void (*s_dll_flush[OVERLAY_OWNER_SLOTS])(void);
int s_ndlls = 0;
OverlayLoadedPair s_loaded_pairs[OVERLAY_LOADED_PAIR_CAP];
int s_loaded_pair_n = 0;
OverlayWarmSlot s_image_warm[OVERLAY_CACHE_IDX_CAP];
std::atomic<bool> s_warm_dropped{false};
OverlayHostCallbacks s_callbacks;
const void* s_pgxp_hooks[5];
int s_load_frozen = 0;
int s_backend_active = 0;
uint64_t s_load_total_us = 0, s_load_max_us = 0, s_load_last_us = 0;

template <typename F>
const void* fn_slot(F* f)
{
    return reinterpret_cast<const void*>(f);
}

void fill_callbacks()
{
    s_pgxp_hooks[0] = fn_slot(psx_pgxp_load);
    s_pgxp_hooks[1] = fn_slot(psx_pgxp_store);
    s_pgxp_hooks[2] = fn_slot(psx_pgxp_alu);
    s_pgxp_hooks[3] = fn_slot(psx_pgxp_muldiv);
    s_pgxp_hooks[4] = fn_slot(psx_pgxp_cop2);
    const void* table[OVERLAY_HOST_CALLBACK_SLOTS] = {
        fn_slot(overlay_dispatch_call_probed),
        fn_slot(overlay_ci_wrapper),
        fn_slot(overlay_ci_at_wrapper),
        fn_slot(overlay_cpu_charge),
        fn_slot(gte_execute),
        fn_slot(psx_syscall),
        fn_slot(psx_unknown_dispatch),
        nullptr,
        fn_slot(psx_restore_state_escape),
        &g_psx_call_bail,
        &g_psx_bail_first,
        &g_psx_bail_resolved,
        fn_slot(psx_ws_backdrop_x),
        fn_slot(psx_ws_x_margin),
        fn_slot(psx_ws_sprite_tag),
        fn_slot(psx_ws_backdrop_value),
        fn_slot(psx_native_bad_entry),
        fn_slot(psx_cyc_load_word_slow),
        fn_slot(psx_cyc_load_half_slow),
        fn_slot(psx_cyc_load_byte),
        fn_slot(psx_cyc_lwc2_read),
        fn_slot(psx_icache_fetch_fn),
        fn_slot(psx_muldiv_set),
        fn_slot(psx_muldiv_stall),
        fn_slot(psx_mult_latency_s),
        fn_slot(psx_mult_latency_u),
        fn_slot(psx_gte_stall),
        fn_slot(psx_gte_read),
        fn_slot(psx_slice_block_impl),
        fn_slot(gte_read_data),
        fn_slot(gte_read_ctrl),
        fn_slot(gte_write_data),
        fn_slot(gte_write_ctrl),
        fn_slot(psx_rfe_mark_escape),
        fn_slot(psx_ws_player_x_bound),
        fn_slot(gte_precision_store_word),
        fn_slot(psx_ws_depth_bound),
        fn_slot(psx_ws_plane_nx),
        fn_slot(psx_ws_xclip_bound),
        fn_slot(psx_ws_cull_keep_result),
        fn_slot(psx_ws_aspect_cone_result),
        fn_slot(psx_ws_angle_widen),
        fn_slot(psx_game_text_native_ok),
        s_pgxp_hooks,
        fn_slot(psx_ws_screen_x_bound),
        fn_slot(psx_mod_function_entry),
        &g_debug_last_store_pc,
        fn_slot(psx_ws_masked_reject),
        fn_slot(psx_ws_nclip_branch),
        fn_slot(psx_ws_cull_scale),
        fn_slot(gte_nclip_exact_sign),
        fn_slot(psx_mod_instruction),
        fn_slot(psx_mod_memory_address),
        // The mod runtime's immediate-patch selector.
        fn_slot(psx_mod_immediate_patch),
    };
    std::memcpy(s_callbacks.slot, table, sizeof table);
}

uint64_t now_us()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// 2 when a component of the path is "gcc", else 1 for "tcc", else 0 (either case).
int tier_of_path(const char* path)
{
    int tier = 0;
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == 3 && strncasecmp(p, "gcc", 3) == 0)
            return 2;
        if (n == 3 && strncasecmp(p, "tcc", 3) == 0)
            tier = 1;
        if (!end)
            break;
        p = end + 1;
    }
    return tier;
}

bool manifest_path_of(const char* path, char* out, size_t size)
{
    const size_t n = std::strlen(path);
    const size_t stem = (n >= 3 && std::strcmp(path + n - 3, ".so") == 0) ? n - 3 : n;
    const int w = std::snprintf(out, size, "%.*s.ranges", int(stem), path);
    return w > 0 && size_t(w) < size;
}

uint32_t parent_segment(const char* path)
{
    char dir[OVERLAY_PATH_MAX];
    std::snprintf(dir, sizeof dir, "%s", path);
    if (char* slash = std::strrchr(dir, '/'))
        *slash = '\0';
    else
        dir[0] = '\0';
    return overlay_cache_segment_of_dir(dir);
}

bool records_equal(const OverlayManifestFunc& a, const OverlayManifestFunc& b)
{
    if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid || a.nranges != b.nranges)
        return false;
    for (int i = 0; i < a.nranges; ++i)
        if ((a.range_start[i] & 0x1FFFFFFFu) != (b.range_start[i] & 0x1FFFFFFFu) || a.range_len[i] != b.range_len[i])
            return false;
    return true;
}

int loaded_pair_find(int tier, int provenance, uint64_t id, const OverlayManifestFunc* recs, int count)
{
    if (provenance == -1)
        return -1;
    for (int i = 0; i < s_loaded_pair_n; ++i) {
        const OverlayLoadedPair& p = s_loaded_pairs[i];
        if (p.tier != tier || p.provenance != provenance || p.id != id || p.count != count)
            continue;
        bool same = true;
        for (int k = 0; k < count && same; ++k)
            same = records_equal(p.recs[k], recs[k]);
        if (same)
            return i;
    }
    return -1;
}

void loaded_pair_commit(int tier, int provenance, uint64_t id, const OverlayManifestFunc* recs, int count)
{
    if (provenance == -1 || count <= 0 || s_loaded_pair_n >= OVERLAY_LOADED_PAIR_CAP ||
        loaded_pair_find(tier, provenance, id, recs, count) >= 0)
        return;
    auto* copy = static_cast<OverlayManifestFunc*>(std::malloc(sizeof(OverlayManifestFunc) * size_t(count)));
    if (!copy)
        return;
    std::memcpy(copy, recs, sizeof(OverlayManifestFunc) * size_t(count));
    s_loaded_pairs[s_loaded_pair_n++] = {id, copy, count, tier, provenance};
}

void release(void* handle)
{
    if (handle)
        ::dlclose(handle);
}

void drop_all_warmups()
{
    s_warm_dropped = true;
    for (int i = 0; i < OVERLAY_CACHE_IDX_CAP; ++i) {
        int queued = 1;
        s_image_warm[i].state.compare_exchange_strong(queued, 3);
        overlay_warm_release(i);
    }
}

void note_load_time(uint64_t t0)
{
    const uint64_t us = now_us() - t0;
    s_load_last_us = us;
    s_load_total_us += us;
    if (us > s_load_max_us)
        s_load_max_us = us;
}

struct ExportWalk {
    void* handle;
    const OverlayManifestFunc* recs;
    int count, owner, tier, registered;
};

void register_export(const char* name, void* user)
{
    auto* w = static_cast<ExportWalk*>(user);
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13)
        return;
    uint32_t entry = 0;
    if (!parse_hex8(name + 5, &entry) || entry == 0)
        return;
    for (int i = 0; i < w->count; ++i) {
        if (w->recs[i].entry != entry)
            continue;
        if (w->recs[i].nranges > 0) {
            auto fn = reinterpret_cast<OverlayNativeFn>(::dlsym(w->handle, name));
            if (fn && cand_register(entry & 0x1FFFFFFFu, fn, &w->recs[i], w->owner, w->tier))
                ++w->registered;
            return;
        }
        break;
    }
    ++overlay_dispatch_counts_mut()->no_manifest;
}

template <typename T>
T sym(void* handle, const char* name)
{
    return reinterpret_cast<T>(::dlsym(handle, name));
}

int load_one_dll_body(const char* path, void* handle)
{
    OverlayDispatchCounts& counts = *overlay_dispatch_counts_mut();
    if (s_nloaded_paths >= OVERLAY_MAX_LOADED_DLLS) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   OVERLAY_MAX_LOADED_DLLS, path);
        release(handle);
        return 0;
    }
    const int ci = overlay_cache_find(path);
    OverlayCacheEntry* entry = overlay_cache_entry(ci);
    const int tier = entry ? entry->tier : tier_of_path(path);

    const uint64_t t0 = now_us();
    char mpath[OVERLAY_PATH_MAX + 8];
    int count = 0, has_pair = 0, provenance = -1;
    uint64_t pair_id = 0;
    uint32_t segment = 0;
    OverlayManifestFunc* recs = manifest_path_of(path, mpath, sizeof mpath)
                                    ? parse_manifest(mpath, &count, &pair_id, &has_pair, &provenance, &segment)
                                    : nullptr;
    if (!recs || count <= 0) {
        std::free(recs);
        loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", mpath);
        release(handle);
        return 0;
    }
    // Everything below frees the records on the way out.
    struct Owned {
        OverlayManifestFunc* p;
        ~Owned() { std::free(p); }
    } owned{recs};

    const uint32_t dir_segment = parent_segment(path);
    if (segment != dir_segment) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", mpath,
                   segment, dir_segment);
        release(handle);
        return 0;
    }
    const bool known_pair = has_pair && loaded_pair_find(tier, provenance, pair_id, recs, count) >= 0;

    if (entry && !known_pair) {
        if (entry->suppressed) {
            release(handle);
            return 0;
        }
        const int free_slots = overlay_cand_free_slots();
        int needed = count;
        if (free_slots == 0)
            needed = entry->indexed ? entry->indexed : (entry->funcs > 1 ? entry->funcs : 1);
        if (needed > free_slots) {
            if (free_slots == 0 && !s_warm_dropped)
                drop_all_warmups();
            else
                overlay_warm_cancel(ci);
            entry->suppressed = 1;
            counts.cand_overflow += uint64_t(needed);
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                       "native coverage is falling back to the interpreter",
                       OVERLAY_CAND_CAP, path, needed, free_slots);
            release(handle);
            return 0;
        }
    }

    int result = 0;
    if (!handle) {
        errno = 0;
        handle = host_modules_open_fresh(path, -1, RTLD_NOW | RTLD_LOCAL, nullptr, 0);
    }
    if (!handle) {
        loader_log("LoadLibrary(%s) failed: %lu", path, static_cast<unsigned long>(errno));
        note_load_time(t0);
        return 0;
    }
    auto abi_fn = sym<uint32_t (*)(void)>(handle, "overlay_abi");
    const uint32_t abi = abi_fn ? abi_fn() : 0;
    auto pair_fn = sym<uint64_t (*)(void)>(handle, "overlay_pair_id");
    auto init_fn = sym<void (*)(const OverlayHostCallbacks*)>(handle, "overlay_init");
    auto flush_fn = sym<void (*)(void)>(handle, "overlay_flush_cycles");
    char missing[16] = "";
    for (int i = 0; i < count && !missing[0]; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
        if (!::dlsym(handle, name))
            std::memcpy(missing, name, sizeof name);
    }
    const int owner = s_ndlls;
    if (abi != OVERLAY_ABI_WORD) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                   path, abi, OVERLAY_ABI_WORD);
    } else if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair_id)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
    } else if (!init_fn) {
        loader_log("no overlay_init in %s", path);
    } else if (missing[0]) {
        loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, missing);
    } else if (!flush_fn) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
    } else if (known_pair) {
        ++counts.pair_alias;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        result = -1;
    } else if (owner >= OVERLAY_OWNER_SLOTS) {
        loader_log("overlay DLL owner table full for %s", path);
    } else if (overlay_cand_free_slots() < count) {
        counts.cand_overflow += uint64_t(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   OVERLAY_CAND_CAP, path, count);
    } else if (overlay_elf_function_exports(path, nullptr, nullptr) <= 0) {
        loader_log("no export dir in %s", path);
    } else {
        init_fn(&s_callbacks);
        s_dll_flush[owner] = flush_fn;
        const uint64_t overflow_before = counts.cand_overflow;
        ExportWalk walk = {handle, recs, count, owner, tier, 0};
        overlay_elf_function_exports(path, register_export, &walk);
        if (has_pair && walk.registered == count)
            loaded_pair_commit(tier, provenance, pair_id, recs, count);
        if (counts.cand_overflow != overflow_before)
            loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       OVERLAY_CAND_CAP, path, walk.registered,
                       static_cast<unsigned long long>(counts.cand_overflow - overflow_before));
        else
            loader_log("loaded %s -> %d candidates (%u no-manifest)", path, walk.registered,
                       unsigned(counts.no_manifest));
        result = walk.registered;
        if (result == 0)
            s_dll_flush[owner] = nullptr;
    }
    if (result <= 0)
        release(handle);
    note_load_time(t0);
    if (result != 0) {
        overlay_loader_bump_generation();
        std::snprintf(s_loaded_paths[s_nloaded_paths++], OVERLAY_PATH_MAX, "%s", path);
    }
    if (result > 0) {
        ++s_ndlls;
        ++counts.loads;
    }
    return result;
}

// The canonical root without trailing separators; false when it cannot be computed.
bool canonical_root(char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(s_canon_root_lock);
    if (s_canon_root_state == 0) {
        s_canon_root_state = overlay_path_canonicalize(s_root, s_canon_root, sizeof s_canon_root) ? 1 : -1;
        size_t n = std::strlen(s_canon_root);
        while (s_canon_root_state == 1 && n > 1 && s_canon_root[n - 1] == '/')
            s_canon_root[--n] = '\0';
    }
    if (s_canon_root_state != 1)
        return false;
    std::snprintf(out, size, "%s", s_canon_root);
    return true;
}

// A canonical path below the root whose file name is a module name of the cache.
bool canonical_acceptable(const char* canonical)
{
    char root[1024];
    if (!canonical_root(root, sizeof root)) {
        loader_log("publication rejected: cache root %s does not canonicalize", s_root);
        return false;
    }
    const size_t n = std::strlen(root);
    const size_t skip = (n == 1 && root[0] == '/') ? 0 : n;
    if (std::strncmp(canonical, root, n) != 0 || canonical[skip] != '/')
        return false;
    const char* slash = std::strrchr(canonical, '/');
    uint32_t a = 0, b = 0;
    return psx_overlay_cache_name_parse(slash + 1, &a, &b) != 0;
}

void warm_thread(std::vector<std::pair<int, std::string>> list, Clock::time_point start)
{
    ::setpriority(PRIO_PROCESS, 0, 10);  // this thread only on Linux
    std::this_thread::sleep_until(start);
    for (const auto& [ci, path] : list) {
        OverlayWarmSlot& slot = s_image_warm[ci];
        if (slot.state.load() == 1) {
            void* h = host_modules_open_fresh(path.c_str(), -1, RTLD_NOW | RTLD_LOCAL, nullptr, 0);
            slot.handle.store(h);
            int queued = 1;
            if (slot.state.compare_exchange_strong(queued, h ? 2 : -1)) {
                if (h)
                    ++reinterpret_cast<std::atomic<int32_t>&>(g_overlay_image_warm_loaded);
            } else {
                slot.handle.store(nullptr);
                release(h);
                slot.state.store(0);
            }
        }
        --reinterpret_cast<std::atomic<int32_t>&>(g_overlay_image_warm_pending);
    }
}

void start_warmup(Clock::time_point earliest)
{
    if (const char* v = std::getenv("PSX_OVERLAY_IMAGE_WARM"); v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'))
        return;
    if (s_warm_dropped || overlay_cand_free_slots() == 0)
        return;
    std::vector<std::pair<int, std::string>> list;
    for (int ci = 0; ci < overlay_cache_count(); ++ci) {
        const OverlayCacheEntry* e = overlay_cache_entry(ci);
        if (e->region != kWarmRegion || e->suppressed || e->funcs < 1 || e->funcs > kWarmMaxRecords)
            continue;
        int idle = 0;
        if (s_image_warm[ci].state.compare_exchange_strong(idle, 1)) {
            list.emplace_back(ci, e->path);
            ++reinterpret_cast<std::atomic<int32_t>&>(g_overlay_image_warm_pending);
        }
    }
    if (list.empty())
        return;
    try {
        std::thread(warm_thread, list, earliest).detach();
    } catch (const std::exception&) {
        for (const auto& item : list) {
            s_image_warm[item.first].state.store(0);
            --reinterpret_cast<std::atomic<int32_t>&>(g_overlay_image_warm_pending);
        }
    }
}

void mark_candidate_entries()
{
    for (int i = 0; i < overlay_cand_count(); ++i)
        overlay_exact_entry_set(overlay_cand_get(i)->entry);
}

}  // namespace

extern "C" uint32_t overlay_loader_codegen_hash(void) { return OVERLAY_CODEGEN_HASH; }

extern "C" const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

extern "C" void loader_log(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, ap);
    va_end(ap);
}

extern "C" const char* overlay_loader_last_msg(void) { return s_last_msg; }

extern "C" const OverlayHostCallbacks* overlay_loader_callbacks(void)
{
    fill_callbacks();
    return &s_callbacks;
}

extern "C" int overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash)
{
    const Clock::time_point earliest = Clock::now() + std::chrono::milliseconds(kWarmStartMs);
    overlay_dispatch_reset_indexes();
    std::snprintf(s_root, sizeof s_root, "%s", cache_root ? cache_root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    {
        std::lock_guard<std::mutex> lock(s_canon_root_lock);
        s_canon_root_state = 0;
    }
    ds_init(s_root, s_game_id);
    fill_callbacks();
    overlay_cache_configure(s_root, s_game_id, s_config_hash);
    scan_cache_dir();
    mark_candidate_entries();
    load_bios_resident_shards();
    start_warmup(earliest);
    overlay_dispatch_read_switches();
    g_overlay_loader_active = 1;
    overlay_dispatch_set_serving(1);
    return 1;
}

extern "C" int overlay_loader_active(void) { return g_overlay_loader_active; }

extern "C" int load_one_dll(const char* path, void* handle)
{
    const uint64_t span = host_span_begin();
    const int r = load_one_dll_body(path, handle);
    host_span_end(HOST_SPAN_DLL_REGISTER, span, r);
    return r;
}

extern "C" void load_bios_resident_shards(void)
{
    int modules = 0, candidates = 0;
    for (int ci = 0; ci < overlay_cache_count(); ++ci) {
        OverlayCacheEntry* e = overlay_cache_entry(ci);
        if (!e->bios_resident || e->funcs < 1 || e->funcs != e->indexed || e->suppressed ||
            overlay_loader_path_loaded(e->path))
            continue;
        const int r = load_one_dll(e->path, nullptr);
        if (r > 0) {
            ++modules;
            candidates += r;
        }
    }
    if (modules)
        loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", modules, candidates);
}

extern "C" int overlay_loader_path_loaded(const char* path)
{
    for (int i = 0; i < s_nloaded_paths; ++i)
        if (std::strcmp(s_loaded_paths[i], path) == 0)
            return 1;
    return 0;
}

extern "C" int overlay_loader_loaded_path_count(void) { return s_nloaded_paths; }

extern "C" void (*overlay_loader_owner_flush(int owner))(void)
{
    return owner >= 0 && owner < OVERLAY_OWNER_SLOTS ? s_dll_flush[owner] : nullptr;
}

extern "C" int overlay_warm_state(int ci)
{
    return ci >= 0 && ci < OVERLAY_CACHE_IDX_CAP ? s_image_warm[ci].state.load() : 0;
}

extern "C" void overlay_warm_cancel(int ci)
{
    if (ci < 0 || ci >= OVERLAY_CACHE_IDX_CAP)
        return;
    int queued = 1;
    s_image_warm[ci].state.compare_exchange_strong(queued, 3);
}

extern "C" void overlay_warm_release(int ci)
{
    if (ci < 0 || ci >= OVERLAY_CACHE_IDX_CAP || s_image_warm[ci].state.load() != 2)
        return;
    release(s_image_warm[ci].handle.exchange(nullptr));
    s_image_warm[ci].state.store(0);
}

// ---- publication ---------------------------------------------------------------------------------

extern "C" int overlay_path_canonicalize(const char* path, char* out, size_t size)
{
    char buf[PATH_MAX];
    if (!path || !::realpath(path, buf))
        return 0;
    const size_t n = std::strlen(buf);
    if (n == 0 || n >= 1024 || n + 1 > size)
        return 0;
    std::memcpy(out, buf, n + 1);
    return 1;
}

extern "C" int overlay_path_canonicalize_handle(int fd, char* out, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[1024];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf) || size_t(n) + 1 > size || buf[0] != '/')
        return 0;
    std::memcpy(out, buf, size_t(n));
    out[n] = '\0';
    return 1;
}

extern "C" int published_path_valid(const char* path, char* canonical, size_t size)
{
    if (!g_overlay_loader_active || !path || !path[0])
        return 0;
    char canon[1024];
    char root[1024];
    if (!canonical_root(root, sizeof root)) {
        loader_log("publication rejected: cache root %s does not canonicalize", s_root);
        return 0;
    }
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !canonical_acceptable(canon))
        return 0;
    if (std::strlen(canon) + 1 > size)
        return 0;
    std::memcpy(canonical, canon, std::strlen(canon) + 1);
    return 1;
}

extern "C" OverlayPreparedModule* overlay_loader_prepare_published(const char* path)
{
    char canon[OVERLAY_PATH_MAX];
    if (!published_path_valid(path, canon, sizeof canon))
        return nullptr;
    auto* rec = static_cast<OverlayPreparedModule*>(std::calloc(1, sizeof(OverlayPreparedModule)));
    if (!rec)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && overlay_path_canonicalize_handle(fd, rec->path, sizeof rec->path) &&
              canonical_acceptable(rec->path);
    if (ok) {
        // The file held open is the one loaded, whatever is renamed over its path meanwhile.
        rec->handle = host_modules_open_fresh(rec->path, fd, RTLD_NOW | RTLD_LOCAL, nullptr, 0);
        ok = rec->handle != nullptr;
    }
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        release(rec->handle);
        std::free(rec);
        return nullptr;
    }
    return rec;
}

extern "C" int overlay_loader_commit_published(OverlayPreparedModule* rec)
{
    if (!rec)
        return 0;
    const uint64_t span = host_span_begin();
    int r = 0;
    char canon[OVERLAY_PATH_MAX];
    if (s_load_frozen || psx_netplay_is_resimulating() || !published_path_valid(rec->path, canon, sizeof canon) ||
        overlay_loader_path_loaded(canon)) {
        release(rec->handle);
    } else {
        r = load_one_dll(canon, rec->handle);
    }
    std::free(rec);
    host_span_end(HOST_SPAN_PUBLISH_COMMIT, span, r);
    return r;
}

extern "C" void overlay_loader_discard_prepared(OverlayPreparedModule* rec)
{
    if (!rec)
        return;
    release(rec->handle);
    std::free(rec);
}

extern "C" void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

extern "C" void overlay_loader_rescan(void)
{
    if (!g_overlay_loader_active || s_load_frozen || psx_netplay_is_resimulating())
        return;
    const uint64_t span = host_span_begin();
    scan_cache_dir();
    mark_candidate_entries();
    load_bios_resident_shards();
    overlay_dispatch_clear_checked();
    overlay_loader_bump_generation();
    host_span_end(HOST_SPAN_LOADER_RESCAN, span, overlay_cache_count());
}

extern "C" int overlay_loader_set_load_freeze(int on)
{
    s_load_frozen = on ? 1 : 0;
    return s_load_frozen;
}

extern "C" int overlay_loader_load_frozen(void) { return s_load_frozen; }

// ---- backend ---------------------------------------------------------------------------------------

extern "C" int overlay_backend_resolve(const char* want, int gcc_toolchain)
{
    int wanted = 0;
    if (want && std::strcmp(want, "gcc") == 0)
        wanted = 1;
    else if (want && std::strcmp(want, "tcc") == 0)
        wanted = 3;
    else if (want && std::strcmp(want, "auto-no-gcc") == 0)
        wanted = 4;
    int effective = -1;
    static const std::string s_env = [] {
        const char* v = std::getenv("PSX_OVERLAY_BACKEND");
        return std::string(v ? v : "");
    }();
    if (const char* env = s_env.c_str(); env[0]) {
        if (std::strcmp(env, "gcc") == 0)
            effective = 1;
        else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0)
            effective = 3;
        else if (std::strcmp(env, "auto") == 0)
            effective = gcc_toolchain ? 1 : 3;
    }
    if (effective < 0)
        effective = wanted == 4 ? 3 : wanted == 0 ? (gcc_toolchain ? 1 : 3) : wanted;
    s_backend_active = effective;
    static const char* const kWant[] = {"auto", "gcc", "auto", "tcc", "auto-no-gcc"};
    std::snprintf(s_backend_msg, sizeof s_backend_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  kWant[wanted], effective == 1 ? "gcc" : "tcc", gcc_toolchain);
    return effective;
}

extern "C" const char* overlay_backend_name(int backend)
{
    switch (backend) {
    case 1:
        return "gcc";
    case 3:
        return "tcc";
    case 4:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

extern "C" int overlay_backend_active(void) { return s_backend_active; }
extern "C" const char* overlay_backend_last_msg(void) { return s_backend_msg; }

// ---- reports and tests -------------------------------------------------------------------------

extern "C" void overlay_loader_copy_identity(char* cache_dir, int cache_dir_size, char* game_id, int game_id_size)
{
    if (cache_dir && cache_dir_size > 0)
        std::snprintf(cache_dir, size_t(cache_dir_size), "%s", s_root);
    if (game_id && game_id_size > 0)
        std::snprintf(game_id, size_t(game_id_size), "%s", s_game_id);
}

extern "C" void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us)
{
    if (total_us)
        *total_us = s_load_total_us;
    if (max_us)
        *max_us = s_load_max_us;
    if (last_us)
        *last_us = s_load_last_us;
}

extern "C" void overlay_loader_forget_all(void)
{
    g_overlay_loader_active = 0;
    overlay_dispatch_set_serving(0);
    for (int i = 0; i < s_loaded_pair_n; ++i)
        std::free(s_loaded_pairs[i].recs);
    s_loaded_pair_n = 0;
    s_nloaded_paths = 0;
    s_ndlls = 0;
    std::memset(s_dll_flush, 0, sizeof s_dll_flush);
    s_load_frozen = 0;
    s_load_total_us = s_load_max_us = s_load_last_us = 0;
    s_last_msg[0] = '\0';
    overlay_dispatch_forget_all();
    overlay_cache_forget_all();
}
