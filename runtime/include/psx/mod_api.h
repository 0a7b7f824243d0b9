/* The interface that plug-ins compiled into the program call: registration of their callbacks and
 * hooks, guest memory, guest calls, commands, counters, options and patch-site selectors. Plain C
 * with unmangled names. Every entry checks its arguments and answers 0, -1 or an empty value
 * instead of failing; invalid data is also counted and logged on the 1st and every 600th time. */
#ifndef PSX_MOD_API_H
#define PSX_MOD_API_H

#include <stddef.h>
#include <stdint.h>

#include "psx/pad_ext.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CPUState;

typedef void (*PsxModCallback)(void);
typedef void (*PsxModFunctionEntryFn)(struct CPUState* cpu, uint32_t address);
/* Non-zero: the call is handled and the guest function does not run. */
typedef int (*PsxModFunctionFilterFn)(struct CPUState* cpu, uint32_t address);
typedef void (*PsxModInstructionFn)(struct CPUState* cpu, uint32_t pc);
/* Returns the effective address the load or store uses; its two low bits must stay. */
typedef uint32_t (*PsxModMemoryAddressFn)(const struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
typedef int (*PsxModCommandFn)(const char* args, char* reply, int size);
/* Non-zero: the plug-in took the new value at once. */
typedef int (*PsxModOptionChangedFn)(const char* option, const char* value);

/* How a title wants to be played online. The title owns the record and must keep it in place and
 * unchanged for the rest of the process; only its address is kept. Texts may be null where noted. */
typedef struct VIDOdeNetplayProfile {
    const char* simulation_plugin; /* plug-in running the shared simulation; required */
    const char* version;           /* netplay version every peer shares; 1..63 characters */
    int32_t rollback_supported;
    int32_t savestates_supported; /* savestates allowed while the profile's session is active */
    int32_t fast_boot;
    uint32_t aspect_mask;          /* bit 0 4:3, bit 1 16:9, bit 2 21:9; 0 leaves the aspect alone */
    const char* renderer_plugin;   /* may be null; runs with a wide aspect or the renderer option */
    uint32_t (*state_digest)(void);
    int32_t requires_texture_banks;
    const char* settings_package;  /* with settings_feature: the options peers agree on */
    const char* settings_feature;
    const char* renderer_option;   /* with renderer_option_value: the option value demanding the renderer */
    const char* renderer_option_value;
} VIDOdeNetplayProfile;
/* 1 when registered (or already registered with this same record); 0 for a record breaking the
 * rules above or when another record is registered. */
int psx_mod_register_netplay_profile(const VIDOdeNetplayProfile* profile);

/* Registration under a plug-in id; hooks take effect at the next activation. 1 when stored. */
int psx_mod_register_activation_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_session_reset_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_vblank_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_savestate_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModFunctionEntryFn entry);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFunctionFilterFn filter);
/* A function served natively at a word-aligned address of 0x0F000000-0x0FFFFFFF (any segment). */
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModFunctionEntryFn body);
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                        PsxModInstructionFn callback);
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                           PsxModMemoryAddressFn callback);
int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn callback);
/* Hooks of the game's own code for netplay, kept for the process. */
int psx_game_register_netplay_function_entry(uint32_t address, PsxModFunctionEntryFn entry);
int psx_game_register_netplay_function_filter(uint32_t address, PsxModFunctionFilterFn filter);

/* From a function-entry callback: the hooked function is done and the guest resumes at ra. */
int psx_mod_finish_function(struct CPUState* cpu);

/* Guest memory at guest addresses; reads are zero-extended. */
uint32_t psx_mod_read_word(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_byte(uint32_t address);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_byte(uint32_t address, uint32_t value);
/* A word of code, with translated and cached code for it dropped. */
int psx_mod_write_code_word(uint32_t address, uint32_t word);
/* Zeroed memory of the mod arenas (alignment 0 or a power of two up to 4096); 0 when refused. */
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);
int psx_mod_host_write_ram(uint32_t address, const void* source, uint32_t length);
int psx_mod_dma_write_ram(uint32_t address, const void* source, uint32_t length, int32_t log_tag);

/* Runs the guest function until it returns to return_address; every register comes back as it
 * was and the result is the function's v0. */
uint32_t psx_mod_call_guest(struct CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                            uint32_t a1, uint32_t a2, uint32_t a3);
/* The same without charging guest time unless the call runs past cycle_limit (0: no limit). */
uint32_t psx_mod_call_guest_uncharged(struct CPUState* cpu, uint32_t function, uint32_t return_address,
                                      uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit,
                                      int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(struct CPUState* cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint64_t cycle_limit, int* charged, uint64_t* cycles);

/* Named commands (16, names below 64 characters) and counters (128 names kept by pointer). */
int psx_mod_register_command(const char* name, PsxModCommandFn handler);
int psx_mod_run_command(const char* name, const char* args, char* reply, int size);
void psx_mod_counter_add(const char* name, uint32_t amount);
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow);

/* Options of the committed plan (live values first), copied with their terminator; 0 when there is
 * none or it does not fit. The current forms use the running plug-in's package and feature. */
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                         unsigned size);
int psx_mod_current_option_value(const char* option, char* buffer, unsigned size);
int psx_mod_current_resource_path(const char* resource, char* buffer, unsigned size);

/* Widescreen and display state of the current frame, and the GPU's tags for the packet at a guest
 * address (HUD, anchors, screen masks, world geometry, feedback rectangles). */
int32_t psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_tag_hud_primitive(uint32_t address, int32_t side);
void psx_mod_anchor_hud_primitive(uint32_t address, int32_t anchor);
void psx_mod_tag_screen_mask_quad(uint32_t address);
void psx_mod_tag_radial_screen_mask_quad(uint32_t address, float factor);
void psx_mod_tag_world_primitive(uint32_t address, int32_t flag);
void psx_mod_tag_feedback_rect(uint32_t address);
void psx_mod_set_adaptive_backdrop_preload(int flag);
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

/* The internal resolution asked of the host, in lines: 0 (none) or 120..8192; 0 when refused. */
int psx_mod_set_internal_resolution(uint32_t lines);

/* Immediate-operand selectors (during activation) and the draw-distance clamp switch. */
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector);
uint32_t psx_mod_immediate_selector(uint32_t group);
uint32_t psx_mod_immediate_select(uint32_t group);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

/* Disc services. The bytes of a verified resource of the running plug-in's feature. */
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, size_t* size);
/* During activation: count 2336-byte Mode 2 sectors (subheader first) of a resource, from byte
 * offset, appended behind the disc's last sector; *start is their first sector. */
int psx_mod_append_disc_extent(const char* resource, size_t offset, uint32_t count, uint32_t* start);
/* One CD audio track to append: count 2352-byte sectors of a resource from offset, or (resource
 * null, offset and count 0) an audio track of the stock disc by its number. */
typedef struct VIDOdeCddaTrackSource {
    const char* resource_id;
    uint64_t offset;
    uint32_t sector_count;
    uint32_t stock_track;
} VIDOdeCddaTrackSource;
/* During activation: all the tracks or none, with each one's start sector and length. */
int psx_mod_append_cdda_tracks(const VIDOdeCddaTrackSource* sources, uint32_t count, uint32_t* starts,
                               uint32_t* counts);
/* A file of the disc as the mods present it ("DIR/NAME", either slash, any case). A null buffer
 * with capacity 0 asks for the size alone. */
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t capacity, uint32_t* size);

/* Device uploads from guest RAM (word-aligned, wholly inside RAM). A width x height rectangle of
 * 16-bit pixels to VRAM at x, y; count bytes to SPU RAM at spu_address (a multiple of 8), with the
 * SPU's transfer mode put back afterwards when restore is set. */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t count, int restore);

/* The SPU's sample banks (1..31, 16..0x80000 bytes in 16-byte blocks, kept for the process; a
 * second registration succeeds only with the same bytes) and its 24 private voices beside the
 * game's. params: volume left, right, pitch, start (x8), ADSR1, ADSR2, envelope level, repeat (x8);
 * mode bit 0 noise, bit 1 reverb. bind_voice_bank: the bank (0: SPU RAM) a game voice reads at its
 * next key-on. */
int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t params[8], int mode);
int psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active(void);

/* HD textures: the pack folder is the running plug-in's resource of that id; dumping needs an
 * active pack. 1 when done; failures are printed. */
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack(void);

/* Texture banks (numbers 1..65535, defined once for the process, 256 MiB in all) and the packet
 * memory whose shaded textured triangles name a bank in the colour words' top bytes. */
typedef void (*TextureBankResolver)(uint64_t bank, int* width, int* height);
void psx_mod_set_texture_bank_batching(int on);
void psx_mod_set_texture_bank_resolver(TextureBankResolver resolver);
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* texels);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

/* Pads. A controller source fills a state (struct_size 28, buttons active low, sticks 0..255, analog
 * 0 or 1) for player 0 or 1 and answers non-zero; zero leaves the pad neutral. */
typedef int (*VIDOdeControllerSourceFn)(uint32_t player, VIDOdeControllerState* state);
int psx_mod_set_controller_source(uint32_t player, VIDOdeControllerSourceFn source);
int psx_mod_set_controller_source_connected(uint32_t player, int connected);

/* The finished pad a transform sees (struct_size 44; 48 with the netplay word) and the output it
 * edits (struct_size 40). Pad types: 0 digital, 1 analog, 2 JogCon, 3 NeGcon. flags bit 3: the pad
 * did not come from a mod controller source. */
struct VIDOdePadFrame {
    uint32_t struct_size;
    uint32_t player;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t pad_type;
    uint32_t flags;
    uint32_t extra[2];
    uint32_t netplay_word;
};
struct VIDOdePadOutput {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t pad_type;
    uint32_t lx, ly, rx, ry;
    uint32_t extra[3];
};
/* Non-zero: the edited output stands; zero: the proposal as it was handed in. */
typedef int (*VIDOdePadTransformFn)(const VIDOdePadFrame* frame, VIDOdePadOutput* output);
typedef struct VIDOdePadTransform {
    uint32_t struct_size; /* 24 */
    uint32_t allowed_types; /* mask of pad types 0..3 the transform may produce */
    uint32_t initial_type;
    uint32_t reserved;
    VIDOdePadTransformFn transform;
} VIDOdePadTransform;
/* Installs a copy of the registration for player 0 or 1, or removes it (null). */
int psx_mod_set_pad_transform(uint32_t player, const VIDOdePadTransform* transform);

/* Render transactions: guest code run a second time within a frame to draw another picture, with
 * the whole machine rolled back afterwards. The descriptor: struct_size at least 16; alpha_q16 the
 * picture's phase in the frame (16.16, 1..65535) for a render pass, the period in frames (1..8) for
 * a stereo pair, 0 otherwise; the rectangle in VRAM pixels (w, h non-zero; within 1024 x 512 for
 * local views, stereo pairs and captures). */
typedef struct RenderPassDesc {
    uint32_t struct_size;
    uint32_t alpha_q16;
    uint16_t x, y, w, h;
} RenderPassDesc;
/* Draws the picture with the guest's own code; non-zero keeps it. */
typedef int (*PsxModRenderPassFn)(struct CPUState* cpu, void* user, uint32_t alpha_q16);
/* Draws one eye (0 or 1) of a stereo pair; the last argument is 0. Non-zero keeps the eye. */
typedef int (*PsxModStereoEyeFn)(struct CPUState* cpu, void* user, uint32_t eye, uint32_t reserved);
int psx_mod_render_pass(struct CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback, void* user);
int psx_mod_render_local_view(struct CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback,
                              void* user);
/* Both eyes from the same machine state, published together. */
int psx_mod_render_stereo(struct CPUState* cpu, const RenderPassDesc* desc, PsxModStereoEyeFn callback, void* user);
/* The rectangle drawn and read back as 8-bit RGBA (w x h x 4 bytes, bottom row first). */
int psx_mod_render_capture_rgba(struct CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback,
                                void* user, void* destination, size_t destination_size);
/* The status a transaction would meet now: 0 ready, 1 the renderer cannot now, 2 the renderer's
 * configuration refuses, 3 disabled after faults, 4 the session refuses, 5 shed, 6 busy. */
int psx_mod_render_pass_status(void);
int psx_mod_render_local_view_status(void);
int psx_mod_render_stereo_status(void);
/* 1 while a local view's callback runs. */
int psx_mod_local_view_scope(void);
/* The camera pose the GTE projects through, only inside a transaction's callback: struct_size at
 * least 76; rotation in 4.12 fixed point (-4096..4096); view offset within -65536..65536;
 * projection mode 0 or 1 (1: focal lengths positive); divisor at most 65535. */
typedef struct PsxModRenderPose {
    uint32_t struct_size;
    int32_t m[3][3];
    int32_t view_x, view_y, view_z;
    int32_t projection_mode;
    uint32_t projection_divisor;
    int32_t focal_x, focal_y;
    int32_t offset_x, offset_y;
} PsxModRenderPose;
int psx_mod_render_view(const PsxModRenderPose* pose);
int psx_mod_render_view_offset(int x, int y, int z);
/* Inside a callback: runs guest code from start until stop (a budget of 1,000,000 cycles). */
int psx_mod_run_guest_span(struct CPUState* cpu, uint32_t start, uint32_t stop);
/* Allows render passes and stereo pairs while netplay is active. */
int psx_mod_set_render_pass_netplay(int flag);
int psx_mod_set_render_pass_flip(int on);
int psx_mod_set_stereo_presentation(int mode);

/* Render-pass planning. Once per guest frame: the phases (16.16, 1..65535) of the picture's span
 * at which the host will present, as many as fit its spare time; period 1..8 guest frames, frame
 * offset 0..8. 0 when refused or nothing is wanted. */
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t frame_offset, uint32_t* phases, uint32_t capacity);
/* struct_size at least 20; period non-zero; w and h non-zero. */
typedef struct RenderPassFrameDesc {
    uint32_t struct_size;
    uint32_t period;
    uint32_t frame_offset;
    uint16_t x, y, w, h;
} RenderPassFrameDesc;
/* Plans the frame and runs one render pass per planned phase; the number of passes kept. */
int psx_mod_render_pass_frame(struct CPUState* cpu, const RenderPassFrameDesc* desc, PsxModRenderPassFn callback,
                              void* user);
/* For an activation callback: the rate option's value ("display" or missing: 0) becomes the frame
 * interpolation rate, with render passes as the interpolation source. */
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, int flip);

/* Motion tracking: guest variables sampled every real frame, paired with the previous frame's and
 * blended back into guest memory inside render passes. The matrix layout, also in guest memory:
 * rotation 4.12 row by row, two bytes unused, translation x, y, z. */
typedef struct PSXMotionMatrix {
    int16_t m[3][3];
    int16_t unused;
    int32_t t[3];
} PSXMotionMatrix;
/* Entry types: 1 matrix, 2 matrix whose rotation is not blended, 3 three words, 4 three halfwords,
 * 5 three 12-bit angles in halfwords, 6 one word, 7 nine halfwords of rotation. */
enum {
    PSX_MOTION_MATRIX = 1,
    PSX_MOTION_TRANSLATION = 2,
    PSX_MOTION_VEC32 = 3,
    PSX_MOTION_VEC16 = 4,
    PSX_MOTION_ANGLES = 5,
    PSX_MOTION_WORD = 6,
    PSX_MOTION_ROTATION = 7
};
typedef struct MotionSet MotionSet;
/* Translation per frame in guest units (0 or less: unlimited); rotation in radians (0 or less: pi). */
typedef struct PSXMotionLimits {
    double max_translation;
    double max_rotation;
} PSXMotionLimits;
typedef struct PSXMotionStats {
    uint32_t entries, pairs, rejected, unmatched, frame_distance;
} PSXMotionStats;
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
MotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(MotionSet* set);
void psx_motion_invalidate(MotionSet* set);
void psx_motion_begin(MotionSet* set, uint32_t frame);
int psx_motion_track(MotionSet* set, uint32_t type, uint32_t address, uint32_t key);
uint32_t psx_motion_prepare(MotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats);
void psx_motion_apply(MotionSet* set, double fraction);
/* out: a PSXMotionMatrix for types 1, 2 and 7, one int32_t for type 6, three for types 3 to 5.
 * 1 blended, 0 only the current value, -1 no such entry. */
int psx_motion_blend_at(MotionSet* set, uint32_t type, uint32_t address, double fraction, void* out);
/* max_angle 0 or less means pi; 0 when the rotations could not be blended (out is b). */
int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, double fraction, double max_angle,
                            PSXMotionMatrix* out);
int psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out);
int psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int write_rotation);

/* Projection capture: every RTPS/RTPT of a real frame recorded with its caller, vertices and
 * matrix, paired with the previous frame's, and replayed inside render passes with a blended matrix. */
typedef struct ProjectionHistory ProjectionHistory;
typedef struct ProjectionStats {
    uint32_t captured, paired, moving, unmatched, rejected, overflow, replayed;
} ProjectionStats;
/* capacity 1..262,144 records */
ProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory* history);
void psx_projection_invalidate(ProjectionHistory* history);
void psx_projection_capture_begin(ProjectionHistory* history);
void psx_projection_capture_end(ProjectionHistory* history, uint32_t frame_distance, double translation_threshold);
void psx_projection_replay_begin(ProjectionHistory* history, uint32_t phase_q16);
void psx_projection_replay_end(ProjectionHistory* history);
void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out);
/* The GTE's projection hook: 1 when it replaced the matrix for this command. */
int psx_projection_command(struct CPUState* ctx, uint32_t command);

#ifdef __cplusplus
}
#endif

#endif
