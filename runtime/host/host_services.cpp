// Process-wide host services. State lives in file statics; none of these do work of their own
// beyond keeping it.
#include "host/host_services.h"
#include "psx/env_switch.h"
#include "psx/host_shell.h"
#include "psx/host_upcalls.h"
#include "psx/memory.h"

#include <SDL.h>
#include <dlfcn.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kPauseMax = 8;

int (*s_pause_refuse)(void) = nullptr;
int s_pause_depth = 0;
const char* s_pause_reason[kPauseMax] = {};

struct DrawRecord {
    PsxHostOverlayDrawFn callback;
    void* context;
    DrawRecord* retired_next;
};
std::atomic<DrawRecord*> s_draw{nullptr};
// Records replaced from inside the callback, freed by the next replacement made outside it.
std::atomic<DrawRecord*> s_retired{nullptr};
std::atomic<int> s_draw_inflight{0};
thread_local int s_in_draw = 0;

PsxHostInputSinkFn s_sink_fn = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;

const PsxMenuProvider* s_provider = nullptr;
uint32_t (*s_tick_source)(void) = nullptr;
void* s_disc = nullptr;

bool needs_quotes(const char* s)
{
    if (!*s)
        return true;
    for (; *s; ++s)
        if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '"')
            return true;
    return false;
}

// Appends to out as far as it fits (one byte kept for the terminator); counts every byte.
struct Writer {
    char* out;
    size_t cap;
    size_t n = 0;
    void put(char c)
    {
        if (out && n + 1 < cap)
            out[n] = c;
        ++n;
    }
    void repeat(char c, size_t k)
    {
        for (size_t i = 0; i < k; ++i)
            put(c);
    }
};

}  // namespace

extern "C" int psx_host_pause_push(const char* reason)
{
    if (s_pause_refuse && s_pause_refuse())
        return 0;
    if (s_pause_depth >= kPauseMax)
        return 0;
    s_pause_reason[s_pause_depth++] = reason ? reason : "host";
    return 1;
}

extern "C" void psx_host_pause_pop(void)
{
    if (s_pause_depth > 0)
        s_pause_reason[--s_pause_depth] = nullptr;
}

extern "C" int psx_host_pause_depth(void) { return s_pause_depth; }

extern "C" const char* psx_host_pause_reason(void) { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

extern "C" void psx_host_pause_set_refuse_probe(int (*probe)(void)) { s_pause_refuse = probe; }

extern "C" void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn callback, void* context)
{
    DrawRecord* rec = nullptr;
    if (callback) {
        rec = new (std::nothrow) DrawRecord{callback, context, nullptr};
        if (!rec)
            return;
    }
    // Sequentially consistent on both sides: the exchange here and the count there must not both
    // be missed by the other thread's following load.
    DrawRecord* old = s_draw.exchange(rec);
    // A callback replacing itself is still running on its old record: retire it for later.
    if (s_in_draw) {
        if (old) {
            old->retired_next = s_retired.load();
            while (!s_retired.compare_exchange_weak(old->retired_next, old)) {
            }
        }
        return;
    }
    // Retired records are out of s_draw, so once the calls now in flight have left nobody holds them.
    DrawRecord* retired = s_retired.exchange(nullptr);
    while (s_draw_inflight.load() != 0)
        sched_yield();
    delete old;
    while (retired) {
        DrawRecord* next = retired->retired_next;
        delete retired;
        retired = next;
    }
}

extern "C" int psx_host_overlay_has_draw(void) { return s_draw.load(std::memory_order_acquire) != nullptr; }

extern "C" void psx_host_overlay_draw(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    s_draw_inflight.fetch_add(1);
    const DrawRecord* rec = s_draw.load();
    if (rec && rec->callback) {
        s_in_draw = 1;
        rec->callback(width, height, rec->context);
        s_in_draw = 0;
    }
    s_draw_inflight.fetch_sub(1);
}

namespace {

// The presenter runs the overlay draw callback, and the debug server the pause stack, through the
// host tables.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxHostPresentUpcalls upcalls = {};
    upcalls.overlay_draw = psx_host_overlay_draw;
    psx_host_set_present_upcalls(&upcalls);
    const PsxHostPauseUpcalls pause = {psx_host_pause_push, psx_host_pause_pop, psx_host_pause_depth};
    psx_host_set_pause_upcalls(&pause);
    return true;
}();

}  // namespace

extern "C" void psx_host_set_input_sink(PsxHostInputSinkFn sink, void* context)
{
    s_sink_fn = sink;
    s_sink_ctx = context;
}

extern "C" int psx_host_input_sink_dispatch(const void* event)
{
    if (!s_sink_fn || !event)
        return 0;
    return s_sink_fn(event, s_sink_ctx) != 0;
}

extern "C" void psx_host_set_ui_capture(int on) { s_ui_capture = on != 0; }
extern "C" int psx_host_ui_capture_active(void) { return s_ui_capture; }

extern "C" uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b)
{
    if (!a || !b)
        return 0;
    uint32_t m = 0;
    m |= a->fullscreen != b->fullscreen ? 1u : 0u;
    m |= a->texture_filter != b->texture_filter ? 2u : 0u;
    m |= a->fmv_filter != b->fmv_filter ? 4u : 0u;
    m |= (a->scanlines != b->scanlines || a->scanline_strength != b->scanline_strength) ? 8u : 0u;
    m |= a->antialiasing != b->antialiasing ? 16u : 0u;
    m |= a->dynamic_resolution != b->dynamic_resolution ? 32u : 0u;
    m |= a->frame_generation != b->frame_generation ? 64u : 0u;
    return m;
}

extern "C" uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b)
{
    if (!a || !b)
        return 0;
    uint32_t m = 0;
    m |= a->renderer != b->renderer ? 1u : 0u;
    m |= (a->internal_resolution != b->internal_resolution || a->supersampling != b->supersampling) ? 2u : 0u;
    m |= (a->render_thread != b->render_thread || a->present_thread != b->present_thread) ? 4u : 0u;
    return m;
}

extern "C" size_t psx_win_cmdline_quote(const char* arg, char* out, size_t out_size)
{
    if (!arg)
        arg = "";
    Writer w{out, out_size};
    if (!needs_quotes(arg)) {
        for (const char* p = arg; *p; ++p)
            w.put(*p);
    } else {
        w.put('"');
        for (const char* p = arg;;) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (!*p) {
                // Doubled so the closing quote is not escaped.
                w.repeat('\\', slashes * 2);
                break;
            }
            if (*p == '"') {
                w.repeat('\\', slashes * 2 + 1);
                w.put('"');
            } else {
                w.repeat('\\', slashes);
                w.put(*p);
            }
            ++p;
        }
        w.put('"');
    }
    if (out && out_size > 0)
        out[w.n < out_size ? w.n : out_size - 1] = '\0';
    return w.n;
}

extern "C" char* psx_win_cmdline_join(int argc, char** argv)
{
    size_t total = 1;
    for (int i = 0; i < argc && argv; ++i)
        total += psx_win_cmdline_quote(argv[i], nullptr, 0) + (i > 0 ? 1 : 0);
    char* line = static_cast<char*>(std::malloc(total));
    if (!line)
        return nullptr;
    size_t at = 0;
    for (int i = 0; i < argc && argv; ++i) {
        if (i > 0)
            line[at++] = ' ';
        at += psx_win_cmdline_quote(argv[i], line + at, total - at);
    }
    line[at] = '\0';
    return line;
}

extern "C" void psx_relaunch_self(int argc, char** argv)
{
    if (!argv || argc <= 0)
        return;
    // The vector handed to exec must end with a null whatever the caller's vector holds.
    std::vector<char*> args;
    std::vector<char*> env;
    try {
        args.assign(argv, argv + argc);
        args.push_back(nullptr);
        env = psx_child_environment();
    } catch (const std::bad_alloc&) {
        return;
    }
    std::fflush(nullptr);
    execve("/proc/self/exe", args.data(), env.data());
}

extern "C" int psx_menu_set_provider(const PsxMenuProvider* provider)
{
    if (provider && provider->version != 1)
        return 0;
    s_provider = provider;
    return 1;
}

extern "C" const PsxMenuProvider* psx_menu_provider(void) { return s_provider; }
extern "C" void psx_menu_set_disc_ops(void* ops) { s_disc = ops; }
extern "C" void* psx_menu_disc_ops(void) { return s_disc; }

extern "C" uint32_t host_ticks_ms(void) { return s_tick_source ? s_tick_source() : SDL_GetTicks(); }
extern "C" void host_ticks_set_source(uint32_t (*source)(void)) { s_tick_source = source; }


// ---- host shell: the display margin, the start-up RAM gate, the GL context request -------------

int g_video_depth24_trailing_margin = 0;

extern "C" uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size)
{
    const uint8_t* ram = memory_ram_view();
    const uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || !ram_size || size == 0)
        return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < size && i < 4; ++i)
        v |= uint32_t(ram[(phys + i) & (ram_size - 1)]) << (8 * i);
    return v;
}

extern "C" void configure_core_gl_context_attributes(void)
{
    // Wine's OpenGL wants a forward-compatible core context; natively the flags stay clear.
    const bool wine = dlsym(RTLD_DEFAULT, "wine_get_version") != nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, wine ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

