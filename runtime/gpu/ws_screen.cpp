// Screen-space geometry of the current GP0 command used by the widescreen evidence.
#include <algorithm>

#include "gpu_state.h"
#include "psx/gpu_widescreen.h"

extern "C" void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x)
{
    int32_t x, y;
    if ((opcode & 0xE0) != 0x20) {
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        *min_x = *max_x = x;
        return;
    }
    const int n = (opcode & 0x08) ? 4 : 3;
    const int stride = 1 + int((opcode >> 4) & 1) + int((opcode >> 2) & 1);
    int32_t lo = 32767, hi = -32768;
    for (int i = 0; i < n; ++i) {
        parse_vertex(gp0_cmd_buf[1 + i * stride], &x, &y);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    *min_x = lo;
    *max_x = hi;
}
