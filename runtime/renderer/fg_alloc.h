// Allocation for frame generation's growable buffers, with a test seam that makes chosen
// allocations fail (fg_test_fail_alloc in psx/fg_camera.h).
#pragma once

#include <cstddef>

// malloc/realloc/free unless the seam says this allocation fails (then null, nothing changed).
void* fg_malloc(size_t bytes);
void* fg_realloc(void* p, size_t bytes);
void fg_free(void* p);

// The doubling rule of the growable buffers: capacity 0 becomes first, then doubles until it holds
// need; 0 when that would pass limit.
size_t fg_grow_capacity(size_t capacity, size_t need, size_t first, size_t limit);
