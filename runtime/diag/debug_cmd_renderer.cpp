// Debug commands of the OpenGL renderer: texture level of detail, bloom, the stereo and
// render-pass dumps, refusal and statistics, a peek into the renderer's VRAM framebuffer and its
// comparison with the CPU copy, frame-performance, interpolation and batch diagnostics, and the
// OpenXR state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/gl_renderer.h"
#include "psx/mod_runtime.h"
#include "psx/openxr.h"
#include "psx/postfx.h"
#include "psx/render_pass.h"

namespace {

// The low bound is tested first, so with lo above hi a v under lo comes back as lo. The callers
// here pass constant ranges with lo at or below hi.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The number after the first colon that follows the quoted key; -1 without the key, the colon or
// a number.
double req_float(const char* line, const char* key)
{
    // The quotes are part of the search text, so "strength" does not match inside a longer key
    // such as "bloom_strength". The buffer holds a key of up to 69 characters with both quotes and
    // the terminator; a longer one would be cut and lose its closing quote.
    char quoted[72];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(line, quoted);
    if (!p)
        return -1.0;
    // The search for the colon starts behind the quoted key, so a colon belonging to an earlier
    // member is not picked up.
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p)
        return -1.0;
    // strtod skips leading blanks and leaves end at its start when it converts nothing. For
    // "strength": 0.6} it reads 0.6 and stops at the brace; for a quoted value such as "0.6" it
    // stops at the quote, end stays at p + 1 and the result is -1. A caller cannot tell an
    // explicit -1 from a missing key.
    char* end = nullptr;
    const double v = std::strtod(p + 1, &end);
    return end == p + 1 ? -1.0 : v;
}

// Appends members to an object that is already open. The text starts with a comma, so at least one
// member must come before it, and the caller still has to close the object.
void send_diag_tail(DebugText& t)
{
    int dirty = 0, upload[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, upload, pack);
    t.add(",\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", dirty, upload[0], upload[1],
          upload[2], upload[3], upload[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
}

}  // namespace

void handle_texture_lod(int id, const char* line)
{
    // A negative number counts as absent, so -1 sent explicitly has the same effect as leaving the
    // key out. With both absent the command changes nothing and works as a query.
    const int mode = debug_req_int(line, "mode", -1), aniso = debug_req_int(line, "aniso", -1);
    // The setter takes both values at once, so the one the request leaves out is filled in with
    // the renderer's current value. A request with aniso 8 alone keeps the mode as it was.
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    // The values are read back after the set instead of echoing the request, so the client sees
    // what the renderer now reports.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_bloom(int id, const char* line)
{
    GlBloomDebug b{};
    // A key missing from the request reaches the renderer as -1.0, the fallback of req_float. The
    // reply is built from the struct this call fills, not from the numbers in the request.
    gl_renderer_bloom_debug(float(req_float(line, "strength")), float(req_float(line, "threshold")), 0, &b);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, double(b.strength), double(b.threshold), (unsigned long long)b.passes,
                          (unsigned long long)b.timed, b.us_mean, (unsigned long long)b.gen_timed, b.gen_us_mean,
                          (unsigned long long)b.reused);
}

void handle_stereo_dump(int id, const char* line)
{
    char path[400];
    if (!json_get_str(line, "path", path, sizeof path)) {
        debug_send_error(id, "missing path");
        return;
    }
    // Without a count one is assumed. A value outside 1 to 100 is refused rather than clamped, so
    // 0 or 101 gives an error and the dump is not armed.
    const int count = debug_req_int(line, "count", 1);
    if (count < 1 || count > 100) {
        debug_send_error(id, "count must be 1..100");
        return;
    }
    gl_renderer_stereo_dump_arm(path, count);
    // The reply goes out straight after the arm call. It confirms the request and the count, and
    // says nothing about whether a dump has been written.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_dump(int id, const char* line)
{
    char path[400];
    // The path is mandatory: without it the handler answers with an error and returns before the
    // renderer is touched. The count is optional and defaults to 1.
    if (!json_get_str(line, "path", path, sizeof path)) {
        debug_send_error(id, "missing path");
        return;
    }
    const int count = debug_req_int(line, "count", 1);
    gl_renderer_pass_dump_arm(path, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char* line)
{
    // A request without the key turns refusal on; it takes "on":0 to turn it off. Other numbers
    // are reduced to 1, so the reply shows 0 or 1.
    const int on = debug_req_int(line, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    // The status is queried after the switch has been set, so it describes the state with the new
    // setting rather than the one before it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
}

void handle_gl_fbo_peek(int id, const char* line)
{
    const int x = debug_req_int(line, "x", 0), y = debug_req_int(line, "y", 0);
    // The size is clamped while the position is checked further down and refused. Clamping comes
    // first because w and h set the allocation sizes: a request for 500 by 500 becomes 128 by 128,
    // and a zero or negative size becomes 1.
    const int w = clamp(debug_req_int(line, "w", 8), 1, 128), h = clamp(debug_req_int(line, "h", 1), 1, 128);
    auto px = debug_heap<uint16_t>(size_t(w) * size_t(h));
    // Each pixel takes four hex digits, and 512 bytes are left for the header, the diagnostics and
    // the closing text. The default 8 by 1 peek gets 8 * 4 + 512 = 544 bytes, the largest one
    // 66048.
    const size_t cap = size_t(w) * size_t(h) * 4 + 512;
    auto buf = debug_heap<char>(cap);
    if (!px || !buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // The tests run from left to right, so the renderer is asked only for a rectangle inside the
    // 1024 by 512 area. A failed bounds test and a peek that returns zero share one error text,
    // and in both cases px is not printed.
    if (x < 0 || y < 0 || x + w > 1024 || y + h > 512 || !gl_renderer_fbo_peek(x, y, w, h, px.get())) {
        debug_send_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    // The text collects in buf and is sent from there, so buf has to outlive the send at the end.
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d", id, x, y, w, h);
    send_diag_tail(t);
    t.add(",\"hex\":\"");
    // Zero padding gives every pixel the same width, so the client can split the string every four
    // characters without separators: 0x001f becomes "001f", not "1f".
    for (int i = 0; i < w * h; ++i)
        t.add("%04x", px.get()[i]);
    t.add("\"}");
    debug_server_send_line(buf.get());
}

void handle_gl_vram_diff(int id, const char*)
{
    // The box starts inverted, with its first corner beyond the area and its second at -1, so that
    // the first mismatch can widen it from either side. If the renderer leaves it alone, the reply
    // shows [1024,512,-1,-1], which means an empty box.
    int count = 0, bounds[4] = {1024, 512, -1, -1};
    // Both arrays hold eight samples of two entries: sample i has its coordinates at pos[2 * i]
    // and pos[2 * i + 1] and its two pixel values at the same indices of val.
    int32_t pos[16] = {};
    uint16_t val[16] = {};
    // The result carries two facts: zero or less means that no comparison took place, and a
    // positive value is one more than the number of samples. A result of 1 is therefore a success
    // with nothing to list, and 4 means three samples.
    const int r = gl_renderer_vram_diff(&count, bounds, pos, val);
    if (r <= 0) {
        debug_send_error(id, "GL pipeline inactive");
        return;
    }
    // Even with the widest integers a sample needs 40 characters, so eight take 320 and leave most
    // of the buffer for the counters. More samples would need this size checked again, along with
    // pos and val.
    char buf[1024];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d]", id, count, bounds[0], bounds[1],
          bounds[2], bounds[3]);
    // The reply shows just the dirty flag. The upload and pack arrays are there because the call
    // fills all three, and send_diag_tail is not used since it would print them too.
    int dirty = 0, upload[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, upload, pack);
    t.add(",\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[", dirty);
    // The cap of eight keeps the highest index at 2 * 7 + 1 = 15, the last element of pos and val,
    // whatever the renderer returns.
    const int samples = clamp(r - 1, 0, 8);
    for (int i = 0; i < samples; ++i)
        t.add("%s[%d,%d,\"%04x\",\"%04x\"]", i ? "," : "", pos[2 * i], pos[2 * i + 1], val[2 * i], val[2 * i + 1]);
    t.add("]}");
    debug_server_send_line(buf);
}

void handle_gl_interp(int id, const char*)
{
    uint32_t enabled = 0, suspended = 0;
    int32_t valid = 0, source = 0, cadence = 0;
    double host_hz = 0.0, target_hz = 0.0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    // Two queries feed one reply, and some keys differ from the variables: valid is sent as
    // "history" and cadence as "flip_period". A source of 1 prints as "flip" and any other value
    // as "vblank".
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%u,\"suspended\":%u,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps,
                          source == 1 ? "flip" : "vblank", cadence, (unsigned long long)captures,
                          (unsigned long long)duplicates);
}

void handle_batch_sites(int id, const char*)
{
    constexpr int kSites = 128;
    char buf[8192];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true", id);
    for (int table = 0; table < 2; ++table) {
        // Declared inside the loop, both arrays start from zero for each table, so entries of the
        // first table cannot show up in the second.
        uint32_t sites[kSites] = {};
        uint64_t counts[kSites] = {};
        // The returned count is clamped to the array size, so the loop below stays inside sites
        // and counts even if the renderer reports more sites than it was given room for.
        const int n = clamp(gl_renderer_batch_sites(table, sites, counts, kSites), 0, kSites);
        t.add(",\"%s\":[", table == 0 ? "tex" : "flat");
        // The length test cuts the list before the buffer is full. An entry takes at most 34
        // characters with its comma, so one started at 8127 ends at 8161 and the closing "]}" at
        // 8163, below 8192. A full first table needs under 4400 characters, so it is the second
        // that can lose entries, without a mark in the reply.
        for (int i = 0; i < n && t.len <= 8127; ++i)
            t.add("%s[%u,%llu]", i ? "," : "", sites[i], (unsigned long long)counts[i]);
        t.add("]");
    }
    t.add("}");
    debug_server_send_line(buf);
}

namespace {

// Shared by the stats command and by the control command, which answers with the state after its
// change.
void send_openxr_stats(int id)
{
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    // The name is copied and its last byte overwritten with a terminator, so the escaper stops
    // inside the copy even if the field is filled to the end. A name that uses the whole field
    // loses its last character.
    char runtime[sizeof s.runtime];
    std::memcpy(runtime, s.runtime, sizeof runtime);
    runtime[sizeof runtime - 1] = '\0';
    char stage[256], rt[sizeof runtime * 6], failure[1024];
    // A missing or empty stage is reported as "off", and a missing failure text as an empty
    // string, so both keys are present in every reply.
    debug_json_escape(s.stage && *s.stage ? s.stage : "off", stage, sizeof stage);
    debug_json_escape(runtime, rt, sizeof rt);
    debug_json_escape(s.last_failure ? s.last_failure : "", failure, sizeof failure);
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    // This piece ends with a comma and leaves the object open; the next one must follow directly
    // and brings the closing brace. A member added at the seam has to keep that comma.
    t.add("{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
          "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
          "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
          "\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,"
          "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,",
          id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result, stage, rt,
          failure, s.last_failure_result, (unsigned long long)s.view_flags, (unsigned long long)s.waits,
          (unsigned long long)s.submitted, (unsigned long long)s.empty, (unsigned long long)s.failures,
          (unsigned long long)s.predicted_time, double(s.ipd_m), s.units_per_meter,
          (unsigned long long)s.gl_version, (unsigned long long)s.min_gl_version,
          (unsigned long long)s.max_gl_version, (long long)s.swapchain_format);
    t.add("\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
          "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,"
          "\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
          s.submitted_layer, (unsigned long long)s.quad_submitted, s.submitted_source,
          (unsigned long long)s.native_submitted, (unsigned long long)s.submitted_native_frame, s.quad_distance_m,
          s.quad_width_m, s.quad_height_m, (unsigned long long)s.losses, s.submitted_surfaces,
          (unsigned long long)s.surface_uploads, (unsigned long long)s.surface_failures);
    debug_server_send_line(buf);
}

}  // namespace

void handle_openxr_stats(int id, const char*) { send_openxr_stats(id); }

void handle_openxr_control(int id, const char* line)
{
    // Recentering comes first and is not undone: if the enable request is then refused, the client
    // gets the error although the recenter call was made.
    if (debug_req_int(line, "recenter", 0) != 0)
        psx_mod_openxr_recenter();
    // Three cases share one number: absent or negative leaves the state alone, 0 disables, and a
    // positive value enables. A refusal sends the error and returns, so the request gets one reply
    // and not a second with the stats.
    const int enable = debug_req_int(line, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0)) {
        debug_send_error(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    send_openxr_stats(id);
}

// Formats the whole reply into the caller's text without querying the renderer, so the figures are
// those the caller collected. The size in batch[9] is not enforced by the compiler, since the
// parameter is a plain pointer; callers must pass at least nine elements.
void debug_frame_perf_reply(DebugText& t, int id, int samples, const GlPerfAggregate& all,
                            const GlPerfAggregate& wide, const GlPerfAggregate& narrow, double tex_frac,
                            unsigned ablate, const uint64_t batch[9])
{
    // Average microseconds of scene GPU time per primitive: 4 ms over 2000 primitives is 4 * 1000
    // / 2000 = 2. A group without primitives gives 0 instead of a division by zero.
    const auto per_prim = [](const GlPerfAggregate& a) {
        return a.prims_avg > 0 ? a.scene_gpu_ms_avg * 1000.0 / a.prims_avg : 0.0;
    };
    // The scene time without its mirror share, so 6.0 ms with 2.5 ms of mirror leaves 3.5. A
    // difference below zero is printed as 0 further down.
    const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
    // Microseconds for one mirror pass: 1.5 ms over 3 passes is 500. Wide frames without mirror
    // passes give 0.
    const double mirror_pass =
        wide.mirror_passes_avg > 0 ? wide.mirror_gpu_ms_avg * 1000.0 / wide.mirror_passes_avg : 0.0;
    t.add("{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%lld,\"frames_4_3\":%lld,\"tex_frac\":%.3f,"
          "\"ws_ablate\":%u,\"batch_diag\":[",
          id, samples, (long long)wide.samples, (long long)narrow.samples, tex_frac, ablate);
    // The array was opened by the text above and is closed by the start of the "all" object below,
    // so the three adds have to stay together in this order.
    for (int i = 0; i < 9; ++i)
        t.add("%s%llu", i ? "," : "", (unsigned long long)batch[i]);
    t.add("],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
          "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
          "\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f}",
          all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg, all.present_wall_ms_avg, all.scene_gpu_ms_avg,
          all.scene_gpu_ms_max, all.present_gpu_ms_avg, all.present_gpu_ms_max, all.prims_avg);
    t.add(",\"wide_16_9\":{\"n\":%lld,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
          "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
          "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
          "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
          (long long)wide.samples, wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg,
          wide.scene_gpu_ms_max, wide.present_gpu_ms_avg, wide.prims_avg, per_prim(wide), wide.mirror_gpu_ms_avg,
          wide.mirror_gpu_ms_max, canon > 0 ? canon : 0.0, wide.mirror_passes_avg, mirror_pass,
          wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg, wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg);
    // This object leaves out the mirror, canon, wide-set and framebuffer-creation figures that the
    // wide one has. Its last two braces close the object and then the whole reply.
    t.add(",\"a4_3\":{\"n\":%lld,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
          "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
          (long long)narrow.samples, narrow.total_ms_avg, narrow.emu_cpu_ms_avg, narrow.scene_gpu_ms_avg,
          narrow.scene_gpu_ms_max, narrow.present_gpu_ms_avg, narrow.prims_avg, per_prim(narrow),
          narrow.cpu_flush_ms_avg, narrow.batches_avg);
}

void handle_frame_perf(int id, const char*)
{
    GlPerfAggregate all{}, wide{}, narrow{};
    // The first argument picks the frames: -1 takes all of them, 1 the wide ones and 0 the 4:3
    // ones. The combined count decides whether there is anything to report.
    const int samples = gl_renderer_perf_aggregate(-1, &all);
    if (samples <= 0) {
        debug_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
        return;
    }
    // Either group can be empty while the other has samples, so these two results are not treated
    // as errors. The structs start at zero, and the reply guards its divisions against a zero
    // count.
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double tex_frac = 0.0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t batch[9] = {};
    gl_renderer_batch_diag(batch);
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    debug_frame_perf_reply(t, id, samples, all, wide, narrow, tex_frac, gl_renderer_get_ws_ablate(), batch);
    debug_server_send_line(buf);
}

namespace {

// A renderer or scheduler text that may be absent, JSON-escaped.
void escape_or_empty(const char* text, char* out, size_t cap) { debug_json_escape(text ? text : "", out, cap); }

}  // namespace

// Mixes the snapshot passed in with values asked from the renderer and the dirty-RAM code while
// the text is being built. Most pieces end with a comma and rely on the next one, so a piece
// cannot be dropped or moved without checking its neighbours.
void debug_render_pass_stats_reply(DebugText& t, int id, const RenderPassStats& s)
{
    t.add("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
          "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
          "\"device_reads\":%llu,\"last_device_read\":\"%08x\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
          "\"verify_mismatch\":%llu,",
          id, (unsigned long long)s.plans, (unsigned long long)s.planned, (unsigned long long)s.wanted,
          (unsigned long long)s.refused, (unsigned long long)s.passes, (unsigned long long)s.aborted,
          (unsigned long long)s.discarded, (unsigned long long)s.watchdog, (unsigned long long)s.vram_leaks,
          (unsigned long long)s.nesting_repairs, (unsigned long long)s.device_reads, s.last_device_read,
          s.last_device_read_width, (unsigned long long)s.verify_checks, (unsigned long long)s.verify_mismatch);
    // The position in s.dropped gives the source: 0 is spu, 1 cd, 2 timer, 3 dma, 4 gpu and 5 the
    // rest. The code that counts the drops has to use the same order.
    t.add("\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
          "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,"
          "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
          (unsigned long long)s.dropped[0], (unsigned long long)s.dropped[1], (unsigned long long)s.dropped[2],
          (unsigned long long)s.dropped[3], (unsigned long long)s.dropped[4], (unsigned long long)s.dropped[5],
          s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
          (unsigned long long)s.guest_cycles_last, s.disabled);

    // The slots are not printed in index order: after 0 to 3 come 8, 4, 5, 6, 9 and 7.
    // "unmatched_flips", for one, is the sixth key but reads slot 4, so match keys to slots
    // through the argument list.
    uint64_t d[10] = {};
    gl_renderer_pass_diag(d);
    // The renderer keeps late presents and re-warms after the image count.
    t.add("\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
          "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
          "\"cost_rewarms\":%llu,\"frame_images\":%llu,",
          (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
          (unsigned long long)d[8], (unsigned long long)d[4], (unsigned long long)d[5], (unsigned long long)d[6],
          (unsigned long long)d[9], (unsigned long long)d[7]);
    uint64_t image_bytes = 0;
    // The call stands on its own line because it also fills image_bytes. Placed among the
    // arguments below, it could run after image_bytes had been read, as C++ does not fix the order
    // in which arguments are evaluated.
    const int images = gl_renderer_pass_image_textures(&image_bytes);
    t.add("\"journaled\":%llu,\"image_textures\":%d,\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,",
          (unsigned long long)gl_renderer_pass_journaled(), images, (unsigned long long)image_bytes,
          psx_mod_render_pass_status(), (unsigned long long)gl_renderer_pass_backups_reused());
    t.add("\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
          "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
          "\"local_attempts\":%llu,\"local_status\":%d,",
          (unsigned long long)s.pass_attempts, (unsigned long long)s.argument_refused,
          (unsigned long long)s.status_refused, (unsigned long long)s.begin_refused,
          (unsigned long long)s.checkpoint_refused, (unsigned long long)s.spans, (unsigned long long)s.span_failures,
          (unsigned long long)s.local_views, (unsigned long long)s.local_attempts, psx_mod_render_local_view_status());

    // Several keys differ from the fields behind them: budget_refusals is sent as
    // "zero_credit_refusals", pass_ms as "prior_pass_ms", present_cost2_ms as
    // "present_reserve_ms", free_ms as "spare_ms", span_ms as "frame_ms" and candidates as
    // "wanted". A search for a key will not lead to its field.
    PassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  (unsigned long long)p.plans, (unsigned long long)p.frame, (unsigned long long)p.budget_refusals,
                  p.idle_ms, p.present_ms, p.pass_ms, p.present_cost2_ms, p.free_ms, p.span_ms, p.cost_ms,
                  p.budget_ms, p.candidates, p.planned);
    // The key "last_failure" is written here without a value; both branches below supply one,
    // either null or an object.
    t.add("\"admission\":%s,\"last_failure\":", admission);

    // The reason pointer doubles as the sign that a failure was recorded. While it is null the
    // other fields are not looked at.
    const RenderPassFailure& f = s.last_failure;
    if (!f.reason) {
        t.add("null");
    } else {
        char reason[512], gl_reason[512], gl_resource[512], obj[2048];
        escape_or_empty(f.reason, reason, sizeof reason);
        escape_or_empty(f.gl_reason, gl_reason, sizeof gl_reason);
        escape_or_empty(f.gl_resource, gl_resource, sizeof gl_resource);
        std::snprintf(obj, sizeof obj,
                      "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                      "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                      "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                      "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                      "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                      "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
                      "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
                      reason, (unsigned long long)f.attempt, (unsigned long long)f.plan,
                      (unsigned long long)f.guest_cycle, f.status, f.alpha_q16, f.struct_size, f.rect[0], f.rect[1],
                      f.rect[2], f.rect[3], gl_reason, gl_resource, f.gl_status, f.active, f.open_gen, f.generation,
                      f.valid, f.promoted, f.hr_scale, f.out_scale, f.source_path, f.wide, f.requested_w,
                      f.requested_h, f.capture_w, f.capture_h, f.generation_rect[0], f.generation_rect[1],
                      f.generation_rect[2], f.generation_rect[3], f.fbo_status, f.gl_error_before, f.gl_error);
        t.add("%s", obj);
    }

    // The detail field need not be terminated; every byte escapes to at most six.
    char detail[sizeof s.last_abort_detail + 1];
    std::memcpy(detail, s.last_abort_detail, sizeof s.last_abort_detail);
    detail[sizeof s.last_abort_detail] = '\0';
    // The size is 192 * 6 + 1, enough for the longest escape of a detail of up to 192 bytes. A
    // larger field would need a larger buffer here.
    char detail_json[1153];
    debug_json_escape(detail, detail_json, sizeof detail_json);
    // The struct starts at zero, so without a recorded failure the keys can still be printed. Its
    // end field is sent as "stop" and returned_to as "after".
    SpanFailure span{};
    dirty_ram_span_last_failure(&span);
    t.add(",\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"%08x\",\"start\":\"%08x\","
          "\"stop\":\"%08x\",\"ra\":\"%08x\",\"after\":\"%08x\",\"insns\":%llu}}",
          detail_json, span.reason, span.pc, span.start, span.end, span.ra, span.returned_to,
          (unsigned long long)span.insns);
}

void handle_render_pass_stats(int id, const char*)
{
    RenderPassStats s{};
    render_pass_get_stats(&s);
    // The failure object, the escaped detail and the admission object at their largest fit.
    char buf[8192];
    DebugText t{buf, sizeof buf, 0};
    debug_render_pass_stats_reply(t, id, s);
    debug_server_send_line(buf);
}

// Writes the records as a JSON array and returns false when they do not fit. The buffer then holds
// an unfinished array that must not be sent. The smallest accepted size, 3, is just enough for
// "[]" and its terminator, which is the result for a count of zero.
bool debug_stereo_capture_array(const StereoCaptureRecord* records, uint32_t count, char* buf, size_t cap)
{
    if (!buf || cap < 3)
        return false;
    size_t len = 0;
    buf[len++] = '[';
    for (uint32_t i = 0; i < count; ++i) {
        const StereoCaptureRecord& r = records[i];
        // The renderer keeps the first 20 bytes of the eye views: the left eye's x, y, z and the
        // right eye's x, y.
        int32_t v[6] = {};
        // The two copies fill v[0] to v[4] from the 20 bytes. Nothing writes v[5], the right eye's
        // z, so it is printed as the 0 it starts with.
        std::memcpy(v, r.view, sizeof r.view);
        std::memcpy(v + 4, r.view_tail, sizeof r.view_tail);
        const size_t room = cap - len;
        // snprintf returns the length the full entry needs even when it had to cut it, so the test
        // below also catches a truncated entry. With 200 bytes of room, 197 characters pass
        // because 197 + 2 is below 200, and 198 are refused.
        const int n = std::snprintf(buf + len, room,
                                    "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
                                    "\"left_eye\":0,\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                                    i ? "," : "", (unsigned long long)r.serial, (unsigned long long)r.cycle, r.eye_w,
                                    r.eye_h, v[0], v[1], v[2], v[3], v[4], v[5]);
        // Room stays for the closing bracket and the terminator.
        if (n < 0 || size_t(n) + 2 >= room)
            return false;
        len += size_t(n);
    }
    buf[len++] = ']';
    buf[len] = '\0';
    return true;
}

void handle_stereo_stats(int id, const char*)
{
    constexpr uint32_t kRecords = 100;
    // An entry takes at most 228 characters with its comma, so 100 of them need 22800 of these
    // bytes. Check this again when adding a field or raising kRecords.
    constexpr size_t kCaptureText = 32768;
    auto records = debug_heap<StereoCaptureRecord>(kRecords);
    auto captures = debug_heap<char>(kCaptureText);
    if (!records || !captures) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // The count is limited to the records allocated, so the formatter below does not read beyond
    // them if the renderer returns a larger number.
    uint32_t n = gl_renderer_stereo_capture_records(records.get(), kRecords);
    if (n > kRecords)
        n = kRecords;
    // An array that does not fit becomes an error reply; a shortened list is not sent, as the
    // client could take it for the complete one.
    if (!debug_stereo_capture_array(records.get(), n, captures.get(), kCaptureText)) {
        debug_send_error(id, "capture metadata response overflow");
        return;
    }
    // The attempt counters and eye data come from this snapshot, while the "published" object
    // comes from the renderer's own record below, where serial is sent as "pair_id" and cycle as
    // "guest_cycle". The two can be compared in the reply.
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    StereoDiag d{};
    gl_renderer_stereo_diag(&d);
    char failure[512], failed_reason[512];
    escape_or_empty(s.last_failure, failure, sizeof failure);
    escape_or_empty(s.last_failed_reason, failed_reason, sizeof failed_reason);
    char head[4096];
    // The head ends right after the "captures" key with the object still open. The final send puts
    // the finished array behind it and adds the closing brace.
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,"
                  "\"shed\":%llu,\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,"
                  "\"eye_cycles\":[%llu,%llu],\"eye_hashes\":[\"%016llx\",\"%016llx\"],"
                  "\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,\"last_failure\":\"%s\","
                  "\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
                  "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
                  "\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
                  "\"staged_mask\":%u,\"mode\":%d,\"presents\":%llu},\"captures\":",
                  id, (unsigned long long)s.attempts, (unsigned long long)s.pairs, (unsigned long long)s.refused,
                  (unsigned long long)s.failed, (unsigned long long)s.shed, psx_mod_render_stereo_status(),
                  (unsigned long long)s.last_pair_id, (unsigned long long)s.last_guest_cycle,
                  (unsigned long long)s.eye_cycles[0], (unsigned long long)s.eye_cycles[1],
                  (unsigned long long)s.eye_hashes[0], (unsigned long long)s.eye_hashes[1], s.eye_view[0][0],
                  s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2],
                  s.last_eye, failure, (unsigned long long)s.last_failed_attempt, s.last_failed_eye, failed_reason,
                  (unsigned long long)s.retained_pair_id, s.last_pair_ms, s.avg_pair_ms, d.valid,
                  (unsigned long long)d.serial, (unsigned long long)d.cycle, d.eye_w, d.eye_h, d.staging_mask, d.mode,
                  (unsigned long long)d.presents);
    debug_server_send_fmt("%s%s}", head, captures.get());
}

void handle_openxr_views(int id, const char*)
{
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    // The reply leaves in four sends: this opening, one for each eye and the closing "]}". They
    // form one JSON object only together and in this order, so returning early from the loop would
    // leave the client with half an object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, (unsigned long long)s.predicted_time, (unsigned long long)s.submitted_pair_id,
                          (unsigned long long)s.submitted_guest_cycle, (unsigned long long)s.submitted_predicted_time);
    for (int eye = 0; eye < 2; ++eye) {
        const PsxOpenXrEyePose& p = s.eye_pose[eye];
        const float* fov = s.eye_fov[eye];
        const PsxOpenXrEyeView& v = s.eye_view[eye];
        char buf[1024];
        DebugText t{buf, sizeof buf, 0};
        t.add("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
              "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[",
              eye ? "," : "", eye, double(p.position[0]), double(p.position[1]), double(p.position[2]),
              double(p.orientation[0]), double(p.orientation[1]), double(p.orientation[2]),
              double(p.orientation[3]), double(fov[0]), double(fov[1]), double(fov[2]), double(fov[3]));
        // The nine rotation entries and the projection values go out as raw integers, without
        // scaling. The key names give the fixed-point format: 4096 stands for 1.0 in q12 and 65536
        // for 1.0 in q16.
        for (int i = 0; i < 9; ++i)
            t.add("%s%d", i ? "," : "", v.rotation[i]);
        t.add("],\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}", v.translation[0], v.translation[1],
              v.translation[2], v.projection[0], v.projection[1], v.projection[2], v.projection[3]);
        debug_server_send_line(buf);
    }
    debug_server_send_line("]}");
}

// Weak: the mod runtime's controller sources are not linked into every program.
extern "C" int mod_controller_source_present(int player) __attribute__((weak));

void handle_openxr_input(int id, const char*)
{
    PsxOpenXrInput in{};
    psx_openxr_input_snapshot(&in);
    // A weak function that was not linked has a null address, so it is tested before the call;
    // calling it regardless would jump to address zero. Without it the reply reports no source for
    // player 0, sent as "p1_source":0.
    const int p1 = mod_controller_source_present ? mod_controller_source_present(0) : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, (unsigned long long)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1],
        double(in.stick[0][0]), double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]),
        double(in.trigger[0]), double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]),
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], p1 ? 1 : 0);
}

void handle_openxr_hands(int id, const char*)
{
    PsxOpenXrHands h{};
    // The size has to be in place before the call, since the struct is handed over as input as
    // well as output. A zero result ends in an error reply, and the struct is not printed.
    h.struct_size = sizeof h;
    if (!psx_openxr_hands(&h)) {
        debug_send_error(id, "hand snapshot unavailable");
        return;
    }
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
          "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
          "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
          id, (unsigned long long)h.sequence, h.synthetic, h.focused, h.origin_valid,
          (unsigned long long)h.predicted_time, h.age_ms, h.origin_position[0], h.origin_position[1],
          h.origin_position[2], h.origin_orientation[0], h.origin_orientation[1], h.origin_orientation[2],
          h.origin_orientation[3]);
    // The poses form a two by two array, indexed first by hand and then by k, and the nesting of
    // the JSON follows it: [[a,b],[c,d]]. The commas come from the index tests, so the first
    // element at each level has none.
    for (int hand = 0; hand < 2; ++hand) {
        t.add("%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const PsxOpenXrHandPose& p = h.pose[hand][k];
            t.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                  "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                  k ? "," : "", p.active, p.flags, double(p.position[0]), double(p.position[1]),
                  double(p.position[2]), double(p.orientation[0]), double(p.orientation[1]),
                  double(p.orientation[2]), double(p.orientation[3]));
        }
        t.add("]");
    }
    t.add("]}");
    debug_server_send_line(buf);
}
