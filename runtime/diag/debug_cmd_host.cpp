// Debug commands of the host side: the render thread and frame generation, the native-wide
// switch, debug keys, injected host keys, pad buttons and mouse events, the in-game menu host and
// the scanline filter.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_ws_config.h"
#include "psx/ws_cull.h"

// The window, video settings and input services live in the host and input libraries, which the
// headless runner does not link: without them the requests report failure or neutral values.
extern "C" {
// A weak function without a definition has a null address, so calls in this file test the name
// first; keep that test when adding a call.
void psx_ws_set_native_wide(int flag) __attribute__((weak));
int psx_ws_get_native_wide(void) __attribute__((weak));
int psx_debug_toggle_key(const char* key, char* text, int text_size) __attribute__((weak));
int psx_debug_push_host_key(const char* name, int down) __attribute__((weak));
int psx_debug_push_host_button(const char* name, int down) __attribute__((weak));
int psx_debug_push_host_mouse(float x, float y, int wheel) __attribute__((weak));
int psx_debug_menu_host_json(char* buffer, size_t size) __attribute__((weak));
int psx_video_get_scanlines(float* strength) __attribute__((weak));
int psx_video_set_scanlines(int on, float strength) __attribute__((weak));
}

namespace {

// A reply of the form {"id":N,"ok":true,TEXT} with TEXT the members a getter wrote, or the
// fallback members when it wrote none.
void send_members(int id, const char* text, int n, const char* fallback)
{
    // Both tests are needed: a getter may return a count yet leave the text empty, and an empty
    // TEXT would leave a trailing comma in the JSON. The text is pasted in unescaped, so getter
    // and fallback supply complete members without the outer braces.
    if (n > 0 && text[0])
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fallback);
}

const char* boolean(bool v) { return v ? "true" : "false"; }

// One key or button event, or a press and, only if it worked, a release.
bool push_event(int (*push)(const char*, int), const char* name, int down)
{
    // The pointer is null when the weak function passed in is not linked.
    if (!push)
        return false;
    // A "down" of zero or more is a single event, with 5 sent as 1. The handlers pass -1 when the
    // field is absent, which selects the press and release below.
    if (down >= 0)
        return push(name, down != 0 ? 1 : 0) != 0;
    return push(name, 1) != 0 && push(name, 0) != 0;
}

}  // namespace

void handle_render_thread(int id, const char*)
{
    char text[4096] = "";
    const int n = gl_renderer_render_thread_json(text, sizeof text);
    send_members(id, text, n, "\"active\":0");
}

void handle_frame_gen(int id, const char*)
{
    char text[4096] = "";
    const int n = gl_renderer_frame_gen_json(text, int(sizeof text));
    send_members(id, text, n, "\"enabled\":0");
}

void handle_menu_host(int id, const char*)
{
    char text[768] = "";
    // Without the getter the count is 0, so the reply falls back to "active":0.
    const int n = psx_debug_menu_host_json ? psx_debug_menu_host_json(text, sizeof text) : 0;
    send_members(id, text, n, "\"active\":0");
}

void handle_ws_nw(int id, const char* line)
{
    // Zero is a real value here (off), so -1 marks an absent field. A request with neither field
    // changes nothing and only reports.
    const int on = debug_req_int(line, "on", -1);
    const int correction = debug_req_int(line, "projection_correction", -1);
    if (on >= 0 && psx_ws_set_native_wide)
        psx_ws_set_native_wide(on);
    if (correction >= 0)
        psx_mod_set_native_wide_projection_correction(correction);
    // Keep this call between the setters above and the reads below, so that the reply describes
    // the state after the change.
    gl_renderer_render_thread_sync("ws_nw");
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    uint64_t vertices = 0;
    const int corr = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                          "\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide ? psx_ws_get_native_wide() : 0, ws.mode, ws.nw_extra, corr,
                          (unsigned long long)vertices, (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                          (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}

void handle_debug_key(int id, const char* line)
{
    const int key = debug_req_int(line, "key", -1);
    char code[2] = {};
    // Keys 0 to 9 become the characters '0' to '9', and 110 to 112 become 'b' to 'd' (110 - 12 =
    // 98, which is 'b'). Other numbers leave the code empty, so nothing is toggled and the reply
    // has "ok":false.
    if (key >= 0 && key <= 9)
        code[0] = char('0' + key);
    else if (key >= 110 && key <= 112)
        code[0] = char(key - 12);
    char state[256] = "";
    bool ok = false;
    if (code[0] && psx_debug_toggle_key)
        ok = psx_debug_toggle_key(code, state, int(sizeof state)) != 0;
    // A failed toggle may have left text behind; it is dropped so that "state" is empty whenever
    // "ok" is false.
    if (!ok)
        state[0] = '\0';
    // Quotes and backslashes become apostrophes, so the escaping below no longer meets either of
    // them.
    for (char* p = state; *p; ++p) {
        if (*p == '"' || *p == '\\')
            *p = '\'';
    }
    char shown[sizeof state * 6];
    debug_json_escape(state, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, boolean(ok), shown);
}

void handle_host_key(int id, const char* line)
{
    char name[64] = "";
    json_get_str(line, "name", name, sizeof name);
    // With "down":1 only the press is sent, and a later request with "down":0 has to release the
    // key.
    const bool ok = push_event(psx_debug_push_host_key, name, debug_req_int(line, "down", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, boolean(ok));
}

void handle_host_button(int id, const char* line)
{
    char name[64] = "";
    json_get_str(line, "name", name, sizeof name);
    const bool ok = push_event(psx_debug_push_host_button, name, debug_req_int(line, "down", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, boolean(ok));
}

void handle_host_mouse(int id, const char* line)
{
    // Absent coordinates count as 0, so a request with only "wheel" still passes position 0,0.
    const int x = debug_req_int(line, "x", 0), y = debug_req_int(line, "y", 0);
    const int wheel = debug_req_int(line, "wheel", 0);
    const bool ok = psx_debug_push_host_mouse && psx_debug_push_host_mouse(float(x), float(y), wheel) != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, boolean(ok));
}

void handle_scanline(int id, const char* line)
{
    float strength = 0.0f;
    int current = psx_video_get_scanlines ? psx_video_get_scanlines(&strength) : 0;
    const int on = debug_req_int(line, "on", -1), pct = debug_req_int(line, "pct", -1);
    // An absent "on" keeps the current switch, and a "pct" that is absent or outside 0..100 keeps
    // the current strength, so either can be changed alone.
    const int want = on < 0 ? current : on != 0;
    const float want_strength = pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength;
    // The getter is required too, because the reply reports what it reads back after the change,
    // not what was asked for.
    if (psx_video_set_scanlines && psx_video_get_scanlines) {
        psx_video_set_scanlines(want, want_strength);
        current = psx_video_get_scanlines(&strength);
    }
    // Rounding matters: 35 percent is stored as a float just below 0.35, and a plain cast of the
    // product would report 34.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, current ? 1 : 0,
                          int(std::lround(double(strength) * 100.0)));
}
