// Diagnostics view of the decoder. No event trace is kept: the event queries answer empty.
#include "mdec_state.h"

#include "psx/mdec.h"

// Snapshots the shared decoder state into the caller's struct. The braced list is positional, so
// its order must follow the field order of MdecDebugState.
extern "C" void mdec_debug_get_state(MdecDebugState* out)
{
    if (!out)
        return;
    *out = {mdec.command,        mdec.expected,       mdec.received,        mdec.output_length,
            mdec.output_pos,     mdec.depth,          mdec.is_signed,       mdec.set_bit15,
            mdec.busy,           mdec.spare,          mdec.dma_in_enabled,  mdec.dma_out_enabled,
            mdec.last_status,    mdec.decode_steps,   mdec.blocks_decoded,  mdec.last_result,
            mdec.consumed,       mdec.last_decode_halfwords, mdec.dma_in_words, mdec.words_read,
            mdec.reads_past_end};
}

extern "C" uint64_t mdec_debug_get_event_total(void) { return 0; }

// Returns zero without touching the destination buffer, so its contents stay whatever the caller
// had there.
extern "C" uint32_t mdec_debug_copy_events(uint64_t, uint64_t, MdecDebugEvent*, unsigned) { return 0; }

// Leaves the decoder's counters alone, including dma_in_words.
extern "C" void mdec_debug_clear(void) {}

extern "C" void mdec_debug_dma_in_start(uint32_t) {}

// Adds to a running total that the snapshot reports: transfers of 32 and 16 words raise it by 48.
extern "C" void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }

extern "C" void mdec_debug_dma_out_start(uint32_t) {}

extern "C" void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
