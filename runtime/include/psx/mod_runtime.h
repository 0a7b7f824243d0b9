// Mod-runtime services used by the machine core, the GTE and the GPU.
#pragma once

#include <stdint.h>

#include "psx/core_upcalls.h"
#include "psx/mod_api.h"
#include "psx/render_pass_plan.h"

struct CPUState;
struct RenderPassStoreTarget;
struct PsxLobbyMatchCaps;

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while mods hook guest instructions, patch immediates live, or hook function entries
// (the hooked addresses are armed in the guest-code events).
extern int32_t g_psx_mod_instruction_hooks;
extern int32_t g_psx_mod_immediate_live;
extern int32_t g_psx_mod_function_entry_hooks;
// Non-zero while mods replace guest functions.
extern int32_t g_psx_mod_guest_functions;

// Runs a mod's replacement of the guest function at pc; 1 when it did.
int psx_mod_dispatch_guest_function(struct CPUState* ctx, uint32_t pc);
// At the first dispatch of the game's entry (any segment) the committed plan's main-executable
// writes are applied, once their expected bytes are all in place.
void mod_runtime_on_dispatch(uint32_t pc);
// Saves the hook context (which plug-in runs, on which CPU state, nesting depth) and answers its
// finished flag; restore puts a saved one back.
int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record);
int psx_mod_function_entry_active(void);
// Non-zero when the active game profile allows savestates.
int psx_mod_netplay_savestates_supported(void);
// Performs a store made during a render pass: -1 when performed, else the class it was dropped
// as (0 spu, 1 cd, 2 timer, 3 dma, 4 gpu, 5 other).
int32_t render_pass_store_to(struct RenderPassStoreTarget* target, uint32_t addr, uint32_t value, uint32_t width);
// The class of a device store inside a transaction: -1 passed to the device, else the drop class.
int32_t render_pass_mmio_class(uint32_t addr, uint32_t value, uint32_t width);
// Before every device read inside a transaction: 1 allowed, 0 refused (a fault that rolls back).
int32_t render_pass_mmio_read_allowed(uint32_t addr, uint32_t width);
// Session set-up: statistics, permissions and the stereo state cleared; passes enabled again.
void render_pass_reset_session(void);
// 1 when PSX_RENDER_PASS_VERIFY asks for the state comparison after every rollback.
int render_pass_verification_enabled(void);
int32_t psx_mod_host_output_scope(void);

// The mod's switch that allows render passes while dual-raster authority is on (netplay).
int32_t render_pass_netplay_enabled(void);
void psx_mod_instruction(struct CPUState* ctx, uint32_t pc, uint32_t word);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
// 1 when a hook handled the call to the guest function at pc (the guest resumes at ra).
int psx_mod_function_entry(struct CPUState* ctx, uint32_t pc);
void mod_runtime_on_vblank(void);
// Session set-up: runs the committed plan's plug-in activations and rebuilds the hook tables.
void mod_runtime_activate_plugins(void);
// The mod runtime's part of every session set-up, in the host's order: the per-session resets,
// whether only a local view is drawn, the immediate-patch session, activation and the savestate
// scope; 0 (with the reason printed) refuses the session.
int mod_runtime_begin_session(int online);
// Vblanks seen by the mod runtime (the time stamp of counters).
uint64_t mod_runtime_vblank_count(void);

// Patch sites: session set-up clears selectors and flags, begins a session (online refuses
// non-zero selectors) and brackets activation; 0 from session_valid refuses the session.
void psx_mod_immediate_reset(void);
int psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);
int mod_texture_packet_bank(uint32_t packet_addr, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t packet_addr, float w[3], float xy[6]);
// Pixels of texture bank (bank & 0xFFFF) as VRAM words with their size; null when it has none.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height);
// 1 when bank draws may be batched under these mask-check and semi-transparency settings.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);

// The disc as mods present it: an extent of data sectors appended after the image, sector patches
// and replacement CD audio tracks. Without a mod plan nothing is covered.
//
// Start LBA of the appended extent; 0 when none.
uint32_t mod_runtime_disc_extent_start(void);
// The image's sector count, or the end of the appended extent when that is larger.
uint32_t mod_runtime_disc_sector_count(uint32_t image_sectors);
// 1 when lba lies in the appended extent and its sector was written to out (2352 raw bytes, or the
// 2048 user bytes when raw is 0); 0 when not covered or len is too small.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* out, uint32_t len);
// Applies the committed plan's patches of this sector to the bytes just read, in place (raw
// non-zero: a 2352-byte raw sector, else 2048 bytes of user data); only once disc patches are on.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, uint32_t len);
// 1 + the number of mod CD audio tracks, or 0 when mods supply none.
int mod_runtime_cdda_track_count(void);
// With mod CD audio tracks: the lead-out for n = 0, the start of mod track n for n >= 2; else 0.
uint32_t mod_runtime_cdda_track_start(int n);
// With mod CD audio tracks: 1 when the mod filled the 2352-byte sector, 2 when it is image sector
// *target (to be read raw), 0 when not covered.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* out, uint32_t len, uint32_t* target);
// How the mod runtime learns which disc of a multi-disc set is mounted (null callbacks: unknown).
typedef const char* (*ModMountedDiscPathFn)(void);
typedef int (*ModMountedDiscIndexFn)(void);
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path_fn, ModMountedDiscIndexFn index_fn);
// The mounted disc's index as the resolver tells it (0 without one), and whether the game has started.
int psx_mod_mounted_disc(void);
int psx_mod_game_started(void);
// Called while long disc-file reads run, so that the freeze watchdog sees progress.
void mod_runtime_set_progress_hook(void (*hook)(void));
// A plug-in's answer to which disc it wants (its result) and whether to change now (*allowed).
typedef int32_t (*DiscRequestProvider)(int32_t* allowed);
// Taken only from a plug-in during its activation; null clears it.
void psx_mod_set_disc_request_provider(DiscRequestProvider provider);

// Disc files as mods present the disc: 1 with the file's first sector and size when the mounted
// disc holds such a file of 1 to 737,280,000 bytes, else 0 with both outputs 0.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

// The render-pass scheduler's statistics (648 bytes). Text pointers are null when there is none.
typedef struct RenderPassFailure {
    const char* reason;
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint16_t rect[4];  // x, y, w, h
    const char* gl_reason;
    const char* gl_resource;
    uint32_t gl_status, fbo_status, gl_error_before, gl_error;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
} RenderPassFailure;

typedef struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
        checkpoint_refused;
    RenderPassFailure last_failure;
    uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];  // not always NUL-terminated
    uint64_t verify_checks, verify_mismatch, spans, span_failures;
    uint64_t dropped[6];  // guest device writes dropped during passes: spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
} RenderPassStats;
void render_pass_get_stats(RenderPassStats* out);

// Stereo pair statistics (176 bytes).
typedef struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    const char* last_failed_reason;
} RenderStereoStats;
void render_stereo_get_stats(RenderStereoStats* out);

// The title's netplay profile (null when none); see psx_mod_register_netplay_profile.
const VIDOdeNetplayProfile* psx_mod_netplay_profile(void);
// The profile's version text, or fallback when no profile is registered.
const char* psx_mod_netplay_version(const char* fallback);
// 1 when the profile allows rollback (also when there is no profile).
int psx_mod_netplay_rollback_supported(void);
// Whether the profile's netplay session is active (set by the netplay commits and clears).
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
// The session id mixed with the profile's version and aspect (the id itself without a profile).
uint32_t psx_mod_netplay_session_id(uint32_t id);
// The agreed settings fingerprint: 64 hexadecimal digits (stored in lower case, only with a
// profile that has a settings package) or "" to clear; 0 leaves the stored one.
int psx_mod_netplay_set_options_identity(const char* identity);
// For an empty or 64-hex-digit text, the 64-digit lower-case identity binding it to the profile
// (without one, the text in lower case) into out[65]; 0 for a missing out or a malformed text.
int psx_mod_netplay_content_identity(const char* text, char* out);
// The display aspect in force for the profile (0 4:3, 1 16:9, 2 21:9); set only to an aspect the
// profile permits.
int psx_mod_netplay_set_aspect(uint32_t aspect);
int psx_mod_netplay_aspect(void);
// The profile's own state digest while its session is active: whether it supplies one, and its value.
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
// 1 when the profile needs the OpenGL renderer's retained texture banks.
int psx_mod_netplay_requires_texture_banks(void);
// 1 when renderer kind (1 = OpenGL) may run the profile's matches.
int psx_mod_netplay_renderer_allowed(int renderer);

// Disc patches of the active mods take effect from here on.
void mod_runtime_enable_disc_patches(void);
// The disc a mod asks the tray for (0: none); *allowed says whether it may be changed now.
int mod_runtime_disc_request(int32_t* allowed);
// A mod's disc-speed divisor (-1: none) and instant-read budget (0: none).
int psx_mod_disc_speed_divisor(void);
int psx_mod_instant_read_budget(void);

// After a state load: re-applies the committed main-executable writes where every guarded byte
// holds its stock or its patched value; forgets captured projections.
void mod_runtime_on_savestate_loaded(void);
void psx_projection_reset_session(void);
// 0 when the active netplay profile forbids savestates, else 1.
int psx_mod_netplay_savestates_supported(void);

#ifdef __cplusplus
}

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace VelmoraV4 {
struct DrawDistanceClampSite;
struct ModImmediateSite;

// Fingerprint of the active mod plan; empty when there is none.
const std::string& mod_runtime_fingerprint();
// Reads a disc file (sectors patched by mods included) into its whole sectors, with its first
// sector and size. false with "<path>: <reason>" in error (when given).
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>& bytes,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// The mod runtime's private disc copy that a session mounts instead of the stock disc; empty when none.
std::filesystem::path mod_runtime_effective_disc_path();

// The image fingerprint of a disc or executable image: a CHD over its 2352-byte raw sectors, a
// cue sheet over its data track's file, any other image over the whole file. An empty path gives
// an empty hash; on failure hash is empty and error (when given) says why.
bool sha256_file(const std::filesystem::path& path, std::string& hash, std::string* error);

// Readies the mod runtime over the mods folder (the catalog, the user's choices, the texture-pack
// folders and the executable's fingerprint); the main-executable writes of a plan apply at the
// first dispatch of entry_address. false with the reason in error.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, uint32_t entry_address,
                            const std::filesystem::path& game_image, std::string& error);
// Resolves the selection for the disc and installs the plan: stock ranges checked, the derived
// disc built or reused, state.toml saved (offline) and the sector indexes built. Before
// initialisation it succeeds with nothing installed. false with the reason in error.
bool mod_runtime_commit(const std::string& disc_path, std::string& error, bool offline);
// The same with a progress function for the launcher (false from it cancels).
bool mod_runtime_prepare_for_launcher(const std::string& disc_path, std::string& error,
                                      const std::function<bool(float, const std::string&)>& progress);
// Runs the media preparers of the selection for the disc.
bool mod_runtime_prepare_resources(const std::string& disc_path, std::string& error);
bool mod_runtime_try_prepare_cached(const std::string& disc_path);
// The mods root the catalog was given.
const std::filesystem::path& mod_runtime_root();
// Ids of the committed packages whose saves are kept apart from the unmodded game's.
const std::vector<std::string>& mod_runtime_committed_isolated_packages();
// The resolver's path function (null when none is set).
ModMountedDiscPathFn mod_runtime_mounted_disc_path_fn();

// Netplay content. The host sets whether peers negotiate mod content, then commits one of the
// netplay plans before a match; all answer false with the reason in error.
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// The plan fingerprint this peer's committed plan must reproduce; empty outside netplay.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
// The title profile's plan: its plug-ins and the settings agreed with the host's offer (also true
// without a profile, after the clear).
bool mod_runtime_commit_netplay(const std::string& disc_path, std::string& error);
// The host's offered plan from the lobby's match capabilities; the catalog is restored on failure.
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string& error);
// The own selection under netplay rules, whose portable fingerprint the peers compare.
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string& error);
// The fingerprint of the current selection when it resolves with only verified resources, else empty.
std::string mod_runtime_plan_fingerprint_portable();
// Only the features that change this player's own view; never fails (the vanilla plan instead).
bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string& error);
// The vanilla plan; always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// Back from a match: the offline selection as it was before the first netplay commit changed it.
void mod_runtime_end_netplay();
// The settings fingerprint of a title-profile offer of exactly one package.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error);
// An own-view plan with plug-ins is committed; and one of its plug-ins reads local input.
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();
// The key separating savestates of different committed content: empty (shared with the unmodded
// game) or 64 lower-case hexadecimal digits.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
void mod_runtime_set_hide_hidden_features(bool on);
bool mod_runtime_hide_hidden_features();

// What the plug-in audit found in the manifest.toml files below a set of package folders.
struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered ids no readable manifest declares (registry order)
    std::vector<std::string> declared;    // ids the readable manifests declare, ascending, once each
    std::vector<std::string> errors;      // one line per problem, in the order met
    size_t manifests_read = 0;
};
// Never throws: a folder that is missing or cannot be walked and a manifest that does not read each
// add one error line. Directory links are not followed.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& folders);
}  // namespace VelmoraV4

// Patch sites of the game's draw-distance clamps (256) and immediate operands (4096), installed at
// start-up: addresses physical, sorted, invalid immediate sites skipped; the number kept.
int psx_draw_distance_set_clamp_sites(const VelmoraV4::DrawDistanceClampSite* sites, int count);
int psx_mod_immediate_set_sites(const VelmoraV4::ModImmediateSite* sites, int count);
// The clamp site at address (any segment) whose expected word is word, or null.
const VelmoraV4::DrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
// Non-zero while the clamp is switched on and sites exist.
extern "C" int32_t g_psx_draw_distance_clamp_live;
// The internal resolution a mod asked for (lines; 0 none), and its per-session reset.
extern "C" int psx_mod_internal_resolution_request(void);
extern "C" void psx_mod_internal_resolution_reset(void);
int psx_draw_distance_clamp_site_count(void);
int psx_mod_immediate_site_count(void);
#endif

// Mod options and features changed from an in-game menu: the selection, the live application, and
// the save of the selection to the state file.
#ifdef __cplusplus
extern "C" {
#endif
// 1 when the catalog took the change (effective at the next commit).
int psx_mod_feature_enable(const char* package, const char* feature, int enable);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
// 1 when a plug-in of the committed plan took the value at once, 0 when none did, -1 in netplay.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_option_live_capable(const char* package, const char* feature);
int psx_mod_save_selection(void);
#ifdef __cplusplus
}
struct RecompLauncherCModProvider;
namespace VelmoraV4 {
// The launcher's mod provider table, or null when there are no mods.
const RecompLauncherCModProvider* mod_runtime_launcher_provider();
}
#endif
