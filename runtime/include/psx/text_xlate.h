// Text translation services used by dispatch and the GPU.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Before a guest function runs (a function-entry event the translator watches while capture or a
// table is on): patches pending RAM text now and then, captures Japanese-looking argument strings
// and points an argument at a translated copy below the stack.
void text_xlate_on_dispatch(struct CPUState* ctx, uint32_t pc);
// Applies glyph patches after a CPU-to-VRAM upload of that rectangle; the number written.
int text_xlate_vram_upload(int x, int y, int w, int h);

// Loads the translation tables under root/translations for the language (PSX_LANG wins when set).
void text_xlate_init(const char* project_root, const char* default_language);
// Switches the language (PSX_LANG wins when set); reloads only when it changes.
void text_xlate_set_language(const char* language);

// Debug report of the translator: "stats" (or null), "glyph", "reload", "vpatch", "todo", or the
// capture list for anything else. The length the full text needs; out holds at most cap bytes.
int text_xlate_debug_json(const char* what, char* out, int cap);

#ifdef __cplusplus
}

#include <string>
#include <string_view>
#include <vector>

namespace text_xlate {

std::vector<uint8_t> hex_to_bytes(std::string_view hex);
std::vector<uint16_t> hex_to_halfwords(std::string_view hex);
// FNV-1a over the bytes with this table's own offset basis.
uint64_t source_hash(const uint8_t* p, size_t n);
uint16_t fw_sjis_for_ascii(unsigned c);

enum class Form { Label, Inplace, Redirect };
// UTF-8 text in two-byte codes. Redirect gives the first pass (0D, 0C, 0A as single bytes, codes
// high byte first unless little_endian); redirect_finish makes the second.
std::vector<uint8_t> sj_transcode(const std::string& text, Form form, bool little_endian = false);
std::vector<uint8_t> redirect_finish(const std::vector<uint8_t>& first, int term);

}  // namespace text_xlate
#endif
