// Precision timeline state that the PGXP GTE hooks consult on every projected vertex.
#pragma once

#include <cstdint>

namespace Velmora::GTE {

extern int32_t s_speculative_depth;
extern int s_gte_replay_sandbox;

// Records one projected vertex in the geometry-correction cache (16.16 position after the offsets).
void geom_cache_record(uint32_t sxy2, int32_t x, int32_t y);
// Generation of the precision data; advanced by every invalidation.
uint32_t geom_generation();

}  // namespace Velmora::GTE
