// Colour emoji for the launcher's text: finds emoji sequences in UTF-8 and renders one sequence as
// an RGBA picture at a pixel height. Country flags come from a flag sheet (26 x 26 cells, row the
// first letter, column the second) when one is loaded; every other emoji from the system's colour
// emoji font through FreeType and HarfBuzz. Knows nothing of ImGui or textures. UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rows top to bottom, R, G, B, A per pixel, not premultiplied; pixels from the C heap.
typedef struct RecompEmojiImage {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
} RecompEmojiImage;

// The first emoji sequence in text[start, length): 1 with its byte offset and length, else 0.
int recomp_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
// Bytes of the single emoji element (no joiners) starting at bytes, or 0.
size_t scan_element(const unsigned char* bytes, size_t length);
// Lenient UTF-8: bytes consumed (0 only for length 0); broken input gives U+FFFD for one byte.
size_t utf8_decode(const unsigned char* bytes, size_t length, uint32_t* out);
// 1 for emoji shown as text unless followed by U+FE0F.
int is_emoji_text_default(uint32_t cp);

// Renders one sequence (as the scan returns it) at pixel_height; 1 on success, else out is zeroed.
int recomp_emoji_render(const char* text, size_t length, int pixel_height, RecompEmojiImage* out);
void recomp_emoji_free(RecompEmojiImage* image);
// "freetype" when the colour font renders, else "none"; the first call probes.
const char* recomp_emoji_backend_name(void);
int recomp_emoji_backend_available(void);
int recomp_emoji_render_freetype(const char* text, size_t length, int pixel_height, RecompEmojiImage* out);
// The colour font's family name, or "none".
const char* recomp_emoji_freetype_name(void);

// Flag sheet: a PNG whose sides are multiples of 26; a failed load keeps the previous sheet.
int recomp_emoji_flags_load(const char* path);
int recomp_emoji_flags_available(void);
int recomp_emoji_flags_has(char letter1, char letter2);
// 1 when the text is exactly one pair of regional indicators; the letters as 'A'..'Z'.
int recomp_emoji_flags_code(const char* text, size_t length, char* letter1, char* letter2);
int recomp_emoji_flags_render(char letter1, char letter2, int pixel_height, RecompEmojiImage* out);

#ifdef __cplusplus
}
#endif
