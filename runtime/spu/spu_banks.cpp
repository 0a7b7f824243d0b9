// Sample banks: ADPCM data held in host memory and addressed like SPU RAM. No bank is registered
// yet, so every bank read plays the silent end block.
#include "spu_internal.h"

namespace velmora::spu {

const uint8_t* bank_block(uint32_t, uint32_t) { return nullptr; }
void banks_free_all() {}

}  // namespace velmora::spu
