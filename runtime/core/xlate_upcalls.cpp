// Text translation's GPU table, writing nothing while no translator is present.
#include "psx/xlate_upcalls.h"

namespace {

int no_patches(int, int, int, int) { return 0; }

}  // namespace

PsxXlateUpcalls g_psx_xlate_upcalls = {no_patches};

extern "C" void psx_set_xlate_upcalls(const PsxXlateUpcalls* u)
{
    if (u && u->vram_upload)
        g_psx_xlate_upcalls.vram_upload = u->vram_upload;
}
