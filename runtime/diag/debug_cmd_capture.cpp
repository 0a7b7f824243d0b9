// Debug commands: the per-frame history and snapshot regions, screenshots, display-ring frames and
// wide-surface captures as PNG files, the video scaling report, the HD-texture switches and the
// dynamic-resolution controls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/hd_textures.h"
#include "psx/host_upcalls.h"
#include "psx/present_shot.h"
#include "psx/vk_renderer.h"

// The host's video settings and dynamic-resolution controller live in the host library, which
// programs without a window (the headless runner, the core tests) do not link; they then answer
// as a host that has neither.
extern "C" {
// A weak function that nothing defines has a null address, so each of these four is tested by name
// before it is called. A new call needs the same test, or programs without the host library jump
// to address zero.
void psx_video_resolution_info(int* preset, int* ref_lines, int* requested_scale, int* hidpi, int* win_w, int* win_h,
                               int* px_w, int* px_h) __attribute__((weak));
// A negative result means the level was not forced; handle_dynres_force uses -1 for the same
// answer when the function is not linked.
int psx_dynres_force(int level) __attribute__((weak));
void psx_dynres_summary(int* active, int* level, int* floor, int* ceiling) __attribute__((weak));
int psx_dynres_status_json(char* buf, int size) __attribute__((weak));
}

namespace {

constexpr uint32_t kHistory = DEBUG_HISTORY_FRAMES;
constexpr int kPathMax = 512;

using ull = unsigned long long;

// The frames the history keeps: lo <= F < count.
struct Window {
    // count is one past the newest frame. If the history held 100 records and count were 250, lo
    // would be 150 and frames 150 to 249 would be held.
    uint64_t lo, count;
    bool holds(int64_t f) const { return f >= 0 && uint64_t(f) >= lo && uint64_t(f) < count; }
};

Window history_window()
{
    uint64_t count = 0;
    debug_hooks_frame_history(&count);
    // The comparison comes before the subtraction because both values are unsigned: early in a
    // run, count - kHistory would wrap to a huge number.
    return {count > kHistory ? count - kHistory : 0, count};
}

// Frame F's record, or null when the slot holds another frame (or nothing is kept).
const DebugFrameRecord* frame_record(int64_t f)
{
    uint64_t count = 0;
    const DebugFrameRecord* h = debug_hooks_frame_history(&count);
    if (!h || f < 0)
        return nullptr;
    // Frames that differ by a multiple of kHistory share a slot, so the index alone proves
    // nothing. The frame number stored in the record, compared in its low 32 bits, tells whether
    // the slot still belongs to F.
    const DebugFrameRecord& r = h[uint64_t(f) % kHistory];
    return r.frame == uint32_t(f) ? &r : nullptr;
}

// A request path (at most 511 characters) or the default; and its JSON-escaped form for replies.
struct Path {
    char text[kPathMax] = "";
    char shown[kPathMax * 6] = "";
    bool given = false;
    bool too_long = false;  // a longer path is refused rather than cut to another name
    Path(const char* line, const char* def)
    {
        // The request buffer is twice the size of text, so a path that does not fit in text can
        // still be measured and flagged as too long.
        char req[kPathMax * 2];
        given = json_get_str(line, "path", req, sizeof req) != nullptr && req[0];
        too_long = given && std::strlen(req) >= size_t(kPathMax);
        // A missing or empty path takes the default, or empty text when there is none. A path that
        // is too long leaves text empty while given stays true.
        const char* src = too_long ? "" : given ? req : def ? def : "";
        const size_t n = std::min(std::strlen(src), sizeof text - 1);
        std::memcpy(text, src, n);
        text[n] = '\0';
        debug_json_escape(text, shown, sizeof shown);
    }
};

// The display area of a display record as RGB, at most 640 x 512 pixels; vram null reads the
// live VRAM.
const char* capture_display(const uint16_t* vram, const GpuDisplayInfo& d, const char* path, uint32_t* out_w,
                            uint32_t* out_h)
{
    // A larger display is cropped to its top left corner, not scaled: a width of 700 gives the
    // first 640 columns.
    const uint32_t w = d.width < 640 ? d.width : 640, h = d.height < 512 ? d.height : 512;
    auto rgb = debug_heap<uint8_t>(size_t(w) * h * 3);
    if (!rgb)
        return "alloc failed";
    uint8_t* p = rgb.get();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x, p += 3) {
            // With vram set, the pixels come from a saved VRAM image such as a display-ring slot,
            // and d must be the display record saved with it.
            if (vram)
                gpu_display_pixel_rgb_in(vram, &d, x, y, p, p + 1, p + 2);
            else
                gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    *out_w = w;
    *out_h = h;
    // Null means the file was written; otherwise the result is the error text for the reply. The
    // size is already stored at this point, so it is set even when the write fails.
    return debug_write_png(path, rgb.get(), w, h);
}

const char* backend_name(void)
{
    const int b = gr_backend();
    return b == GR_KIND_OPENGL ? "opengl" : b == GR_KIND_VULKAN ? "vulkan" : "software";
}

// The display-ring slot holding frame f; the error text otherwise.
const DebugDisplaySlot* display_slot(int id, const char* line, Path& path)
{
    // The sync with the render thread comes before the first look at the ring, as it does in
    // handle_display_ring_stats. Keep this order when adding another reader of the ring.
    gl_renderer_render_thread_sync("display_ring");
    const int64_t f = debug_req_int64(line, "frame", -1);
    if (f < 0) {
        debug_send_error(id, "missing frame");
        return nullptr;
    }
    if (!path.given) {
        debug_send_error(id, "missing path");
        return nullptr;
    }
    int started = 0;
    const DebugDisplaySlot* ring = debug_hooks_display_ring(&started);
    if (!started) {
        debug_send_error(id, "display ring not started");
        return nullptr;
    }
    // The slot is chosen by remainder, so it may hold a later or earlier frame. With 64 slots, for
    // example, frames 5 and 69 would both land in slot 5, and only the stored frame number tells
    // them apart.
    const DebugDisplaySlot& s = ring[uint64_t(f) % DEBUG_DISPLAY_SLOTS];
    if (!s.valid || s.frame != uint32_t(f)) {
        debug_send_error(id, "frame not in display ring");
        return nullptr;
    }
    // The pointer leads into the ring itself and is not a copy. A null result means the error
    // reply has already been sent, so the caller just returns.
    return &s;
}

// Zero and negative values become 1 and values above hi become hi. With hi at 64, -5 gives 1, 40
// stays 40 and 100 gives 64.
int clamp_low1(int v, int hi) { return v < 2 ? 1 : v > hi ? hi : v; }

}  // namespace

// Hashes all 1024 x 512 VRAM words, row by row, xoring in one byte and then multiplying, with the
// unsigned product left to wrap. Taking the low byte before the high one makes the result
// independent of the host's byte order. It reads through gpu_vram_peek, so a caller that wants the
// renderer's latest output syncs first, as handle_dynres_check does.
uint64_t debug_vram_hash(void)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

void handle_history(int id, const char*)
{
    const Window w = history_window();
    // Before the first frame, count, oldest and newest are all 0, so a client must look at count
    // to tell an empty history from one that holds only frame 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (ull)w.count,
                          (ull)w.lo, (ull)(w.count ? w.count - 1 : 0));
}

void handle_get_frame(int id, const char* line)
{
    const int64_t f = debug_req_int64(line, "frame", -1);
    if (f < 0) {
        // The error is the whole reply to this request, so the return has to follow; going on
        // would send a second answer with the same id.
        debug_send_error(id, "missing frame");
        return;
    }
    // This refuses frames that have left the history or are not recorded yet, and a history that
    // was never allocated. The mismatch error further down is kept for a frame inside the window
    // whose slot carries another number.
    if (!history_window().holds(f) || !debug_hooks_frame_history(nullptr)) {
        debug_send_error(id, "frame not in buffer");
        return;
    }
    const DebugFrameRecord* r = frame_record(f);
    if (!r) {
        debug_send_error(id, "frame record mismatch");
        return;
    }
    constexpr size_t kSize = 8192;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    // last_func is treated as a fixed-width field that may fill its array without a terminator, so
    // it is copied into a buffer one byte longer and terminated before it is escaped.
    char func[sizeof r->last_func + 1];
    std::memcpy(func, r->last_func, sizeof r->last_func);
    func[sizeof r->last_func] = '\0';
    char shown[sizeof func * 6];
    debug_json_escape(func, shown, sizeof shown);
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
          "\"last_func\":\"%s\",\"gpr\":[",
          id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
          r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
          r->dispatch_count, (ull)r->total_dispatches, shown);
    // The comma goes before each register but the first. Each entry is 12 characters, so the 32
    // registers with their commas take 415 bytes of the buffer.
    for (int i = 0; i < 32; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    t.add("]}");
    debug_server_send_line(buf.get());
}

namespace {

// frame_range and frame_timeseries: the checks, then one item per frame of start..end.
void frame_list(int id, const char* line, size_t size, const char* header,
                void (*item)(DebugText& t, const char* sep, int64_t f, const DebugFrameRecord* r))
{
    const int64_t start = debug_req_int64(line, "start", -1), end = debug_req_int64(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_send_error(id, "missing start/end");
        return;
    }
    // Both ends are included, so a difference of 199 is the largest allowed: 100 to 299 is 200
    // frames and passes, 100 to 300 is refused. An end before start also passes and gives an empty
    // list. Neither value is negative here, so the subtraction cannot overflow.
    if (end - start >= 200) {
        debug_send_error(id, "max 200 frames per request");
        return;
    }
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add(header, id);
    const Window w = history_window();
    // Each requested frame yields one item, with a null record when it is outside the window or
    // its slot holds another frame. The window is read once, before the loop, so all items are
    // judged against the same bounds.
    for (int64_t f = start; f <= end; ++f)
        item(t, f == start ? "" : ",", f, w.holds(f) ? frame_record(f) : nullptr);
    t.add("]}");
    debug_server_send_line(buf.get());
}

}  // namespace

void handle_frame_range(int id, const char* line)
{
    // Shared among 200 frames, 51456 bytes leave about 257 for each item. Longer item text or a
    // higher frame limit must be weighed against this size.
    frame_list(id, line, 51456, "{\"id\":%d,\"ok\":true,\"frames\":[",
               [](DebugText& t, const char* sep, int64_t f, const DebugFrameRecord* r) {
                   if (r)
                       t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                             sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
                   else
                       t.add("%s{\"frame\":%d,\"available\":false}", sep, int(f));
               });
}

void handle_frame_timeseries(int id, const char* line)
{
    frame_list(id, line, 64256, "{\"id\":%d,\"ok\":true,\"ts\":[",
               [](DebugText& t, const char* sep, int64_t, const DebugFrameRecord* r) {
                   // An unavailable frame becomes a bare null, so the client finds its number by
                   // position: item i belongs to frame start + i. Dropping such items would shift
                   // all that follow. The buffer allows about 321 bytes for each of 200 items.
                   if (r)
                       t.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                             "\"pad\":\"0x%04X\",\"dc\":%u}",
                             sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                             r->dispatch_count);
                   else
                       t.add("%snull", sep);
               });
}

void handle_first_failure(int id, const char*)
{
    const Window w = history_window();
    // The search runs from the oldest kept frame upward, so it finds the earliest failure still in
    // the history; one that has been overwritten is not seen. Only a verify_pass of exactly 0
    // counts as a failure.
    for (uint64_t f = w.lo; f < w.count; ++f) {
        const DebugFrameRecord* r = frame_record(int64_t(f));
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                  r->diff_count);
            return;
        }
    }
    // Finding nothing is a success, marked by frame -1, so clients test the frame number and not
    // ok.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* line)
{
    const int64_t f = debug_req_int64(line, "frame", -1);
    if (f < 0) {
        debug_send_error(id, "missing frame");
        return;
    }
    uint64_t count = 0;
    const DebugFrameRecord* h = debug_hooks_frame_history(&count);
    if (!h) {
        debug_send_error(id, "ring buffer not allocated");
        return;
    }
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    if (!history_window().holds(f)) {
        debug_send_error(id, "frame not in buffer");
        return;
    }
    // A missing, zero or negative len reads one byte, and a larger one is cut to a whole region,
    // which also keeps the hex text within its buffer.
    const int len = clamp_low1(debug_req_int(line, "len", 1), DEBUG_SNAPSHOT_BYTES);
    const DebugFrameRecord& r = h[uint64_t(f) % kHistory];
    // The addresses searched are those stored with this frame's record, not the current settings
    // that handle_get_snapshots reports.
    for (int s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s) {
        const uint32_t b = r.snap_addr[s];
        // The whole span must lie in one region; a read that crosses from one region into another
        // is not pieced together. The end is computed in 64 bits so that an address near
        // 0xFFFFFFFF cannot wrap. If regions were 256 bytes, base 0x80010000 would accept address
        // 0x800100F0 with len 16 but not with len 17.
        if (b == 0 || addr < b || uint64_t(addr) + uint64_t(len) > uint64_t(b) + DEBUG_SNAPSHOT_BYTES)
            continue;
        char hex[DEBUG_SNAPSHOT_BYTES * 2 + 1];
        // Each call writes two digits and a terminator, and the next call overwrites that
        // terminator, so byte i always sits at offset 2 * i.
        for (int i = 0; i < len; ++i)
            std::snprintf(hex + i * 2, 3, "%02x", r.snap_bytes[s][addr - b + uint32_t(i)]);
        hex[len * 2] = '\0';
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                              int(f), addr, len, hex);
        return;
    }
    debug_send_error(id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(int id, const char* line)
{
    const int slot = debug_req_int(line, "slot", -1);
    if (slot < 0 || slot >= DEBUG_SNAPSHOT_SLOTS) {
        debug_send_error(id, "invalid slot (0-3)");
        return;
    }
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    debug_hooks_snapshot_addrs()[slot] = addr;
    // Address 0 switches the slot off, which matches handle_read_frame_ram, where a base of 0
    // marks an unused region. Address 0 itself can therefore not be watched.
    debug_hooks_snapshot_active()[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*)
{
    const uint32_t* a = debug_hooks_snapshot_addrs();
    const int* on = debug_hooks_snapshot_active();
    // The four slots are written out by hand here, and the range 0-3 is spelled out in the error
    // of handle_set_snapshot. Both need editing if DEBUG_SNAPSHOT_SLOTS changes.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, a[0], on[0], a[1], on[1], a[2], on[2], a[3], on[3]);
}

void handle_wide_shot(int id, const char* line);

void handle_screenshot(int id, const char* line)
{
    // The wide capture is taken only when the backend supports it and there is extra width to
    // show. The default file name follows the choice: psx_wide.png or psx_screenshot.png.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, line);
    else
        handle_screenshot_file(id, line);
}

void handle_screenshot_file(int id, const char* line)
{
    const Path path(line, "psx_screenshot.png");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || !d.width || !d.height) {
        debug_send_error(id, "display disabled");
        return;
    }
    // capture_display reads the live VRAM here, so the renderers are synced to the CPU side before
    // it runs. Both are called whichever backend is active; a 24-bit display skips the step.
    if (!d.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    uint32_t w = 0, h = 0;
    if (const char* err = capture_display(nullptr, d, path.text, &w, &h)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, path.shown, w, h);
}

void handle_screenshot_hires(int id, const char* line)
{
    const Path path(line, "psx_screenshot_hires.png");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || !d.width || !d.height) {
        debug_send_error(id, "display disabled");
        return;
    }
    if (d.depth24) {
        debug_send_error(id, "24bpp scanout (unsupported)");
        return;
    }
    int scale = gr_scale();
    // A scale of 0 or less counts as 1, so the sizes and row pitches below are never zero.
    if (scale < 2)
        scale = 1;
    const int W = int(d.width < 640 ? d.width : 640), H = int(d.height < 512 ? d.height : 512);
    // The buffer is sized for the full internal scale, the largest of the three results below. At
    // scale 4 a 320 x 240 display needs 1280 x 960, or 1228800 pixels.
    const size_t pixels = size_t(scale) * W * size_t(scale) * H;
    auto px = DebugHeap<uint32_t>(static_cast<uint32_t*>(std::calloc(pixels ? pixels : 1, sizeof(uint32_t))));
    if (!px) {
        debug_send_error(id, "alloc failed");
        return;
    }
    const int x = int(d.display_x), y = int(d.display_y);
    int out_w = 0, out_h = 0, shown_scale = scale;
    // Three sources are tried in order: the OpenGL readback, the backend's scaled render, then a
    // render at native size. The readback counts only if it reports exactly the expected size, in
    // which case out_w and out_h are already set and the branch has nothing left to do. Each later
    // source writes from the start of the same buffer and sets its own size.
    if (gr_backend() == GR_KIND_OPENGL && scale > 1 &&
        gl_renderer_read_display_hires(x, y, W, H, px.get(), int(pixels), &out_w, &out_h) >= 1 &&
        out_w == scale * W && out_h == scale * H) {
    } else if (gr_render_display_hires(px.get(), scale * W * 4, x, y, W, H) >= int(pixels)) {
        out_w = scale * W;
        out_h = scale * H;
    } else if (gr_render_display(px.get(), W * 4, x, y, W, H) >= W * H) {
        out_w = W;
        out_h = H;
        // The native fallback has to report scale 1, because the file then holds W x H pixels
        // whatever the internal scale is.
        shown_scale = 1;
    } else {
        debug_send_error(id, "no display surface");
        return;
    }
    if (const char* err = debug_write_argb_png(path.text, px.get(), uint32_t(out_w), uint32_t(out_h), 0)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                          path.shown, unsigned(out_w), unsigned(out_h), shown_scale);
}

void handle_present_shot(int id, const char* line)
{
    const Path path(line, "psx_present_shot.png");
    // This only stages the capture. The reply says staged, not written, and gives the sequence
    // number so that a client can follow up with handle_present_shot_seq before it opens the file.
    if (!present_shot_request(path.text)) {
        debug_send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, path.shown,
                          int(present_shot_seq()));
}

void handle_present_shot_seq(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, int(present_shot_seq()),
                          present_shot_ok());
}

void handle_host_osd_shot(int id, const char* line)
{
    const Path path(line, nullptr);
    if (!path.given) {
        debug_send_error(id, "need path");
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The image stays the property of the host and is only read here. The pointer and the size are
    // checked even when the call reports success, since the size is converted to unsigned for the
    // PNG writer.
    if (!g_psx_host_present_upcalls.osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) {
        debug_send_error(id, "no host OSD text image");
        return;
    }
    const char* err = debug_write_argb_png(path.text, px, uint32_t(w), uint32_t(h), 0);
    if (err) {
        // The allocation failure is recognised by its text, so this string must match the one
        // debug_write_argb_png returns; every other failure is reported as a failed write.
        debug_send_error(id, std::strcmp(err, "alloc failed") == 0 ? err : "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_display_ring_get(int id, const char* line)
{
    Path path(line, nullptr);
    const DebugDisplaySlot* s = display_slot(id, line, path);
    if (!s)
        return;
    uint32_t w = 0, h = 0;
    // Pixels and display record come from the same slot, so the picture shows the frame as it was
    // stored, even if the display mode has changed since.
    if (const char* err = capture_display(s->pixels, s->display, path.text, &w, &h)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,"
                          "\"depth24\":%d}",
                          id, int(s->frame), path.shown, w, h, s->display.depth24 ? 1 : 0);
}

void handle_display_ring_aux(int id, const char* line)
{
    Path path(line, nullptr);
    const DebugDisplaySlot* s = display_slot(id, line, path);
    if (!s)
        return;
    // Writes the slot's whole VRAM image without a header: 512 rows of 2048 bytes, 1048576 bytes
    // in all.
    FILE* f = std::fopen(path.text, "wb");
    if (!f) {
        debug_send_error(id, "cannot open file");
        return;
    }
    // VRAM words are kept in host order; the file holds them little-endian.
    uint8_t row[2048];
    bool ok = true;
    for (uint32_t y = 0; y < 512 && ok; ++y) {
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = s->pixels[y * 1024 + x];
            // The low byte goes first, so the word 0x1234 is stored as 34 12 on any host.
            row[x * 2] = uint8_t(p);
            row[x * 2 + 1] = uint8_t(p >> 8);
        }
        ok = std::fwrite(row, 1, sizeof row, f) == sizeof row;
    }
    // fclose stands on the left so that it runs even after a failed write. Its result counts too,
    // because buffered data may reach the disk only now.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A partial dump is deleted so that it cannot be mistaken for a complete one.
        std::remove(path.text);
        debug_send_error(id, "write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, int(s->frame),
                          path.shown, unsigned(DEBUG_VRAM_WORDS));
}

void handle_display_ring_stats(int id, const char*)
{
    gl_renderer_render_thread_sync("display_ring");
    int started = 0;
    const DebugDisplaySlot* ring = debug_hooks_display_ring(&started);
    int valid = 0;
    uint32_t lo = 0, hi = 0;
    // started is part of the loop condition, so the ring is not touched before it exists, and the
    // reply then shows zeros.
    for (int i = 0; started && i < DEBUG_DISPLAY_SLOTS; ++i) {
        if (!ring[i].valid)
            continue;
        // The first valid slot sets both bounds, since lo starts at 0 and no frame number could be
        // below it. Slots holding 7, 5 and 9 end with oldest 5 and newest 9.
        if (!valid || ring[i].frame < lo)
            lo = ring[i].frame;
        if (!valid || ring[i].frame > hi)
            hi = ring[i].frame;
        ++valid;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, DEBUG_DISPLAY_SLOTS, valid, lo, hi);
}

void handle_dump_buffer(int id, const char* line)
{
    const Path path(line, "psx_buffer.png");
    const int y = debug_req_int(line, "y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    // A made-up display record points capture_display at a 512 x 240 area at the left edge of
    // VRAM, starting at row y. What the screen currently shows plays no part, so this works even
    // with the display disabled.
    GpuDisplayInfo d{};
    d.display_x = 0;
    d.display_y = uint32_t(y);
    d.width = 512;
    d.height = 240;
    d.frame_height = 240;
    uint32_t w = 0, h = 0;
    if (const char* err = capture_display(nullptr, d, path.text, &w, &h)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, path.shown, y);
}

void handle_wide_full(int id, const char* line)
{
    const Path path(line, "psx_wide_full.png");
    const int base_x = debug_req_int(line, "base_x", 0);
    const bool alpha = debug_req_int(line, "alpha", 0) != 0;
    gl_renderer_sync_cpu();
    // This counts pixels, not bytes: 4194304 pixels of four bytes take 16 MiB, enough for a
    // surface of 2048 x 2048.
    constexpr int kCapacity = 4194304;
    auto px = debug_heap<uint32_t>(kCapacity);
    if (!px) {
        debug_send_error(id, "alloc failed");
        return;
    }
    int w = 0, h = 0;
    // The returned size is checked again, with the product in 64 bits, because the PNG writer
    // reads w * h pixels from this buffer.
    if (gr_wide_dump_full(px.get(), kCapacity, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
        int64_t(w) * h > kCapacity) {
        debug_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
        return;
    }
    if (const char* err = debug_write_argb_png(path.text, px.get(), uint32_t(w), uint32_t(h), alpha)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path.shown, w, h);
}

void handle_video_info(int id, const char*)
{
    int dynamic = 0, level = 0, floor = 0;
    if (psx_dynres_summary)
        psx_dynres_summary(&dynamic, &level, &floor, nullptr);
    GlScaleInfo gl{};
    const int gl_ready = gl_renderer_scale_info(&gl);
    // The host values start at 0 and stay there when the host library is not linked, so the reply
    // has the same members in every program.
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    if (psx_video_resolution_info)
        psx_video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int scale = gr_scale();
    // internal_lines is the display height times the scale, with a scale below 1 counted as 1: 240
    // lines at scale 4 give 960. effective_scale shows the backend's raw value. The arguments must
    // stay in the order of the format text.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dynamic, level, floor, gl_ready ? gl.alloc_scale : 0, backend_name(), preset, ref_lines, requested, scale,
        gr_texture_filter(), unsigned(scale > 1 ? scale : 1) * d.height, gl_ready, gl.gl_max_dim, gl.gl_max_scale,
        gl_renderer_get_swap_interval(), gl.gl_clamp_reason, gl.gl_alloc_retries, gl.gl_budget_mib, gl.fbo_w, gl.fbo_h,
        hidpi, win_w, win_h, px_w, px_h, d.display_x, d.display_y, d.width, d.height, gl.hr_scale, gl.windowed,
        gl.hires_window_x, gl.hires_window_w, gl.hires_fbo_w, gl.hires_fbo_h, gl.hires_window_grows,
        gl.hires_window_tiles, gl.hires_window_mib);
}

void handle_hd_textures(int id, const char* line)
{
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    const int replacements = debug_req_int(line, "replacements", -1);
    const int dump = debug_req_int(line, "dump", -1);
    const int reload = debug_req_int(line, "reload", 0);
    // For replacements and dump, -1 means not mentioned. A request that names none of the three
    // options changes nothing and just reports the current state.
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
            debug_send_error(id, "replacements and dump must be 0 or 1");
            return;
        }
        if (!diag.root || !*diag.root) {
            debug_send_error(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        char message[512] = "";
        // Setting replacements goes through a full configure, which also takes the dump switch:
        // the requested value, or the current one if none was given. A reload asked for in the
        // same request is not run separately on this path.
        if (replacements != -1) {
            // The root text belongs to the session that configure replaces.
            char root[4096];
            std::snprintf(root, sizeof root, "%s", diag.root);
            if (!gpu_hd_textures_configure(root, replacements, dump != -1 ? dump : diag.dump, message,
                                           sizeof message)) {
                debug_send_error(id, message);
                return;
            }
        } else {
            // The dump switch is set before the reload, so it keeps its new value even when the
            // reload fails and the reply is an error.
            if (dump != -1)
                gpu_hd_textures_set_dump_enabled(dump);
            if (reload != 0 && !gpu_hd_textures_reload(message, sizeof message)) {
                debug_send_error(id, message);
                return;
            }
        }
        // The record is fetched again because the request may have changed its values, and because
        // its old root pointer may belong to a session that is gone.
        diag = GpuHdTextureDiag{};
        gpu_hd_textures_get_diag(&diag);
    }
    // Static storage keeps 12 KB off the stack, but the text is shared between calls, so this
    // handler must not run twice at once.
    static char s_root[8192], s_diag[4096];
    debug_json_escape(diag.root, s_root, sizeof s_root);
    debug_json_escape(diag.diagnostic, s_diag, sizeof s_diag);
    const auto b = [](int v) { return v ? "true" : "false"; };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, s_root, b(diag.active), b(diag.replacements), b(diag.dump), diag.format, backend_name(),
        b(gr_backend() == GR_KIND_OPENGL), (ull)diag.replacement_count, (ull)diag.draw_queries,
        (ull)diag.matched_draws, (ull)diag.ready_draws, (ull)diag.applied_draws, (ull)diag.dumped_textures,
        (ull)diag.pending_dump_sources, (ull)diag.composition_hits, (ull)diag.composition_builds,
        (ull)diag.composition_pixels, (ull)diag.gl_uploads, (ull)diag.gl_evictions, (ull)diag.decoded_images,
        (ull)diag.decode_evictions, (ull)diag.decoded_bytes, s_diag);
}

void handle_dynres(int id, const char*)
{
    // This is the inside of a JSON object, without braces, and it is placed after a comma in the
    // reply. It must never be empty, or the reply would end in a stray comma; hence the fallback
    // both for a missing host and for one that writes nothing.
    char members[2049] = "\"enabled\":0";
    if (psx_dynres_status_json) {
        members[0] = '\0';
        psx_dynres_status_json(members, sizeof members);
        if (!members[0])
            std::snprintf(members, sizeof members, "\"enabled\":0");
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres_force(int id, const char* line)
{
    const int scale = debug_req_int(line, "scale", -1);
    if (scale < 0) {
        debug_send_error(id, "need scale (0 releases)");
        return;
    }
    // Scale 0 is passed on as the request to release a forced level. A missing host library gives
    // the same -1 path as a refusal, so the client sees one error for both.
    const int level = psx_dynres_force ? psx_dynres_force(scale) : -1;
    if (level < 0) {
        debug_send_error(id, "dynamic resolution is not on");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char* line)
{
    char seq[1024];
    if (!json_get_str(line, "seq", seq, sizeof seq)) {
        debug_send_error(id, "need seq");
        return;
    }
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (st.ceiling < 2) {
        debug_send_error(id, "runtime scale steps are not available");
        return;
    }
    // The level is saved before the first step so that it can be put back after the list has run.
    const int restored = st.level;
    // The renderer is synced before the first hash, so that hash0 covers its pending output;
    // otherwise later hashes could differ for reasons unrelated to the scale steps.
    gl_renderer_sync_cpu();
    const uint64_t hash0 = debug_vram_hash();
    char steps[4096];
    DebugText t{steps, sizeof steps, 0};
    t.add("[");
    int mismatches = 0;
    bool first = true;
    // Parsing stops once fewer than about 160 bytes of steps remain, which leaves room for one
    // more entry and the closing bracket. Targets beyond that point are not run.
    for (const char* p = seq; *p && t.len < 3936;) {
        char* end = nullptr;
        const long to = std::strtol(p, &end, 10);
        // Where no number starts, one character is skipped, so any separator works: "2,4" gives 2,
        // then the comma is passed over, then 4.
        if (end == p) {
            ++p;
            continue;
        }
        p = end;
        // A step that fails shows as ok 0 in its entry but is not a mismatch; only a changed VRAM
        // hash counts as one. The statistics are read straight after the step so that they
        // describe it, and the sync has to come before the hash.
        const int ok = gl_renderer_step_internal_scale_now(int(to));
        gl_renderer_dynres_stats(&st);
        gl_renderer_sync_cpu();
        const bool same = debug_vram_hash() == hash0;
        mismatches += same ? 0 : 1;
        t.add("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", first ? "" : ",", int(to),
              ok, st.level, same ? 1 : 0, st.last_ms, st.rects);
        first = false;
    }
    t.add("]");
    // Going back to the saved level is a scale change like the others and is checked too, so
    // mismatches can be one higher than the number of entries with same 0.
    gl_renderer_step_internal_scale_now(restored);
    gl_renderer_sync_cpu();
    if (debug_vram_hash() != hash0)
        ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                          id, (ull)hash0, mismatches, restored, steps);
}

void handle_screenshot_wide_hires(int id, const char* line)
{
    const Path path(line, "psx_screenshot_wide_hires.png");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Unlike the other screenshots, this one does not ask for a display width, since the width of
    // the picture comes from the wide surface.
    if (d.disabled || !d.height) {
        debug_send_error(id, "display disabled");
        return;
    }
    int scale = gr_scale();
    if (scale < 2)
        scale = 1;
    const int base_x = debug_req_int(line, "base_x", int(d.display_x));
    const uint64_t pw = uint64_t(ws_nw_present_width() > 0 ? ws_nw_present_width() : 0);
    const uint64_t want = uint64_t(scale) * uint64_t(scale) * pw * (uint64_t(d.display_y) + d.height);
    // The buffer holds at least 67108864 pixels, which is 256 MiB. A larger estimate is used up to
    // 0xFFFFFFF, which still fits the int passed to gr_wide_dump_full; beyond that the size falls
    // back to the minimum, and the check after the dump decides.
    const uint64_t capacity = want >= 0x4000001ull && want <= 0xFFFFFFFull ? want : 0x4000000ull;
    auto px = debug_heap<uint32_t>(size_t(capacity));
    if (!px) {
        debug_send_error(id, "alloc failed");
        return;
    }
    int sw = 0, sh = 0;
    if (gr_wide_dump_full(px.get(), int(capacity), &sw, &sh, base_x) <= 0 || sw <= 0 || sh <= 0 ||
        uint64_t(sw) * uint64_t(sh) > capacity) {
        debug_send_error(id, "no wide surface (native-wide not engaged?)");
        return;
    }
    const int64_t top64 = int64_t(scale) * int64_t(d.display_y);
    const int top = top64 > 0 ? int(top64) : 0;
    int rows = scale * int(d.height);
    if (top + rows > sh)
        rows = sh - top;
    if (rows <= 0) {
        debug_send_error(id, "display band outside the surface");
        return;
    }
    // The surface is packed with sw pixels per row, so skipping top * sw pixels lands on the first
    // displayed row without copying anything. The full surface width is kept.
    if (const char* err =
            debug_write_argb_png(path.text, px.get() + size_t(top) * size_t(sw), uint32_t(sw), uint32_t(rows), 0)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          path.shown, sw, rows, scale);
}

void handle_wide_shot(int id, const char* line)
{
    const Path path(line, "psx_wide.png");
    unsigned w = 0, h = 0;
    // write_wide_png does the capture and fills in the size; a null result means success.
    // handle_screenshot also ends up here when the wide view is active, with its request line
    // passed on unchanged.
    if (const char* err = write_wide_png(path.text, &w, &h)) {
        debug_send_error(id, err);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path.shown, int(w),
                          int(h));
}
