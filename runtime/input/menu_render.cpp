// Software menu renderer: draws a menu model and its toast into a 32-bit ARGB buffer with filled
// rectangles, outlines and a 5x7 bitmap font, all scaled by one integer factor from the height.
// Also the launcher colour themes shared with the other menu renderers.
#include "input/runtime_ui.h"

#include <string.h>

extern "C" {

// Row r of a glyph in bits 5r..5r+4; bit 4 of a row is its left column.
#define GLYPH(a, b, c, d, e, f, g)                                                                    \
    ((uint64_t)(a) | (uint64_t)(b) << 5 | (uint64_t)(c) << 10 | (uint64_t)(d) << 15 | (uint64_t)(e) << 20 | \
     (uint64_t)(f) << 25 | (uint64_t)(g) << 30)
// Fills the slots of characters that have no drawing of their own, so the table has no gaps and a
// missing character still shows as a mark. It differs from the entry for '?' in its third and
// fourth rows.
#define FALLBACK GLYPH(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04)

// Indexed by character code minus 32, so the 64 entries cover codes 32 to 95: 'A' is 65 - 32 = 33.
// Lower case lies outside the table and has to be folded to upper case before the lookup.
const uint64_t kMenuFont5x7[64] = {
    GLYPH(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00), GLYPH(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),
    FALLBACK,                                        GLYPH(0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00),
    FALLBACK,                                        GLYPH(0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11),
    FALLBACK,                                        GLYPH(0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00),
    GLYPH(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02), GLYPH(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),
    FALLBACK,                                        GLYPH(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),
    GLYPH(0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04), GLYPH(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),
    GLYPH(0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06), GLYPH(0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10),
    GLYPH(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), GLYPH(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    GLYPH(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), GLYPH(0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E),
    GLYPH(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), GLYPH(0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E),
    GLYPH(0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E), GLYPH(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    GLYPH(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), GLYPH(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E),
    GLYPH(0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00), FALLBACK,
    GLYPH(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02), GLYPH(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),
    GLYPH(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08), GLYPH(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),
    FALLBACK,                                        GLYPH(0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),
    GLYPH(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E), GLYPH(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    GLYPH(0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E), GLYPH(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),
    GLYPH(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10), GLYPH(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),
    GLYPH(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11), GLYPH(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),
    GLYPH(0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C), GLYPH(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),
    GLYPH(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F), GLYPH(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
    GLYPH(0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11), GLYPH(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    GLYPH(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10), GLYPH(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),
    GLYPH(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11), GLYPH(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),
    GLYPH(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04), GLYPH(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    GLYPH(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04), GLYPH(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),
    GLYPH(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11), GLYPH(0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04),
    GLYPH(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F), GLYPH(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),
    FALLBACK,                                        GLYPH(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),
    FALLBACK,                                        GLYPH(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),
};

#undef GLYPH
#undef FALLBACK

}  // extern "C"

namespace {

// The nine themes' own colours, one column per theme: default, psx, gba, nds, n64, nes, gbc, gb, genesis.
enum ThemeIndex { kDefault, kPsx, kGba, kNds, kN64, kNes, kGbc, kGb, kGenesis, kThemeCount };

// Components run from 0 to 1. Alpha is left out because opaque() adds it when a theme is filled.
struct Rgb {
    float r, g, b;
};

// In this and the following tables the position of an entry is its ThemeIndex, so a new theme
// needs an entry at the same place in each of them. A table left one short still compiles and
// yields zeros, which is black.
const Rgb kBg[kThemeCount] = {{.039f, .051f, .086f}, {.039f, .047f, .078f}, {.047f, .043f, .09f},
                              {.035f, .043f, .055f}, {.075f, .078f, .086f}, {.051f, .055f, .063f},
                              {.055f, .039f, .063f}, {.043f, .055f, .031f}, {.035f, .047f, .075f}};
const Rgb kBgAlt[kThemeCount] = {{.071f, .09f, .145f},  {.063f, .078f, .122f}, {.082f, .075f, .145f},
                                 {.059f, .071f, .086f}, {.106f, .11f, .122f},  {.086f, .094f, .106f},
                                 {.09f, .063f, .102f},  {.071f, .09f, .051f},  {.059f, .082f, .129f}};
const Rgb kPanel[kThemeCount] = {{.078f, .102f, .157f}, {.071f, .094f, .149f}, {.094f, .086f, .165f},
                                 {.075f, .086f, .102f}, {.098f, .102f, .114f}, {.098f, .106f, .118f},
                                 {.102f, .071f, .114f}, {.082f, .102f, .059f}, {.067f, .094f, .149f}};
const Rgb kRowHover[kThemeCount] = {{.125f, .165f, .243f}, {.11f, .153f, .251f},  {.145f, .133f, .247f},
                                    {.114f, .133f, .157f}, {.145f, .153f, .169f}, {.149f, .161f, .18f},
                                    {.157f, .106f, .176f}, {.122f, .153f, .086f}, {.106f, .153f, .235f}};
const Rgb kFrame[kThemeCount] = {{.106f, .137f, .208f}, {.086f, .114f, .18f},  {.118f, .11f, .2f},
                                 {.094f, .11f, .129f},  {.125f, .129f, .145f}, {.125f, .137f, .153f},
                                 {.129f, .09f, .145f},  {.098f, .125f, .071f}, {.082f, .114f, .176f}};
const Rgb kFrameHover[kThemeCount] = {{.145f, .188f, .278f}, {.129f, .176f, .271f}, {.161f, .149f, .271f},
                                      {.133f, .165f, .192f}, {.176f, .184f, .204f}, {.173f, .188f, .212f},
                                      {.18f, .125f, .204f},  {.141f, .176f, .098f}, {.122f, .173f, .263f}};
const Rgb kBorder[kThemeCount] = {{.169f, .208f, .314f}, {.157f, .196f, .282f}, {.204f, .188f, .325f},
                                  {.204f, .235f, .267f}, {.204f, .212f, .235f}, {.2f, .216f, .239f},
                                  {.235f, .161f, .263f}, {.18f, .22f, .125f},   {.149f, .204f, .298f}};
const Rgb kAccent[kThemeCount] = {{.604f, .361f, 1.f},   {.18f, .49f, 1.f},    {.463f, .427f, .945f},
                                  {.078f, .788f, .886f}, {.878f, .227f, .184f}, {.898f, .196f, .153f},
                                  {.859f, .239f, .616f}, {.545f, .675f, .059f}, {.09f, .635f, .902f}};
const Rgb kAccentActive[kThemeCount] = {{.431f, .247f, .812f}, {.102f, .353f, .839f}, {.325f, .29f, .741f},
                                        {.047f, .553f, .667f}, {.686f, .145f, .114f}, {.659f, .118f, .09f},
                                        {.643f, .157f, .451f}, {.376f, .51f, .098f},  {.055f, .451f, .702f}};
// White except for nds and gb, which pair their accent with a near-black text.
const Rgb kAccentText[kThemeCount] = {{1.f, 1.f, 1.f},       {1.f, 1.f, 1.f}, {1.f, 1.f, 1.f},
                                      {.02f, .043f, .055f},  {1.f, 1.f, 1.f}, {1.f, 1.f, 1.f},
                                      {1.f, 1.f, 1.f},       {.043f, .055f, .031f}, {1.f, 1.f, 1.f}};
// Repeats the accent for default, psx, gba, nes and genesis. nds and n64 have a separate blue, and
// gbc and gb use the default theme's accent, so changing an accent does not change the highlight
// by itself.
const Rgb kHighlight[kThemeCount] = {{.604f, .361f, 1.f},   {.18f, .49f, 1.f},    {.463f, .427f, .945f},
                                     {.329f, .573f, .929f}, {.204f, .451f, .878f}, {.898f, .196f, .153f},
                                     {.604f, .361f, 1.f},   {.604f, .361f, 1.f},   {.09f, .635f, .902f}};
const Rgb kText[kThemeCount] = {{.925f, .933f, .965f}, {.91f, .925f, .961f},  {.922f, .918f, .957f},
                                {.925f, .941f, .957f}, {.929f, .933f, .945f}, {.925f, .925f, .933f},
                                {.937f, .918f, .945f}, {.914f, .929f, .878f}, {.914f, .929f, .961f}};
const Rgb kTextDim[kThemeCount] = {{.529f, .565f, .659f}, {.494f, .541f, .639f}, {.525f, .51f, .647f},
                                   {.557f, .596f, .639f}, {.541f, .557f, .596f}, {.541f, .557f, .588f},
                                   {.596f, .541f, .62f},  {.545f, .573f, .475f}, {.498f, .545f, .643f}};
// On for default, nes and genesis. The flag is only passed on through the theme; the drawing code
// below does not read it.
const int32_t kScanlines[kThemeCount] = {1, 0, 0, 0, 0, 1, 0, 0, 1};

LauncherThemeColor opaque(const Rgb& c) { return {c.r, c.g, c.b, 1.f}; }

// The index goes straight into the tables without a range check, so it must be a ThemeIndex below
// kThemeCount.
void fill_theme(LauncherTheme* t, int i)
{
    t->bg = opaque(kBg[i]);
    t->bg_alt = opaque(kBgAlt[i]);
    t->panel = opaque(kPanel[i]);
    t->row_hover = opaque(kRowHover[i]);
    t->frame = opaque(kFrame[i]);
    t->frame_hover = opaque(kFrameHover[i]);
    t->border = opaque(kBorder[i]);
    t->accent = opaque(kAccent[i]);
    t->accent_active = opaque(kAccentActive[i]);
    t->accent_text = opaque(kAccentText[i]);
    t->highlight = opaque(kHighlight[i]);
    t->text = opaque(kText[i]);
    t->text_dim = opaque(kTextDim[i]);
    // From here on the values are the same for every theme, apart from scanlines. shadow is the
    // one colour whose alpha is below 1.
    t->ok = {.275f, .89f, .608f, 1.f};
    t->warn = {.961f, .698f, .235f, 1.f};
    t->focus = {.22f, .882f, .902f, 1.f};
    t->shadow = {0.f, 0.f, 0.f, .18f};
    // The menu and toast drawn below take no sizes from the theme; they derive their layout from
    // the integer scale. A change to these numbers does not move anything in this renderer.
    t->space_xs = 4.f;
    t->space_s = 8.f;
    t->space_m = 16.f;
    t->space_l = 24.f;
    t->radius_s = 6.f;
    t->radius_l = 14.f;
    t->row_height = 44.f;
    t->font_size = 18.f;
    t->spare_size_a = 34.f;
    t->spare_size_b = 13.f;
    t->focus_width = 2.5f;
    t->scanlines = kScanlines[i];
}

// Plain ASCII folding that ignores the locale. Bytes from 0x80 up pass through unchanged, even
// where char is signed.
char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

}  // namespace

// Per-system builders for the themes outside the first four.
static void launcher_theme_n64(LauncherTheme* t) { fill_theme(t, kN64); }
static void launcher_theme_nes(LauncherTheme* t) { fill_theme(t, kNes); }
static void launcher_theme_gbc(LauncherTheme* t) { fill_theme(t, kGbc); }
static void launcher_theme_gb(LauncherTheme* t) { fill_theme(t, kGb); }
static void launcher_theme_genesis(LauncherTheme* t) { fill_theme(t, kGenesis); }

// Matches on the first two or three letters without regard to case, so longer names such as
// "genesis" work too. A null, empty or unknown name gives the default theme; a null out is
// ignored.
extern "C" void launcher_theme_by_name(LauncherTheme* out, const char* system)
{
    if (!out) return;
    // Each letter is read only if the one before it was not the terminator, so a name of one or
    // two letters is not read past its end. The letters not read stay 0 and match none of the
    // tests.
    char a = system ? upper(system[0]) : 0;
    char b = a ? upper(system[1]) : 0;
    char c = b ? upper(system[2]) : 0;
    if (a == 'P' && b == 'S') {
        fill_theme(out, kPsx);
    } else if (a == 'G' && b == 'B') {
        // The third letter separates the three names that share this prefix. Plain "GB" arrives
        // with c equal to 0 and takes the last branch, as does any third letter other than A or C.
        if (c == 'A')
            fill_theme(out, kGba);
        else if (c == 'C')
            launcher_theme_gbc(out);
        else
            launcher_theme_gb(out);
    } else if (a == 'G' && b == 'E') {
        launcher_theme_genesis(out);
    } else if (a == 'N' && b == 'D' && c == 'S') {
        fill_theme(out, kNds);
    } else if (a == 'N' && b == '6' && c == '4') {
        launcher_theme_n64(out);
    } else if (a == 'N' && b == 'E' && c == 'S') {
        launcher_theme_nes(out);
    } else {
        fill_theme(out, kDefault);
    }
}

namespace {

// A view of the caller's pixels that owns nothing. stride may be larger than w, so rows are
// reached through it and the padding after column w is left untouched. s is at least 1.
struct Canvas {
    uint32_t* px;
    int w, h;
    size_t stride;  // in pixels
    int s;          // integer scale
};

// Packs a colour as 0xRRGGBB and drops its alpha; opacity is passed to rect() separately.
// Components are truncated, not rounded: the default highlight (.604, .361, 1) becomes 154, 92,
// 255, or 0x9A5CFF.
uint32_t rgb_of(const LauncherThemeColor& c)
{
    // The mask keeps each component inside its own eight bits, so it cannot spill into its
    // neighbour.
    auto ch = [](float v) { return (uint32_t)(int)(v * 255.f) & 0xFFu; };
    return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// trunc(v / 255) in both 16-bit lanes of a word, exact for lane values up to 255 * 255.
inline uint32_t div255_pair(uint32_t v) { return ((v + 0x10001u + (v >> 8 & 0xFF00FFu)) >> 8) & 0xFF00FFu; }

// Filled rectangle, clipped; alpha 255 stores the colour, any other alpha blends over the old pixel.
void rect(Canvas& cv, int x, int y, int w, int h, uint32_t rgb, uint32_t alpha)
{
    // The end is computed from the unclipped start, so a part cut off on the left or top shortens
    // the rectangle instead of shifting it: x = -3 with w = 10 fills columns 0 to 6.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > cv.w ? cv.w : x + w, y1 = y + h > cv.h ? cv.h : y + h;
    // Also catches zero or negative sizes and rectangles wholly outside the canvas, so callers can
    // pass computed sizes without testing them first.
    if (x0 >= x1 || y0 >= y1) return;
    if (alpha >= 255) {
        uint32_t v = 0xFF000000u | rgb;
        for (int yy = y0; yy < y1; ++yy) {
            uint32_t* row = cv.px + (size_t)yy * cv.stride;
            for (int xx = x0; xx < x1; ++xx) row[xx] = v;
        }
        return;
    }
    // Red and blue share one word, green another: each lane stays below 65536.
    const uint32_t new_rb = (rgb & 0xFF00FFu) * alpha, new_g = (rgb >> 8 & 0xFFu) * alpha;
    // The two weights add up to 255, which caps a lane at 255 * 255 = 65025. Alpha must therefore
    // stay at 255 or below on this path, or the subtraction would wrap.
    const uint32_t inv = 255 - alpha;
    for (int yy = y0; yy < y1; ++yy) {
        uint32_t* row = cv.px + (size_t)yy * cv.stride;
        for (int xx = x0; xx < x1; ++xx) {
            const uint32_t o = row[xx];
            // With alpha 230, a new value of 200 over an old 100 gives 200 * 230 + 100 * 25 =
            // 48500, and 48500 / 255 truncates to 190.
            const uint32_t rb = div255_pair(new_rb + inv * (o & 0xFF00FFu));
            const uint32_t g = div255_pair(new_g + inv * (o >> 8 & 0xFFu));
            // The result is marked opaque whatever alpha byte the old pixel had, even when the
            // blend alpha is 0.
            row[xx] = 0xFF000000u | rb | g << 8;
        }
    }
}

// The border lies inside the given rectangle, so it covers the edge of a panel of the same size
// and does not enlarge it. The corners are painted twice, which makes no difference because the
// colour is opaque.
void outline(Canvas& cv, int x, int y, int w, int h, int t, uint32_t rgb)
{
    rect(cv, x, y, w, t, rgb, 255);
    rect(cv, x, y + h - t, w, t, rgb, 255);
    rect(cv, x, y, t, h, rgb, 255);
    rect(cv, x + w - t, y, t, h, rgb, 255);
}

// Counts 6 * s per ASCII byte, five columns and one gap, and nothing for bytes from 0x80 up. This
// has to agree with draw_text_n, which skips the same bytes, or right-aligned text would shift.
// The gap after the last character is included: "AB" at scale 2 measures 24 while its glyphs end
// at 22. Null measures 0.
int text_width(const char* text, int s)
{
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)text; p && *p; ++p)
        if (*p < 0x80) ++n;
    return n * 6 * s;
}

// The same measure for a slice without a terminator, as used for toast lines that point into the
// middle of the body.
int text_width_n(const char* text, size_t len, int s)
{
    int n = 0;
    for (size_t i = 0; i < len; ++i)
        if ((unsigned char)text[i] < 0x80) ++n;
    return n * 6 * s;
}

// Draws a slice on one line, with y as the top of the glyphs. clip is an exclusive right limit for
// whole glyphs; the canvas edges are handled separately by rect().
void draw_text_n(Canvas& cv, int x, int y, int s, uint32_t rgb, const char* text, size_t len, int clip)
{
    for (size_t i = 0; i < len; ++i) {
        unsigned char ch = (unsigned char)text[i];
        // Skipped without moving x, so a multi-byte UTF-8 character leaves no space and no mark.
        if (ch >= 0x80) continue;
        // A glyph that would cross the limit ends the text, so no letter is cut in half. At x =
        // 100 and scale 2 it needs a clip of at least 110; the trailing gap does not count.
        if (x + 5 * s > clip) return;
        ch = (unsigned char)upper((char)ch);
        // Control characters and the codes above 95 that remain after folding, such as '{' or '~',
        // use the slot of '"', which holds the fallback glyph.
        uint64_t g = (ch >= 32 && ch <= 95) ? kMenuFont5x7[ch - 32] : kMenuFont5x7['"' - 32];
        for (int r = 0; r < 7; ++r) {
            uint32_t bits = (uint32_t)(g >> (5 * r)) & 0x1F;
            for (int c = 0; c < 5; ++c)
                if (bits & (0x10u >> c)) rect(cv, x + s * c, y + s * r, s, s, rgb, 255);
        }
        x += 6 * s;
    }
}

// Null draws nothing, which matches the zero width text_width reports for it.
void draw_text(Canvas& cv, int x, int y, int s, uint32_t rgb, const char* text, int clip)
{
    if (text) draw_text_n(cv, x, y, s, rgb, text, strlen(text), clip);
}

void render_toast_argb(Canvas& cv, RecompRuntimeUi* ui, const LauncherTheme& th)
{
    const int s = cv.s;
    // The lines point into the title and body held by ui and are not copied, so they are valid
    // only while those texts stay unchanged, here for the length of this call.
    struct Line {
        const char* p;
        size_t len;
    } lines[8];
    int count = 0;
    bool has_title = ui->toast_title[0] != 0;
    if (has_title) lines[count++] = {ui->toast_title, strlen(ui->toast_title)};
    const char* body = ui->toast_body;
    // At most eight lines in total, title included; the rest of the body is dropped. Empty lines
    // in the middle keep their place, but a final newline adds none: "A\n\nB" gives three lines,
    // "A\n" gives one.
    while (*body && count < 8) {
        const char* nl = strchr(body, '\n');
        size_t len = nl ? (size_t)(nl - body) : strlen(body);
        lines[count++] = {body, len};
        if (!nl) break;
        body = nl + 1;
    }
    if (count == 0) return;
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        int w = text_width_n(lines[i].p, lines[i].len, s);
        if (w > longest) longest = w;
    }
    int tw = longest + 8 * s;
    // Keeps a margin of one scale unit on each side of the image. Lines that no longer fit are cut
    // at clip further down.
    if (tw > cv.w - 2 * s) tw = cv.w - 2 * s;
    // At scale 1, one line makes a box 15 high, from 4 to 19, with its text from 8 to 15. Each
    // further line adds 9, so the space above and below the text stays at 4. The line positions in
    // the loop depend on the same numbers.
    int th_ = 6 * s + 9 * s * count;
    int x = (cv.w - tw) / 2, y = 4 * s;
    // Only the background is translucent, with alpha 230 at opacity 1; the outline and text drawn
    // over it are opaque.
    rect(cv, x, y, tw, th_, rgb_of(th.panel), (uint32_t)(int)(ui->opacity * 230.f));
    outline(cv, x, y, tw, th_, s < 3 ? 1 : s / 2, rgb_of(th.highlight));
    int clip = x + tw - 4 * s;
    for (int k = 0; k < count; ++k) {
        // Lines start 9 * s apart: 8, 17, 26 and so on at scale 1.
        int ly = k == 0 ? 8 * s : 17 * s + 9 * s * (k - 1);
        // Without a title the first body line sits at index 0, so the position alone does not
        // decide the colour.
        uint32_t col = (k == 0 && has_title) ? rgb_of(th.highlight) : rgb_of(th.text);
        draw_text_n(cv, x + 4 * s, ly, s, col, lines[k].p, lines[k].len, clip);
    }
}

// Blends black over the whole image with alpha a. As black adds nothing, only the old pixel's
// share is computed: a = 130 keeps 125 parts of 255, turning 200 into 98.
void dim_pass(Canvas& cv, uint32_t a)
{
    if (a >= 255) {
        for (int y = 0; y < cv.h; ++y) {
            uint32_t* row = cv.px + (size_t)y * cv.stride;
            for (int x = 0; x < cv.w; ++x) row[x] = 0xFF000000u;
        }
        return;
    }
    const uint32_t keep = 255 - a;
    for (int y = 0; y < cv.h; ++y) {
        uint32_t* row = cv.px + (size_t)y * cv.stride;
        for (int x = 0; x < cv.w; ++x) {
            const uint32_t o = row[x];
            row[x] = 0xFF000000u | div255_pair((o & 0xFF00FFu) * keep) | div255_pair((o >> 8 & 0xFFu) * keep) << 8;
        }
    }
}

constexpr const char* kHelpDefault = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char* kHelpFolder = "ENTER OPEN  ESC BACK";

// Paints from back to front: dimmed image, panel, heading, rows, footer. The order matters because
// the dimming and the panel blend with what is already in the buffer.
void render_menu(Canvas& cv, RecompRuntimeUi* ui, const LauncherTheme& th)
{
    const int s = cv.s, W = cv.w, H = cv.h;
    uint32_t c_panel = rgb_of(th.panel), c_high = rgb_of(th.highlight), c_border = rgb_of(th.border);
    uint32_t c_text = rgb_of(th.text), c_dim = rgb_of(th.text_dim), c_sel = rgb_of(th.frame_hover);

    // Scales linearly, so a dim of 0.5882353 gives alpha 130 and a dim of 1 gives about 221. The
    // cap on the next line is applied before the conversion to an integer.
    float da = ui->dim * 130.f / 0.5882353f;
    dim_pass(cv, da >= 255.f ? 255u : (uint32_t)(int)da);

    // The panel is 244 units wide or whatever leaves 6 units on each side. A 640x448 image has
    // scale 2, so pw is 488 and px is 76, and the text runs from L = 92 to R = 548.
    int pw = 244 * s < W - 12 * s ? 244 * s : W - 12 * s;
    int px = (W - pw) / 2;
    rect(cv, px, 6 * s, pw, H - 12 * s, c_panel, (uint32_t)(int)(ui->opacity * 238.f));
    outline(cv, px, 6 * s, pw, H - 12 * s, s, c_high);
    const int R = px + pw - 8 * s, L = px + 8 * s;

    // Only a null title gets the default word; an empty one stays empty.
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    char path[256];
    // Inside a folder this is replaced by the page title built in path. That buffer is declared at
    // function level because subtitle still points to it when it is drawn.
    const char* subtitle = ui->desc.subtitle ? ui->desc.subtitle : "";
    if (ui->open && ui->in_section && ui->folder[0]) {
        recomp_runtime_ui_page_title(ui, path, sizeof path);
        subtitle = path;
    }
    int sub_w = text_width(subtitle, s);
    // The subtitle moves to a second row when it does not fit beside the title with a gap of 4
    // units. The rule and the first row then move down by 10 units as well.
    bool two = subtitle[0] && text_width(title, s) + sub_w + 4 * s > pw - 16 * s;
    draw_text(cv, L, 14 * s, s, c_high, title, R);
    if (subtitle[0]) {
        int sx = R - sub_w < L ? L : R - sub_w;
        draw_text(cv, sx, two ? 24 * s : 14 * s, s, c_dim, subtitle, R);
    }
    rect(cv, L, two ? 40 * s : 30 * s, pw - 16 * s, s, c_border, 255);

    const int T = two ? 48 * s : 38 * s;
    // Rows are 15 units high, and 34 units at the bottom are held back for the footer. With H =
    // 448, s = 2 and T = 76 this gives 304 / 30 = 10 rows.
    int n = (H - 34 * s - T) / (15 * s);
    // A very low image can give zero or a negative number. One row is kept so that the selection
    // is shown, and the conversion of n to size_t below needs a positive value.
    if (n < 1) n = 1;
    size_t count = recomp_runtime_ui_view_row_count(ui);
    size_t sel = recomp_runtime_ui_view_selected_row(ui);
    // No scroll position is stored: the list starts at the top until the selection passes the last
    // slot, then keeps it there. With 10 slots, selection 9 starts at row 0 and selection 12 at
    // row 3.
    size_t first = sel >= (size_t)n ? sel - (size_t)n + 1 : 0;
    const char* help = kHelpDefault;
    for (int i = 0; i < n && first + (size_t)i < count; ++i) {
        size_t idx = first + (size_t)i;
        int y = T + 15 * s * i;
        bool selected = idx == sel;
        if (selected) rect(cv, px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, c_sel, 255);
        RecompRuntimeUiRow row;
        // A row that cannot be fetched leaves its slot blank, and the rows after it keep their
        // places.
        if (!recomp_runtime_ui_view_row(ui, idx, &row)) continue;
        // A row without an item is drawn as a folder, with an arrow in place of a value. It has to
        // be handled here, since the code below reads row.item.
        if (!row.item) {
            draw_text(cv, L, y, s, selected ? c_text : c_dim, row.label, R - 12 * s);
            draw_text(cv, R - 5 * s, y, s, selected ? c_high : c_dim, ">", R);
            if (selected && ui->in_section) help = kHelpFolder;
            continue;
        }
        // A disabled row still gets the selection bar, but its text stays dim.
        bool lit = selected && row.enabled;
        int vx = R - text_width(row.value, s);
        draw_text(cv, vx, y, s, lit ? c_high : c_dim, row.value, R);
        // The label stops 8 units before the value, so a long label is cut and does not run into
        // it. That is why the value's position is worked out first.
        draw_text(cv, L, y, s, lit ? c_text : c_dim, row.label, vx - 8 * s);
        // An item's own help replaces the general key hints, also when the row is disabled. An
        // empty help text keeps the hints.
        if (selected && row.item->help && row.item->help[0]) help = row.item->help;
    }
    rect(cv, L, H - 38 * s, pw - 16 * s, s, c_border, 255);
    draw_text(cv, L, H - 31 * s, s, c_dim, help, R);
    if (ui->status_frames > 0) {
        // Like the subtitle, a status wider than the panel starts at its left margin instead of
        // running off the panel and the image; it is cut at R.
        const int sx = R - text_width(ui->status, s);
        draw_text(cv, sx > L ? sx : L, H - 18 * s, s, c_high, ui->status, R);
        // The status lifetime counts menu draws, not time. Each call with the menu open uses up
        // one, and while the menu is closed the count stands still.
        --ui->status_frames;
    }
}

}  // namespace

// Entry point: draws the open menu, the visible toast, or both, straight into the caller's pixels.
// If neither is shown the buffer stays unchanged.
extern "C" void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                  int stride)
{
    // stride is in bytes here and must hold a full row of 4-byte pixels. The comparison is done in
    // 64 bits because 4 * width could overflow an int.
    if (!ui || !pixels || width <= 0 || height <= 0 || (int64_t)stride < 4 * (int64_t)width) return;
    // The scale is the number of whole 224-line steps in the height, and at least 1: 447 lines
    // give 1, 448 give 2 and 1080 give 4.
    Canvas cv{pixels, width, height, (size_t)stride / 4, height / 224 > 1 ? height / 224 : 1};
    LauncherTheme th;
    launcher_theme_by_name(&th, ui->desc.system);
    if (ui->open) render_menu(cv, ui, th);
    // Drawn after the menu so that the toast lies on top of it and is not dimmed. It does not
    // depend on the menu being open.
    if (recomp_runtime_ui_toast_visible(ui)) render_toast_argb(cv, ui, th);
}
