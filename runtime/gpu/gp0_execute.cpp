// Bookkeeping of every complete GP0 command before it is dispatched: the command statistics.
#include "gpu_state.h"

int gp0_execute_command(void)
{
    const uint32_t opcode = gp0_cmd_buf[0] >> 24;
    ++gp0_opcode_count[opcode];
    if (opcode >= 0x20 && opcode <= 0x7F)
        ++gp0_draw_count;
    else if (opcode <= 0x01)
        ++gp0_nop_count;
    else if (opcode == 0x02)
        ++gp0_fill_count;
    else if (opcode >= 0x80 && opcode <= 0xDF)
        ++gp0_copy_count;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        ++gp0_env_count;
    return gp0_dispatch_command(opcode);
}
