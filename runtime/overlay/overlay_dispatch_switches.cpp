// The native overlay dispatcher's switches and resets: the list of functions never run natively,
// the native-execution and interrupt-suppression switches and their environment, and the resets
// of the indexes and of everything the dispatcher knows.
#include "psx/overlay_loader.h"

#include "overlay_dispatch_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

using namespace ov_dispatch;

namespace {

bool switch_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

uint32_t parse_block_entry(const char* s, char** end) { return uint32_t(std::strtoul(s, end, 0)); }

}  // namespace

extern "C" int overlay_loader_native_block_add(uint32_t address)
{
    const uint32_t phys = address & kPhysMask;
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == phys)
            return s_native_block_n;
    if (s_native_block_n >= OVERLAY_NATIVE_BLOCK_CAP)
        return -1;
    s_native_block[s_native_block_n++] = phys;
    return s_native_block_n;
}

extern "C" void overlay_loader_native_block_clear(void)
{
    s_native_block_n = 0;
    s_native_block_hits = 0;
}

extern "C" int overlay_loader_native_block_list(uint32_t* out, int n)
{
    for (int i = 0; out && i < n && i < s_native_block_n; ++i)
        out[i] = s_native_block[i];
    return s_native_block_n;
}

extern "C" uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }

extern "C" int overlay_loader_set_native_exec(int on)
{
    s_native_exec = on ? 1 : 0;
    return s_native_exec;
}
extern "C" int overlay_loader_get_native_exec(void) { return s_native_exec; }

extern "C" int overlay_loader_set_irq_suppress(int on, uint32_t rate)
{
    s_suppress_irq = on ? 1 : 0;
    s_irq_ratelimit = rate;
    s_irq_callcount = 0;
    s_irq_suppressed = 0;
    return s_suppress_irq;
}

extern "C" void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed)
{
    if (on)
        *on = s_suppress_irq;
    if (rate)
        *rate = s_irq_ratelimit;
    if (suppressed)
        *suppressed = s_irq_suppressed;
}

extern "C" void overlay_dispatch_read_switches(void)
{
    overlay_shadow_read_switches();
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && v[0]) {
        int seeded = 0;
        const char* p = v;
        while (*p) {
            while (*p == ' ' || *p == '\t' || *p == ',')
                ++p;
            if (!*p)
                break;
            char* end = nullptr;
            const uint32_t a = parse_block_entry(p, &end) & kPhysMask;
            if (end == p) {
                ++p;
                continue;
            }
            p = end;
            if (a == 0)
                continue;
            const int before = s_native_block_n;
            if (overlay_loader_native_block_add(a) > before)
                ++seeded;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", seeded, seeded == 1 ? "y" : "ies", v);
    }
    if (switch_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (switch_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        s_suppress_irq = 1;
        s_irq_ratelimit = 0;
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && v[0]) {
        uint32_t n = uint32_t(std::strtoul(v, nullptr, 10));
        s_suppress_irq = 1;
        s_irq_ratelimit = n ? n : 1;
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
    }
    if (const char* v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && v[0]) {
        s_irq_budget_cycles = uint32_t(std::strtoul(v, nullptr, 10));
        s_irq_last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq_budget_cycles);
    }
    if (switch_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_irq_suppress_cdrom_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (switch_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (switch_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_irq_post_dispatch_pump = 1;
        s_irq_last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

extern "C" void overlay_dispatch_reset_indexes(void)
{
    std::fill(std::begin(s_range_page_head), std::end(s_range_page_head), -1);
    std::fill(std::begin(s_range_page_tail), std::end(s_range_page_tail), -1);
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
    if (++s_range_candidate_generation == 0)
        s_range_candidate_generation = 1;
    // Candidates registered before keep working through the full-table scan.
    if (s_cand_n)
        s_range_index_overflow = 1;
}

extern "C" void overlay_dispatch_forget_all(void)
{
    s_cand_n = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    s_range_index_overflow = 0;
    overlay_dispatch_reset_indexes();
    miss_cache_clear();
    s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_active_depth = 0;
    s_nchecked = 0;
    s_native_exec = 1;
    s_native_inprogress = 0;
    s_valid_count = 0;
    s_last_crc = 0;
    s_last_file_found = 0;
    s_suppress_irq = s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = 0;
    s_irq_ratelimit = 0;
    s_irq_callcount = s_irq_suppressed = 0;
    s_irq_budget_cycles = 0;
    s_irq_last_check_cycle = ~0ull;
    static_cache_clear();
    s_counts = {};
    s_ci_unit = s_ci_suppressed = s_ci_none = s_ci_sr = s_ci_delivery = s_ci_entries = 0;
    overlay_shadow_forget_all();
}

