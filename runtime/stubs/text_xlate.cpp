// Neutral text translation until it lands: translation is off; the language choice is kept.
#include "psx/text_xlate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string s_language;

void store_language(const char* language)
{
    const char* env = std::getenv("PSX_LANG");
    s_language = env && *env ? env : language ? language : "";
}
}  // namespace

extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
extern "C" int text_xlate_vram_upload(int, int, int, int) { return 0; }
extern "C" void text_xlate_init(const char*, const char* default_language) { store_language(default_language); }
extern "C" void text_xlate_set_language(const char* language) { store_language(language); }
extern "C" const char* text_xlate_language(void) { return s_language.c_str(); }

// The translator's debug report: with no tables loaded, the stats object with zero counts.
extern "C" int text_xlate_debug_json(const char* what, char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    const char* text = "{}";
    if (!what || std::strcmp(what, "stats") == 0)
        text = "{\"language\":\"\",\"enabled\":0,\"tables\":[],\"strings\":0,\"glyphs\":0,\"patched\":0,"
               "\"redirects\":0,\"captures\":0,\"glyph_uploads\":0}";
    const int n = std::snprintf(out, size_t(cap), "%s", text);
    return n < 0 ? 0 : n >= cap ? cap - 1 : n;
}
