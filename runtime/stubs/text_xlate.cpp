// Neutral text translation until it lands: translation is off; the language choice is kept.
#include "psx/text_xlate.h"

#include <cstdlib>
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
