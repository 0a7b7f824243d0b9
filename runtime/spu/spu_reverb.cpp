// Reverb: the work-area cursor advances as the hardware's does; the network itself adds nothing yet.
#include "spu_internal.h"

namespace velmora::spu {

void reverb_step(int32_t, int32_t, int)
{
    const uint32_t base = uint32_t(reg(kRegRevStart)) * 8;
    const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next < base ? base : next;
}

}  // namespace velmora::spu
