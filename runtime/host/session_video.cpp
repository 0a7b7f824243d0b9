// Video values computed at session start: scales, supersampling, the display height and the window size.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "host/session.h"

extern "C" {
int g_video_ss_milli = 1000;
int g_video_ref_lines = 240;
int g_video_internal_res_env = 0;
int g_video_requested_scale = 1;
int g_video_match_max_lines = 0;
int g_video_post_aa = 0;
int g_video_win_w = 0;
int g_video_aa = 0;
}

int psx_resolve_internal_scale_ss(int l, int ref_lines, int display_h, int max_scale, int ss_milli)
{
    if (l == 1)
        return 1;
    const int ref = ref_lines > 0 ? ref_lines : 240;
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
    const int lines = res == -1 ? display_h : res;
    if (res != 1 && lines > r) {
        scale = std::min((lines + r - 1) / r, max_scale);
        if (scale < 2)
            scale = 1;
    }
    return {res, scale, std::min(scale, 4), res};
}

bool parse_supersample_milli(const char* text, int* milli)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    const char* p = text;
    long whole = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        whole = whole * 10 + (*p++ - '0');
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
            if (digits < 3) {
                frac = frac * 10 + (*p - '0');
                ++digits;
            }
            ++p;
        }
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

extern "C" int match_display_px_h(SDL_Window* window)
{
    int display = 0;
    if (window) {
        display = SDL_GetWindowDisplayIndex(window);
        if (display < 0)
            display = 0;
    }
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
    if (w <= 640)
        w = 640;
    if (bounded) {
        w = std::min(w, usable_wh[0]);
        if ((long long)w * den / num > usable_wh[1])
            w = int((long long)usable_wh[1] * num / den);
    }
    return {w, int((long long)w * den / num)};
}
