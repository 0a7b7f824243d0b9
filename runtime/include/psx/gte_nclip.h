// Exact back-face signs of NCLIP: the latched precise sign of the last and previous NCLIP for
// culling code that branches on MAC0, and agreement statistics per function and per call site.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
// Sign a culling branch on mac0 should use at site: the precise sign when mac0 is the last NCLIP's.
int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
// Precise sign of the last (previous) NCLIP for horizontally saturated wide geometry; 0 when none.
int gte_nclip_native_wide_sign(int32_t mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// Statistics entries of five words: function {key, count, disagreements, at-limit, last frame},
// site {site, calls, differed, fell back, last frame}. Answer the entries copied, in table order.
int gte_nclip_func_stats(uint32_t (*out)[5], int capacity);
int gte_nclip_site_stats(uint32_t (*out)[5], int capacity);
void gte_nclip_stats_reset(void);
// Entries that found no slot in a full table.
uint32_t gte_nclip_stats_dropped(int site_table);

#ifdef __cplusplus
}
#endif
