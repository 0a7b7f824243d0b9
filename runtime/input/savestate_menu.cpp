// The savestate menu's image: twelve slots of which three are shown around the selection, each
// with its thumbnail and date, a header with the title and the hotkey, and a footer with the pad
// legend. It is drawn in software with the 8x8 font into one 640x480 ARGB image, only after a
// change; the presenters compose the cached image over the game while the menu is open.
#include "input/savestate_menu.h"

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#include "input/hotkeys.h"
#include "psx/font8x8.h"

// The keyboard hotkeys live in the input library, which programs without a keyboard do not link;
// without it the caption shows the default key.
extern const char* host_keymap_label(int action, char* buf, size_t size) __attribute__((weak));

namespace {

constexpr int W = kSavestateMenuW, H = kSavestateMenuH;
constexpr int kThumbPixels = kSavestateThumbW * kSavestateThumbH;
// Glyphs from ' ' to 'Z' of the 8x8 font.
constexpr int kFont8Count = 59;

constexpr uint32_t kBackground = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;  // header rows 0-45, footer rows 410-479
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kRowFill = 0xFF191D27u;
constexpr uint32_t kRowFillSelected = 0xFF2B2830u;
constexpr uint32_t kRowFrame = 0xFF303746u;
constexpr uint32_t kLabel = 0xFFE2E5EBu;
constexpr uint32_t kDate = 0xFFB2B8C2u;
constexpr uint32_t kDateSelected = 0xFFFFFFFFu;
constexpr uint32_t kEmptyFill = 0xFF242A35u;
constexpr uint32_t kEmptyFrame = 0xFF3A4352u;
constexpr uint32_t kEmptyText = 0xFF707887u;
constexpr uint32_t kCounter = 0xFF7F8796u;
constexpr uint32_t kHelp = 0xFFB8BDC8u;
constexpr uint32_t kDpad = 0xFFD7DCE6u;
constexpr uint32_t kCross = 0xFF5FA8FFu;
constexpr uint32_t kSquare = 0xFFFF7EB6u;
constexpr uint32_t kCircle = 0xFFFF6B6Bu;

constexpr int kHeaderRows = 46;
constexpr int kFooterTop = 410;
constexpr int kRowX = 28, kRowTop = 58, kRowPitch = 114, kRowW = 584, kRowH = 108;
constexpr int kThumbX = 146, kThumbW = 136, kThumbH = 102;
constexpr int kVisibleRows = 3;

int s_open = 0;
int s_selected = 0;
bool s_dirty = false;  // s_panel shows the current state
uint32_t s_panel[W * H];
uint32_t s_thumbs[kSavestateSlots][kThumbPixels];
int s_have_thumb[kSavestateSlots];

void put(int x, int y, uint32_t colour)
{
    if (x >= 0 && x < W && y >= 0 && y < H)
        s_panel[y * W + x] = colour;
}

void fill_rect(int x, int y, int w, int h, uint32_t colour)
{
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            put(c, r, colour);
}

void draw_text(unsigned x, unsigned y, const char* text, uint32_t colour, unsigned scale)
{
    if (!text)
        return;
    for (; *text; ++text, x += 8 * scale) {
        unsigned char ch = static_cast<unsigned char>(*text);
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<unsigned char>(ch - 'a' + 'A');
        if (ch < ' ' || ch >= ' ' + kFont8Count)
            ch = '?';
        const uint8_t* glyph = FONT8X8[ch - ' '];
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned c = 0; c < 8; ++c)
                if ((glyph[r] >> c) & 1u)
                    for (unsigned dy = 0; dy < scale; ++dy)
                        for (unsigned dx = 0; dx < scale; ++dx) {
                            const unsigned px = x + c * scale + dx, py = y + r * scale + dy;
                            if (px < unsigned(W) && py < unsigned(H))
                                s_panel[py * unsigned(W) + px] = colour;
                        }
    }
}

// A one-pixel outline; the right edge is left out when it would fall beyond the image.
void stroke_rect(unsigned x, int y, unsigned width, int height, uint32_t colour)
{
    if (width == 0 || height <= 0)
        return;
    const int left = int(x), right = int(x + width - 1);
    for (int c = left; c <= right; ++c) {
        put(c, y, colour);
        put(c, y + height - 1, colour);
    }
    for (int r = y; r < y + height; ++r) {
        put(left, r, colour);
        if (x + width <= unsigned(W))
            put(right, r, colour);
    }
}

// The four pad symbols of the footer legend, within columns x..x+17 and rows 425..441.
void draw_psx_button(unsigned x, char glyph)
{
    const int X = int(x);
    switch (glyph) {
    case 'd':
        fill_rect(X + 7, 426, 5, 15, kDpad);
        fill_rect(X + 2, 431, 15, 5, kDpad);
        break;
    case 'x':
        for (int i = 0; i <= 11; ++i) {
            const int row = 427 + i;
            put(X + 3 + i, row, kCross);
            put(X + 4 + i, row, kCross);
            put(X + 15 - i, row, kCross);
            put(X + 14 - i, row, kCross);
        }
        break;
    case 's':
        fill_rect(X + 3, 427, 13, 2, kSquare);
        fill_rect(X + 3, 438, 13, 2, kSquare);
        fill_rect(X + 3, 427, 2, 13, kSquare);
        fill_rect(X + 14, 427, 2, 13, kSquare);
        break;
    case 'o':
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx) {
                const int d2 = dx * dx + dy * dy;
                if (d2 <= 64)
                    put(X + 9 + dx, 433 + dy, d2 < 25 ? kBand : kCircle);
            }
        break;
    default:
        break;
    }
}

// Nearest-neighbour scaling of a 128x96 thumbnail to 136x102, made opaque.
void draw_thumb(const uint32_t* thumb, int x0, int y0)
{
    for (int r = 0; r < kThumbH; ++r) {
        const int sr = r * kSavestateThumbH / kThumbH;
        for (int c = 0; c < kThumbW; ++c) {
            const int sc = c * kSavestateThumbW / kThumbW;
            put(x0 + c, y0 + r, thumb[sr * kSavestateThumbW + sc] | 0xFF000000u);
        }
    }
}

void draw_row(int slot, int k)
{
    const bool selected = slot == s_selected;
    const int y = kRowTop + kRowPitch * k;
    fill_rect(kRowX, y, kRowW, kRowH, selected ? kRowFillSelected : kRowFill);
    stroke_rect(kRowX, y, kRowW, kRowH, selected ? kAccent : kRowFrame);

    char text[32];
    snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    draw_text(46, unsigned(y + 18), text, selected ? kAccent : kLabel, 1);

    if (s_have_thumb[slot]) {
        draw_thumb(s_thumbs[slot], kThumbX, y + 3);
    } else {
        fill_rect(kThumbX, y + 3, kThumbW, kThumbH, kEmptyFill);
        stroke_rect(kThumbX, y + 3, kThumbW, kThumbH, kEmptyFrame);
        draw_text(197, unsigned(y + 46), "NEW", kEmptyText, 1);
    }

    char date[32] = "NEW SLOT";
    int64_t mtime = 0;
    if (savestate_slot_mtime(slot, &mtime)) {
        const time_t t = time_t(mtime);
        struct tm local;
        if (!localtime_r(&t, &local) || strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) == 0)
            snprintf(date, sizeof date, "NEW SLOT");
    }
    draw_text(306, unsigned(y + 42), date, selected ? kDateSelected : kDate, 1);

    if (selected)
        draw_text(524, unsigned(y + 82), "SELECT", kAccent, 1);
}

void draw_panel(void)
{
    for (uint32_t& p : s_panel)
        p = kBackground;
    fill_rect(0, 0, W, kHeaderRows, kBand);
    draw_text(24, 14, "SAVE STATES", kAccent, 2);

    char key[32] = "";
    if (host_keymap_label)
        host_keymap_label(HOTKEY_SAVE_STATE_MENU, key, sizeof key);
    char caption[96];
    snprintf(caption, sizeof caption, "%s MENU", key[0] ? key : "F7");
    draw_text(432, 18, caption, kHelp, 1);

    for (int slot = 0; slot < kSavestateSlots; ++slot)
        s_have_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], kSavestateThumbW, kSavestateThumbH) ? 1 : 0;

    const int first = (s_selected < 1 ? 1 : s_selected > 10 ? 10 : s_selected) - 1;
    char range[32];
    snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + kVisibleRows, kSavestateSlots);
    draw_text(24, 42, range, kCounter, 1);
    if (!savestate_is_configured())
        draw_text(200, 42, "SAVE STATES ARE NOT AVAILABLE YET", kAccent, 1);
    for (int k = 0; k < kVisibleRows; ++k)
        draw_row(first + k, k);

    fill_rect(0, kFooterTop, W, H - kFooterTop, kBand);
    draw_psx_button(32, 'd');
    draw_text(56, 428, "SLOT", kLabel, 1);
    draw_psx_button(132, 'x');
    draw_text(156, 428, "LOAD", kLabel, 1);
    draw_psx_button(230, 's');
    draw_text(254, 428, "SAVE", kLabel, 1);
    draw_psx_button(328, 'o');
    draw_text(352, 428, "BACK", kLabel, 1);
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHelp, 1);
}

}  // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int slot)
{
    slot = slot < 0 ? 0 : slot >= kSavestateSlots ? kSavestateSlots - 1 : slot;
    open = open ? 1 : 0;
    if (open == s_open && slot == s_selected)
        return;
    s_dirty = false;
    s_open = open;
    s_selected = slot;
}

void psx_savestate_menu_note_slots_changed(void) { s_dirty = false; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height)
{
    if (!s_open) {
        if (pixels)
            *pixels = nullptr;
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        return 0;
    }
    if (!s_dirty) {
        draw_panel();
        s_dirty = true;
    }
    if (pixels)
        *pixels = s_panel;
    if (width)
        *width = W;
    if (height)
        *height = H;
    return 1;
}

}  // extern "C"
