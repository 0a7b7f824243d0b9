// Debug commands: where the emulator spends its time (phase sampler, hot addresses, guest cycle
// profile, starvation ring, stack and latency profiles), switches of fast paths, the lockstep
// checkers, parity and device trace rings, the emulator-side ping, the translator report and the
// interpreter's cross-probe.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "debug_server_internal.h"
#include "psx/bios_hle.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/present_telemetry.h"
#include "psx/gl_renderer.h"
#include "psx/idle_skip.h"
#include "psx/ls_shadow.h"
#include "psx/overlays.h"
#include "psx/text_xlate.h"

namespace {

int clamp_low1(int v, int hi)
{
    if (v < 2)
        return 1;
    return v > hi ? hi : v;
}

double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

using Text = DebugText;

// A setter switch: applies when the key holds 0 or 1.
bool switch_value(const char* line, const char* key, int* out)
{
    const int v = debug_req_int(line, key, -1);
    if (v != 0 && v != 1)
        return false;
    *out = v;
    return true;
}

void send_wrapped(int id, const char* key, const char* text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, text && *text ? text : "null");
}

// Starvation ring record as the guest core hands it out.
struct StarvRecord {
    uint64_t seq;
    uint8_t kind;
    uint64_t cyc;
    uint64_t us;
    uint32_t func;
    uint32_t store_pc;
    uint8_t in_exc;
};

}  // namespace

void handle_phase_profile(int id, const char* line)
{
    const int window = clamp_low1(debug_req_int(line, "window", 10), 62);
    const uint64_t now = debug_host_ms() / 1000;
    uint64_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (int i = 1; i <= window; ++i) {
        if (now < uint64_t(i))
            break;
        const uint64_t sec = now - uint64_t(i);
        PhaseSecond s{};
        debug_phase_read_second(unsigned(sec % PHASE_SLOTS), &s);
        if (s.sec != sec)
            continue;
        total += s.total;
        interp += s.interp;
        native += s.native;
        stat += s.stat;
        gpu += s.gpu;
        exc += s.exc;
    }
    const uint64_t known = interp + gpu + stat + native;
    const uint64_t other = total > known ? total - known : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
        "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
        "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, (unsigned long long)total, (unsigned long long)interp, share(interp, total),
        (unsigned long long)native, share(native, total), (unsigned long long)stat, share(stat, total),
        (unsigned long long)gpu, share(gpu, total), (unsigned long long)other, share(other, total),
        (unsigned long long)exc, share(exc, total), (unsigned long long)debug_phase_samples_all(),
        (unsigned long long)debug_phase_interp_all());
}

void handle_starv_ring(int id, const char* line)
{
    int count = debug_req_int(line, "count", 128);
    count = count < 1 ? 1 : count > 2048 ? 2048 : count;
    const int kind = debug_req_int(line, "kind", -1);
    const uint64_t total = starvation_ring_total();
    std::vector<uint64_t> kept;
    StarvRecord r{};
    bool reached_zero = true;
    for (uint64_t seq = total; seq > 0 && kept.size() < size_t(count);) {
        --seq;
        if (!starvation_ring_get(seq, &r)) {
            reached_zero = false;
            break;
        }
        if (kind < 0 || r.kind == uint8_t(kind))
            kept.push_back(seq);
    }
    const uint64_t returned = reached_zero && kept.size() < size_t(count) && kind < 0 ? total : kept.size();
    const size_t cap = (kept.size() + 2) * 160;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    Text t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)returned);
    bool first = true;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (cap - t.len < 192 || !starvation_ring_get(*it, &r))
            break;
        t.add("%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"in_exc\":%u}",
              first ? "" : ",", (unsigned long long)r.seq, unsigned(r.kind), (unsigned long long)r.cyc,
              (unsigned long long)r.us, r.func, r.store_pc, unsigned(r.in_exc));
        first = false;
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_data_shards(int id, const char* line)
{
    int on = 0;
    if (switch_value(line, "enable", &on))
        ds_set_enabled(on);
    char stats[1024] = "";
    ds_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void handle_vsync_query_hle(int id, const char* line)
{
    int on = 0;
    if (switch_value(line, "enable", &on))
        psx_vsync_query_hle_set_enabled(on);
    if (switch_value(line, "horizon", &on))
        psx_vsync_query_hle_set_horizon_enabled(on);
    if (switch_value(line, "extra", &on))
        psx_vsync_query_hle_set_extra_horizon_enabled(on);
    char stats[512] = "";
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void handle_warm_cd_route(int id, const char* line)
{
    int on = 0;
    if (switch_value(line, "enable", &on))
        cdrom_warm_route_set_enabled(on);
    char stats[512] = "";
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_phase_hot(int id, const char* line)
{
    const int top = clamp_low1(debug_req_int(line, "top", 20), 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    const int table = set[0] == 's' ? 1 : 0;
    struct Entry {
        uint32_t addr;
        uint64_t count;
        unsigned slot;
    };
    std::vector<Entry> list;
    for (unsigned s = 0; s < PHOT_SLOTS; ++s) {
        uint32_t addr = 0;
        uint64_t count = 0;
        debug_phot_read(table, s, &addr, &count);
        if (!addr)
            continue;
        if (list.size() < size_t(top)) {
            list.push_back({addr, count, s});
        } else {
            auto smallest = std::min_element(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
                return a.count < b.count || (a.count == b.count && a.slot > b.slot);
            });
            if (count <= smallest->count)
                continue;
            *smallest = {addr, count, s};
        }
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
            return a.count > b.count || (a.count == b.count && a.slot < b.slot);
        });
    }
    const uint64_t total = debug_phot_total(table);
    char buf[4096];
    Text t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
          table ? "static" : "native", (unsigned long long)total, (unsigned long long)debug_phot_drops(table));
    for (size_t i = 0; i < list.size() && t.len < 4000; ++i)
        t.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", list[i].addr,
              (unsigned long long)list[i].count, share(list[i].count, total));
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_gcp_ring(int id, const char* line)
{
    int64_t frame_lo = debug_req_int(line, "frame_lo", 0);
    if (frame_lo < 0)
        frame_lo = 0;
    int64_t frame_hi = debug_req_int(line, "frame_hi", -1);
    const uint32_t lo = uint32_t(frame_lo), hi = frame_hi < 0 ? 0xFFFFFFFFu : uint32_t(frame_hi);
    char path[512] = "", key[16] = "";
    json_get_str(line, "path", path, sizeof path);
    json_get_str(line, "key", key, sizeof key);
    const int top = clamp_low1(debug_req_int(line, "top", 32), 256);

    const uint64_t total = guest_cycle_profile_total();
    GuestCycleProfileSample oldest{}, newest{};
    uint64_t of = 0, nf = 0, oc = 0, nc = 0;
    const uint64_t first = guest_cycle_profile_oldest();
    if (total > 0 && guest_cycle_profile_get(first, &oldest) && guest_cycle_profile_get(total - 1, &newest)) {
        of = oldest.frame;
        nf = newest.frame;
        oc = oldest.cycle;
        nc = newest.cycle;
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%llu,\"oldest_frame\":%llu,"
                  "\"newest_frame\":%llu,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), (unsigned long long)total,
                  (unsigned long long)guest_cycle_profile_capacity(), (unsigned long long)of, (unsigned long long)nf,
                  (unsigned long long)oc, (unsigned long long)nc);
    if (path[0]) {
        uint64_t rows = 0, weight = 0;
        if (!guest_cycle_profile_write_csv(path, lo, hi, &rows, &weight)) {
            debug_send_error(id, "cannot open path");
            return;
        }
        debug_server_send_fmt("%s,\"rows\":%llu,\"weight\":%llu}", head, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    if (!key[0]) {
        debug_server_send_fmt("%s}", head);
        return;
    }
    constexpr uint32_t kSlots = 16384;
    auto addrs = debug_heap<uint32_t>(kSlots);
    auto weights = debug_heap<uint64_t>(kSlots);
    auto used = debug_heap<uint8_t>(kSlots);
    if (!addrs || !weights || !used) {
        debug_send_error(id, "oom");
        return;
    }
    std::memset(used.get(), 0, kSlots);
    uint64_t rows = 0, weight_sum = 0, drops = 0;
    for (uint64_t seq = first; seq < total; ++seq) {
        GuestCycleProfileSample r{};
        if (!guest_cycle_profile_get(seq, &r) || r.frame < lo || r.frame > hi)
            continue;
        uint32_t a = 0;
        switch (key[0]) {
        case 'r': a = r.ra; break;
        case 'n': a = r.native_fn; break;
        case 'b': a = r.block; break;
        case 'd': a = r.disp_fn; break;
        default: a = r.fn_entry; break;
        }
        ++rows;
        weight_sum += r.weight;
        const uint32_t start = ((a >> 2) * 14769u) % kSlots;
        bool placed = false;
        for (uint32_t i = 0; i < 64 && !placed; ++i) {
            const uint32_t s = (start + i) % kSlots;
            if (!used.get()[s]) {
                used.get()[s] = 1;
                addrs.get()[s] = a;
                weights.get()[s] = r.weight;
                placed = true;
            } else if (addrs.get()[s] == a) {
                weights.get()[s] += r.weight;
                placed = true;
            }
        }
        if (!placed)
            drops += r.weight;
    }
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < kSlots; ++s)
        if (used.get()[s])
            order.push_back(s);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return weights.get()[a] > weights.get()[b]; });
    if (order.size() > size_t(top))
        order.resize(size_t(top));
    char esc[64];
    debug_json_escape(key, esc, sizeof esc);
    std::string out = head;
    char entry[192];
    std::snprintf(entry, sizeof entry, ",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", esc,
                  (unsigned long long)rows, (unsigned long long)weight_sum, (unsigned long long)drops);
    out += entry;
    for (size_t i = 0; i < order.size(); ++i) {
        const uint32_t s = order[i];
        std::snprintf(entry, 96, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "",
                      addrs.get()[s], (unsigned long long)weights.get()[s], share(weights.get()[s], weight_sum));
        out += entry;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void handle_idle_skip(int id, const char* line)
{
    int on = 0;
    if (switch_value(line, "enable", &on))
        g_idle_skip_enabled = on;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, int(g_idle_skip_enabled), (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles,
        g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void handle_lockstep(int id, const char* line)
{
    const int lo = debug_req_int(line, "lo", -1), hi = debug_req_int(line, "hi", -1);
    const int record_only = debug_req_int(line, "record_only", -1);
    if (record_only >= 0)
        ls_set_record_only(record_only);
    if (lo >= 0 && hi >= 0)
        ls_set_window(lo, hi);
    char buf[4096] = "";
    ls_get_diverge_json(buf, sizeof buf);
    send_wrapped(id, "lockstep", buf);
}

void handle_lockstep_func(int id, const char* line)
{
    const int lo = debug_req_int(line, "lo", -1), hi = debug_req_int(line, "hi", -1);
    const int record_only = debug_req_int(line, "record_only", -1);
    if (record_only >= 0)
        ls_func_set_record_only(record_only);
    if (lo >= 0 && hi >= 0)
        ls_func_set_window(lo, hi);
    char buf[8192] = "";
    ls_get_func_json(buf, sizeof buf);
    send_wrapped(id, "lockstep_func", buf);
}

void handle_ping(int id, const char*)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
        "\"segment_miss_total\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
        crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

void handle_xlate(int id, const char* line)
{
    char sub[32] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    constexpr int kCap = 1 << 20;
    auto buf = debug_heap<char>(kCap);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    buf.get()[0] = '\0';
    const int n = text_xlate_debug_json(sub, buf.get(), kCap);
    buf.get()[n < 0 ? 0 : n >= kCap ? kCap - 1 : n] = '\0';
    send_wrapped(id, "xlate", buf.get());
}

void handle_parity_dump(int id, const char* line)
{
    const int count = clamp_low1(debug_req_int(line, "count", PARITY_RING), PARITY_RING);
    const int transitions = debug_req_int(line, "transitions", 0);
    auto recs = debug_heap<ParityRecord>(size_t(count));
    constexpr size_t kCap = 12582912, kLimit = 12580864;
    auto buf = debug_heap<char>(kCap);
    if (!recs || !buf) {
        debug_send_error(id, "oom");
        return;
    }
    const unsigned n = parity_trace_get(recs.get(), unsigned(count));
    Text t{buf.get(), kCap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    unsigned emitted = 0, reps = 1;
    for (unsigned i = 0; i < n && t.len <= kLimit; ++i) {
        const ParityRecord& r = recs.get()[i];
        if (transitions && r.kind == 0 && i + 1 < n) {
            const ParityRecord& nx = recs.get()[i + 1];
            if (nx.kind == r.kind && nx.epc == r.epc && nx.state == r.state &&
                std::memcmp(nx.w, r.w, sizeof r.w) == 0) {
                ++reps;
                continue;
            }
        }
        char w[6][16], wwpc[6][16], wwt[6][16];
        for (int k = 0; k < 6; ++k) {
            std::snprintf(w[k], sizeof w[k], "\"0x%08X\"", r.w[k]);
            std::snprintf(wwpc[k], sizeof wwpc[k], "\"0x%08X\"", r.wwpc[k]);
            std::snprintf(wwt[k], sizeof wwt[k], "\"0x%08X\"", r.wwt[k]);
        }
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
              "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
              "\"target\":\"0x%08X\",\"w\":[%s,%s,%s,%s,%s,%s],\"wwpc\":[%s,%s,%s,%s,%s,%s],"
              "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],\"wwt\":[%s,%s,%s,%s,%s,%s]}",
              emitted ? "," : "", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps,
              parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, w[0], w[1], w[2], w[3],
              w[4], w[5], wwpc[0], wwpc[1], wwpc[2], wwpc[3], wwpc[4], wwpc[5], (unsigned long long)r.wwcy[0],
              (unsigned long long)r.wwcy[1], (unsigned long long)r.wwcy[2], (unsigned long long)r.wwcy[3],
              (unsigned long long)r.wwcy[4], (unsigned long long)r.wwcy[5], r.wwf[0], r.wwf[1], r.wwf[2], r.wwf[3],
              r.wwf[4], r.wwf[5], wwt[0], wwt[1], wwt[2], wwt[3], wwt[4], wwt[5]);
        reps = 1;
        ++emitted;
    }
    t.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.buf);
}

void handle_parity_ctl(int id, const char* line)
{
    if (debug_req_int(line, "reset", 0) != 0)
        parity_trace_reset();
    int on = 0;
    if (switch_value(line, "arm", &on))
        parity_trace_arm(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

void handle_devtrace_dump(int id, const char* line)
{
    const int count = clamp_low1(debug_req_int(line, "count", 65536), DEVICE_TRACE_RING);
    char text[32];
    uint64_t cyc_lo = 0, cyc_hi = ~0ull;
    if (json_get_str(line, "cyc_lo", text, sizeof text))
        cyc_lo = std::strtoull(text, nullptr, 0);
    if (json_get_str(line, "cyc_hi", text, sizeof text))
        cyc_hi = std::strtoull(text, nullptr, 0);
    const int src = debug_req_int(line, "src", -1);
    auto recs = debug_heap<DeviceTraceRecord>(size_t(count));
    constexpr size_t kCap = 12582912, kLimit = 12582657;
    auto buf = debug_heap<char>(kCap);
    if (!recs || !buf) {
        debug_send_error(id, "oom");
        return;
    }
    const unsigned n = device_trace_get(recs.get(), unsigned(count));
    Text t{buf.get(), kCap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          (unsigned long long)device_trace_total(), device_trace_is_armed(), n);
    unsigned emitted = 0;
    for (unsigned i = 0; i < n && t.len < kLimit; ++i) {
        const DeviceTraceRecord& r = recs.get()[i];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != unsigned(src)))
            continue;
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
              emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.source,
              device_source_str(r.source), r.detail);
        ++emitted;
    }
    t.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.buf);
}

void handle_devtrace_ctl(int id, const char* line)
{
    if (debug_req_int(line, "reset", 0) != 0)
        device_trace_reset();
    int on = 0;
    if (switch_value(line, "arm", &on))
        device_trace_arm(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void handle_latency(int id, const char* line)
{
    const int window = debug_req_int(line, "window", 240);
    const int raw = debug_req_int(line, "raw", 0);
    const int count = debug_req_int(line, "count", 120);
    char summary[2048] = "";
    latency_ring_summary_json(summary, sizeof summary, window);
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary[0] ? summary : "null");
        return;
    }
    auto frames = debug_heap<char>(16384);
    if (!frames) {
        debug_send_error(id, "oom");
        return;
    }
    frames.get()[0] = '\0';
    latency_ring_dump_json(frames.get(), 16384, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary[0] ? summary : "null",
                          frames.get()[0] ? frames.get() : "null");
}

void handle_vk_perf(int id, const char* line)
{
    const int count = debug_req_int(line, "count", 60);
    auto buf = debug_heap<char>(49152);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    buf.get()[0] = '\0';
    vk_perf_json(buf.get(), 49152, count);
    send_wrapped(id, "vk_perf", buf.get());
}

void handle_game_options(int id, const char*)
{
    char buf[3072] = "";
    game_options_debug_json(buf, sizeof buf);
    send_wrapped(id, "go", buf);
}

void handle_stack_profile(int id, const char*)
{
    auto buf = debug_heap<char>(24576);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    buf.get()[0] = '\0';
    stack_profile_json(buf.get(), 24576);
    send_wrapped(id, "sp", buf.get());
}

void handle_xprobe(int id, const char*)
{
    auto buf = debug_heap<char>(56000);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    buf.get()[0] = '\0';
    dirty_ram_xprobe_json(buf.get(), 56000);
    send_wrapped(id, "xprobe", buf.get());
}

void handle_xprobe_arm(int id, const char* line)
{
    const int frame_trip = debug_req_int(line, "frame_trip", 0);
    const int stk_kb = debug_req_int(line, "stk_kb", 0);
    const int warmup = debug_req_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char* line)
{
    char targets[512];
    if (json_get_str(line, "targets", targets, sizeof targets))
        dirty_ram_xprobe_watch_set(targets);
    const int n = dirty_ram_xprobe_watch_count();
    char list[768];
    size_t len = 0;
    for (int i = 0; i < n && len < 744; ++i) {
        uint32_t a = 0;
        if (!dirty_ram_xprobe_watch_get(i, &a))
            continue;
        len += size_t(std::snprintf(list + len, sizeof list - len, "%s\"0x%08X\"", len ? "," : "", a));
    }
    list[len < sizeof list ? len : sizeof list - 1] = '\0';
    if (n == 0)
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
            "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}",
            id);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]}", id, n, list);
}

void handle_ce_profile(int id, const char*)
{
    auto buf = debug_heap<char>(49152);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    ce_profile_json(buf.get(), 49152);
    send_wrapped(id, "ce", buf.get());
}
