// Debug commands of the widescreen machinery: aspect-cone sites, margins and HUD tagging, the
// backdrop ring and margin, the far threshold and dome expansion, the ordering-table UI groups,
// the primitive census switch and dump, and the 2D background refill switch with its validation.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_projection.h"
#include "psx/frame_count.h"
#include "psx/ws_cull.h"
#include "psx/ws_bg2d.h"
#include "psx/ws_sites.h"

namespace {

// Half a megabyte is too much for a stack frame, so handle_ws_ui_groups takes this buffer from the
// heap and frees it after sending.
constexpr size_t kUiGroupsReply = 524288;

}  // namespace

void handle_ws_ui_groups(int id, const char*)
{
    char* buf = static_cast<char*>(std::malloc(kUiGroupsReply));
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, kUiGroupsReply, "{\"id\":%d,\"ok\":true,", id));
    // The writer is told of four bytes fewer than remain, which keeps room for the closing brace
    // and the terminator added below.
    const int n = psx_ws_ui_groups_json(buf + pos, kUiGroupsReply - pos - 4);
    // A positive result just signals that text was written; how far to advance is measured with
    // strlen on the text itself.
    if (n > 0)
        pos += std::strlen(buf + pos);
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_ws_census(int id, const char* line)
{
    char action[16] = "";
    // An action other than exactly "on" or "off" is not refused here. It falls through to the dump
    // branch, which then asks for start and end.
    if (json_get_str(line, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        // The second letter tells the two accepted words apart: "on" has 'n' there and "off" has
        // 'f'.
        const int on = gpu_ws_census_set(action[1] == 'n');
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    // -1 marks a missing key, so frame 0 stays usable as a bound, while a negative bound is
    // answered as if it were missing.
    const int64_t start = debug_req_int64(line, "start", -1), end = debug_req_int64(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char path[256] = "psx_census.csv";
    json_get_str(line, "out", path, sizeof path);
    // Clamps instead of truncating. An end of 5000000000 becomes 4294967295, meaning "up to the
    // last possible frame"; a plain cast would wrap it to 705032704 and select the wrong rows.
    const auto frame = [](int64_t v) { return v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); };
    const int64_t rows = gpu_ws_census_dump(frame(start), frame(end), path);
    if (rows < 0) {
        debug_send_error(id, "census dump: cannot open file");
        return;
    }
    char shown[sizeof path * 6];
    debug_json_escape(path, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id, (long long)rows,
                          shown, (unsigned long long)gpu_ws_census_seq());
}

void handle_tarn_freshfix(int id, const char* line)
{
    // Without "on", or with a negative value, the switch keeps its state, so the bare command
    // works as a query.
    const int on = debug_req_int(line, "on", -1);
    if (on >= 0)
        gpu_ws_tarn_set_freshfix(on);
    // These values go into the reply when no validation was asked for: a total of 0 with bad at -1
    // means nothing was checked. Validation runs after the switch was set, hence under the new
    // setting.
    int total = 0, bad = -1;
    if (debug_req_int(line, "validate", 0) > 0)
        total = gpu_ws_tarn_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,\"validate_bad\":%d}",
        id, gpu_ws_tarn_freshfix_get(), gpu_ws_tarn_refill_cols(), total, bad);
}

void handle_ws_aspect_cone_site(int id, const char* line)
{
    uint32_t addr = 0;
    if (!debug_req_hex(line, "address", &addr)) {
        debug_send_error(id, "missing address");
        return;
    }
    // Two leading words followed by eight 64-bit counters, each spread over two words: 2 + 8 * 2 =
    // 18. Word 0 is the address that the reply prints.
    uint32_t rec[18] = {};
    if (!gpu_ws_get_aspect_cone_site_debug(addr, rec)) {
        debug_send_error(id, "aspect-cone site not configured");
        return;
    }
    uint64_t c[8];
    // The counters start at word 2 of a 32-bit array, which need not be aligned for 64-bit access,
    // so they are copied out rather than read through a cast pointer.
    std::memcpy(c, rec + 2, sizeof c);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, rec[0], (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
                          (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
                          (unsigned long long)c[6], (unsigned long long)c[7]);
}

void handle_ws_margin(int id, const char* line)
{
    // The default has to differ from -1, since -1 is the valid request to clear the override. A
    // missing value gives -2 and is refused together with anything lower.
    const int value = debug_req_int(line, "value", -2);
    if (value < -1) {
        debug_send_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    // Apart from "override", which echoes the request, the reply's margins and active flag are
    // read back after the override was set.
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, value, ws.x_margin, ws.activation_margin, ws.active);
}

void handle_ws_hud_mode(int id, const char* line)
{
    const int tag = debug_req_int(line, "tag_rects", -1);
    if (tag < 0) {
        debug_send_error(id, "missing tag_rects (0|1)");
        return;
    }
    // Any non-zero number counts as on, and the reply reports it as 1.
    gpu_ws_set_nw_hud_tag_rects(tag != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag != 0 ? 1 : 0);
}

void handle_ws_tag_stats(int id, const char*)
{
    WsTagStats hud{}, bg{};
    gpu_ws_get_tag_stats(&hud, &bg);
    // Each part has about 100 characters of fixed text, five counters of up to 20 digits and two
    // frame numbers of up to 10, so some 220 characters at most fit in 320.
    char parts[2][320];
    const WsTagStats* both[2] = {&hud, &bg};
    for (int i = 0; i < 2; ++i) {
        const WsTagStats& s = *both[i];
        std::snprintf(parts[i], sizeof parts[i],
                      "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                      "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                      (unsigned long long)s.calls, (unsigned long long)s.rejected, (unsigned long long)s.hits,
                      (unsigned long long)s.stale, (unsigned long long)s.mismatched, s.last_tag_frame, s.last_hit_frame);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id,
                          (unsigned long long)s_frame_count, parts[0], parts[1]);
}

void handle_ws_backdrop_ring(int id, const char*)
{
    constexpr size_t kReply = 65536;
    char* buf = static_cast<char*>(std::malloc(kReply));
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, kReply, "{\"id\":%d,\"ok\":true,", id));
    buf[pos] = '\0';
    // As in handle_ws_ui_groups, four bytes are held back for the brace and terminator, and the
    // text is measured with strlen.
    if (psx_ws_backdrop_ring_json(buf + pos, int(kReply - pos - 4)) > 0)
        pos += std::strlen(buf + pos);
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    std::free(buf);
}

namespace {

// A key that is present, a number and not the "leave unchanged" marker.
constexpr int kUnset = -123456789;

}  // namespace

void handle_ws_backdrop_margin(int id, const char* line)
{
    // Negative margins are meaningful here, so -1 cannot stand for "not given"; kUnset is a number
    // nobody would ask for.
    const int m = debug_req_int(line, "m", kUnset);
    if (m != kUnset)
        g_ws_bd_margin = m;
    const int v = g_ws_bd_margin;
    // -2 must be tested before the general negative case. So -2 is "adaptive", -1 and -3 are
    // "whole-row", 0 is "off" and 8 is "widen-cols".
    const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

void handle_ws_backdrop_stretch(int id, const char* line)
{
    // The four settings are independent: a key that is missing or negative leaves its setting
    // alone, and a command with none of them reports the current state.
    const int on = debug_req_int(line, "on", -1), pct = debug_req_int(line, "pct", -1);
    const int thresh = debug_req_int(line, "thresh", -1), mode = debug_req_int(line, "mode", -1);
    if (on >= 0)
        g_ws_bd_stretch_on = on;
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    if (thresh >= 0)
        g_ws_bd_phase_thresh = thresh;
    if (mode >= 0)
        g_ws_bd_phase_mode = mode;
    // The loads are relaxed and separate, so each number is valid alone but the group need not
    // belong to one moment.
    constexpr auto r = std::memory_order_relaxed;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied.load(r), g_bdg_prims.load(r), g_bdg_cur.load(r), g_bdg_base.load(r),
                          g_bdg_w.load(r), g_bdg_off.load(r), g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
                          g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* line)
{
    const int mode = debug_req_int(line, "mode", -1), pct = debug_req_int(line, "pct", -1);
    // Any mode from 0 up, 0 included, also switches the backdrop stretch on and puts its phase
    // mode to 1. Switching the stretch off again takes handle_ws_backdrop_stretch with "on" at 0.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    // The mask keeps the low 29 address bits and drops the segment, so 0x80123456 and 0xA0123456
    // both become 0x00123456.
    if (debug_req_hex(line, "lo", &v))
        g_dbg_lo = v & 0x1FFFFFFFu;
    if (debug_req_hex(line, "hi", &v))
        g_dbg_hi = v & 0x1FFFFFFFu;
    if (debug_req_hex(line, "clut", &v))
        g_dbg_clut = v & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied.load(std::memory_order_relaxed));
}

void handle_ws_far_threshold(int id, const char* line)
{
    // Every integer except kUnset is passed on, so 0 and negative thresholds reach the setter.
    const int t = debug_req_int(line, "t", kUnset);
    if (t != kUnset)
        gte_ws_set_far_threshold(t);
    int32_t lo = 0, hi = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), lo, hi, n, far);
}

void handle_ws_dome(int id, const char* line)
{
    // Unlike the neighbouring commands this one has no query form: a bare call switches the
    // expansion on at 16/9, and each call sets all three values.
    const int on = debug_req_int(line, "on", 1), num = debug_req_int(line, "num", 16), den = debug_req_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int id, const char* line)
{
    // "thr" counts only together with "on"; given alone it is ignored and the probe's current
    // results are listed.
    const int on = debug_req_int(line, "on", -1), thr = debug_req_int(line, "thr", -1);
    if (on >= 0)
        gte_dome_probe(on, thr);
    constexpr int kMax = 48;
    uint32_t sites[kMax], counts[kMax], max_sz[kMax];
    int order[kMax];
    // The clamp keeps the loops below inside the 48-entry arrays whatever count the dump returns.
    const int n = std::clamp(int(gte_dome_probe_dump(sites, counts, max_sz, kMax)), 0, kMax);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    // Sorting indices keeps the three parallel arrays in step without moving them. Counts {5, 9,
    // 9} give the order 1, 2, 0: busiest first, ties in dump order.
    std::stable_sort(order, order + n, [&counts](int a, int b) { return counts[a] > counts[b]; });
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // An entry takes at most 56 characters, so one begun at length 4015 ends by 4071 and leaves
    // room for the closing "]}" and the terminator.
    for (int i = 0; i < n && t.len < 4016; ++i) {
        const int k = order[i];
        t.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", sites[k], counts[k], int32_t(max_sz[k]));
    }
    t.add("]}");
    debug_server_send_line(buf);
}
