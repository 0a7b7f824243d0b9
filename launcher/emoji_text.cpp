// Display and plain forms of text with emoji, and the sprite cache behind them.
#include <cstring>

#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

// The sprite's code point for a sequence, making and rendering a sprite on first sight; 0 when it
// has no picture.
uint32_t sprite_for(const std::string& seq)
{
    if (g_emoji_px < 1)
        return 0;
    if (auto it = g_emoji_lookup.find(seq); it != g_emoji_lookup.end()) {
        const EmojiSprite& s = g_emoji_sprites[size_t(it->second)];
        return s.rendered ? uint32_t(s.code_point) : 0;
    }
    if (g_emoji_sprites.size() >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiMaxBytes)
        return 0;
    EmojiSprite s;
    s.sequence = seq;
    s.code_point = int32_t(kEmojiFirstCodePoint + g_emoji_sprites.size());
    RecompEmojiImage img{};
    if (recomp_emoji_render(seq.data(), seq.size(), g_emoji_px, &img)) {
        s.width = img.width;
        s.height = img.height;
        s.pixels.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
        s.rendered = true;
        g_emoji_sprite_bytes += s.pixels.size();
        g_emoji_atlas_dirty = true;
        recomp_emoji_free(&img);
    }
    g_emoji_lookup.emplace(seq, int(g_emoji_sprites.size()));
    g_emoji_sprites.push_back(std::move(s));
    return g_emoji_sprites.back().rendered ? uint32_t(g_emoji_sprites.back().code_point) : 0;
}

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Appends up to n bytes while room remains, never ending inside a UTF-8 character.
bool append(char* dst, size_t size, size_t& at, const char* src, size_t n)
{
    size_t room = size - 1 - at;
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(dst + at, src, n);
        at += n;
        return false;
    }
    std::memcpy(dst + at, src, n);
    at += n;
    return true;
}

}  // namespace

void emoji_display(const char* src, char* dst, size_t size)
{
    if (!dst || size == 0)
        return;
    dst[0] = '\0';
    if (!src)
        return;
    const size_t len = std::strlen(src);
    size_t pos = 0, at = 0, off = 0, n = 0;
    bool room = true;
    while (room && recomp_emoji_scan(src, len, pos, &off, &n)) {
        room = append(dst, size, at, src + pos, off - pos);
        if (!room)
            break;
        const uint32_t cp = sprite_for(std::string(src + off, n));
        if (cp) {
            const char enc[3] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
            if (at + 3 > size - 1) {
                room = false;  // a code point that does not fit ends the text
                break;
            }
            room = append(dst, size, at, enc, 3);
        } else {
            room = append(dst, size, at, src + off, n);
        }
        pos = off + n;
    }
    if (room && pos < len)
        append(dst, size, at, src + pos, len - pos);
    dst[at] = '\0';
}

void emoji_restore(const char* src, char dst[1024])
{
    if (!dst)
        return;
    dst[0] = '\0';
    if (!src)
        return;
    const auto* b = reinterpret_cast<const unsigned char*>(src);
    const size_t len = std::strlen(src);
    size_t at = 0;
    for (size_t i = 0; i < len;) {
        // A lead byte counts only with its continuation bytes: a stray lead before a sprite must not
        // swallow the sprite's first bytes, nor stray bytes read as a sprite.
        size_t n = 1;
        if (b[i] >= 0xC0 && b[i] <= 0xDF && len - i >= 2 && cont(b[i + 1]))
            n = 2;
        else if (b[i] >= 0xE0 && b[i] <= 0xEF && len - i >= 3 && cont(b[i + 1]) && cont(b[i + 2]))
            n = 3;
        else if (b[i] >= 0xF0 && b[i] <= 0xF7 && len - i >= 4 && cont(b[i + 1]) && cont(b[i + 2]) && cont(b[i + 3]))
            n = 4;
        const char* piece = src + i;
        size_t piece_len = n;
        if (n == 3) {
            const uint32_t cp = (uint32_t(b[i] & 0x0F) << 12) | (uint32_t(b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
            if (cp >= kEmojiFirstCodePoint && cp - kEmojiFirstCodePoint < g_emoji_sprites.size()) {
                const std::string& seq = g_emoji_sprites[cp - kEmojiFirstCodePoint].sequence;
                piece = seq.data();
                piece_len = seq.size();
            }
        }
        if (at + piece_len > 1023)
            break;
        std::memcpy(dst + at, piece, piece_len);
        at += piece_len;
        i += n;
    }
    dst[at] = '\0';
}
