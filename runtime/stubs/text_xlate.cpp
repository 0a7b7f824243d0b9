// Neutral text translation until it lands: translation is off.
#include "psx/text_xlate.h"

extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
extern "C" int text_xlate_vram_upload(int, int, int, int) { return 0; }
