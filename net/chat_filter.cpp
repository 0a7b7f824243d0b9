// The chat word filter: a built-in list of folded words matched against folded chat text, where
// folding maps case, accents, look-alike digits and symbols onto plain letters; and the chat
// report builder. No allocation: fixed arrays for the text and the list.
#include "psx/rnet_chat_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Masks listed words in chat text with asterisks and assembles a JSON report from message ids, a
// reason, a note and game details. The first use of the filter loads, folds and sorts the words
// once. A filter pass then decodes the text into parallel raw and folded arrays, scans them from
// left to right, overwrites matches in the raw array and encodes that array back into the caller's
// buffer. The word tables, the text arrays and the report scratch buffer are shared and have no
// lock, so calls must not overlap.
extern const char rnet_chat_words_text[];

namespace {

constexpr int kMaxWords = 1024;
constexpr int kWordLetters = 32;
constexpr int kMaxCodePoints = 1024;

// One folded list entry. Only the first count code points are valid, there is no terminator, and
// anywhere is 1 for entries written with a leading '~'.
struct Word {
    uint32_t cp[kWordLetters];
    uint32_t count;
    uint32_t anywhere;
};

// Words in two groups, those matched anywhere first, each ordered by first code point (list order
// among equals); the first code points in one array and the ranges of ASCII first letters at hand,
// so each text position meets only its candidates, and inside a word only the anywhere group.
Word g_words[kMaxWords];
int g_word_count = 0;
int g_anywhere_count = 0;
// Parallel to g_words, so it has to be filled after the sort.
uint32_t g_first[kMaxWords];
// Half-open span of indexes into g_words, empty when begin equals end. 16 bits are enough because
// an index cannot exceed kMaxWords.
struct Range {
    uint16_t begin, end;
};
Range g_ascii_range[2][128];  // [0] anywhere words, [1] bounded words
bool g_disabled = false;
bool g_loaded = false;

// Index k means the same character in both arrays, which works because fold maps one code point to
// exactly one. The raw copy is what gets written back, so unmatched text keeps its case and
// accents.
uint32_t s_text[kMaxCodePoints];
uint32_t s_folded[kMaxCodePoints];

// One code point at p (n bytes left); its length, or 0 for an invalid or truncated sequence
// (overlong forms and surrogates included).
size_t decode_utf8(const unsigned char* p, size_t n, uint32_t* cp)
{
    // Reads p[0] unchecked, so n must be at least 1. On failure *cp is left unset.
    const unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t len;
    uint32_t v, min;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, v = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        v = v << 6 | (p[i] & 0x3Fu);
    }
    // Needs the whole value: E0 80 80 is well formed byte by byte but yields 0, below min 0x800,
    // and F4 90 80 80 yields 0x110000, above the last code point.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

size_t encoded_length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes exactly encoded_length(cp) bytes and no terminator; the caller checks the room first.
void encode_utf8(uint32_t cp, char* out)
{
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (cp < 0x80) {
        o[0] = uint8_t(cp);
    } else if (cp < 0x800) {
        o[0] = uint8_t(0xC0 | cp >> 6);
        o[1] = uint8_t(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        o[0] = uint8_t(0xE0 | cp >> 12);
        o[1] = uint8_t(0x80 | (cp >> 6 & 0x3F));
        o[2] = uint8_t(0x80 | (cp & 0x3F));
    } else {
        o[0] = uint8_t(0xF0 | cp >> 18);
        o[1] = uint8_t(0x80 | (cp >> 12 & 0x3F));
        o[2] = uint8_t(0x80 | (cp >> 6 & 0x3F));
        o[3] = uint8_t(0x80 | (cp & 0x3F));
    }
}

uint32_t fold_ascii(uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    switch (c) {
    case '!':
    case '1':
        return 'i';
    case '$':
    case '5':
        return 's';
    case '+':
    case '7':
        return 't';
    case '0':
        return 'o';
    case '3':
        return 'e';
    case '4':
    case '@':
        return 'a';
    case '|':
        return 'l';
    default:
        return c;
    }
}

// U+00C0..U+00FF: the small base letter; multiplication and division signs stay.
uint32_t fold_latin1(uint32_t c)
{
    static const char kBase[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"  // U+00C0..U+00DF
                                "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";  // U+00E0..U+00FF
    // The zero entries at U+00D7 and U+00F7 mean "no base letter", and those code points come back
    // unchanged.
    const char base = kBase[c - 0xC0];
    return base ? uint32_t(static_cast<unsigned char>(base)) : c;
}

uint32_t fold_latin_ext_a(uint32_t c)
{
    // Only the last code point of each run is stored; a run starts right after the previous one.
    // The table must stay ascending, since the first entry with c <= last wins: 0x10C passes 0x105
    // and stops at 0x10D, giving 'c'.
    struct Range {
        uint16_t last;
        char base;
    };
    static const Range kRanges[] = {{0x105, 'a'}, {0x10D, 'c'}, {0x111, 'd'}, {0x11B, 'e'}, {0x123, 'g'},
                                    {0x127, 'h'}, {0x131, 'i'}, {0x135, 'j'}, {0x138, 'k'}, {0x142, 'l'},
                                    {0x14B, 'n'}, {0x153, 'o'}, {0x159, 'r'}, {0x161, 's'}, {0x167, 't'},
                                    {0x173, 'u'}, {0x175, 'w'}, {0x178, 'y'}, {0x17E, 'z'}, {0x17F, 's'}};
    for (const Range& r : kRanges)
        if (c <= r.last)
            return uint32_t(r.base);
    return c;
}

uint32_t fold_greek(uint32_t c)
{
    // The result stays Greek: capitals move to small letters here, accented vowels lose the accent
    // below, and the final sigma 0x3C2 joins 0x3C3.
    if (c >= 0x391 && c <= 0x3A9)
        return c + 0x20;
    switch (c) {
    case 0x386:
    case 0x3AC:
        return 0x3B1;
    case 0x388:
    case 0x3AD:
        return 0x3B5;
    case 0x389:
    case 0x3AE:
        return 0x3B7;
    case 0x38A:
    case 0x3AF:
        return 0x3B9;
    case 0x38C:
    case 0x3CC:
        return 0x3BF;
    case 0x38E:
    case 0x3CD:
        return 0x3C5;
    case 0x38F:
    case 0x3CE:
        return 0x3C9;
    case 0x3C2:
        return 0x3C3;
    default:
        return c;
    }
}

uint32_t fold_cyrillic(uint32_t c)
{
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    switch (c) {
    case 0x401:
    case 0x451:
        return 0x435;
    case 0x404:
        return 0x454;
    case 0x406:
        return 0x456;
    case 0x407:
        return 0x457;
    case 0x490:
        return 0x491;
    default:
        return c;
    }
}

// List words and chat text must both go through this function, or they would not compare equal.
// Fullwidth forms are shifted down to ASCII first, so U+FF11 becomes '1' and then 'i'.
uint32_t fold(uint32_t c)
{
    if (c < 0x80)
        return fold_ascii(c);
    if (c >= 0xC0 && c <= 0xFF)
        return fold_latin1(c);
    if (c >= 0x100 && c <= 0x17F)
        return fold_latin_ext_a(c);
    if (c >= 0x386 && c <= 0x3CE)
        return fold_greek(c);
    if ((c >= 0x400 && c <= 0x42F) || c == 0x451 || c == 0x490)
        return fold_cyrillic(c);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return 'a' + (c - 0xFF21);
    if ((c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF5E))
        return fold_ascii(c - 0xFEE0);
    if (c == 0x20AC)
        return 'e';
    return c;
}

bool is_separator(uint32_t c)
{
    // Digits and punctuation separate words, for example '2' and '.'. Above ASCII only the ranges
    // listed below do; other code points count as part of a word.
    if (c < 0x80)
        return !(c >= 'a' && c <= 'z');
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
           c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF;
}

// Characters that may be slipped between the letters of a word without hiding it; match_word skips
// them in the raw text.
bool is_filler(uint32_t c)
{
    switch (c) {
    case ' ':
    case '\'':
    case '*':
    case ',':
    case '-':
    case '.':
    case '_':
    case 0x2019:
    case 0xA0:
        return true;
    default:
        return false;
    }
}

// The words of a group (0 anywhere, 1 bounded) whose first code point is c.
Range find_range(int group, uint32_t c)
{
    // Each group is sorted by itself but g_first as a whole is not, so the binary search has to
    // stay within one group. The result is still an index into the full array.
    uint32_t* begin = g_first + (group ? g_anywhere_count : 0);
    uint32_t* end = g_first + (group ? g_word_count : g_anywhere_count);
    uint32_t* lo = std::lower_bound(begin, end, c);
    uint32_t* hi = std::upper_bound(lo, end, c);
    return {uint16_t(lo - g_first), uint16_t(hi - g_first)};
}

void load_words()
{
    if (g_loaded)
        return;
    // Set before the work, so the tables are built once and g_anywhere_count is not added up
    // again.
    g_loaded = true;
    const char* sw = std::getenv("RNET_CHAT_FILTER");
    // Only the first character counts: a value starting with 0, f, F, n or N turns the filter off.
    // The sw[0] test is needed because strchr also finds the terminating zero, which would make an
    // empty value match.
    g_disabled = sw && std::strchr("0fFnN", sw[0]) && sw[0];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rnet_chat_words_text);
    while (*p && g_word_count < kMaxWords) {
        const unsigned char* end = p;
        while (*end && *end != '\n')
            ++end;
        Word& w = g_words[g_word_count];
        // The slot may hold leftovers from a line that gave no letters, since such a line does not
        // advance g_word_count.
        w = Word{};
        const unsigned char* q = p;
        if (q < end && *q == '~') {
            w.anywhere = 1;
            ++q;
        }
        while (q < end) {
            uint32_t cp;
            const size_t n = decode_utf8(q, size_t(end - q), &cp);
            // An undecodable byte is skipped alone and the rest of the line is still read.
            if (!n) {
                ++q;
                continue;
            }
            q += n;
            if (cp == '\r' || cp == ' ')
                continue;
            // Letters past kWordLetters are dropped, so a longer entry matches by its first 32
            // code points.
            if (w.count < kWordLetters)
                w.cp[w.count++] = fold(cp);
        }
        if (w.count)
            ++g_word_count;
        p = *end ? end + 1 : end;
    }
    // find_range and the split at g_anywhere_count both depend on this order.
    std::stable_sort(g_words, g_words + g_word_count, [](const Word& a, const Word& b) {
        return a.anywhere != b.anywhere ? a.anywhere > b.anywhere : a.cp[0] < b.cp[0];
    });
    for (int i = 0; i < g_word_count; ++i) {
        g_first[i] = g_words[i].cp[0];
        g_anywhere_count += g_words[i].anywhere ? 1 : 0;
    }
    // Must come after g_first and g_anywhere_count are complete, because find_range reads both.
    for (uint32_t c = 0; c < 128; ++c)
        for (int group = 0; group < 2; ++group)
            g_ascii_range[group][c] = find_range(group, c);
}

// The end of word w matched from position j of the folded text (len code points), or 0.
size_t match_word(const Word& w, size_t j, size_t len)
{
    if (!w.anywhere && j > 0 && !is_separator(s_text[j - 1]))
        return 0;
    // With the word "spam" and the text "Sp4..mm!", s, p and the folded 4 take positions 0 to 2,
    // the dots are skipped, m matches at 5 and its repeat at 6 is swallowed, so the end is 7.
    size_t pos = j;
    for (uint32_t k = 0; k < w.count; ++k) {
        // Words under four code points must be written without fillers, as short letter runs would
        // otherwise match across ordinary neighbouring words.
        if (k > 0 && w.count >= 4) {
            while (pos < len && is_filler(s_text[pos]))
                ++pos;
        }
        // Skipping fillers can run to the end of the text, so the bound is tested before the array
        // is read.
        if (pos >= len || s_folded[pos] != w.cp[k])
            return 0;
        ++pos;
        // Repeats are swallowed, but a doubled letter of the word is matched one copy at a time.
        if (k + 1 >= w.count || w.cp[k + 1] != w.cp[k])
            while (pos < len && s_folded[pos] == w.cp[k])
                ++pos;
    }
    if (!w.anywhere && pos < len && !is_separator(s_text[pos]))
        return 0;
    return pos;
}

size_t longest_match(size_t j, size_t len)
{
    const uint32_t first = s_folded[j];
    // Bounded words need a separator before them; inside a word only anywhere words can start.
    const int groups = j == 0 || is_separator(s_text[j - 1]) ? 2 : 1;
    // 0 can stand for "no match" because a match consumes at least one code point and so ends past
    // j.
    size_t best = 0;
    for (int group = 0; group < groups; ++group) {
        // The table has 128 entries, so other first letters go through the binary search.
        const Range r = first < 128 ? g_ascii_range[group][first] : find_range(group, first);
        for (int i = r.begin; i < r.end; ++i) {
            const size_t end = match_word(g_words[i], j, len);
            // The longest match wins: with both "spam" and "spammer" listed, the text "spammer" is
            // masked whole.
            if (end > best)
                best = end;
        }
    }
    return best;
}

// Escapes src into dst (capacity bytes with the zero), stopping before the first character whose
// escape does not fit; the length written.
size_t json_escape(const char* src, char* dst, size_t capacity)
{
    if (!dst || capacity == 0)
        return 0;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : ""); *p; ++p) {
        char piece[8];
        size_t len;
        switch (*p) {
        case '\t':
            len = 2, std::memcpy(piece, "\\t", 2);
            break;
        case '\n':
            len = 2, std::memcpy(piece, "\\n", 2);
            break;
        case '\r':
            len = 2, std::memcpy(piece, "\\r", 2);
            break;
        case '"':
        case '\\':
            len = 2, piece[0] = '\\', piece[1] = char(*p);
            break;
        default:
            if (*p < 0x20) {
                std::snprintf(piece, sizeof piece, "\\u%04x", unsigned(*p));
                len = 6;
            } else {
                // Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable in
                // the JSON.
                len = 1, piece[0] = char(*p);
            }
        }
        // The extra 1 reserves the zero. With capacity 4, the source a"b gives a\" (3 bytes), and
        // b no longer fits.
        if (n + len + 1 > capacity)
            break;
        std::memcpy(dst + n, piece, len);
        n += len;
    }
    dst[n] = '\0';
    return n;
}

// Appends raw bytes; false (and nothing appended) when they do not fit with the zero.
bool append_raw(char* out, size_t size, size_t* len, const char* text, size_t n)
{
    if (*len + n + 1 > size)
        return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
    return true;
}

// "key":"escaped value", as one member followed by a comma.
bool append_str(char* out, size_t size, size_t* len, const char* key, const char* value)
{
    // Holds one value at a time and is copied out before the next call. A value is limited to 1023
    // escaped bytes.
    static char scratch[1024];
    const size_t v = json_escape(value, scratch, sizeof scratch);
    char head[64];
    // The key is not escaped and has to fit head; the longest one used here, game_version, takes
    // 16 characters.
    const int h = std::snprintf(head, sizeof head, "\"%s\":\"", key);
    // Stops at the first piece that does not fit. Earlier pieces stay in out, so the caller has to
    // give up the whole report.
    return append_raw(out, size, len, head, size_t(h)) && append_raw(out, size, len, scratch, v) &&
           append_raw(out, size, len, "\",", 2);
}

}  // namespace

extern "C" {

int rnet_chat_filter_enabled(void)
{
    // Loading happens here, which is why rnet_chat_filter_apply asks this function before it
    // touches the tables.
    load_words();
    return !g_disabled && g_word_count > 0;
}

int rnet_chat_filter_word_count(void)
{
    load_words();
    // Counts the loaded words even when the environment switch has turned the filter off.
    return g_word_count;
}

int rnet_chat_filter_apply(char* text, size_t capacity)
{
    if (!text || capacity == 0 || !rnet_chat_filter_enabled())
        return 0;
    const size_t bytes = strnlen(text, capacity);
    if (bytes == 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t len = 0;
    for (size_t at = 0; at < bytes;) {
        // Exactly 1024 code points are accepted; one more leaves the text untouched and returns 0.
        // The same goes for text that is not valid UTF-8.
        if (len == kMaxCodePoints)
            return 0;
        uint32_t cp;
        const size_t n = decode_utf8(p + at, bytes - at, &cp);
        if (!n)
            return 0;
        at += n;
        s_text[len] = cp;
        s_folded[len] = fold(cp);
        ++len;
    }
    int spans = 0;
    for (size_t j = 0; j < len;) {
        // Tested on the folded text, so a look-alike such as '$' can still start a word.
        if (is_separator(s_folded[j])) {
            ++j;
            continue;
        }
        const size_t end = longest_match(j, len);
        if (!end) {
            ++j;
            continue;
        }
        // Fillers and repeats inside the match are masked too, one asterisk per code point. The
        // asterisks then act as separators for the text that follows.
        for (size_t k = j; k < end; ++k)
            s_text[k] = '*';
        ++spans;
        // Resuming at the end keeps spans from overlapping, so the return value counts separate
        // masked stretches.
        j = end;
    }
    if (spans == 0)
        return 0;
    size_t out = 0;
    for (size_t k = 0; k < len; ++k) {
        const size_t n = encoded_length(s_text[k]);
        // Masking never lengthens the text, as an asterisk takes one byte; this stops the loop
        // when the input filled the buffer without a zero.
        if (out + n + 1 > capacity)
            break;
        encode_utf8(s_text[k], text + out);
        out += n;
    }
    text[out] = '\0';
    return spans;
}

int rnet_chat_filter_copy(const char* src, char* dst, size_t capacity)
{
    if (!dst || capacity == 0)
        return 0;
    const char* s = src ? src : "";
    // One byte is held back for the zero; a null src yields an empty string.
    const size_t n = strnlen(s, capacity - 1);
    std::memcpy(dst, s, n);
    dst[n] = '\0';
    return rnet_chat_filter_apply(dst, capacity);
}

size_t rnet_chat_report_build(char* out, size_t size, const char* const* mids, int count, const char* reason,
                              const char* note, const char* const* game_info)
{
    if (count <= 0 || !out || size < 64 || !mids)
        return 0;
    out[0] = '\0';
    size_t len = 0;
    static const char kHead[] = "{\"op\":\"chat_report\",\"v\":1,";
    if (!append_raw(out, size, &len, kHead, sizeof kHead - 1))
        return 0;
    // The note is cut to 500 bytes, backing off to a code point boundary so the text stays UTF-8.
    char cut_note[501];
    size_t nl = strnlen(note ? note : "", 500);
    // note[500] is the first byte left out. If a three-byte character starts at 499, note[500] is
    // a continuation byte, nl drops to 499 and the whole character goes.
    if (nl == 500)
        while (nl > 0 && (static_cast<unsigned char>(note[nl]) & 0xC0) == 0x80)
            --nl;
    std::memcpy(cut_note, note ? note : "", nl);
    cut_note[nl] = '\0';
    static const char* const kInfoKeys[6] = {"game", "game_version", "platform", "server", "lobby", "scope"};
    if (!append_str(out, size, &len, "reason", reason && reason[0] ? reason : "other") ||
        !append_str(out, size, &len, "note", cut_note))
        return 0;
    // game_info, when given, must hold six pointers in the order of kInfoKeys; null entries are
    // sent as empty strings.
    for (int i = 0; i < 6; ++i)
        if (!append_str(out, size, &len, kInfoKeys[i], game_info && game_info[i] ? game_info[i] : ""))
            return 0;
    // The array comes last because every member from append_str ends in a comma and needs
    // something after it.
    if (!append_raw(out, size, &len, "\"mids\":[", 8))
        return 0;
    int written = 0;
    // The limit covers entries looked at, so blank ids use up some of the 16.
    for (int i = 0; i < count && i < 16; ++i) {
        if (!mids[i] || !mids[i][0])
            continue;
        char id[96];
        const size_t n = json_escape(mids[i], id, sizeof id);
        // The comma depends on written rather than i, so skipped ids at the start leave no stray
        // comma.
        if ((written && !append_raw(out, size, &len, ",", 1)) || !append_raw(out, size, &len, "\"", 1) ||
            !append_raw(out, size, &len, id, n) || !append_raw(out, size, &len, "\"", 1))
            return 0;
        ++written;
    }
    // A report needs at least one id. When 0 is returned, out may hold an unfinished object and
    // must not be used.
    if (!written || !append_raw(out, size, &len, "]}", 2))
        return 0;
    return len;
}

}  // extern "C"
