// Debug commands of the OpenGL renderer: texture level of detail, bloom, the stereo and
// render-pass dumps and refusal, a peek into the renderer's VRAM framebuffer and its comparison
// with the CPU copy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/mod_runtime.h"
#include "psx/postfx.h"
#include "psx/render_pass.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The number after the first colon that follows the quoted key; -1 without the key, the colon or
// a number.
double req_float(const char* line, const char* key)
{
    char quoted[72];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(line, quoted);
    if (!p)
        return -1.0;
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p)
        return -1.0;
    char* end = nullptr;
    const double v = std::strtod(p + 1, &end);
    return end == p + 1 ? -1.0 : v;
}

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
    const int mode = debug_req_int(line, "mode", -1), aniso = debug_req_int(line, "aniso", -1);
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_bloom(int id, const char* line)
{
    GlBloomDebug b{};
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
    const int count = debug_req_int(line, "count", 1);
    if (count < 1 || count > 100) {
        debug_send_error(id, "count must be 1..100");
        return;
    }
    gl_renderer_stereo_dump_arm(path, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_dump(int id, const char* line)
{
    char path[400];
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
    const int on = debug_req_int(line, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
}

void handle_gl_fbo_peek(int id, const char* line)
{
    const int x = debug_req_int(line, "x", 0), y = debug_req_int(line, "y", 0);
    const int w = clamp(debug_req_int(line, "w", 8), 1, 128), h = clamp(debug_req_int(line, "h", 1), 1, 128);
    auto px = debug_heap<uint16_t>(size_t(w) * size_t(h));
    const size_t cap = size_t(w) * size_t(h) * 4 + 512;
    auto buf = debug_heap<char>(cap);
    if (!px || !buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    if (x < 0 || y < 0 || x + w > 1024 || y + h > 512 || !gl_renderer_fbo_peek(x, y, w, h, px.get())) {
        debug_send_error(id, "GL pipeline inactive or rect out of range");
        return;
    }
    DebugText t{buf.get(), cap, 0};
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d", id, x, y, w, h);
    send_diag_tail(t);
    t.add(",\"hex\":\"");
    for (int i = 0; i < w * h; ++i)
        t.add("%04x", px.get()[i]);
    t.add("\"}");
    debug_server_send_line(buf.get());
}

void handle_gl_vram_diff(int id, const char*)
{
    int count = 0, bounds[4] = {1024, 512, -1, -1};
    int32_t pos[16] = {};
    uint16_t val[16] = {};
    const int r = gl_renderer_vram_diff(&count, bounds, pos, val);
    if (r <= 0) {
        debug_send_error(id, "GL pipeline inactive");
        return;
    }
    char buf[1024];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d]", id, count, bounds[0], bounds[1],
          bounds[2], bounds[3]);
    int dirty = 0, upload[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, upload, pack);
    t.add(",\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[", dirty);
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
        uint32_t sites[kSites] = {};
        uint64_t counts[kSites] = {};
        const int n = clamp(gl_renderer_batch_sites(table, sites, counts, kSites), 0, kSites);
        t.add(",\"%s\":[", table == 0 ? "tex" : "flat");
        for (int i = 0; i < n && t.len <= 8127; ++i)
            t.add("%s[%u,%llu]", i ? "," : "", sites[i], (unsigned long long)counts[i]);
        t.add("]");
    }
    t.add("}");
    debug_server_send_line(buf);
}
