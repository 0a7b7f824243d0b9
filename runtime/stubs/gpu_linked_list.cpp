// Neutral linked-list services until the GPU's widescreen machinery lands: nothing is grouped,
// pre-passed or checked.
#include "psx/gpu_linked_list.h"

extern "C" void gpu_ws_prepass_linked_list(uint32_t) {}
extern "C" void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
extern "C" void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
