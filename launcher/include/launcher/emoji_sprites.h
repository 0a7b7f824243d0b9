// The launcher's colour emoji as font glyphs: each distinct emoji sequence shown gets a sprite whose
// private code point (U+E000 + index: the packaged ImGui holds 16-bit characters) stands for it in
// display text, and which the font build places in the atlas. UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

struct EmojiSprite {
    std::string sequence;  // the plain UTF-8 bytes
    int32_t code_point = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // RGBA
    bool rendered = false;
    int32_t atlas_glyph = -1;
};

constexpr uint32_t kEmojiFirstCodePoint = 0xE000;
constexpr size_t kEmojiMaxSprites = 1024;
constexpr size_t kEmojiMaxBytes = 8388607;

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;
extern int g_emoji_px;  // sprite height in atlas pixels; 0 or less: no pictures
extern size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;

// Text with every emoji sequence that has a picture replaced by its sprite's code point; always
// NUL-terminated within size.
void emoji_display(const char* src, char* dst, size_t size);
// The plain bytes back from display text (at most 1023 bytes and the NUL).
void emoji_restore(const char* src, char dst[1024]);
