// Netplay session start from the host: the configuration's last completion before the engine starts.
#include "host/netplay_launch.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "disc/disc_identity.h"
#include "host/disc_select.h"
#include "host/frame_pacing.h"
#include "host/launcher_netplay.h"
#include "host/mod_present.h"
#include "host/host_state.h"
#include "host/netplay_admit.h"
#include "host/launcher_records.h"
#include "host/netplay_present.h"
#include "host/session.h"
#include "input/player_input.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/hash.h"
#include "psx/idle_skip.h"
#include "psx/memory.h"
#include "psx/lobby.h"
#include "psx/mod_runtime.h"
#include "psx/netplay_config.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/scheduler.h"
#include "host/host_frame.h"
#include "psx/gpu_ws_config.h"
#include "psx/pgxp.h"
#include "psx/mod_api.h"
#include "psx/memory.h"
#include "psx/memcard.h"
#include "psx/gr_backend.h"

namespace {

// The whole content of the last verified disc, which peers compare before the first tick.
std::string s_session_disc_data_fp;

// Accepts digits in either case. Any other character counts as 0, so in netplay_fold_timing_tag a
// stray character acts like a '0' digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

}  // namespace

// Packs the guest cycle scale and the batch setting into one word for netplay_fold_timing_tag.
// Scale 3 gives 0x6C000003 without batch and 0x6C800003 with it. Below 2 the tag is 0, which
// changes no digit when it is folded in by XOR.
uint32_t netplay_timing_tag(uint32_t scale, bool batch)
{
    if (scale < 2)
        return 0;
    return scale | (batch ? 0x00800000u : 0u) | 0x6C000000u;
}

// XORs the tag into the last eight hex digits of a 64-digit fingerprint, in place. Peers that
// start from the same fingerprint but run with different timing therefore end up with different
// strings.
void netplay_fold_timing_tag(char* fp, std::size_t size, uint32_t tag)
{
    // 64 digits and the terminator need 65 bytes; a smaller buffer is left untouched.
    if (size < 65)
        return;
    // Anything that is not exactly 64 characters long, such as the empty content_fp, is replaced
    // by a fixed filler: 56 characters, then eight zeros with their terminator. XOR with those
    // zeros makes the last eight digits the tag itself.
    if (std::strlen(fp) != 64) {
        for (int i = 0; i < 28; ++i)
            std::memcpy(fp + 2 * i, "0c", 2);
        std::memcpy(fp + 56, "00000000", 9);
    }
    char tag_text[9];
    std::snprintf(tag_text, sizeof tag_text, "%08x", tag);
    static const char kDigits[] = "0123456789abcdef";
    // Works digit by digit: 'a' in the fingerprint and '6' in the tag give 10 ^ 6 = 12, written
    // 'c'. Folding the same tag a second time would cancel the first, so fold once per
    // fingerprint.
    for (int i = 0; i < 8; ++i)
        fp[56 + i] = kDigits[hex_value(fp[56 + i]) ^ hex_value(tag_text[i])];
}

// Fills in the fields of cfg that the engine compares between peers. netplay_verify_disc has to
// run first, because disc_data_fp is copied from the hash it leaves behind. On a refusal cfg may
// already be partly changed.
bool netplay_launch_complete(PsxNetplayConfig& cfg, uint32_t cycle_scale, bool batch)
{
    if (!cfg.bind[0]) {
        std::fprintf(stderr, "velmora: netplay refused \xE2\x80\x94 empty bind (bind='%.63s' peer='%.63s' session=%u)\n",
                     cfg.bind, cfg.peer, cfg.session_id);
        return false;
    }
    // An input_player other than 0 or 1 means no usable choice was made: take the first of the two
    // players whose device_kind is not 0, or player 0 when neither has one.
    if (cfg.input_player != 0 && cfg.input_player != 1)
        cfg.input_player = g_players[0].device_kind != 0 ? 0 : g_players[1].device_kind != 0 ? 1 : 0;
    // Two seats in every match; a seat of ours beyond them would be moved silently by the engine.
    cfg.seats = 2;
    // Slots 0 and 1 pass and slot 2 is refused. A spectator takes no seat, so its slot is not
    // checked.
    if (!cfg.spectator && cfg.local_slot >= cfg.seats) {
        std::fprintf(stderr, "velmora: netplay refused \xE2\x80\x94 local slot %d is beyond the %d seats of the match\n",
                     cfg.local_slot, cfg.seats);
        return false;
    }
    // The content both peers must hold: the negotiated plan's fingerprint when no settled room
    // carries it (a LAN match, or a room whose caps are not settled).
    cfg.content_fp[0] = 0;
    // Without negotiation, or with valid caps on a transport other than 2, content_fp stays empty
    // at this point. The timing fold below can still turn it into the filler plus tag.
    if (g_netplay_content_negotiation) {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        if (cfg.transport == 2 || !caps || !caps->valid) {
            const std::string& plan = VelmoraV4::mod_runtime_session_plan_fp();
            std::snprintf(cfg.content_fp, sizeof cfg.content_fp, "%.64s", plan.c_str());
        }
    }
    // Two images of one game, or two BIOS images, that differ in any byte run apart: the peers
    // compare both before the first tick.
    std::snprintf(cfg.disc_data_fp, sizeof cfg.disc_data_fp, "%.64s", s_session_disc_data_fp.c_str());
    uint8_t bios[32];
    psx_sha256_compute(memory_get_bios_ptr(), PSX_BIOS_ROM_SIZE, bios);
    // Each call writes two digits and a terminator, which the next call overwrites. The last
    // terminator lands at index 64.
    for (int i = 0; i < 32; ++i)
        std::snprintf(cfg.bios_fp + 2 * i, 3, "%02x", bios[i]);
    // At scale 1 the fingerprint keeps its plain form. The fold has to come after content_fp is
    // set above, or the plan's fingerprint would overwrite the tag.
    if (cycle_scale != 1) {
        netplay_fold_timing_tag(cfg.content_fp, sizeof cfg.content_fp, netplay_timing_tag(cycle_scale, batch));
        std::printf("velmora: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", cycle_scale,
                    batch ? 1 : 0);
    }
    return true;
}

// Verdict of the last netplay_verify_disc call that was given a path. A later call with an empty
// path relies on it.
int g_session_netplay_disc_ok = 0;
// Set when a serial was expected and the disc's serial matches it. It is separate from the netplay
// verdict and decides whether the quick-start script is installed.
int g_session_disc_is_game = 0;

// Checks the disc and records the result in the session globals. A non-empty path replaces the
// whole earlier result, even when the new disc is refused, so a later rematch with an empty path
// is then refused too.
bool netplay_verify_disc(const std::filesystem::path& disc)
{
    if (disc.empty()) {
        // A rematch without a new disc keeps the verdict of the disc already mounted.
        if (g_session_netplay_disc_ok && !g_session_disc_fp.empty())
            return true;
        std::fprintf(stderr, "velmora: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported "
                             ".cue dump)\n");
        return false;
    }
    const VelmoraV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const VelmoraV4::DiscIdentity id =
        VelmoraV4::identify_disc(disc, expected_serial_for_disc(disc, g_lnch_expected_serial), g_lnch_expected_crc,
                                 g_lnch_has_crc != 0, false, &expect);
    g_session_disc_fp = id.toc_fingerprint;
    // Both conditions count: a disc that passes the policy but yields no TOC fingerprint is still
    // refused.
    g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty() ? 1 : 0;
    g_session_disc_is_game = id.serial_expected && id.serial_matches ? 1 : 0;
    // The content hash is taken only for an accepted disc. Otherwise it is cleared, so the hash of
    // an earlier disc can't end up in the next configuration.
    s_session_disc_data_fp = g_session_netplay_disc_ok ? VelmoraV4::disc_content_sha256(disc) : std::string();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    if (g_session_netplay_disc_ok)
        return true;
    // The netplay message has priority over the general problem text; if both are empty, the log
    // uses a fixed reason.
    const std::string& why = !id.netplay_message.empty() ? id.netplay_message : id.problem;
    std::fprintf(stderr, "velmora: netplay refused \u2014 disc mount not valid for online (%s)\n",
                 why.empty() ? "TOC fingerprint missing or policy failed" : why.c_str());
    return false;
}

// False means the caller should stop with exit_code, which is then 1. True does not prove that a
// session is running: a failed start that came from the lobby also returns true, after a soft
// exit. exit_code is not written when the result is true.
bool netplay_session_start(PsxNetplayConfig& cfg, const std::filesystem::path& disc, int& exit_code)
{
    if (!netplay_verify_disc(disc)) {
        exit_code = 1;
        return false;
    }
    // The quick-start script drives the menus of the game the configuration names: on any other
    // disc the local pad stays the player's.
    if (g_session_disc_is_game)
        quick_start_install();
    else
        psx_netplay_set_local_pad_filter(nullptr);
    // Zeroed before the engine starts, so the mark of an earlier session does not carry over into
    // this one.
    s_netplay_present_sim_watermark = 0;
    if (!netplay_launch_complete(cfg, psx_guest_cycle_scale_config(), g_psx_gcs_batch != 0)) {
        exit_code = 1;
        return false;
    }
    const int code = psx_netplay_start(&cfg);
    if (code != 0) {
        netplay_start_failure(code, cfg);
        // Without a lobby to go back to, a failed start ends in an exit code. From the lobby it
        // becomes a soft exit with the failure's reason text.
        if (!g_netplay_from_lobby) {
            exit_code = 1;
            return false;
        }
        netplay_soft_exit("netplay_start_failed");
        g_netplay_exit_reason_text = netplay_start_failure_why();
        return true;
    }
    apply_netplay_local_viewport_aspect(true);
    const char* transport = psx_netplay_transport_name();
    std::printf("velmora: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%.63s peer=%.63s "
                "session=%u\n",
                transport, cfg.local_slot, cfg.input_player, cfg.input_delay, cfg.force_turn ? 1 : 0, cfg.bind,
                std::strcmp(transport, "ice") == 0 ? "(ice)" : cfg.peer, cfg.session_id);
    return true;
}

// Waits for the peer, then switches the host to its lockstep settings. It does nothing when no
// netplay session is active.
void netplay_lockstep_entry(int session_index)
{
    if (!psx_netplay_active())
        return;
    // SDL_FlushEvent only drops what is already in SDL's queue, so pending system events are
    // pumped into it first. A quit request from before the wait is thereby discarded.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    std::printf("velmora: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    // The wait can end in a return to the lobby. Leaving here keeps vsync, idle skip and FMV skip
    // as they were.
    if (psx_return_to_lobby_requested())
        return;
    // The flag has to be set before the cadence is applied, so that the call sees it.
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::printf("velmora: netplay \xE2\x80\x94 idle_skip forced off\n");
        std::fflush(stdout);
    }
    // activate_session_mods puts this setting back from its baseline when the next session begins;
    // it does not do so for g_idle_skip_enabled.
    g_auto_skip_fmv = 0;
    std::printf("velmora: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
    // Only a rematch, with index 1 or higher, logs this state; an empty stall text is printed as
    // "-".
    if (session_index >= 1) {
        char stall[96] = {0};
        uint32_t sim = 0;
        int32_t lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
        std::fprintf(stderr, "velmora: rematch enter-guest sim=%u stall=%s lead=%d cyc=%llu\n", sim,
                     stall[0] ? stall : "-", lead, static_cast<unsigned long long>(psx_get_cycle_count()));
        std::fflush(stderr);
    }
}

// Picks one of four commit calls. A netplay profile comes first, whatever the negotiation setting.
// Then negotiation off takes the view commit, a settled room the room commit, and everything else
// the direct commit.
bool netplay_commit_mods(const std::string& disc_path, std::string& error)
{
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const bool settled = caps && caps->valid;
    if (psx_mod_netplay_profile()) {
        // The profile's aspect follows the room's when the room settled one.
        const int num = settled ? caps->aspect_num : g_video_aspect_num;
        const int den = settled ? caps->aspect_den : g_video_aspect_den;
        // Cross-multiplying compares ratios without division, so 32:18 counts as 16:9 (32 * 9 = 18
        // * 16) and gives 1. 21:9 gives 2 and 4:3 gives 0. The test for non-positive values comes
        // first because 0:0 would otherwise satisfy the 21:9 comparison.
        const uint32_t code = num <= 0 || den <= 0 ? 0 : num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
        if (!psx_mod_netplay_set_aspect(code))
            psx_mod_netplay_set_aspect(0);
        return VelmoraV4::mod_runtime_commit_netplay(disc_path, error);
    }
    if (!g_netplay_content_negotiation)
        return VelmoraV4::mod_runtime_commit_netplay_view(disc_path, error);
    if (settled)
        return VelmoraV4::mod_runtime_commit_for_netplay(disc_path, error);
    return VelmoraV4::mod_runtime_commit_for_direct_netplay(disc_path, error);
}

namespace {

// The settings plug-ins may take over, as they were before the first session's plug-ins ran.
struct ModOwnedBaseline {
    // False until the first activation has stored the values; from then on they are restored, not
    // captured again.
    bool taken = false;
    int vsync = 0, frame_interpolation = 0, frame_interpolation_fps = 0, auto_skip_fmv = 0;
    double guest_frame_period_ms = 0.0, frame_period_ms = 0.0;
};
ModOwnedBaseline s_mod_baseline;

}  // namespace

// Makes the next activation capture a new baseline. The live settings themselves are not put back.
void activate_session_mods_reset_for_tests(void) { s_mod_baseline = {}; }

// Returns the host to its own settings, lets the mod session begin, then applies what it asked
// for. On false the resets have already happened. Either mode pointer may be null.
bool activate_session_mods(bool netplay, int* p1_mode, int* p2_mode)
{
    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    // A rematch in the same process must not inherit what the last session's plug-ins asked for.
    mod_present_reset_session();
    ModOwnedBaseline& b = s_mod_baseline;
    const bool later = b.taken;
    // If a plug-in changed vsync from 1 to 0 in the first session, the second starts from the
    // stored 1. Changes made to these settings elsewhere between sessions are overwritten as well.
    if (!later) {
        b = {true, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv,
             g_guest_frame_period_ms, g_frame_period_ms};
    } else {
        g_video_vsync = b.vsync;
        g_frame_interpolation = b.frame_interpolation;
        g_frame_interpolation_fps = b.frame_interpolation_fps;
        g_auto_skip_fmv = b.auto_skip_fmv;
        // The frame periods go back only if the last session had the native vblank rate flag set.
        // The flag is therefore cleared after this test, not before.
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = b.guest_frame_period_ms;
            g_frame_period_ms = b.frame_period_ms;
        }
    }
    g_mod_native_vblank_rate = 0;
    gr_set_texture_filter(g_video_texfilter);
    // Skipped on the first activation, so a RAM size request or texture bank resolver set before
    // it survives.
    if (later) {
        psx_ram_reset_size_request();
        psx_mod_set_texture_bank_resolver(nullptr);
        psx_mod_set_texture_bank_batching(0);
    }
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_guest_cycle_scale_gate(0);
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    // Has to follow all the resets above, which would otherwise wipe out what the mods set while
    // the session begins.
    if (!mod_runtime_begin_session(netplay ? 1 : 0))
        return false;
    if (netplay && memcard_extension_codec_active()) {
        std::fprintf(stderr, "velmora: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    apply_netplay_local_viewport_aspect(netplay);
    int* const modes[2] = {p1_mode, p2_mode};
    // A negative override means no mod asked for a controller mode, and the caller's value stands.
    for (int p = 0; p < 2; ++p)
        if (modes[p] && g_mod_controller_mode_override[p] >= 0)
            *modes[p] = g_mod_controller_mode_override[p];
    mod_present_apply_load_acceleration();
    return true;
}
