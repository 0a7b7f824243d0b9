// The on-screen display: state set on the main thread, images rendered in software on demand and
// cached until the state changes, and the master volume.
#include "psx/host_osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host_services.h"
#include "psx/font8x8.h"
#include "psx/host_upcalls.h"
#include "psx/host_volume.h"
#include "psx/rewind.h"

namespace {

constexpr int kTextMax = 64;  // buffers; 63 characters are kept
constexpr int kDefaultMs = 2000;
// Sixty-four columns of 16 pixels plus 4 pixels of border on each side make 1032, and three lines
// make 3 * 16 + 8 = 56. A change to kMaxCols or kMaxLines has to be carried over here, since these
// size s_img.
constexpr int kImgMaxW = 1032;
constexpr int kImgMaxH = 56;
constexpr int kMaxLines = 3;
constexpr int kMaxCols = 64;
constexpr int kVolW = 32;
constexpr int kVolH = 240;
constexpr int kVolInside = 232;  // rows between the top and bottom frames
constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;

char s_msg[kTextMax];
uint32_t s_expire_ms = 0;
bool s_active = false;
char s_status_msg[kTextMax];
bool s_status_active = false;
char s_diagnostic_msg[2][kTextMax];
bool s_diagnostic_active = false;
int s_vol_pct = 100;
uint32_t s_vol_expire_ms = 0;
bool s_vol_active = false;
// The master setting; s_vol_pct is just the figure the bar shows, and host_osd_show_volume changes
// that one without touching this.
int s_volume = 100;
// Asks for one more present after an overlay vanishes, so that its last picture is wiped from the
// screen.
bool s_needs_clear = false;

uint32_t s_img[kImgMaxW * kImgMaxH];
int s_img_w = 0, s_img_h = 0;
// These flags, like s_vol_dirty, are true when the cached image is current and false when it must
// be rendered again. The three text sources share one image, so a false in any of them forces a
// redraw.
bool s_img_dirty = false, s_status_dirty = false, s_diagnostic_dirty = false;
uint32_t s_vol_img[kVolW * kVolH];
bool s_vol_dirty = false;

SDL_Renderer* s_sdl_ren = nullptr;
struct TextureCache {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
};
TextureCache s_tex_text, s_tex_vol, s_tex_rewind, s_tex_menu;

void copy_text(char* dst, const char* src)
{
    std::snprintf(dst, kTextMax, "%s", src);
}

// The signed difference keeps the test right when the 32-bit count wraps: with end 0xFFFFFFF0 and
// now 5 it is 21, so the time has passed. The two must be less than 2^31 ms apart.
bool passed(uint32_t now, uint32_t end) { return int32_t(now - end) >= 0; }

void expire_message(uint32_t now)
{
    if (s_active && passed(now, s_expire_ms)) {
        s_active = false;
        s_msg[0] = '\0';
        s_needs_clear = true;
        // The status or diagnostics may still be showing, and the image has to be redrawn without
        // the message.
        s_img_dirty = false;
    }
}

void expire_volume(uint32_t now)
{
    if (s_vol_active && passed(now, s_vol_expire_ms)) {
        s_vol_active = false;
        s_needs_clear = true;
        s_vol_dirty = false;
    }
}

bool anything_active(void) { return s_active || s_status_active || s_diagnostic_active || s_vol_active; }

void show_bar(int pct, int ms)
{
    s_vol_pct = std::clamp(pct, 0, 100);
    s_vol_expire_ms = host_ticks_ms() + uint32_t(ms > 0 ? ms : kDefaultMs);
    s_vol_active = true;
    s_needs_clear = false;
    s_vol_dirty = false;
}

void draw_glyph(char ch, int x0, int y0)
{
    // Bytes outside printable ASCII are drawn as '?', so a two-byte UTF-8 character shows as two
    // of them.
    const unsigned char c = static_cast<unsigned char>(ch);
    const uint8_t* glyph = FONT8X8[(c >= 0x20 && c <= 0x7E) ? c - 0x20 : '?' - 0x20];
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 8; ++col) {
            // Bit 0 is the leftmost column, and each set bit becomes a 2x2 block, giving a 16x16
            // cell.
            if (!((glyph[r] >> col) & 1))
                continue;
            const int x = x0 + 2 * col, y = y0 + 2 * r;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (x + dx < s_img_w && y + dy < s_img_h)
                        s_img[(y + dy) * s_img_w + x + dx] = kWhite;
        }
}

void render_text_image(void)
{
    // A timed message hides the status line but not the diagnostics; the status returns when the
    // message expires.
    const char* head = s_active ? s_msg : (s_status_active ? s_status_msg : "");
    const char* l1 = s_diagnostic_msg[0];
    const char* l2 = s_diagnostic_msg[1];
    // Three texts of 63 characters, two line breaks and the terminator need 192 bytes.
    char text[195];
    std::snprintf(text, sizeof text, "%s%s%s%s%s", head, (*head && *l1) ? "\n" : "", l1,
                  (*l2 && (*head || *l1)) ? "\n" : "", l2);
    const char* lines[kMaxLines] = {};
    int lens[kMaxLines] = {};
    int count = 0;
    if (text[0]) {
        const char* p = text;
        while (count < kMaxLines) {
            const char* nl = std::strchr(p, '\n');
            const int len = nl ? int(nl - p) : int(std::strlen(p));
            lines[count] = p;
            lens[count] = std::min(len, kMaxCols);
            ++count;
            if (!nl)
                break;
            p = nl + 1;
        }
    }
    int longest = 0;
    for (int i = 0; i < count; ++i)
        longest = std::max(longest, lens[i]);
    if (count == 0) {
        s_img_w = 8;
        s_img_h = 24;
    } else {
        // The width must be set before drawing, because draw_glyph uses it as the row stride of
        // s_img. Five characters give 5 * 16 + 8 = 88 pixels.
        s_img_w = std::clamp(longest * 16 + 8, 1, kImgMaxW);
        s_img_h = std::min(count * 16 + 8, kImgMaxH);
    }
    std::fill_n(s_img, size_t(s_img_w) * s_img_h, kBackground);
    for (int l = 0; l < count; ++l)
        for (int m = 0; m < lens[l]; ++m)
            draw_glyph(lines[l][m], 4 + 16 * m, 4 + 16 * l);
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = true;
}

void render_volume_image(void)
{
    std::fill_n(s_vol_img, kVolW * kVolH, kBackground);
    for (int y = 0; y < kVolH; ++y)
        for (int x = 0; x < kVolW; ++x)
            if (x < 4 || x >= kVolW - 4 || y < 4 || y >= kVolH - 4)
                s_vol_img[y * kVolW + x] = kFrame;
    // At 50 percent this is (50 * 232 + 48) / 100 = 116 rows, and at 100 it is 232, so the fill,
    // growing upwards from row 235, ends at row 4 and leaves the top frame whole.
    const int h = (std::min(s_vol_pct, 100) * kVolInside + 48) / 100;
    for (int y = kVolH - 5; y > kVolH - 5 - h; --y)
        for (int x = 4; x < kVolW - 4; ++x)
            s_vol_img[y * kVolW + x] = kWhite;
    s_vol_dirty = true;
}

int no_image(const uint32_t** pixels, int* width, int* height)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return 0;
}

// Hands out a pointer to the static buffer, not a copy: the caller must not free it, and the next
// render overwrites the pixels.
int give(const uint32_t* img, int w, int h, const uint32_t** pixels, int* width, int* height)
{
    if (pixels)
        *pixels = img;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return 1;
}

}  // namespace

// Replaces the message on show and restarts its time. Null or empty text is ignored and does not
// remove the current message.
extern "C" void host_osd_push(const char* text, int ms)
{
    if (!text || !*text)
        return;
    copy_text(s_msg, text);
    s_expire_ms = host_ticks_ms() + uint32_t(ms > 0 ? ms : kDefaultMs);
    s_active = true;
    s_needs_clear = false;
    s_img_dirty = false;
}

extern "C" void host_osd_set_status(const char* text)
{
    if (text && *text) {
        copy_text(s_status_msg, text);
        s_status_active = true;
        s_status_dirty = false;
        s_needs_clear = false;
        return;
    }
    if (s_status_active)
        s_needs_clear = true;
    s_status_msg[0] = '\0';
    s_status_active = false;
    s_status_dirty = false;
}

// Returns 1 only when the lines changed and at least one has text; unchanged lines and a change to
// two empty ones both give 0.
extern "C" int host_osd_set_diagnostics(const char* line1, const char* line2)
{
    char next[2][kTextMax] = {};
    copy_text(next[0], line1 ? line1 : "");
    copy_text(next[1], line2 ? line2 : "");
    // The texts are compared after being cut to 63 characters, so a difference beyond that does
    // not count. Returning here keeps the cached image when a caller repeats the same lines.
    if (std::memcmp(next, s_diagnostic_msg, sizeof next) == 0)
        return 0;
    std::memcpy(s_diagnostic_msg, next, sizeof next);
    const bool any = next[0][0] || next[1][0];
    if (!any && s_diagnostic_active)
        s_needs_clear = true;
    s_diagnostic_active = any;
    s_diagnostic_dirty = false;
    return any ? 1 : 0;
}

extern "C" void host_osd_show_volume(int pct, int ms) { show_bar(pct, ms); }

extern "C" int host_volume_get(void) { return s_volume; }
extern "C" void host_volume_set(int percent) { s_volume = std::clamp(percent, 0, 100); }

extern "C" int host_volume_adjust(int delta)
{
    // Added in 64 bits, so a huge delta cannot overflow before the clamp; 95 + 10 gives 100.
    s_volume = int(std::clamp<long long>(static_cast<long long>(s_volume) + delta, 0, 100));
    show_bar(s_volume, kDefaultMs);
    return s_volume;
}

extern "C" int host_osd_needs_present(void)
{
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present())
        return 1;
    const uint32_t now = host_ticks_ms();
    expire_message(now);
    expire_volume(now);
    // An expiry found here has set the clear request.
    return (anything_active() || s_needs_clear) ? 1 : 0;
}

extern "C" void host_osd_present_done(void)
{
    if (!anything_active())
        s_needs_clear = false;
}

extern "C" int host_osd_image(const uint32_t** pixels, int* width, int* height)
{
    expire_message(host_ticks_ms());
    if (!s_active && !s_status_active && !s_diagnostic_active)
        return no_image(pixels, width, height);
    if (!(s_img_dirty && s_status_dirty && s_diagnostic_dirty))
        render_text_image();
    return give(s_img, s_img_w, s_img_h, pixels, width, height);
}

extern "C" int host_osd_volume_image(const uint32_t** pixels, int* width, int* height)
{
    expire_volume(host_ticks_ms());
    if (!s_vol_active)
        return no_image(pixels, width, height);
    if (!s_vol_dirty)
        render_volume_image();
    return give(s_vol_img, kVolW, kVolH, pixels, width, height);
}

extern "C" void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** tex, int* tex_w, int* tex_h,
                              const uint32_t* pixels, int w, int h, int x, int y, int draw_w, int draw_h)
{
    if (!renderer || !tex || !tex_w || !tex_h || !pixels || w <= 0 || h <= 0)
        return;
    if (!*tex || *tex_w != w || *tex_h != h || renderer != s_sdl_ren) {
        if (*tex)
            SDL_DestroyTexture(*tex);
        *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        *tex_w = *tex ? w : 0;
        *tex_h = *tex ? h : 0;
        if (!*tex)
            return;
        SDL_SetTextureBlendMode(*tex, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(*tex, nullptr, &dst, &pitch) != 0)
        return;
    // Copied row by row because the texture's pitch may be larger than w * 4.
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * pitch, pixels + size_t(row) * w, size_t(w) * 4);
    SDL_UnlockTexture(*tex);
    const SDL_Rect rect{x, y, draw_w > 0 ? draw_w : w, draw_h > 0 ? draw_h : h};
    SDL_RenderCopy(renderer, *tex, nullptr, &rect);
}

extern "C" void host_osd_draw_sdl(SDL_Renderer* renderer)
{
    if (!renderer)
        return;
    // The old handles have to be dropped before the first blit, because sdl_blit_argb would
    // otherwise destroy or draw with a texture of the previous renderer.
    if (renderer != s_sdl_ren) {
        // Textures belong to the renderer that made them.
        s_tex_text = s_tex_vol = s_tex_rewind = s_tex_menu = TextureCache{};
    }
    s_sdl_ren = renderer;
    int W = 0, H = 0;
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0)
        SDL_GetRendererOutputSize(renderer, &W, &H);
    if (W <= 0 || H <= 0) {
        W = 640;
        H = 480;
    }
    // A whole-number scale keeps the pixels even: a height of 1080 gives 2, 2160 gives 4, and
    // anything under 960 gives 1.
    const int e = std::clamp(H / 480, 1, 8);
    const int margin = 8 * e;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    auto blit = [&](TextureCache& c, int x, int y, int dw, int dh) {
        sdl_blit_argb(renderer, &c.tex, &c.w, &c.h, px, iw, ih, x, y, dw, dh);
    };
    // The menus first: messages raised while one is open are drawn over it.
    if (psx_rewind_overlay_image(&px, &iw, &ih) && iw > 0) {
        // The overlay fills the width and keeps its proportions. At slide 1.0 it rests margin
        // pixels above the bottom edge; at 0.0 the offset makes y equal to H, just below the
        // screen.
        const int dh = ih * W / iw;
        const int y = H - dh - margin + int(double(dh + margin) * (1.0 - psx_rewind_slide()));
        blit(s_tex_rewind, 0, y, W, dh);
    }
    if (psx_host_menu_overlay_image(&px, &iw, &ih))
        blit(s_tex_menu, 0, 0, W, H);
    if (host_osd_image(&px, &iw, &ih))
        blit(s_tex_text, margin, margin, iw * e, ih * e);
    if (host_osd_volume_image(&px, &iw, &ih)) {
        const int bw = kVolW * e, bh = kVolH * e;
        // At 1920x1080 the bar is 64x480 and lands at x = 1920 - 16 - 64 = 1840, y = 300. On a
        // screen too small for it, the left and top margins win.
        const int x = (W - margin - bw >= margin) ? W - margin - bw : margin;
        const int y = bh < H ? (H - bh) / 2 : margin;
        blit(s_tex_vol, x, y, bw, bh);
    }
    if (!anything_active())
        s_needs_clear = false;
}

// Clears what is shown but leaves s_volume alone. Call it only once the renderer is gone, because
// the texture handles are forgotten here without being destroyed.
extern "C" void host_osd_reset(void)
{
    s_msg[0] = s_status_msg[0] = '\0';
    std::memset(s_diagnostic_msg, 0, sizeof s_diagnostic_msg);
    s_active = s_status_active = s_diagnostic_active = s_vol_active = false;
    s_needs_clear = false;
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = s_vol_dirty = false;
    s_vol_pct = 100;
    // The textures went with their renderer.
    s_tex_text = s_tex_vol = s_tex_rewind = s_tex_menu = TextureCache{};
    s_sdl_ren = nullptr;
}

namespace {

// The presenter lays the messages and the volume bar over the picture through the host table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // Runs while static objects are initialised, so nothing has to call it; a static initialiser
    // in another file cannot count on the table being filled yet.
    PsxHostPresentUpcalls upcalls = {};
    upcalls.osd_image = host_osd_image;
    upcalls.volume_image = host_osd_volume_image;
    upcalls.needs_present = host_osd_needs_present;
    upcalls.present_done = host_osd_present_done;
    psx_host_set_present_upcalls(&upcalls);
    return true;
}();

}  // namespace
