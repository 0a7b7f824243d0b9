// OpenGL renderer services used by the GPU.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/gr_backend.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// The OpenGL table in force now: the recording table while the render thread runs, otherwise the
// direct one; null when no OpenGL renderer is built in.
const GrBackend* gl_backend_get(void);
// No vulkan renderer exists: always null.
const GrBackend* vk_backend_get(void);

// Queries and draws of the enhanced path used by the GPU's triangle preparation and texture banks.
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_projective_supported(void);
// Vertices {x, y, w, u, v, red, green, blue}; semi_mode -1 = opaque.
void gl_renderer_draw_projected_triangle(const double vertices[3][8], uint16_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi_mode, int perspective);
int gl_renderer_select_texture_bank(uint32_t index);
int gl_renderer_select_texture_bank_live_clut(int bank);

// Frame generation: on/off, and one triangle's source records.
int gl_renderer_frame_generation(void);
void gl_renderer_set_frame_generation(int on);
// Generated and real frames presented so far.
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// Frame generation: method 1 depth reprojection, else primitive replay (returns the method in
// force); display refresh and guest rates; share of the guest interval left to real rendering;
// the driver's figures as JSON fields without braces (returns snprintf's count).
int gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
double gl_renderer_frame_gen_real_share(void);
int gl_renderer_frame_gen_json(char* buf, int size);
// The largest internal scale the renderer was set up for; 0 without the high-resolution path.
int gl_renderer_dynamic_resolution_ceiling(void);
void gl_renderer_fg_source(const int first[3], const int blocks[3][3], const int sixth[3], const int xs[3],
                           const int ys[3]);

// --- context, scale and diagnostics --------------------------------------------------------------

// Builds the whole pipeline on a window made with configure_core_gl_context_attributes: 1 when
// ready; 0 with no context left (the host then uses the software renderer). Called again while a
// context exists, it tears the old one down first.
int gl_renderer_init_context(struct SDL_Window* window);
// Releases everything; harmless without a context.
void gl_renderer_shutdown(void);

typedef struct GlScaleInfo {
    int32_t req_scale, out_scale, gl_max_scale, gl_max_dim, gl_clamp_reason, gl_alloc_retries,
        gl_budget_mib, fbo_w, fbo_h, window_px_w, window_px_h, hr_scale, windowed, hires_window_x,
        hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows, hires_window_tiles,
        hires_window_mib, alloc_scale;
} GlScaleInfo;
// Fills the record; returns 1 while the pipeline is ready (0 for a null record).
int gl_renderer_scale_info(GlScaleInfo* info);

// Upload-flush counters, kept while PSX_RUNTIME_PERF_DIAG is on (times in clock ticks).
typedef struct GlRuntimeDiag {
    uint64_t flushes, rects, pixels, convert_ticks, upload_ticks, draw_to_flush_ticks;
} GlRuntimeDiag;
void gl_renderer_runtime_diag(GlRuntimeDiag* out);
// GPU-dirty flag; pending upload count and bounds {n, x0, y0, x1, y1}; pending read-back
// {valid, x0, y0, x1, y1}. Each pointer may be null.
void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]);
// Scene primitives drawn; *textured_share = textured / total (0 when none).
uint64_t gl_renderer_perf_prim_split(double* textured_share);
// Frame-performance aggregate of one group of frames (-1 all, 1 wide, 0 4:3): sample count, then
// averages and maxima in milliseconds unless named otherwise.
typedef struct GlPerfAggregate {
    double samples, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg,
        scene_gpu_ms_max, present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max,
        mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
} GlPerfAggregate;
// Clears the record and returns 0: no aggregate is kept.
int gl_renderer_perf_aggregate(int mode, GlPerfAggregate* out);

// --- drawing settings --------------------------------------------------------------------------
// 0 off, 1 at native VRAM positions (default), 2 at output-pixel positions.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
// Surfaces hold channels as k*8/255 (on, default) or k/31.
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
// Copies up to max non-empty flush sites of a batch (0 textured, else flat); returns how many.
int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int max);

// --- slots of the OpenGL backend table ------------------------------------------------------------
void glb_init(uint16_t* vram);
void glb_set_scale(int scale);
int glb_scale(void);
void glb_set_texture_filter(int mode);
int glb_texture_filter(void);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_set_mask_bits(int set_bit, int check_bit);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_dither(int on);
void glb_set_texture_window(uint32_t word);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_depth_triangle(int valid, float z0, float z1, float z2);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

void glb_set_draw_offset(int x, int y);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void glb_vram_write(int x, int y, uint16_t pixel);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page);

// --- native-widescreen surfaces ------------------------------------------------------------------
// Surfaces width VRAM pixels wide (display plus both margins), one per frame-buffer base column.
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* glb_wide_set_target(int base);
void glb_wide_disable_target(void);
// colour: 15-bit colour, bit 15 the mask bit; sides: bit 0 left margin, bit 1 right margin.
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
// blend: -1 none, else the semi-transparency mode 0-3; r, g, b: modulation 0-255.
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int blend);
// Pixels written (width times rows at the output scale), 0 on failure; stride in bytes.
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int rows);
int glb_wide_dump_full(uint32_t* out, int max_pixels, int* width, int* height, int base);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
uint64_t gl_renderer_wide_triangle_recovery_count(void);

// --- precise geometry ------------------------------------------------------------------------------
// Each returns the new render-wanted flag.
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_set_pgxp_color_perspective(int on);
// 0 off, 1 fine (PSX_PGXP_SEAM_PX output pixels), 2 half a VRAM pixel.
int gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_get_pgxp_seam(void);
// Depth clears by reason: 0 first use, 1 drawing area, 2 fill, 3 depth jump, 4 present.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* tris, uint64_t* clears, uint64_t* seams);

// --- VRAM coherence ----------------------------------------------------------------------------
// Reads every pixel GL drew and the CPU copy lacks back into the CPU copy.
void gl_renderer_sync_cpu(void);
// Draws the batches and uploads the queued CPU writes now.
void gl_renderer_flush_cpu_uploads(void);
// Uploads the whole CPU copy again (after a savestate load); 1 when the CPU copy is the truth.
int gl_renderer_restage_vram_after_savestate(void);
// The same after a load that changed only the marked rows (row r is bit r % 64 of word r / 64;
// null: unknown, the whole restage): GL ends as the whole restage leaves it.
int gl_renderer_restage_vram_after_load(const uint64_t rows[8]);
// The Vulkan renderer is left out of this build: nothing to restage.
void vk_renderer_restage_vram_after_savestate(void);
// Dual raster: the software rasteriser keeps the CPU copy as the truth; returns on != 0.
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
// HD-texture native authority: the CPU copy is the truth, drawn faithfully.
void gl_renderer_set_hd_texture_mode(int on);
// 1 when a present-dirty tile lies in the rectangle.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_present_probe_reset(void);
// Presents skipped, presents drawn and dirty marks (each zeroed) and forced presents left.
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* marks, int* force);

// One coherence event: kind 1 flush, 2 fill, 3 copy_src, 4 copy, 5 draw, 6 pack, 7 ensure,
// 8 present, 9 upload, 10 peek, 11 diff; inclusive VRAM corners.
typedef struct GlCohEvent {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
} GlCohEvent;
uint64_t gl_renderer_coh_total(void);
// 0 for an index not recorded yet or overwritten (more than 65536 back).
int gl_renderer_coh_get(uint64_t index, GlCohEvent* out);
// GL's 1x pixels of a rectangle inside VRAM (w*h values, rows adjacent); 0 when refused.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
// Compares GL's VRAM with the CPU copy: differing pixels, their bounds {x0, y0, x1, y1} ({1024,
// 512, -1, -1} when none), up to 8 sampled positions (x, y pairs) and values (GL, CPU pairs).
// Returns samples + 1, or 0 without a pipeline.
int gl_renderer_vram_diff(int* count, int bounds[4], int32_t* positions, uint16_t* values);

// --- textured drawing --------------------------------------------------------------------------
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
// Textured flushes, then the eight cut reasons; returns the total.
uint64_t gl_renderer_batch_diag(uint64_t out[9]);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height);
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_texture_banks_supported(void);
const char* gl_batch_policy_name(void);

// --- presenting -----------------------------------------------------------------------------------
// One present, as the present ring keeps it. Types: 0 displayed VRAM area, 1 native-wide surface,
// 2 CPU frame, 3 blank, 4 blended picture, 5 stereo pair. dst_y counts from the window's bottom.
typedef struct PresentRecord {
    uint32_t frame;
    uint32_t ticks;
    uint8_t type;
    uint8_t win_r, win_g, win_b;
    int16_t gl_error;
    int16_t src_x, src_y, src_w, src_h;
    int16_t dst_x, dst_y, dst_w, dst_h;
    uint8_t surf_r, surf_g, surf_b;
    uint8_t surf_valid;
} PresentRecord;

// Presents the displayed VRAM area (x, y, w, h) fitted at 4:3 or at the display aspect; an
// unchanged area is skipped.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int fit_4_3);
// 1 when a native-wide surface with that base was presented or skipped; 0 when there is none.
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear);
// Presents a CPU frame of BGRA pixels; visible_w (when 0 < visible_w < width) crops the right side.
void gl_renderer_present(const uint32_t* pixels, int width, int height, int linear, int fit_4_3, int visible_w);
void gl_renderer_present_blank(void);
// Shows the held picture again; 1 when presented.
int gl_renderer_present_hold_last(void);
// Forgets what was presented: the next eight presents are drawn.
void gl_renderer_invalidate_present(void);

// Temporal frame blending: target_hz 0 means the host rate; blend 0 linear, 1 change-adaptive,
// 2 hold (in-between pictures only from render passes). Rates out of 1..1000 or a source above
// the target turn it off.
void gl_renderer_set_interpolation(int enable, double host_hz, double target_hz, double source_hz, int blend);
// Returns the hold flag.
int gl_renderer_set_interpolation_blend(int blend);
void gl_renderer_set_interpolation_suspended(int suspended);
// 1: capture only when the guest shows a new frame (flip-aware); 0: every vblank.
void gl_renderer_set_interpolation_source(int source);
// 1 when blending decides the present cadence now.
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_source_diag(int32_t* source, int32_t* cadence, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* valid, double* host_hz,
                                    double* target_hz, uint64_t* swaps);
// Widescreen ablation level 0..3 (anything else stores 0); returns the stored level.
unsigned gl_renderer_set_ws_ablate(unsigned level);
unsigned gl_renderer_get_ws_ablate(void);
// Arms the dump of the next count promoted render-pass generations into folder; returns count or 0.
int gl_renderer_pass_dump_arm(const char* folder, int count);
// Shows the render-pass pictures already due (after a render-pass transaction).
void gl_renderer_pass_service_presents(void);

// Display aspect num:den (4:3 when either is not positive); returns the stored numerator.
int gl_renderer_set_display_aspect(int num, int den);
// Narrows a wide aspect to what the GPU's size limit allows; 1 when num:den changed.
int gl_renderer_fit_wide_aspect(int width, int* num, int* den);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength);
// 0.5..3, exactly 1 within 0.005 of it, 1 for a non-finite value.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
// CPU-frame filter when linear: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic.
void gl_renderer_set_fmv_filter(unsigned mode);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
int gl_renderer_note_present_depth24(int is_24bit);
void gl_renderer_set_swap_interval(int interval);
// Stops the render thread (returns at once when none runs).
void gl_renderer_render_thread_stop(void);
// -2 without a context (or when SDL cannot tell).
int gl_renderer_get_swap_interval(void);
// RGBA bytes stretched over the window behind a picture that does not cover it; no pixels or no
// size removes it (1). 0 without a pipeline.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel(void);
uint64_t gl_renderer_pres_total(void);
// 0 when n is not recorded yet or no longer kept (4096 records).
int gl_renderer_pres_get(uint64_t n, PresentRecord* out);

// The area from the high-resolution surface as opaque BGRA words (top line first): w*scale x
// h*scale pixels at stride_bytes; returns the pixel count or 0.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int capacity_px, int* out_w,
                         int* out_h);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity_px, int* out_w,
                                   int* out_h);
// The GPU read-back, or the software high-resolution scan-out when that is not possible.
int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);

// The OpenXR hand-off: no session exists in this build.
void psx_openxr_shutdown(void);

// Makes the renderer's state and VRAM current on the caller's side when a render thread owns them.
void gl_renderer_render_thread_sync(const char* reason);

// --- render thread ---------------------------------------------------------------------------------
// Starts the render thread with frames in flight clamped to 1..8: from then on the GPU's calls are
// recorded and executed there. 1 when on; 0 when refused (no pipeline, netplay, a 24-bit display,
// blending or a render pass, another backend) or when the thread cannot be made.
int gl_renderer_render_thread_start(int frames);
// Once per host frame: gives the context back to the render thread when it may run again, takes it
// when it may not, and ends the frame in the ring.
void gl_renderer_render_thread_frame_boundary(void);
int gl_renderer_render_thread_active(void);
// Render-cost measurement on or off; returns the previous setting.
int gl_renderer_render_thread_measure(int on);
// Frames measured, cost, CPU and GPU ns, frames with a GPU time, dropped frames; null does nothing.
void gl_renderer_render_thread_costs(uint64_t out[6]);
// The statistics as a JSON fragment; returns the length the pieces asked for.
int gl_renderer_render_thread_json(char* buf, uint64_t size);
// Per-frame Vulkan timing as a JSON array (empty here).
int vk_perf_json(char* buf, int size, int count);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>

// The backdrop stretch as the last present saw it: batches stretched and primitives drawn since the
// present before, whether a wide target was current, its base, the wide width and its offset. Read
// by the debug commands on the emulator thread while the render thread may present.
extern std::atomic<int> g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_clearx;
#endif
