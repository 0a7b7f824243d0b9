// The launcher's window: SDL2 with an OpenGL 3.3 core context, opened at a size that fits the
// desktop, with its logical size, pixel size and UI scale; and pictures decoded into RGBA pixels and
// GL textures, with a colour key for pictures without alpha.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_ui.h"
#include "psx/host_modules.h"
#include "psx/launcher.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// Must be defined before the stb_image include to take effect. It is the same limit that
// launcher_image_load_rgba tests by hand, so change both together.
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Decides whether this code shuts SDL down, both on close and when opening the window or context
// fails. A host that goes on using SDL clears it through launcher_platform_set_quit_sdl.
bool s_quit_sdl = true;

// LNG_FORCE_USABLE_BOUNDS "WxH" with both sides positive.
bool forced_usable_bounds(int* w, int* h)
{
    const char* v = std::getenv("LNG_FORCE_USABLE_BOUNDS");
    int a = 0, b = 0;
    // The outputs are written only when the whole check passes, so callers keep their own values
    // on failure. Text after the second number is ignored.
    if (!v || !v[0] || std::sscanf(v, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0)
        return false;
    *w = a;
    *h = b;
    return true;
}

// Returns the scale from the environment, or 0 for "not forced". Only values above 1 and up to 4
// count: "1.5" gives 1.5, while "1", "5" and "abc" give 0.
float forced_scale()
{
    const char* v = std::getenv("LNG_FORCE_SCALE");
    if (!v || !v[0])
        return 0.0f;
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    return end != v && s > 1.0 && s <= 4.0 ? float(s) : 0.0f;
}

// SDL2 has no per-window display scale: the drawable-to-window ratio is the scale where the system
// reports windows in points, and 1 elsewhere (X11).
float display_scale(SDL_Window* window)
{
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    // A window that reports no size gets 1, which also avoids dividing by zero. An 800-point
    // window with 1600 pixels gives 2.
    return w > 0 && pw > 0 ? float(pw) / float(w) : 1.0f;
}

void quit_sdl_when_asked()
{
    if (s_quit_sdl)
        SDL_Quit();
}

}  // namespace

// Shrinks the wanted size to the usable area less 64 in each direction, keeping its proportions.
// For a usable 1280x720 and a wanted 1280x800 the room is 1216x656; height is the tighter side, so
// the result is 1280 * 656 / 800 = 1049 by 656.
extern "C" void launcher_fit_initial_size(int usable_w, int usable_h, int want_w, int want_h, int* out_w, int* out_h)
{
    *out_w = want_w;
    *out_h = want_h;
    // Below 65 nothing is left after the margin. This also covers the 0x0 that
    // launcher_platform_open passes when the desktop size is unknown; the wanted size then stands.
    if (want_w <= 0 || want_h <= 0 || usable_w < 65 || usable_h < 65)
        return;
    const int avail_w = usable_w - 64;
    const int avail_h = usable_h - 64;
    if (want_w <= avail_w && want_h <= avail_h)
        return;
    if (avail_w <= 0 || avail_h <= 0)
        return;
    // The scale is the smaller ratio; sizes are scaled in integers so an exact product is not cut.
    const bool by_width = int64_t(avail_w) * want_h < int64_t(avail_h) * want_w;
    const int64_t num = by_width ? avail_w : avail_h;
    const int64_t den = by_width ? want_w : want_h;
    // The products are formed in 64 bits, multiplied before dividing, so neither overflow nor an
    // early rounding spoils the result.
    int w = int(int64_t(want_w) * num / den);
    int h = int(int64_t(want_h) * num / den);
    // The minimum of 820x600 wins over the proportions, but only where it fits: 884 is 820 + 64
    // and 664 is 600 + 64. For a usable 900x1000 and a wanted 1600x900, scaling gives 836x470 and
    // the height is then raised to 600.
    if (usable_w >= 884 && w < 820)
        w = 820;
    if (usable_h >= 664 && h < 600)
        h = 600;
    if (w > avail_w)
        w = avail_w;
    if (h > avail_h)
        h = avail_h;
    *out_w = w > 0 ? w : want_w;
    *out_h = h > 0 ? h : want_h;
}

// Turns a logical size into a window size and centres it, borders included, in the usable area.
// With a usable 1920x1040 at 0,0, a top border of 30 and 1280x800 at scale 1, x is 640 / 2 = 320
// and y is 30 + 210 / 2 = 135.
extern "C" LauncherPlacement launcher_place_window(int usable_x, int usable_y, int usable_w, int usable_h,
                                                   int top, int left, int bottom, int right, int want_w, int want_h,
                                                   float event_scale)
{
    const float s = event_scale > 0.0f ? event_scale : 1.0f;
    LauncherPlacement p{};
    p.width = int(want_w * s);
    p.height = int(want_h * s);
    // The margin is 16 scaled units on each side, rounded down before doubling.
    const int margin = 2 * int(16 * s);
    const int room_w = usable_w - margin - left - right;
    const int room_h = usable_h - margin - top - bottom;
    // Each side is cut on its own, so proportions may change, and any cut also asks for a
    // maximised window. If borders and margin leave no room at all, the size stays as it was.
    if (room_w > 0 && room_h > 0 && (p.width > room_w || p.height > room_h)) {
        if (p.width > room_w)
            p.width = room_w;
        if (p.height > room_h)
            p.height = room_h;
        p.maximise = 1;
    }
    const int spare_w = usable_w - left - p.width - right;
    // A window wider than the space starts at the left edge instead of running off it. A spare of
    // -1 needs no special case, because integer division makes it 0.
    p.x = usable_x + left + (spare_w < -1 ? 0 : spare_w / 2);
    const int y = usable_y + top + (usable_h - top - p.height - bottom) / 2;
    // Keeps the top border inside the usable area when the window is too tall.
    p.y = y < usable_y + top ? usable_y + top : y;
    return p;
}

extern "C" void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit != 0; }

// Reads the window's sizes again and derives the logical size and scales from them. Call it after
// every size change, as launcher_platform_open does, or layout and pointer conversion work with
// old numbers.
extern "C" void launcher_platform_refresh_metrics(LauncherPlatform* p)
{
    if (!p || !p->window)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    SDL_GL_GetDrawableSize(p->window, &p->pixel_width, &p->pixel_height);
    float scale = display_scale(p->window);
    if (scale <= 0.0f)
        scale = 1.0f;
    if (const float forced = forced_scale(); forced > 0.0f)
        scale = forced;
    p->logical_width = w;
    p->logical_height = h;
    p->ui_scale = scale;
    p->event_scale = 1.0f;
    // Width and pixel width being equal while the scale is above 1 means the scale was forced, as
    // display_scale would have given 1. The logical size is then divided down: 1920x1080 at 1.5
    // becomes 1280x720 with an event scale of 1.5.
    if (scale > 1.0f && w > 0 && p->pixel_width == w) {
        p->logical_width = int(float(w) / scale);
        p->logical_height = int(float(p->pixel_height) / scale);
        // Taken from the rounded logical width, not from scale, so that logical width times event
        // scale gives the window width again: 1000 at 1.5 is 666 logical and an event scale of
        // about 1.5015.
        if (p->logical_width > 0)
            p->event_scale = float(w) / float(p->logical_width);
    }
}

// Returns 1 with window, current context and metrics ready, or 0 with no window left behind. The
// struct is zeroed first, so it must not still own a window or context from an earlier open.
extern "C" int launcher_platform_open(LauncherPlatform* p, const char* title, int logical_width, int logical_height)
{
    if (!p)
        return 0;
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("rui:platform_open:begin");
    // Needed before SDL_Init in a program whose main function isn't wrapped by SDL.
    SDL_SetMainReady();
    // Set ahead of SDL_Init so the hint is in place when the controller subsystem starts.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    SDL_version v{};
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());

    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Only the presence of the two variables counts, not their values; both are needed to hide the
    // window.
    if (std::getenv("LNG_SCRIPT") && std::getenv("LNG_TEST_HIDDEN"))
        flags |= SDL_WINDOW_HIDDEN;

    int w = logical_width;
    int h = logical_height;
    if (logical_width > 0 && logical_height > 0) {
        int uw = 0, uh = 0;
        SDL_Rect usable{};
        // Display 0 is a first guess, as there is no window yet to ask about. The second pass
        // below uses the display the window really landed on.
        if (!forced_usable_bounds(&uw, &uh) && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            uw = usable.w;
            uh = usable.h;
        }
        launcher_fit_initial_size(uw, uh, logical_width, logical_height, &w, &h);
    }
    p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_when_asked();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    host_modules_pin_loaded();
    // The context is tested after the pinning call, which therefore runs on the failure path as
    // well.
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_when_asked();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);

    // The second pass sizes and places the window with what is known only now: its display, its
    // borders and its event scale. It starts again from the requested logical size, not from the
    // size fitted above.
    if (logical_width > 0 && logical_height > 0) {
        const float s = p->event_scale > 0.0f ? p->event_scale : 1.0f;
        SDL_Rect usable{};
        // Forced bounds set only width and height, so the area then starts at 0,0.
        bool have = forced_usable_bounds(&usable.w, &usable.h);
        if (!have) {
            const int display = SDL_GetWindowDisplayIndex(p->window);
            have = SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) == 0 && usable.w > 0 &&
                   usable.h > 0;
        }
        if (!have) {
            // With no known desktop area the window is just scaled and centred again; at scale 1
            // it already has the right size.
            if (s != 1.0f) {
                SDL_SetWindowSize(p->window, int(logical_width * s), int(logical_height * s));
                SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                launcher_platform_refresh_metrics(p);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
            const LauncherPlacement at = launcher_place_window(usable.x, usable.y, usable.w, usable.h, top, left,
                                                               bottom, right, logical_width, logical_height, s);
            SDL_SetWindowSize(p->window, at.width, at.height);
            SDL_SetWindowPosition(p->window, at.x, at.y);
            if (at.maximise)
                SDL_MaximizeWindow(p->window);
            // Placement may have changed the size, so the metrics read earlier no longer hold.
            launcher_platform_refresh_metrics(p);
        }
    }
    launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
    return 1;
}

extern "C" void launcher_platform_set_icon(LauncherPlatform* p, const char* path)
{
    if (!p || !p->window || !path || !path[0])
        return;
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels)
        return;
    // The surface borrows the pixel buffer instead of copying it, so the pixels may be freed only
    // after the surface. The pitch is four bytes per pixel.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface) {
        SDL_SetWindowIcon(p->window, surface);
        SDL_FreeSurface(surface);
    }
    launcher_image_free(pixels);
}

extern "C" void launcher_platform_present(LauncherPlatform* p)
{
    if (p && p->window)
        SDL_GL_SwapWindow(p->window);
}

// The context goes before the window it was made for. Free textures before calling this, since
// deleting them needs a current context. The pointers are cleared, so a second call skips the
// deletions.
extern "C" void launcher_platform_close(LauncherPlatform* p)
{
    if (!p)
        return;
    if (p->gl_context) {
        SDL_GL_DeleteContext(p->gl_context);
        p->gl_context = nullptr;
    }
    if (p->window) {
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
    }
    // Restores the default GL attributes, so a host that keeps SDL running doesn't inherit the
    // settings made in launcher_platform_open.
    SDL_GL_ResetAttributes();
    quit_sdl_when_asked();
}

// Returns a buffer of width * height * 4 bytes that the caller releases with launcher_image_free,
// or null. Either size pointer may be null, and neither is written on failure.
extern "C" uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height)
{
    if (!path || !path[0])
        return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    int w = 0, h = 0, channels = 0;
    // The header first: a picture over the size cap is refused before any pixel is allocated.
    if (!stbi_info_from_file(f, &w, &h, &channels) || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        std::fclose(f);
        return nullptr;
    }
    // The header check puts the file position back, so decoding starts at the beginning. The final
    // 4 asks for RGBA whatever the file holds; channels receives the file's own count.
    uint8_t* pixels = stbi_load_from_file(f, &w, &h, &channels, 4);
    std::fclose(f);
    if (!pixels || w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}

extern "C" void launcher_image_free(uint8_t* pixels) { stbi_image_free(pixels); }

// Makes every pixel transparent whose red, green and blue each lie within tolerance of the
// top-left pixel. With a key of 255,0,255 and a tolerance of 8, 250,6,255 vanishes while 240,0,255
// stays, as it is 15 off in red. Colours are left alone.
extern "C" void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    const int t = tolerance > 0 ? tolerance : 0;
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* px = rgba + i * 4;
        if (std::abs(px[0] - kr) <= t && std::abs(px[1] - kg) <= t && std::abs(px[2] - kb) <= t)
            px[3] = 0;
    }
}

namespace {

// Decodes the file, applies the colour key if tolerance is not negative, and uploads the result.
// It needs a current GL context. On failure out is left empty, so id 0 is the sign to test for. An
// earlier texture in out must be freed first, because its id is overwritten.
LauncherTexture* texture_load(LauncherTexture* out, const char* path, int tolerance)
{
    if (!out)
        return out;
    *out = LauncherTexture{};
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels)
        return out;
    if (tolerance >= 0)
        launcher_image_colorkey(pixels, w, h, tolerance);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps, and only level 0 is uploaded, so the texture
    // would be incomplete without this line.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping stops linear filtering from blending in the opposite edge of the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL has taken its own copy of the pixels by now.
    launcher_image_free(pixels);
    out->id = id;
    out->width = w;
    out->height = h;
    return out;
}

}  // namespace

extern "C" LauncherTexture* launcher_texture_load(LauncherTexture* out, const char* path)
{
    return texture_load(out, path, -1);
}

extern "C" LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance)
{
    // Negative values become 0, an exact match, because texture_load reads a negative tolerance as
    // "no colour key".
    return texture_load(out, path, tolerance > 0 ? tolerance : 0);
}

// Needs the GL context current. Clearing the id makes a second call harmless; width and height
// keep their old values.
extern "C" void launcher_texture_free(LauncherTexture* t)
{
    if (!t || !t->id)
        return;
    const GLuint id = t->id;
    glDeleteTextures(1, &id);
    t->id = 0;
}
