// Neutral PGXP trace services until the PGXP trace lands: the stamping sources are kept, nothing
// is traced.
#include "psx/pgxp.h"

namespace {
const uint32_t* s_trace_store_pc = nullptr;
const uint64_t* s_trace_frame = nullptr;
}  // namespace

extern "C" void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter)
{
    s_trace_store_pc = last_store_pc;
    s_trace_frame = frame_counter;
}
