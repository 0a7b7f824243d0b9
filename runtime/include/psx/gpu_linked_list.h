// GPU services called by the DMA controller around a GP0 linked-list walk: widescreen grouping
// markers and the ordering-table pre-pass.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bracket one linked-list walk.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
// Pre-pass over the list at start, before any of its words reach GP0.
void gpu_ws_prepass_linked_list(uint32_t start);
// Every header read and every node begun; they never refuse anything.
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count);
// The node whose words GP0 receives next (count 0 for an empty ordering-table entry).
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t count);
// Restores the empty-node rank of a walk resumed from a DMA snapshot.
void gpu_ws_restore_linked_list_rank(int32_t rank);

#ifdef __cplusplus
}
#endif
