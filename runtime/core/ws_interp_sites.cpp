// Neutral widescreen site classification for interpreted code until the widescreen engine lands:
// nothing is a site, values pass unchanged.
#include "psx/ws_sites.h"

extern "C" int ws_cull_bltz_site(uint32_t) { return 0; }
extern "C" int ws_cull_site(uint32_t) { return 0; }
extern "C" int32_t ws_clip_edge_load(uint32_t, int32_t value) { return value; }
extern "C" int ws_backdrop_rewrite(CPUState*, uint32_t, uint32_t) { return 0; }
