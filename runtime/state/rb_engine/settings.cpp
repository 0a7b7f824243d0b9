// Settings: snapshot cadence, media keyframes and the ownership chain, from the environment.
#include "rb_engine_state.h"

#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/spu.h"

#include <cstdio>
#include <cstdlib>

namespace rbe {

// "%u" within a range; anything else keeps the default (-1 here).
int64_t parse_u32_in(const char* v, uint32_t lo, uint32_t hi)
{
    unsigned parsed = 0;
    // Text after the number is ignored, so "12abc" reads as 12. A value outside the range is
    // refused rather than clamped: with lo 1, "0" gives -1 and the caller's default applies.
    if (!v || !*v || std::sscanf(v, "%u", &parsed) != 1 || parsed < lo || parsed > hi)
        return -1;
    return parsed;
}

void read_settings()
{
    static PsxEnvSwitch s_interval{"PSX_NET_SNAP_INTERVAL", [](const char* v) { return parse_u32_in(v, 1, 32); }};
    static PsxEnvSwitch s_dense{"PSX_NET_SNAP_DENSE", [](const char* v) { return parse_u32_in(v, 0, 24); }};
    static PsxEnvSwitch s_fmv{"PSX_NET_FMV_SNAP_INTERVAL", [](const char* v) { return parse_u32_in(v, 1, 16); }};
    const int64_t interval = psx_env_get(&s_interval);
    const int64_t dense = psx_env_get(&s_dense);
    const int64_t fmv = psx_env_get(&s_fmv);
    // Both the range and the default keep the interval at 1 or more, which
    // psx_netplay_rb_request_snap needs because it takes the tick modulo this value.
    g_rbe.snap_interval = interval < 0 ? 16 : uint32_t(interval);
    // Zero is a real setting here and turns the dense ticks off, so only a negative result selects
    // the default of 8.
    g_rbe.snap_dense = dense < 0 ? 8 : uint32_t(dense);
    // An explicit setting wins; otherwise the default is 2 with media keyframes enabled and 4
    // without.
    g_rbe.fmv_snap_interval = fmv >= 0 ? uint32_t(fmv) : rb_media_kf_enabled() ? 2 : 4;
}

// An ownership-chain setting, read at every use: the decimal number at the start of the text (0
// when there is none); -1 when unset, empty or outside lo..hi.
int64_t chain_setting(const char* name, int64_t lo, int64_t hi)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return -1;
    // Text with no leading number reads as 0, which the range then accepts or refuses: it is a
    // valid hop count but not a valid tick limit.
    const long long n = std::strtoll(v, nullptr, 10);
    return n < lo || n > hi ? -1 : n;
}

}  // namespace rbe

extern "C" {

uint32_t psx_netplay_rb_snap_interval(void) { return g_rbe.snap_interval; }

uint32_t psx_netplay_rb_snap_dense(void) { return g_rbe.snap_dense; }

uint32_t psx_netplay_rb_fmv_snap_interval(void) { return g_rbe.fmv_snap_interval; }

int rb_media_kf_enabled(void)
{
    static PsxEnvSwitch s{"PSX_NET_FMV_MEDIA_KF", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

uint32_t rb_chain_min_ahead(int32_t input_delay)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MIN_AHEAD", 1, 64);
    // Without a setting the distance follows the input delay from 8 upwards: a delay of 8 gives 7,
    // 10 gives 9, and anything shorter gives 6.
    return v >= 0 ? uint32_t(v) : input_delay >= 8 ? uint32_t(input_delay - 1) : 6u;
}

uint32_t rb_chain_max_hops(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_HOPS", 0, 64);
    // A setting of 0 counts as set and is returned as 0 hops; only -1 reaches the defaults.
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 1u : 2u;
}

uint32_t rb_chain_max_ticks(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_TICKS", 1, 512);
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 8u : 48u;
}

uint32_t rb_chain_suppress_ticks(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256);
    return v >= 0 ? uint32_t(v) : 48u;
}

uint32_t rb_chain_suppress_ms(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000);
    return v >= 0 ? uint32_t(v) : 800u;
}

}  // extern "C"
