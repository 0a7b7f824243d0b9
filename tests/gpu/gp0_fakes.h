// What the wrapped neighbours of the GP0 machine and the vblank tick answer (gp0_fakes.cpp), and the
// recording fakes of the tables they reach the mod runtime and text translation through; their
// calls land in the mock log of gr_mock.h.
#pragma once

#include <cstdint>

namespace gp0fake {

struct Neighbours {
    int netplay = 0;
    int card_hold = 0;
    int in_exception = 0;
    uint32_t resume_pc = 0;
    uint32_t last_check_pc = 0;
    uint32_t sticky_pc = 0;
    // The tiled-strip step: 1 draws the tiles and ends the command; 0 continues, with x, width
    // and u replaced when tile_w is set (a strip too long to tile).
    int tiled_done = 0;
    int32_t tile_x = 0, tile_w = 0, tile_u = 0;
};

// The answers; the first call also puts the mod runtime's vblank and text translation's upload
// entries of the GPU's tables on recording fakes.
Neighbours& neighbours();

// Puts the rollback engine's last good block (sticky_pc) into the machine's savestate table.
void fill_state_upcalls();

}  // namespace gp0fake
