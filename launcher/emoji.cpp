// Emoji sequences in UTF-8, the flag sheet, and colour rendering with the system's colour emoji font
// (found through fontconfig, shaped by HarfBuzz so joiner sequences and flags become one glyph,
// rasterised by FreeType from its colour bitmaps or layers).
#include "launcher/emoji.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// This must be defined before the header is included. With sides of at most 8192, a decoded RGBA
// image takes at most 8192 * 8192 * 4 = 268435456 bytes, which still fits a 32-bit int.
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Both ends are inclusive, so a single code point is written with lo equal to hi.
struct Range {
    uint32_t lo, hi;
};

// Shown as emoji by default.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Shown as text unless followed by U+FE0F.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// Runs at compile time and rejects reversed, overlapping, duplicate or unsorted ranges, since in()
// relies on that order. Ranges that merely touch are accepted.
template <size_t N>
constexpr bool ascending(const Range (&set)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (set[i].lo > set[i].hi || (i > 0 && set[i].lo <= set[i - 1].hi))
            return false;
    return true;
}
static_assert(ascending(kPresentation) && ascending(kTextDefault), "sets are searched by halving");

// Every line of chat is scanned each frame, so the sets are searched by halving.
template <size_t N>
bool in(const Range (&set)[N], uint32_t cp)
{
    // Finds the first range that starts after cp, so the range before it is the only one that can
    // hold cp. For 0x23EA that is {0x23E9, 0x23EC}, a hit; 0x23EE lands on the same range but lies
    // past its hi. When r equals set, cp is below every range and there is nothing to step back
    // to.
    const Range* r = std::upper_bound(set, set + N, cp, [](uint32_t v, const Range& x) { return v < x.lo; });
    return r != set && cp <= (r - 1)->hi;
}

// Variation selector 16 asks for the emoji form of the character before it.
constexpr uint32_t kVs16 = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
// The zero width joiner binds neighbouring elements into one emoji.
constexpr uint32_t kZwj = 0x200D;
constexpr uint32_t kCancelTag = 0xE007F;

// Regional indicators stand for the letters A to Z, and two in a row name a flag.
bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
// These also fall inside kPresentation's 0x1F300 to 0x1F64F, so a tone with no base before it
// scans as an element of its own.
bool skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// Leaves out the cancel tag 0xE007F, so a run of tags stops right before its terminator.
bool tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// The code point at pos (0 at the end) and its size.
uint32_t peek(const unsigned char* b, size_t length, size_t pos, size_t* size)
{
    // A zero byte in the text also gives 0 but with size 1, so only a size of 0 marks the end.
    uint32_t cp = 0;
    *size = pos < length ? utf8_decode(b + pos, length - pos, &cp) : 0;
    return *size ? cp : 0;
}

// UTF-8 continuation bytes have the bit form 10xxxxxx.
bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Returns the number of bytes used, which is 0 only for null or empty input. Scanning loops depend
// on this to keep moving forward through malformed text.
extern "C" size_t utf8_decode(const unsigned char* b, size_t length, uint32_t* out)
{
    uint32_t cp = 0;
    size_t n = 0;
    if (!b || length == 0) {
        cp = 0;
    } else if (b[0] < 0x80) {
        cp = b[0];
        n = 1;
    } else if (b[0] >= 0xC0 && b[0] <= 0xDF && length >= 2 && cont(b[1])) {
        // The lead byte gives the high bits and each continuation byte adds six: C2 A9 becomes
        // (0x02 << 6) | 0x29 = 0xA9.
        cp = (uint32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
        n = 2;
    } else if (b[0] >= 0xE0 && b[0] <= 0xEF && length >= 3 && cont(b[1]) && cont(b[2])) {
        cp = (uint32_t(b[0] & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        n = 3;
    } else if (b[0] >= 0xF0 && b[0] <= 0xF7 && length >= 4 && cont(b[1]) && cont(b[2]) && cont(b[3])) {
        // F0 9F 98 80 becomes (0x1F << 12) | (0x18 << 6) = 0x1F600, the lead and last bytes adding
        // nothing.
        cp = (uint32_t(b[0] & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) | (uint32_t(b[2] & 0x3F) << 6) |
             (b[3] & 0x3F);
        n = 4;
    } else {
        // A stray continuation byte or a sequence cut short by length yields the replacement
        // character and uses one byte, so decoding picks up again at the very next byte.
        cp = 0xFFFD;
        n = 1;
    }
    if (out)
        *out = cp;
    return n;
}

extern "C" int is_emoji_text_default(uint32_t cp) { return in(kTextDefault, cp) ? 1 : 0; }

// Measures the one element that starts exactly at b, in bytes, or returns 0 if none does. Joiners
// are not followed here; recomp_emoji_scan chains elements across them.
extern "C" size_t scan_element(const unsigned char* b, size_t length)
{
    if (!b)
        return 0;
    size_t n = 0, k = 0;
    const uint32_t first = peek(b, length, 0, &n);
    if (n == 0)
        return 0;
    // Below U+00A9 only the keycap bases start an element.
    if (first < 0xA9 && first != '#' && first != '*' && (first < '0' || first > '9'))
        return 0;
    size_t pos = n;
    // A keycap is a base, an optional U+FE0F and then U+20E3. The digit 1 with both is 1 + 3 + 3 =
    // 7 bytes. Without U+20E3 the result is 0, so ordinary digits, # and * stay text.
    if (first == '#' || first == '*' || (first >= '0' && first <= '9')) {
        if (peek(b, length, pos, &k) == kVs16)
            pos += k;
        return peek(b, length, pos, &k) == kKeycap ? pos + k : 0;
    }
    // Indicators pair up from the left: two give 8 bytes, and a lone one is an element of 4 bytes.
    // Four in a row therefore scan as two flags.
    if (regional(first))
        return regional(peek(b, length, pos, &k)) ? pos + k : pos;
    // This set is tested before the text-default one because some code points are in both. U+26CE,
    // for instance, also lies in 0x26C8 to 0x26CF, and this order makes it an element without
    // U+FE0F.
    if (in(kPresentation, first)) {
        if (peek(b, length, pos, &k) == kVs16)
            pos += k;
        // A tone does not take a second tone, so two tones in a row are two elements.
        if (!skin_tone(first) && skin_tone(peek(b, length, pos, &k)))
            pos += k;
        // A tag run belongs to the element only when the cancel tag closes it.
        size_t t = pos;
        // t runs ahead while pos stays put, so an unclosed run can be dropped. The end of the text
        // reads as 0, which is no tag, and ends the loop. The flag of England is U+1F3F4, five
        // tags and the cancel tag: 4 + 20 + 4 = 28 bytes.
        while (tag(peek(b, length, t, &k)))
            t += k;
        // Requiring t > pos keeps a cancel tag with no tags before it out of the element.
        if (t > pos && peek(b, length, t, &k) == kCancelTag)
            pos = t + k;
        return pos;
    }
    // Here U+FE0F is mandatory: without it the character is left as text and the result is 0.
    if (is_emoji_text_default(first) && peek(b, length, pos, &k) == kVs16) {
        pos += k;
        if (skin_tone(peek(b, length, pos, &k)))
            pos += k;
        return pos;
    }
    return 0;
}

// Finds the first emoji at or after start, in byte offsets. The outputs are written only when 1 is
// returned. To walk a whole text, pass offset plus length as the next start; a start at or past
// length returns 0.
extern "C" int recomp_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset,
                                 size_t* out_length)
{
    if (!text || !out_offset || !out_length)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    for (size_t pos = start; pos < length;) {
        const size_t e = scan_element(b + pos, length - pos);
        if (e == 0) {
            size_t n = 0;
            peek(b, length, pos, &n);
            // Steps by whole code points, so the next try begins on a character boundary; the
            // minimum of 1 guarantees progress.
            pos += std::max<size_t>(n, 1);
            continue;
        }
        size_t end = pos + e, k = 0;
        // A joiner is taken in only if another element follows it, so a trailing joiner stays
        // outside the result. Two 4-byte emoji with a joiner between them give 4 + 3 + 4 = 11
        // bytes. The joiner was decoded within length, so length - end - k cannot wrap.
        while (peek(b, length, end, &k) == kZwj) {
            const size_t next = scan_element(b + end + k, length - end - k);
            if (next == 0)
                break;
            end += k + next;
        }
        *out_offset = pos;
        *out_length = end - pos;
        return 1;
    }
    return 0;
}

extern "C" void recomp_emoji_free(RecompEmojiImage* image)
{
    if (!image)
        return;
    // Both renderers allocate pixels with calloc, so free is the matching release. Resetting the
    // struct afterwards leaves no stale pointer behind.
    std::free(image->pixels);
    *image = RecompEmojiImage{};
}

// ---- Flag sheet ----

namespace {

// A grid of 26 by 26 equal cells, with the first letter choosing the row and the second the
// column.
struct FlagSheet {
    std::vector<uint8_t> rgba;
    int width = 0;
    int cell_w = 0;
    int cell_h = 0;
    // True when a cell has at least one pixel with non-zero alpha; a blank cell means there is no
    // flag for that pair.
    bool filled[26][26] = {};
    bool loaded = false;
};
// Replaced as a whole by a successful load and read without a lock.
FlagSheet g_sheet;

// Accepts either case and returns -1 for anything else, which callers must rule out before
// indexing.
int letter_index(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    return -1;
}

}  // namespace

// Builds the new sheet in a local and moves it in at the end, so a failed load returns 0 and
// leaves an earlier sheet in use.
extern "C" int recomp_emoji_flags_load(const char* path)
{
    if (!path || !path[0])
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    int w = 0, h = 0, n = 0;
    // Sides are checked before anything is decoded; stb_image itself refuses sides over 8192.
    const bool png = stbi_info_from_file(f, &w, &h, &n) != 0 && w >= 26 && h >= 26 && w % 26 == 0 && h % 26 == 0;
    // stbi_info_from_file restores the file position, so the same handle can be decoded from the
    // start. The final 4 forces RGBA output whatever channel count the file has.
    stbi_uc* pixels = png ? stbi_load_from_file(f, &w, &h, &n, 4) : nullptr;
    std::fclose(f);
    if (!pixels)
        return 0;
    FlagSheet sheet;
    sheet.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    sheet.width = w;
    sheet.cell_w = w / 26;
    sheet.cell_h = h / 26;
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c) {
            bool any = false;
            for (int y = 0; y < sheet.cell_h && !any; ++y) {
                // Points at the left edge of the cell in this pixel row. On a 520 by 390 sheet
                // cells are 20 by 15, so row 6, column 1, y 0 starts at pixel 90 * 520 + 20 =
                // 46820, times 4 bytes.
                const uint8_t* row = &sheet.rgba[(size_t(r * sheet.cell_h + y) * size_t(w) + size_t(c * sheet.cell_w)) * 4];
                for (int x = 0; x < sheet.cell_w && !any; ++x)
                    any = row[x * 4 + 3] != 0;
            }
            sheet.filled[r][c] = any;
        }
    sheet.loaded = true;
    g_sheet = std::move(sheet);
    return 1;
}

extern "C" int recomp_emoji_flags_available(void) { return g_sheet.loaded ? 1 : 0; }

extern "C" int recomp_emoji_flags_has(char a, char b)
{
    const int r = letter_index(a), c = letter_index(b);
    // The index checks come before the lookup, since letter_index may have returned -1.
    return g_sheet.loaded && r >= 0 && c >= 0 && g_sheet.filled[r][c] ? 1 : 0;
}

// Accepts exactly one pair of regional indicators, 4 bytes each, and gives their letters in upper
// case. It does not look at the sheet, so a pair with no flag still returns 1.
extern "C" int recomp_emoji_flags_code(const char* text, size_t length, char* letter1, char* letter2)
{
    if (!text || length != 8)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // U+1F1E6 to U+1F1FF encode as F0 9F 87 followed by A6 to BF, so only the fourth byte varies.
    for (int i : {0, 4})
        if (b[i] != 0xF0 || b[i + 1] != 0x9F || b[i + 2] != 0x87 || b[i + 3] < 0xA6 || b[i + 3] > 0xBF)
            return 0;
    // Maps A6 to BF onto A to Z: 0xA6 - 0x65 = 0x41, 'A', and 0xBF - 0x65 = 0x5A, 'Z'.
    if (letter1)
        *letter1 = char(b[3] - 0x65);
    if (letter2)
        *letter2 = char(b[7] - 0x65);
    return 1;
}

// Scales one cell to the given height, keeping its proportions. The struct is reset without
// freeing, so pixels it still owns must be released first; after a failure it is empty. On success
// the caller frees it with recomp_emoji_free.
extern "C" int recomp_emoji_flags_render(char a, char b, int height, RecompEmojiImage* out)
{
    if (!out)
        return 0;
    *out = RecompEmojiImage{};
    const int r = letter_index(a), c = letter_index(b);
    if (!g_sheet.loaded || r < 0 || c < 0 || height <= 0 || !g_sheet.filled[r][c])
        return 0;
    const int cw = g_sheet.cell_w, ch = g_sheet.cell_h;
    // Rounds to the nearest pixel: a 64 by 48 cell at height 24 becomes 32 wide.
    const int w = int(double(cw) * height / ch + 0.5);
    if (w <= 0 || w > 8192 || height > 8192)
        return 0;
    auto* px = static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(height), 4));
    if (!px)
        return 0;
    const double sx = double(cw) / w, sy = double(ch) / height;
    for (int y = 0; y < height; ++y) {
        const int y0 = int(std::floor(y * sy));
        // Each output row averages source rows y0 up to but not including y1. Shrinking 48 rows to
        // 20 gives a step of 2.4, so output row 1 covers rows 2 and 3. The minimum of one row
        // makes enlarging repeat pixels, and the cap at ch keeps the box out of the neighbouring
        // cell.
        const int y1 = std::min(std::max(y0 + 1, int(std::floor((y + 1) * sy))), ch);
        for (int x = 0; x < w; ++x) {
            const int x0 = int(std::floor(x * sx));
            const int x1 = std::min(std::max(x0 + 1, int(std::floor((x + 1) * sx))), cw);
            double sr = 0, sg = 0, sb = 0, sa = 0;
            int count = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const uint8_t* p = &g_sheet.rgba[(size_t(r * ch + yy) * size_t(g_sheet.width) + size_t(c * cw + xx)) * 4];
                    // Colours are weighted by alpha so that the colour stored in transparent
                    // pixels does not bleed into the edges.
                    const double al = p[3] / 255.0;
                    sr += p[0] * al;
                    sg += p[1] * al;
                    sb += p[2] * al;
                    sa += al;
                    ++count;
                }
            uint8_t* o = px + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // calloc already made this pixel transparent, and skipping it avoids dividing by zero.
            if (count == 0 || sa == 0)
                continue;
            auto to_byte = [](double v) { return uint8_t(std::clamp(int(v + 0.5), 0, 255)); };
            // Colour is divided by the alpha sum but alpha by the pixel count. One opaque red and
            // one fully transparent pixel give red 255 with alpha 128.
            o[0] = to_byte(sr / sa);
            o[1] = to_byte(sg / sa);
            o[2] = to_byte(sb / sa);
            o[3] = to_byte(sa / count * 255.0);
        }
    }
    out->width = w;
    out->height = height;
    out->pixels = px;
    return 1;
}

// ---- Colour font backend ----

namespace {

// Opened on first use by open_font and then kept. A non-null font means the face is open and has
// its size set.
struct ColourFont {
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    std::string family;
};
ColourFont g_font;

// The file of the best colour font fontconfig knows for emoji; empty when it knows none.
std::string colour_font_file()
{
    if (!FcInit())
        return {};
    std::string file;
    FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
    if (!want)
        return {};
    FcPatternAddBool(want, FC_COLOR, FcTrue);
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    if (FcPattern* got = FcFontMatch(nullptr, want, &result)) {
        FcBool colour = FcFalse;
        FcChar8* path = nullptr;
        // fontconfig returns its closest match even when that has no colour, so the result's own
        // colour flag is checked. The path belongs to the pattern and is copied before the pattern
        // is destroyed.
        if (FcPatternGetBool(got, FC_COLOR, 0, &colour) == FcResultMatch && colour &&
            FcPatternGetString(got, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(got);
    }
    FcPatternDestroy(want);
    return file;
}

bool open_font()
{
    if (g_font.tried)
        return g_font.font != nullptr;
    // Set before any work, so a failure is remembered too and the font search is not repeated on
    // each call.
    g_font.tried = true;
    const std::string file = colour_font_file();
    if (file.empty() || FT_Init_FreeType(&g_font.library) != 0)
        return false;
    if (FT_New_Face(g_font.library, file.c_str(), 0, &g_font.face) != 0 || !FT_HAS_COLOR(g_font.face)) {
        if (g_font.face)
            FT_Done_Face(g_font.face);
        g_font.face = nullptr;
        return false;
    }
    // Bitmap colour fonts come in fixed strikes: take the largest; outline ones render at 128.
    FT_Error err = 0;
    if (g_font.face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < g_font.face->num_fixed_sizes; ++i)
            if (g_font.face->available_sizes[i].height > g_font.face->available_sizes[best].height)
                best = i;
        err = FT_Select_Size(g_font.face, best);
    } else {
        // A width of 0 tells FreeType to use the same value as the height.
        err = FT_Set_Pixel_Sizes(g_font.face, 0, 128);
    }
    if (err != 0) {
        FT_Done_Face(g_font.face);
        g_font.face = nullptr;
        return false;
    }
    // HarfBuzz takes its scale from the face's current size, so this has to follow the size
    // selection. It also holds its own reference to the face.
    g_font.font = hb_ft_font_create_referenced(g_font.face);
    g_font.family = g_font.face->family_name ? g_font.face->family_name : "emoji";
    return g_font.font != nullptr;
}

// Premultiplied RGBA canvas.
struct Canvas {
    int w = 0, h = 0;
    std::vector<float> px;
    // Source-over blending; r, g and b must already be multiplied by a. Half-covered white (0.5 in
    // all four) over opaque black gives 0.5 grey with alpha 1. Pixels off the canvas are dropped,
    // so glyphs may overhang its edges.
    void over(int x, int y, float r, float g, float b, float a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        float* d = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        const float k = 1.0f - a;
        d[0] = r + d[0] * k;
        d[1] = g + d[1] * k;
        d[2] = b + d[2] * k;
        d[3] = a + d[3] * k;
    }
};

// Returns false for a pixel format it cannot blend, which makes the whole render fail. A glyph
// with an empty bitmap draws nothing and still succeeds.
bool draw_glyph(Canvas& c, FT_GlyphSlot slot, int pen_x, int baseline)
{
    const FT_Bitmap& bm = slot->bitmap;
    // bitmap_top counts upwards from the baseline while canvas rows count downwards, hence the
    // subtraction.
    const int left = pen_x + slot->bitmap_left, top = baseline - slot->bitmap_top;
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const unsigned char* p = row + x * 4;  // premultiplied
                // The bytes are in blue, green, red, alpha order, so p[2] is passed as red.
                c.over(left + int(x), top + int(y), p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // A grey bitmap holds coverage only and is drawn as white.
                const float a = row[x] / 255.0f;
                c.over(left + int(x), top + int(y), a, a, a, a);
            } else {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Shapes the text, draws the glyphs on a canvas at the font's own size and scales that to height.
// As with the flag renderer, out is reset without freeing and is filled only on success.
extern "C" int recomp_emoji_render_freetype(const char* text, size_t length, int height, RecompEmojiImage* out)
{
    if (!out)
        return 0;
    *out = RecompEmojiImage{};
    if (!text || length == 0 || length > 256 || height <= 0 || height > 1024 || !open_font())
        return 0;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text, int(length), 0, int(length));
    // Shaping needs a direction and script, which are guessed here from the text.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(g_font.font, buf, nullptr, 0);
    unsigned count = 0;
    // After shaping, codepoint holds a glyph index, not a character; index 0 is the font's missing
    // glyph.
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    FT_Face face = g_font.face;
    // FreeType metrics are in 1/64 pixel, hence the shift by 6. The descender is normally
    // negative, so an ascender of 100 and a descender of -28 give a canvas 128 high.
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int descender = int(face->size->metrics.descender >> 6);
    Canvas c;
    c.h = ascender - descender;
    long advance = 0;
    bool ok = count > 0 && c.h > 0;
    for (unsigned i = 0; ok && i < count; ++i) {
        ok = info[i].codepoint != 0;  // a sequence the font lacks stays text
        advance += pos[i].x_advance;
    }
    c.w = int(advance >> 6);
    // Bounds the canvas when a text shapes into many glyphs: at height 128 the width may be at
    // most 1024.
    ok = ok && c.w > 0 && c.w <= 8 * c.h;
    if (ok) {
        c.px.assign(size_t(c.w) * size_t(c.h) * 4, 0.0f);
        long pen = 0;
        for (unsigned i = 0; ok && i < count; ++i) {
            // Each load reuses the face's single glyph slot, so a glyph is drawn before the next
            // is loaded. The pen stays in 1/64 pixel until the shift, so fractions of advances are
            // not lost along the way.
            ok = FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_COLOR | FT_LOAD_RENDER) == 0 &&
                 draw_glyph(c, face->glyph, int((pen + pos[i].x_offset) >> 6), ascender - int(pos[i].y_offset >> 6));
            pen += pos[i].x_advance;
        }
    }
    // info and pos point into this buffer and must not be used after it. Destroying it here covers
    // the failure paths below as well.
    hb_buffer_destroy(buf);
    if (!ok)
        return 0;
    // Box filter down to the wanted height, then undo the premultiplication.
    const int h = height;
    // Keeps the proportions but never drops to zero: a 136 by 128 canvas at height 32 becomes 34
    // wide.
    const int w = std::max(1, int(double(c.w) * h / c.h + 0.5));
    if (w > 1024)
        return 0;
    auto* px = static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(h), 4));
    if (!px)
        return 0;
    const double sx = double(c.w) / w, sy = double(c.h) / h;
    bool visible = false;
    for (int y = 0; y < h; ++y) {
        const int y0 = int(y * sy), y1 = std::min(c.h, std::max(y0 + 1, int((y + 1) * sy)));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(x * sx), x1 = std::min(c.w, std::max(x0 + 1, int((x + 1) * sx)));
            double s[4] = {};
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx)
                    for (int k = 0; k < 4; ++k)
                        s[k] += c.px[(size_t(yy) * size_t(c.w) + size_t(xx)) * 4 + size_t(k)];
            const double n = double((y1 - y0) * (x1 - x0));
            const double a = n > 0 ? s[3] / n : 0;
            if (a <= 0)
                continue;
            uint8_t* o = px + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // Dividing by n gives the mean and dividing by a restores straight colour: a mean red
            // of 0.25 at alpha 0.5 becomes 0.5, stored as 128.
            for (int k = 0; k < 3; ++k)
                o[k] = uint8_t(std::clamp(int(s[k] / n / a * 255.0 + 0.5), 0, 255));
            o[3] = uint8_t(std::clamp(int(a * 255.0 + 0.5), 0, 255));
            visible = visible || o[3] != 0;
        }
    }
    // A fully transparent result counts as a failure, so the caller gets 0 and not a blank image.
    if (!visible) {
        std::free(px);
        return 0;
    }
    out->width = w;
    out->height = h;
    out->pixels = px;
    return 1;
}

// May open the font on its first call. The pointer refers to g_font.family, which open_font
// assigns at most once, so it stays valid afterwards.
extern "C" const char* recomp_emoji_freetype_name(void)
{
    return open_font() ? g_font.family.c_str() : "none";
}

namespace {

int g_backend = -1;  // -1 not probed, 0 unavailable, 1 available

// Tests the backend by really drawing U+1F600 at height 16, since a font can open and still fail
// to render. The answer is cached, so only the first call pays for it.
bool backend_up()
{
    if (g_backend < 0) {
        RecompEmojiImage probe{};
        g_backend = recomp_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &probe) ? 1 : 0;
        recomp_emoji_free(&probe);
    }
    return g_backend == 1;
}

}  // namespace

extern "C" const char* recomp_emoji_backend_name(void) { return backend_up() ? "freetype" : "none"; }

extern "C" int recomp_emoji_backend_available(void) { return backend_up() ? 1 : 0; }

// A flag present in the sheet takes precedence over the font; a pair without a filled cell goes to
// the font like other emoji. Bad arguments return 0 before out is touched, while later failures
// leave it reset.
extern "C" int recomp_emoji_render(const char* text, size_t length, int height, RecompEmojiImage* out)
{
    if (!out || height <= 0 || !text || length == 0)
        return 0;
    *out = RecompEmojiImage{};
    char a = 0, b = 0;
    // Once the sheet has the flag its result is final: if that render fails, for instance at a
    // height over 8192, the font is not tried.
    if (recomp_emoji_flags_code(text, length, &a, &b) && recomp_emoji_flags_has(a, b))
        return recomp_emoji_flags_render(a, b, height, out);
    if (!backend_up())
        return 0;
    return recomp_emoji_render_freetype(text, length, height, out);
}
