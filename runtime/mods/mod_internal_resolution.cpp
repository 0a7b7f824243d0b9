// The internal resolution (in lines) a plug-in asks the host's video set-up for; 0 is no request.
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

namespace {
uint32_t s_requested_lines = 0;
}

extern "C" int psx_mod_set_internal_resolution(uint32_t lines)
{
    if (lines != 0 && (lines < 120 || lines > 8192))
        return 0;
    s_requested_lines = lines;
    return 1;
}

extern "C" int psx_mod_internal_resolution_request(void) { return int(s_requested_lines); }
extern "C" void psx_mod_internal_resolution_reset(void) { s_requested_lines = 0; }
