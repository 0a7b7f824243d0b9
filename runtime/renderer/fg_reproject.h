// Depth reprojection helpers beside the driver's entry points in fg_history.h: the older frame's
// depth-ID build, the depth-scale median and the vertex-list and sort helpers.
#pragma once

#include <cstddef>

#include "fg_history.h"

// Builds the older frame's depth-ID buffer (zw x zh) labelling its geometry with the classes the
// same source vertices received in the newer frame; 1 when built.
int rp_build_older(const FgHistorySlot* newer, const FgHistorySlot* older, float wide_off, int zw, int zh,
                   float max_area);
// Median ratio of view depth to recorded vertex depth over the slot's keyed vertices; 1.0 with
// fewer than 16 ratios.
float rp_pz_scale(const FgHistorySlot* slot);
// Appends a quad (two triangles, id 0) to the vertex list; 0 when the list cannot grow.
int rp_push_quad(size_t* count, float x0, float y0, float x1, float y1);
// qsort comparators: floats ascending; a u32 key against a key-map entry.
int rp_float_cmp(const void* a, const void* b);
int rp_vm_cmp(const void* key, const void* entry);
// Test seam: while on, building the programs fails as a driver's compiler would.
void rp_test_fail_programs(int on);
