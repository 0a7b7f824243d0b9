// Video values computed at session start: scales, supersampling, the display height and the window size.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "host/session.h"
#include "host/host_state.h"
#include "config/video_values.h"
#include "psx/gl_renderer.h"
#include "psx/host_path.h"
#include "psx/host_shell.h"
#include "psx/texture_image.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
// Supersampling factor in thousandths, so 1000 means none and 1500 means 1.5 times. It is the unit
// parse_supersample_milli writes and psx_resolve_internal_scale_ss takes.
int g_video_ss_milli = 1000;
int g_video_ref_lines = 240;
int g_video_internal_res_env = 0;
int g_video_requested_scale = 1;
// Upper limit for the height match_display_px_h returns; 0 or less means no limit.
int g_video_match_max_lines = 0;
int g_video_post_aa = 0;
int g_video_win_w = 0;
int g_video_aa = 0;
}

// Turns a wanted line count into a whole-number scale of the reference height, rounding up so the
// picture has at least the wanted lines unless max_scale cuts it. An l of 1 is native and skips
// supersampling, and -1 takes display_h. With l 1080 and ref_lines 240 the scale is 1319 / 240 =
// 5; at ss_milli 1500 the target becomes 1620 and the scale 7.
int psx_resolve_internal_scale_ss(int l, int ref_lines, int display_h, int max_scale, int ss_milli)
{
    if (l == 1)
        return 1;
    const int ref = ref_lines > 0 ? ref_lines : 240;
    // 64 bits keep the multiplication by ss_milli from overflowing.
    long long target = l == -1 ? display_h : l;
    if (target <= 0)
        return 1;
    if (ss_milli > 1000)
        target = (target * ss_milli + 999) / 1000;
    if (target <= ref)
        return 1;
    long long scale = (target + ref - 1) / ref;
    scale = std::min<long long>(scale, max_scale);
    return scale < 2 ? 1 : int(scale);
}

// Settles the resolution and scale after the launcher. A valid choice wins, then a non-zero
// current_res, and failing both a resolution is worked back from current_scale. Any other choice,
// such as 0, counts as no choice.
PsxIrAdoption psx_ir_adopt_launcher(int current_res, int current_scale, int choice, int ref_lines, int display_h,
                                    int max_scale)
{
    const int r = ref_lines > 0 ? ref_lines : 240;
    int res;
    if (choice == -1 || choice == 1 || (choice >= 2 && choice <= 8640)) {
        res = choice;
    } else if (current_res != 0) {
        res = current_res;
    } else if (current_scale < 2) {
        res = 1;
    } else {
        res = 0;
        // Picks the first named height that rounds up to the current scale: with 240 lines, scale
        // 5 gives 1080. Scale 4 matches none of them, so the fallback below gives 240 * 4 = 960
        // lines.
        for (int named : {720, 1080, 1440, 2160, 2880, 4320}) {
            if (named > r && (named + r - 1) / r == current_scale) {
                res = named;
                break;
            }
        }
        if (res == 0)
            res = int(std::min<long long>(8640, (long long)r * current_scale));
    }
    int scale = 1;
    // A display_h of 0 or less fails the test below and leaves the scale at 1.
    const int lines = res == -1 ? display_h : res;
    if (res != 1 && lines > r) {
        scale = std::min((lines + r - 1) / r, max_scale);
        if (scale < 2)
            scale = 1;
    }
    // The third value is the scale held to at most 4, even where max_scale allows more.
    return {res, scale, std::min(scale, 4), res};
}

// Reads text such as "1.5x" as 1500 without floating point. The accepted range is 1000 to 4000,
// the x is optional, and on failure *milli keeps its old value.
bool parse_supersample_milli(const char* text, int* milli)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    const char* p = text;
    long whole = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        whole = whole * 10 + (*p++ - '0');
        // Stopping inside the loop keeps a long run of digits from overflowing whole.
        if (whole > 100)
            return false;
    }
    long frac = 0;
    if (*p == '.') {
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits past the third are consumed but dropped, not rounded: "1.2345" gives 1234.
            if (digits < 3) {
                frac = frac * 10 + (*p - '0');
                ++digits;
            }
            ++p;
        }
        // Pads to three places, so the 5 of "1.5" becomes 500 and not 5.
        while (digits++ < 3)
            frac *= 10;
    }
    if (*p == 'x' || *p == 'X')
        ++p;
    if (*p != '\0')
        return false;
    const long value = whole * 1000 + frac;
    if (value < 1000 || value > 4000)
        return false;
    *milli = int(value);
    return true;
}

// Height in pixels of the display the window is on, or of display 0 when there is no window or its
// display can't be found. Returns 0 when no mode can be read, which psx_resolve_internal_scale_ss
// turns into scale 1.
extern "C" int match_display_px_h(SDL_Window* window)
{
    int display = 0;
    if (window) {
        display = SDL_GetWindowDisplayIndex(window);
        if (display < 0)
            display = 0;
    }
    // SDL returns a negative count on error, so this one test covers that as well as having no
    // displays.
    if (SDL_GetNumVideoDisplays() <= display)
        return 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.h <= 0)
        return 0;
    // SDL2 reports modes in pixels with no separate density: the density counts as 1.
    int h = int(double(mode.h) * 1.0 + 0.5);
    if (g_video_match_max_lines > 0)
        h = std::min(h, g_video_match_max_lines);
    return h;
}

// Chooses a window of the given aspect that fits the usable area, if one is known. Without a
// configured width, the height is 240 times a step taken from the usable height: 2560x1440 at 4:3
// gives step 4, height 960 and width 1280.
SessionWindowSize session_window_size(int configured_w, int aspect_num, int aspect_den, const int* usable_wh)
{
    const int num = aspect_num > 0 ? aspect_num : 4;
    const int den = aspect_den > 0 ? aspect_den : 3;
    const bool bounded = usable_wh && usable_wh[0] > 0 && usable_wh[1] > 0;
    int w = configured_w;
    if (w <= 0) {
        int h = 480;
        if (bounded)
            h = 240 * std::max(2, usable_wh[1] / 360);
        w = int((long long)h * num / den);
    }
    // The minimum comes before the fit, so a small screen can still go below it: 600x400 at 4:3
    // ends as 533x399.
    if (w <= 640)
        w = 640;
    if (bounded) {
        w = std::min(w, usable_wh[0]);
        if ((long long)w * den / num > usable_wh[1])
            w = int((long long)usable_wh[1] * num / den);
    }
    return {w, int((long long)w * den / num)};
}

extern "C" {
int g_video_hidpi_window = 0;
int g_video_texfilter = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 0;
int g_video_accurate_blending = 1;
int g_video_dithering = 1;
float g_video_pgxp_depth_threshold = 0.0f;
int g_video_dynres = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
int g_video_pgxp_mod_only = 0;
float g_video_bloom = 0.0f;
// -1 means PSX_DYNRES is not set; env_bool changes it to 0 or 1.
int g_video_dynres_env = -1;
int g_video_dynres_min_env = 0;
int g_video_dynres_min = 0;
int g_video_screen = 0;
int g_present_thread_slots = 3;
int g_frame_generation_method = 0;
int g_render_thread_frames = 2;
int g_render_thread_before_env = 0;
int g_present_thread_before_env = 0;
int g_frame_generation_before_env = 0;
}

namespace {

// Tells an unset variable (false) from an empty one (true). The text belongs to the environment
// and must not be freed.
bool env_text(const char* name, const char** out)
{
    *out = std::getenv(name);
    return *out != nullptr;
}

// An unset variable leaves *value alone. Empty text or a leading '0' gives 0, and any other text
// gives 1.
void env_bool(const char* name, int* value)
{
    if (const char* v = std::getenv(name))
        *value = (*v && *v != '0') ? 1 : 0;
}

// Text that doesn't start with a number is stored as 0, since atoi reports no error.
void env_int(const char* name, int* value)
{
    if (const char* v = std::getenv(name))
        *value = std::atoi(v);
}

}  // namespace

std::string g_video_post_shader;

// Lays environment variables over the current video values, then hands the results to the
// renderer. Each setter has to follow the reads it depends on. Most setters run even when nothing
// is set, so the existing values reach the renderer too.
void apply_video_environment(void)
{
    const char* v = nullptr;
    env_bool("PSX_DYNRES", &g_video_dynres_env);
    if (env_text("PSX_DYNRES_MIN", &v)) {
        int lines = 0;
        if (psx_ir_parse(v, &lines))
            g_video_dynres_min_env = lines;
        else
            std::printf("velmora: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                        "or lines)\n",
                        v);
    }
    env_int("PSX_TEXTURE_FILTER", &g_video_texfilter);
    env_bool("PSX_PGXP_DEPTH", &g_video_pgxp_depth_buffer);
    env_bool("PSX_PGXP_COLOR", &g_video_pgxp_color_correction);
    env_int("PSX_PGXP_SEAM", &g_video_pgxp_seam);
    env_bool("PSX_FMV_CHROMA", &g_video_fmv_chroma);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    env_int("PSX_TEXTURE_LOD", &g_video_texture_lod);
    env_int("PSX_ANISO", &g_video_aniso);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    env_bool("PSX_ACCURATE_BLENDING", &g_video_accurate_blending);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    env_int("PSX_DITHERING", &g_video_dithering);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    if (env_text("PSX_PGXP_DEPTH_THRESHOLD", &v))
        g_video_pgxp_depth_threshold = float(std::atof(v));
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    // Called only when the variable is set; otherwise the renderer keeps its own batching state.
    if (env_text("PSX_GL_TEXWIN_BATCH", &v))
        gl_renderer_set_texture_window_batching(*v && *v != '0');

    // The launcher of a rematch shows these as the settings had them.
    g_render_thread_before_env = g_render_thread;
    g_present_thread_before_env = g_present_thread;
    g_frame_generation_before_env = g_frame_generation;
    // From here the variables overwrite the globals, so the copies above have to be taken first.
    env_bool("PSX_RENDER_THREAD", &g_render_thread);
    env_bool("PSX_PRESENT_THREAD", &g_present_thread);
    if (env_text("PSX_PRESENT_THREAD_SLOTS", &v)) {
        const int n = std::atoi(v);
        // Zero, a negative number or text without a number falls back to 3.
        g_present_thread_slots = n > 0 ? n : 3;
    }
    env_bool("PSX_FRAME_GEN", &g_frame_generation);
    if (env_text("PSX_FRAME_GEN_METHOD", &v)) {
        if (!std::strcmp(v, "reprojection"))
            g_frame_generation_method = 1;
        else if (!std::strcmp(v, "redraw"))
            g_frame_generation_method = 0;
        else if (*v)
            std::fprintf(stderr, "velmora: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    if (env_text("PSX_RENDER_THREAD_FRAMES", &v)) {
        const int n = std::atoi(v);
        g_render_thread_frames = n > 0 ? n : 2;
    }
    env_bool("PSX_SCANLINES", &g_video_scanlines);
    if (env_text("PSX_SCANLINE_STRENGTH", &v)) {
        const double s = std::atof(v);
        // A strength outside 0 to 1 is ignored and the earlier value stays.
        if (s >= 0.0 && s <= 1.0)
            g_video_scanline_strength = float(s);
    }
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

bool load_bezel_artwork(const char* path, const std::filesystem::path& exe_dir)
{
    if (!path || !path[0])
        return false;
    const std::string resolved = VelmoraV4::host_resolve(exe_dir, path).string();
    // A mod's image goes through the bounded decoder: a damaged or oversized file is refused whole.
    std::vector<uint8_t> data;
    DecodedTextureImage image;
    std::string error;
    // The order matters: each step needs the output of the one before, and the first failure skips
    // the rest.
    if (!texture_image_read_file(resolved, data) ||
        !texture_image_decode(data.data(), data.size(), kTextureImageMaxPixels * 4, image, error) ||
        !gl_renderer_set_bezel(image.rgba.data(), int(image.width), int(image.height))) {
        std::printf("velmora: bezel artwork not loaded: %s\n", resolved.c_str());
        return false;
    }
    std::printf("velmora: bezel artwork %ux%u from %s\n", image.width, image.height, resolved.c_str());
    return true;
}

// A mod's divisor wins when it is 0 or more, so a negative one means no override. Text that isn't
// recognised gives 1, and "instant" gives 0, so callers must handle 0 before dividing.
int session_disc_speed_divisor(const std::string& text, int mod_divisor)
{
    if (mod_divisor >= 0)
        return mod_divisor;
    return text == "4x" ? 4 : text == "2x" ? 2 : text == "instant" ? 0 : 1;
}

// Accepts decimal digits only, for slots 0 to 11; signs and spaces are refused. *slot is written
// only on success.
bool parse_load_slot(const char* text, int* slot)
{
    if (!text || !*text)
        return false;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        // Checking after every digit also prevents overflow: "12" fails here, while "011" passes
        // as 11.
        if (value > 11)
            return false;
    }
    *slot = value;
    return true;
}
