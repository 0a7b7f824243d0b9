// Debug commands of the presentation side: guest memory and VRAM peeks, capture marks and the
// presented-image ring, the GPU timeline, the NCLIP statistics, the host pause, the display
// aspect and window size, and the switches of the OpenGL renderer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/dirty_ram.h"
#include "psx/frame_count.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/gte_nclip.h"
#include "psx/gte_projection.h"
#include "psx/host_upcalls.h"
#include "psx/memory.h"
#include "psx/postfx.h"
#include "psx/present_telemetry.h"

// The window and presentation services live in the host library, which the headless runner does
// not link: without them the requests are refused.
extern "C" int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) __attribute__((weak));
// Null when the host library is not linked, so the handler tests the address before it calls.
extern "C" int psx_debug_window_size(int w, int h) __attribute__((weak));

namespace {

// Number of newest timeline events that handle_gpu_timeline looks through; older sequence numbers
// are not asked for.
constexpr int kTimelineRing = 32768;
// Equals 4096 rows of 80 bytes plus 256 for the surrounding text, so change it together with
// kTimelineRows.
constexpr size_t kTimelineReply = 327936;
// Lies 129 bytes below the reply size, the room left for a last row and the closing text. It must
// move with kTimelineReply.
constexpr size_t kTimelineTextLimit = 327807;
constexpr int kTimelineRows = 4096;
// Rows in each of the two tables below, and the capacity passed to the functions that fill them.
constexpr int kNclipRows = 256;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Filled anew by each handle_nclip_stats request. They are shared, so two such requests must not
// run at the same time.
uint32_t nclip_funcs[kNclipRows][5];
uint32_t nclip_sites[kNclipRows][5];

}  // namespace

void handle_mem_words(int id, const char* line)
{
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    const int count = clamp(debug_req_int(line, "count", 16), 1, 256);
    // A word takes 13 characters with quotes and comma, so 32 bytes per word leave ample room; the
    // 256 cover the header and the closing text.
    const size_t cap = size_t(count) * 32 + 256;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // The step is one 32-bit word, 4 bytes, and the sum is unsigned: it wraps past 0xFFFFFFFF
    // instead of overflowing.
    for (int i = 0; i < count; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + uint32_t(i) * 4u));
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_vram_peek(int id, const char* line)
{
    const int x = debug_req_int(line, "x", 0), y = debug_req_int(line, "y", 0);
    // Both sides are limited to 128, which bounds the reply at 128 * 128 * 4 + 256 = 65,792 bytes.
    // The origin is not clamped here.
    const int w = clamp(debug_req_int(line, "w", 8), 1, 128), h = clamp(debug_req_int(line, "h", 1), 1, 128);
    const size_t cap = size_t(w) * size_t(h) * 4 + 256;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    // Writes row after row with four hex digits per pixel and no separators, so the pixel at
    // column c of row r starts at digit (r * w + c) * 4. With w = 8, column 3 of row 1 starts at
    // digit 44.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            t.add("%04x", gpu_vram_peek(uint32_t(x + col), uint32_t(y + row)));
    t.add("\"}");
    debug_server_send_line(buf.get());
}

void handle_capture_mark(int id, const char* line)
{
    char op[16] = "status";
    json_get_str(line, "op", op, sizeof op);
    // Mark and release carry on into the status reply below, so the client sees the state that
    // results from its own request. An unknown op is refused before anything is read.
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        debug_hooks_capture_release();
    } else if (std::strcmp(op, "status") != 0) {
        debug_send_error(id, "op must be status|mark|release");
        return;
    }
    uint32_t gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    // The renderer thread is synchronised before the display ring is read, so that the slots are
    // not examined while its work is still outstanding.
    gl_renderer_render_thread_sync("display_ring");
    int started = 0;
    const DebugDisplaySlot* ring = debug_hooks_display_ring(&started);
    uint32_t lo = 0, hi = 0;
    bool any = false;
    // Finds the lowest and highest frame among the valid slots. The slots need not be in frame
    // order, so all of them are checked; with no ring, or one not started, the span stays 0 to 0.
    for (int i = 0; ring && started && i < DEBUG_DISPLAY_SLOTS; ++i) {
        if (!ring[i].valid)
            continue;
        // The any flag lets the first valid slot set both ends. Without it lo would stay at its
        // initial 0: frames 120, 118 and 119 must give 118 to 120.
        lo = any && lo < ring[i].frame ? lo : ring[i].frame;
        hi = any && hi > ring[i].frame ? hi : ring[i].frame;
        any = true;
    }
    const DebugCaptureState st = debug_hooks_capture_state();
    char path[512 * 6];
    debug_json_escape(st.wide_path, path, sizeof path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, st.frozen, (unsigned long long)st.mark_frame, (unsigned long long)st.count, path,
                          st.wide_ok, lo, hi, gp0_first, gp0_last, (unsigned long long)s_frame_count);
}

void handle_present_image_ring_stats(int id, const char*)
{
    // Synchronised first, so that images still in the renderer thread's hands are settled before
    // the two spans are read.
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, count = 0, newest_seq = 0;
    int32_t oldest_seq = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    // Capacity and height are fixed text in this reply and are not read from the ring, so they
    // must be edited by hand if the ring changes. The oldest sequence is signed and the newest
    // unsigned, hence the different formats.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%u,\"oldest_sequence\":%d,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":600,\"height\":120}",
                          id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen());
}

void handle_present_image_ring_get(int id, const char* line)
{
    gl_renderer_render_thread_sync("present_image_ring");
    int frame = debug_req_int(line, "frame", -1);
    const int sequence = debug_req_int(line, "sequence", -1);
    char path[512];
    // Both selectors default to -1, so either may be left out, but not both; the output path is
    // required.
    if ((frame < 0 && sequence < 0) || !json_get_str(line, "path", path, sizeof path)) {
        debug_send_error(id, "need frame or sequence and path");
        return;
    }
    uint8_t* rgb = nullptr;
    int32_t w = 0, h = 0, found_frame = -1;
    // The sequence wins when both selectors are given. Only that lookup reports which frame the
    // image belongs to.
    const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb(sequence, &rgb, &w, &h, &found_frame)
                                    : present_image_ring_get_rgb(frame, &rgb, &w, &h);
    // Takes ownership at once, so the pixels are released on every way out, including the error
    // returns below. A null pointer from a failed lookup is fine here.
    DebugHeap<uint8_t> pixels(rgb);
    if (!found || !rgb || w <= 0 || h <= 0) {
        debug_send_error(id, "image not in presented-image ring");
        return;
    }
    // The reply then names the frame that was found, whatever frame the request carried. After a
    // lookup by frame the reply's sequence stays as requested, -1 if it was absent.
    if (sequence >= 0)
        frame = found_frame;
    // A nonzero result means that writing failed.
    if (debug_write_png(path, rgb, uint32_t(w), uint32_t(h))) {
        debug_send_error(id, "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, frame,
                          sequence, w, h);
}

void handle_kernel_bless(int id, const char*)
{
    KernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    // Some reply keys differ from the field names: entries is bodies, clean is verified_equal and
    // mismatch is found_different. Clients depend on the keys, so keep them when renaming a field.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, (unsigned long long)s.bodies, (unsigned long long)s.verified_equal,
                          (unsigned long long)s.found_different, (unsigned long long)s.native_hits,
                          (unsigned long long)s.verifies, (unsigned long long)s.invalidations,
                          (unsigned long long)s.patch_ranges, (unsigned long long)s.patch_skips);
}

void handle_ws_aspect(int id, const char* line)
{
    const int num = debug_req_int(line, "num", -1), den = debug_req_int(line, "den", -1);
    // The defaults of -1 make a missing term fail the same test as a zero or negative one, so the
    // projection never receives such a ratio.
    if (num <= 0 || den <= 0) {
        debug_send_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_display_aspect(int id, const char* line)
{
    const int num = debug_req_int(line, "num", -1), den = debug_req_int(line, "den", -1);
    // Any nonzero value counts as on and is passed and echoed as 1.
    const int adaptive = debug_req_int(line, "adaptive", 0) != 0;
    // The address test must come first, as the call would otherwise jump to null in the headless
    // runner. A missing service and a refused ratio give the same error; a missing term arrives as
    // 4294967295 after the cast.
    if (!psx_debug_display_aspect || !psx_debug_display_aspect(unsigned(num), unsigned(den), adaptive)) {
        debug_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void handle_window_size(int id, const char* line)
{
    const int w = debug_req_int(line, "w", -1), h = debug_req_int(line, "h", -1);
    // The size is judged by the host function, not here. The reply echoes the requested size and
    // does not read the window back.
    if (!psx_debug_window_size || !psx_debug_window_size(w, h)) {
        debug_send_error(id, "need a window and 64<=w,h<=16384");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void handle_host_pause(int id, const char* line)
{
    const int on = debug_req_int(line, "on", -1);
    int ok = 1;
    // Only 1 pushes and only 0 pops; any other value, or none, just reports the depth. The ok
    // field can turn false only through a failed push.
    if (on == 1)
        ok = g_psx_host_pause_upcalls.push("debug");
    else if (on == 0)
        g_psx_host_pause_upcalls.pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false",
                          g_psx_host_pause_upcalls.depth());
}

void handle_gpu_timeline(int id, const char* line)
{
    const uint64_t total = gpu_timeline_total();
    // Oldest sequence number to visit: a total of 40,000 gives 40,000 - 32,768 = 7,232, while a
    // total within the ring size starts at 0.
    const uint64_t first = total > uint64_t(kTimelineRing) ? total - kTimelineRing : 0;
    GpuTimelineEvent ev{};
    uint32_t first_frame = 0, newest_frame = 0;
    // The first and newest frames both describe what the ring holds, not the requested range. They
    // stay 0 when the ring is empty or the event cannot be fetched.
    if (total > 0 && gpu_timeline_get(total - 1, &ev))
        newest_frame = ev.frame;
    if (total > 0 && gpu_timeline_get(first, &ev))
        first_frame = ev.frame;
    // The default range is the newest eight frames: with 500 as the newest, from is 493. With 3 as
    // the newest, from would be -4 and is raised to 0 below.
    const int64_t to = debug_req_int64(line, "to", int64_t(newest_frame));
    int64_t from = debug_req_int64(line, "from", to - 7);
    if (from < 0)
        from = 0;
    // Tested after from has been raised to 0, so a negative to is refused here as well.
    if (to < from) {
        debug_send_error(id, "to < from");
        return;
    }
    auto buf = debug_heap<char>(kTimelineReply);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), kTimelineReply, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (unsigned long long)total,
          first_frame, newest_frame);
    int rows = 0;
    bool truncated = false;
    for (uint64_t seq = first; seq < total && t.len <= kTimelineTextLimit; ++seq) {
        // Tested before the next event is fetched or filtered. The flag therefore says that events
        // were left unexamined, not that one of them lay in the requested range.
        if (rows == kTimelineRows) {
            truncated = true;
            break;
        }
        // The frame is widened to a signed 64-bit number to compare properly with from and to,
        // which are signed. Events outside the range use up no row.
        if (!gpu_timeline_get(seq, &ev) || int64_t(ev.frame) < from || int64_t(ev.frame) > to)
            continue;
        // The sequence number leads the row, so a client can tell which events were filtered out.
        // A row that cannot be added ends the listing.
        if (!t.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", rows ? "," : "", (unsigned long long)seq,
                   (unsigned long long)ev.cycle, ev.frame, gpu_timeline_kind_name(ev.kind), ev.a, ev.b))
            break;
        ++rows;
    }
    t.add("],\"truncated\":%s}", truncated ? "true" : "false");
    debug_server_send_line(buf.get());
}

void handle_nclip_stats(int id, const char* line)
{
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // The returned counts are limited to the table size because they serve as loop bounds below; a
    // larger number would read past the rows.
    const int funcs = clamp(gte_nclip_func_stats(nclip_funcs, kNclipRows), 0, kNclipRows);
    const int sites = clamp(gte_nclip_site_stats(nclip_sites, kNclipRows), 0, kNclipRows);
    // The longest row has 59 characters: a comma, two brackets, a quoted address of 12 and four
    // commas with numbers of up to 10 digits. So 72 per row are enough.
    const size_t cap = size_t(funcs + sites) * 72 + 256;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu",
          id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), (unsigned long long)hits,
          (unsigned long long)fallbacks, (unsigned long long)disagreements);
    // Each table starts with its own comma, which is why the header above ends without one. The
    // first column is printed as an address, the other four as plain numbers.
    const auto table = [&t](const char* name, const uint32_t (*rows)[5], int n) {
        t.add(",\"%s\":[", name);
        for (int i = 0; i < n; ++i)
            t.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", rows[i][0], rows[i][1], rows[i][2], rows[i][3],
                  rows[i][4]);
        t.add("]");
    };
    table("funcs", nclip_funcs, funcs);
    table("sites", nclip_sites, sites);
    t.add("}");
    debug_server_send_line(buf.get());
    // The reply shows the statistics as they stood when the request arrived.
    if (debug_req_int(line, "reset", 0) != 0)
        gte_nclip_stats_reset();
    // Applied after the reply has gone out as well, so "exact" in that reply is still the earlier
    // setting; the next request shows the new one.
    const int exact = debug_req_int(line, "exact", -1);
    if (exact >= 0)
        gte_nclip_exact_set_enabled(exact);
}

// ---- renderer switches: a key of 0 or more sets, the reply reads back ----

namespace {

// Gives -1 when the key is missing, which the handlers below take as a question and not as a
// setting. A real switch value must therefore never be negative.
int switch_value(const char* line, const char* key) { return debug_req_int(line, key, -1); }

// Reply of the switches that have a single value. It takes long long so that signed and unsigned
// getters both pass through unchanged.
void send_switch(int id, const char* key, long long value)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%lld}", id, key, value);
}

}  // namespace

void handle_post_aa(int id, const char* line)
{
    const int mode = switch_value(line, "mode");
    // The cast to unsigned comes only after the sign test, so the -1 of a plain query cannot turn
    // into a huge mode number.
    if (mode >= 0)
        gl_renderer_set_post_aa(unsigned(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), (unsigned long long)gl_renderer_post_aa_passes(),
                          gl_renderer_post_aa_gpu_us());
}

void handle_fmv_chroma(int id, const char* line)
{
    const int on = switch_value(line, "on");
    if (on >= 0)
        gl_renderer_set_fmv_chroma_smoothing(on);
    // The state is read back from the renderer, with the frame counter beside it to show whether
    // the smoothing is being applied.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          (unsigned long long)gl_renderer_fmv_chroma_frames());
}

void handle_accurate_blending(int id, const char* line)
{
    const int on = switch_value(line, "on");
    if (on >= 0)
        gl_renderer_set_accurate_blending(on);
    send_switch(id, "on", gl_renderer_accurate_blending());
}

void handle_texture_filter(int id, const char* line)
{
    // Set and read through the gr_ functions, whereas the other switches here call the
    // gl_renderer_ ones directly.
    const int mode = switch_value(line, "mode");
    if (mode >= 0)
        gr_set_texture_filter(mode);
    send_switch(id, "mode", gr_texture_filter());
}

void handle_dithering(int id, const char* line)
{
    const int mode = switch_value(line, "mode");
    if (mode >= 0)
        gl_renderer_set_dithering(mode);
    send_switch(id, "mode", gl_renderer_dithering());
}

void handle_gl_ws_ablate(int id, const char* line)
{
    const int mode = switch_value(line, "mode");
    if (mode >= 0)
        gl_renderer_set_ws_ablate(unsigned(mode));
    // Read back after the change, so the reply gives the mode the renderer now holds, even if it
    // differs from the requested one.
    send_switch(id, "mode", gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(int id, const char* line)
{
    const int on = switch_value(line, "on");
    if (on >= 0)
        gl_renderer_set_wide_fast(on);
    send_switch(id, "on", gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int id, const char* line)
{
    const int on = switch_value(line, "on");
    if (on >= 0)
        gl_renderer_set_texture_window_batching(on);
    send_switch(id, "on", gl_renderer_get_texture_window_batching());
}

void handle_synth_recurse(int, const char*) {}

// ---- ring windows: the newest n records, oldest first, each row led by its sequence number ----

namespace {

// The number of a kind is its index in the table, so the order of the names must not change. Entry
// 0 is a filler: 0 and everything outside 1..11 give "?".
const char* coh_kind_name(int kind)
{
    static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind >= 1 && kind <= 11 ? names[kind] : "?";
}

// Here 0 is a real type, "vram", so only numbers outside 0..5 give "?". A new name needs the upper
// limit raised too.
const char* gl_present_path_name(int type)
{
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return type >= 0 && type <= 5 ? names[type] : "?";
}

// Numbered differently from gl_present_path_name: 0 is "blank" here and "vram" there, so the two
// functions are not interchangeable.
const char* host_present_path_name(int kind)
{
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return kind >= 0 && kind <= 3 ? names[kind] : "?";
}

// Sequence number of the oldest of the newest n records. The comparison keeps the unsigned
// subtraction from wrapping: a total of 1000 with n = 200 gives 800, a total of 50 gives 0.
uint64_t window_start(uint64_t total, int n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

}  // namespace

void handle_gl_coh_ring(int id, const char* line)
{
    const int n = clamp(debug_req_int(line, "n", 200), 1, 8192);
    const int64_t frame_min = debug_req_int64(line, "frame_min", -1);
    // The stop mark lies 128 bytes below the end of the buffer, so a row is started only while
    // more than that remains.
    const size_t cap = size_t(n) * 64 + 64, stop = size_t(n) * 64 - 64;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = gl_renderer_coh_total();
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = window_start(total, n); seq < total && t.len < stop; ++seq) {
        // The frame filter works within the newest n events and does not reach further back to
        // make up the number, so the reply may hold fewer than n rows. A negative frame_min turns
        // the filter off.
        GlCohEvent e{};
        if (!gl_renderer_coh_get(seq, &e) || (frame_min >= 0 && int64_t(e.frame) < frame_min))
            continue;
        // Skipped events make the sequence numbers jump, so the comma follows the first flag and
        // not the position in the window.
        t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)seq, e.frame,
              coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
        first = false;
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_gl_present_ring(int id, const char* line)
{
    const int n = clamp(debug_req_int(line, "n", 300), 1, 4096);
    // Budget of 112 bytes per row; the loop stops starting rows once 160 bytes or fewer are left.
    const size_t cap = size_t(n) * 112 + 96, stop = size_t(n) * 112 - 64;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = gl_renderer_pres_total();
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%llu,\"events\":[", id, (unsigned long long)total,
          (unsigned long long)SDL_GetTicks());
    bool first = true;
    for (uint64_t seq = window_start(total, n); seq < total && t.len < stop; ++seq) {
        PresentRecord r{};
        if (!gl_renderer_pres_get(seq, &r))
            continue;
        // The row nests its groups: the source and destination rectangles as x, y, width and
        // height, the three win values, the GL error, and the three surf values with surf_valid as
        // their last element. Clients read by position, so new fields belong at the end.
        t.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%d,[%u,%u,%u,%u]]", first ? "" : ",",
              (unsigned long long)seq, r.frame, gl_present_path_name(r.type), r.ticks, r.src_x, r.src_y, r.src_w,
              r.src_h, r.dst_x, r.dst_y, r.dst_w, r.dst_h, r.win_r, r.win_g, r.win_b, r.gl_error, r.surf_r, r.surf_g,
              r.surf_b, r.surf_valid);
        first = false;
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_present_ring(int id, const char* line)
{
    const int n = clamp(debug_req_int(line, "n", 300), 1, 4096);
    // Budget of 128 bytes per row, and a row is started only while more than 128 bytes remain.
    const size_t cap = size_t(n) * 128 + 96, stop = size_t(n) * 128 - 32;
    auto buf = debug_heap<char>(cap);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = present_ring_total();
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = window_start(total, n); seq < total && t.len < stop; ++seq) {
        PresentRingRecord r{};
        // A record that can no longer be fetched is left out, so the reply can have fewer rows
        // than the window.
        if (!present_ring_get(seq, &r))
            continue;
        // A flat row without nested groups: a reader knows a field by its position alone, so the
        // order here is part of the reply's format.
        t.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u,%u]", first ? "" : ",", (unsigned long long)seq,
              r.frame, host_present_path_name(r.kind), r.present_w, r.width, r.rows, r.ws_game_mode, r.native43,
              r.flags, r.frames_since_tag, r.ws_extra, r.gte_prev_verts, r.ovh_prev, r.border_match);
        first = false;
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}
