// Widescreen cull sites: the configured site tables of guest code that decides visibility or
// clamps positions against the 4:3 screen, and the statistics of the hooks applied there. The
// hooks themselves are declared in psx/ws_sites.h. Main thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Address tables: masked with 0x1FFFFFFF, sorted, duplicates collapsed; answer the stored count.
int gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                    const uint32_t* range, int range_n);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
int gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
int gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                  const uint32_t* keep, int keep_n);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int width);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count);

// Record tables matched on address and the expected instruction word.
void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                 const uint32_t* halves, int count);
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count);
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_n, const uint32_t* heights, int height_n);
// NCLIP rescue sites (branches on an NCLIP result); a bad list stops the program.
void psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* words, int count);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t word);
uint64_t gpu_ws_native_wide_nclip_rescues(void);

// Value hooks without a lookup (also reached by compiled overlay code).
int psx_ws_masked_reject(uint32_t v, uint32_t mask);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t result);
int32_t psx_ws_cull_scale(int32_t v, int32_t half);
uint32_t psx_ws_angle_widen(uint32_t angle);
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened);

// Backdrop trace ring as JSON; snprintf semantics.
int psx_ws_backdrop_ring_json(char* buf, int size);

// Aspect cone (a view-cone test widened horizontally, with hysteresis and queue guards).
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                            uint32_t type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t* count_addrs, const uint32_t* capacities, const uint32_t* type_masks);
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_contains(double p0, double p1, double p2, double f0, double f1, double f2, int32_t threshold,
                                int32_t margin);
// One site's record into out[18]: its address, then its counters; 0 when pc is not a site.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint32_t* out);
// Global counters in record order, and the per-queue high-water marks.
void gpu_ws_get_aspect_cone_stats(uint64_t counters[8], uint32_t highwater[3]);

int ws_aspect_cone_count(void);

// Recomputes whether any widescreen hook can touch interpreted code (g_psx_ws_interp_hooks).
void ws_sites_refresh_hooks(void);

#ifdef __cplusplus
}
#endif
