// The in-game menu host. A provider's callbacks may run on whichever thread drives the provider,
// so they never touch the emulator: they post records under one mutex or raise request flags by
// atomic exchange, and read a snapshot that the main thread refreshes. host_pause_service takes
// the posts out on the main thread and acts on them with the mutex released.
#include "input/menu_host.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/quality.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/launcher_adapter.h"
#include "host/host_message.h"
#include "host/session.h"
#include "host/video_settings.h"
#include "input/disc_tray.h"
#include "input/keybinds.h"
#include "input/menu_provider.h"
#include "input/player_input.h"
#include "psx/crash_report.h"
#include "psx/gpu.h"
#include "psx/gte_neighbours.h"
#include "psx/host_osd.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/scheduler.h"

extern "C" void shutdown_runtime(void);

// return_to_launcher sets exactly one of these two: the first for a lobby match that is to start,
// the second for a plain return from a local game. While the first is set, lobby_upkeep does
// nothing.
int g_ovl_launch_to_start = 0;
int g_ovl_frontend_from_local = 0;

namespace {

// Live changes that netplay lets through at once: fullscreen, scanlines, the linear filter.
constexpr uint32_t kNetplayLiveMask = 0x19;
constexpr uint32_t kHeldForMatch = 0x80000000u;

enum : int { kExitNone = 0, kExitQuit = 1, kExitLauncher = 2, kExitRelaunch = 3 };

// Holds its own copies, since the provider's strings need not outlive the callback. An empty
// option marks a switch of the whole feature, with "true" as the value that turns it on.
struct OvlModSet {
    std::string package, feature, option, value;
};

// Guards the posts and the snapshot: the video records, the launcher record, the mod queue, the
// netplay flag and the quality rows, presets and selection. It is not recursive, so a function
// that locks it, such as mh_refresh_snapshot, must not be called while it is held.
std::mutex g_ovl_mu;
PsxHostVideoSettings g_ovl_video_current{};
PsxHostVideoSettings g_ovl_video_boot{};
PsxHostVideoSettings g_ovl_video_post{};
// One slot, not a queue: a second video post before the next service replaces the first. Launcher
// posts work the same way, while mod changes pile up in a vector and are applied in order.
bool g_ovl_video_pending = false;
RecompLauncherCSettings g_ovl_ls_post{};
bool g_ovl_ls_pending = false;
std::vector<OvlModSet> g_ovl_mod_posts;
bool g_ovl_netplay = false;
psxq::Rows g_ovl_q_live;
int g_ovl_q_preset = 0;
int g_ovl_q_base = 0;
psxq::MenuSelection g_ovl_q_sel;
std::string g_ovl_q_summary, g_ovl_q_reason;
int g_ovl_q_detected = 0;

std::string g_ovl_name, g_ovl_keybinds, g_ovl_config, g_ovl_assets, g_ovl_argv0;

// Set and cleared on the main thread; read by the draw adapter wherever the presenter runs.
std::atomic<const PsxMenuProvider*> g_ovl{nullptr};
bool g_ovl_on = false;
bool g_ovl_pause_held = false;

std::atomic<int> g_ovl_pause_wanted{0};
std::atomic<int> g_ovl_reload_binds{0};
std::atomic<int> g_ovl_exit{0};
std::atomic<int> g_ovl_disc_req{0};

const char* const kPsxTextureFilterLabels[] = {"Nearest", "Bilinear", "xBR"};
const int kPsxTextureFilterValues[] = {0, 1, 3};
const char* const kOvlRenderers[] = {"Software", "OpenGL", "Vulkan"};

// The launcher counts filters from 1, the video record from 0, so 3 becomes 4 and
// video_from_launcher takes the 1 off again. Anything outside 0 to 3 shows as the first entry.
int fmv_ui(int fmv) { return (fmv >= 0 && fmv <= 3) ? fmv + 1 : 1; }

int provider_open(const PsxMenuProvider* p) { return (p && p->is_open) ? (p->is_open(p->ctx) != 0) : 0; }

void provider_set_open(const PsxMenuProvider* p, int open)
{
    if (p && p->set_open)
        p->set_open(p->ctx, open);
}

// The bits of a new record that need a restart against both the boot and the current settings,
// so a change undone before a restart needs none; bit 31 when netplay holds some of it back.
int restart_bits_locked(const PsxHostVideoSettings& next)
{
    // The caller must hold g_ovl_mu, as both records compared against are part of the snapshot. A
    // bit must appear in both comparisons to survive: 6 against boot and 3 against current leave
    // 2.
    uint32_t bits = psx_host_video_restart_bits(&next, &g_ovl_video_boot) &
                    psx_host_video_restart_bits(&next, &g_ovl_video_current);
    if (g_ovl_netplay && (psx_host_video_live_changes(&g_ovl_video_current, &next) & ~kNetplayLiveMask))
        bits |= kHeldForMatch;
    // With bit 31 set the int is negative, so a caller has to test for nonzero or single bits, not
    // for a value above 0.
    return int(bits);
}

// A video record from the current snapshot and a launcher-settings record.
PsxHostVideoSettings video_from_launcher(const PsxHostVideoSettings& cur, const RecompLauncherCSettings& ls)
{
    PsxHostVideoSettings v = cur;
    // Any nonzero choice keeps the present fullscreen mode: a current 2 with a launcher 1 stays 2,
    // and a window goes to 1.
    v.fullscreen = ls.fullscreen == 0 ? 0 : (cur.fullscreen ? cur.fullscreen : 1);
    v.texture_filter = psx_texture_filter_value(ls.texture_filter);
    v.fmv_filter = (ls.fmv_filter >= 1 && ls.fmv_filter <= 4) ? ls.fmv_filter - 1 : 0;
    v.scanlines = ls.scanlines != 0;
    v.scanline_strength = ls.scanline_strength;
    v.antialiasing = ls.antialiasing != 0;
    v.dynamic_resolution = ls.dynamic_resolution != 0;
    v.frame_generation = ls.frame_generation != 0;
    v.renderer = ls.renderer_index;
    v.render_thread = ls.render_thread != 0;
    v.present_thread = ls.present_thread != 0;
    return v;
}

// --- callbacks: post or read the snapshot, nothing more -------------------------------------------

int cb_set_paused(int paused)
{
    // Pausing is refused during netplay, but an unpause gets through at all times, so a pause from
    // before the match can still be lifted.
    if (paused) {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_netplay)
            return 0;
    }
    g_ovl_pause_wanted.exchange(paused != 0);
    return 1;
}

int cb_netplay_active(void)
{
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_netplay ? 1 : 0;
}

void cb_video_get(PsxHostVideoSettings* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

int cb_video_apply(const PsxHostVideoSettings* in)
{
    if (!in)
        return 0;
    const PsxHostVideoSettings next = *in;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_video_post = next;
        g_ovl_video_pending = true;
    }
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return restart_bits_locked(next);
}

// A null option asks to switch the whole feature and is stored as an empty string. The change is
// queued here and done by apply_mod_posts; the result tells whether the option can change live,
// and 0 also covers a refused post or a feature switch.
int cb_mod_set(const char* package, const char* feature, const char* option, const char* value)
{
    if (!package || !feature || !value)
        return 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_netplay)
            return 0;
        try {
            g_ovl_mod_posts.push_back(OvlModSet{package, feature, option ? option : "", value});
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return option ? psx_mod_option_live_capable(package, feature) : 0;
}

// Returns 1 when an earlier request is still waiting, so repeated calls collapse into one reload.
int cb_reload_bindings(void) { return g_ovl_reload_binds.exchange(1); }

int cb_request_exit(int kind)
{
    // Kinds 0, 1 and 2 become quit, launcher and relaunch, one higher so that 0 can mean no
    // request; any other kind is stored as a quit. A later request replaces one still waiting.
    const int request = (kind >= 0 && kind <= 2) ? kind + 1 : kExitQuit;
    g_ovl_exit.exchange(request);
    return kind + 1;
}

int cb_disc_count(void) { return psx_disc_tray_disc_count(); }
int cb_disc_mounted(void) { return psx_disc_tray_mounted_disc(); }
const char* cb_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }

// Answers -1 for a disc outside 1 to the count and 3 during netplay. A 0 means queued, not
// mounted: the tray moves in act_on_disc_request, and a failure there reopens the menu.
int cb_disc_insert(int disc)
{
    if (disc < 1 || disc > psx_disc_tray_disc_count())
        return -1;
    if (cb_netplay_active())
        return 3;
    g_ovl_disc_req.exchange(disc);
    return 0;
}

void cb_launcher_game_info(RecompLauncherCGameInfo* out)
{
    if (!out)
        return;
    out->platform = "psx";
    out->system_name = nullptr;
    out->media_noun = "Disc";
    out->texture_filter_labels = kPsxTextureFilterLabels;
    out->texture_filter_values = kPsxTextureFilterValues;
    out->texture_filter_count = 3;
    out->renderer_labels = kOvlRenderers;
    out->renderer_count = 2;
    // The strings are set at attach time and stay put while a provider can call.
    out->title = g_ovl_name.c_str();
    out->keybinds_path = g_ovl_keybinds.c_str();
    out->config_ini_path = g_ovl_config.c_str();
    out->mod_provider = VelmoraV4::mod_runtime_launcher_provider();
    // Without an offer these fields are not written, so the caller's record must be initialised
    // beforehand.
    if (g_quality_offered) {
        out->quality_offered = g_quality_offered;
        out->quality_detected = g_ovl_q_detected;
        out->quality_summary = g_ovl_q_summary.c_str();
        out->quality_reason = g_ovl_q_reason.c_str();
        out->quality_apply = quality_launcher_apply;
        out->quality_redetect = mh_quality_redetect;
    }
    out->netplay_available = g_lnch_netplay_available;
    out->netplay = g_lnch_netplay_available ? &g_lnch_netplay_callbacks : nullptr;
}

void cb_launcher_settings_get(RecompLauncherCSettings* out)
{
    if (!out)
        return;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        const PsxHostVideoSettings& v = g_ovl_video_current;
        out->fullscreen = v.fullscreen;
        out->texture_filter = v.texture_filter;
        out->fmv_filter = fmv_ui(v.fmv_filter);
        out->scanlines = v.scanlines;
        out->scanline_strength = v.scanline_strength;
        out->antialiasing = v.antialiasing;
        out->dynamic_resolution = v.dynamic_resolution;
        out->frame_generation = v.frame_generation;
        out->renderer_index = v.renderer;
        out->render_thread = v.render_thread;
        out->present_thread = v.present_thread;
    }
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        // Texture filter, FMV filter, antialiasing and the other fields set in both blocks end
        // with the value from these rows, so this block has to stay after the first.
        const psxq::Rows r = g_ovl_q_sel.seed(g_ovl_q_live);
        out->texture_filter = r.texture_filtering;
        out->fmv_filter = r.fmv_filter;
        out->antialiasing = r.antialiasing;
        out->dynamic_resolution = r.dynamic_resolution;
        out->dynamic_resolution_min = r.dynamic_resolution_min;
        out->frame_generation = r.frame_generation;
        out->render_thread = r.render_thread;
        out->present_thread = r.present_thread;
        out->geometry_correction = r.geometry_correction;
        out->perspective_textures = r.perspective_texturing;
        out->frame_interp = r.frame_interpolation;
        out->interp_fps = r.frame_interpolation_fps;
        out->quality_preset = g_ovl_q_preset;
        out->quality_base_preset = g_ovl_q_base;
    }
    for (int i = 0; i < 2; ++i)
        out->player_source[i] = int(g_players[i].device_kind);
}

int cb_launcher_settings_apply(const RecompLauncherCSettings* in)
{
    if (!in)
        return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    const PsxHostVideoSettings next = video_from_launcher(g_ovl_video_current, *in);
    g_ovl_ls_post = *in;
    g_ovl_ls_pending = true;
    return restart_bits_locked(next);
}

// --- the main thread's side ----------------------------------------------------------------------

void act_on_disc_request(const PsxMenuProvider* p)
{
    const int disc = g_ovl_disc_req.exchange(0);
    if (!disc)
        return;
    const int result = psx_disc_tray_cycle(disc, PSX_DISC_ORIGIN_MENU);
    if (result != 0) {
        host_osd_push("Disc unavailable. Check files and choose again.", 5000);
        provider_set_open(p, 1);
    }
    std::printf("velmora: in-game menu disc %d -> %d\n", disc, result);
}

void update_menu_pause(const PsxMenuProvider* p)
{
    // The open test releases the pause when a provider closes its menu without asking for an
    // unpause. A refused push leaves g_ovl_pause_held false, so the next service tries again.
    const bool wanted = g_ovl_pause_wanted.load() != 0 && provider_open(p);
    if (wanted && !g_ovl_pause_held) {
        g_ovl_pause_held = psx_host_pause_push("overlay") != 0;
    } else if (!wanted && g_ovl_pause_held) {
        psx_host_pause_pop();
        g_ovl_pause_held = false;
    }
}

// Call without g_ovl_mu: the blocks below and mh_refresh_snapshot lock it themselves. The lock is
// held for copies and record keeping, not across the video and quality calls.
void apply_launcher_post(const RecompLauncherCSettings& ls)
{
    quality_take_launcher(&ls, nullptr, false);
    PsxHostVideoSettings cur{};
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        cur = g_ovl_video_current;
    }
    const PsxHostVideoSettings next = video_from_launcher(cur, ls);
    psx_video_apply_live(&next);
    if (!g_video_boot_valid)
        psx_video_store_boot_snapshot();
    psxq::Rows live;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        live = g_ovl_q_live;
    }
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_q_sel.record(psxq::rows_from_launcher(ls), live);
    }
    mh_refresh_snapshot();
}

void apply_mod_posts(const std::vector<OvlModSet>& posts)
{
    for (const OvlModSet& m : posts) {
        if (!m.option.empty()) {
            psx_mod_feature_set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            psx_mod_set_option_live(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        } else {
            // Exactly "true" enables; "1" or "True" would disable the feature.
            psx_mod_feature_enable(m.package.c_str(), m.feature.c_str(), m.value == "true");
        }
    }
    if (!posts.empty())
        psx_mod_save_selection();
}

int lobby_launch_pending(void)
{
    const RecompLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    return t.launch_pending ? t.launch_pending(t.ctx) : 0;
}

void lobby_upkeep(void)
{
    if (!g_lnch_netplay_available || psx_netplay_active() || g_ovl_launch_to_start)
        return;
    if (g_lnch_netplay_callbacks.launch_pending && lobby_launch_pending()) {
        int none = kExitNone;
        // Fills the slot only when it is empty, so a quit or relaunch already waiting is not
        // turned into a return to the launcher. host_pause_service reads the slot later in the
        // same call.
        g_ovl_exit.compare_exchange_strong(none, kExitLauncher);
        return;
    }
    if (g_lnch_netplay_callbacks.pump)
        g_lnch_netplay_callbacks.pump(g_lnch_netplay_callbacks.ctx);
}

void return_to_launcher(const PsxMenuProvider* p)
{
    // The wish is cleared and the pause popped before leaving, or the pause count would stay
    // raised after the menu is gone.
    g_ovl_pause_wanted.exchange(0);
    if (g_ovl_pause_held) {
        psx_host_pause_pop();
        g_ovl_pause_held = false;
    }
    provider_set_open(p, 0);
    const bool lobby_match = g_lnch_netplay_available && lobby_launch_pending();
    if (psx_netplay_active()) {
        netplay_soft_exit("menu_to_frontend");
        return;
    }
    std::printf("velmora: in-game menu -> frontend loop%s\n", lobby_match ? " (lobby match)" : "");
    g_netplay_from_lobby = 1;
    g_ovl_launch_to_start = lobby_match ? 1 : 0;
    g_ovl_frontend_from_local = lobby_match ? 0 : 1;
    psx_request_return_to_lobby();
}

void relaunch(void)
{
    std::printf("velmora: in-game menu -> relaunch for restart-only settings\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_relaunch");
    shutdown_runtime();
    std::fprintf(stderr, "velmora: relaunching\n");
    psx_relaunch_self(g_main_argc, g_main_argv);
    // Reached only when the relaunch failed. errno is copied at once because the next library call
    // may overwrite it.
    const int err = errno;
    std::fprintf(stderr, "velmora: relaunch failed (%s)\n", std::strerror(err));
    // The program did not restart: a failure, whatever shut down before.
    std::exit(1);
}

void quit(void)
{
    if (psx_netplay_active()) {
        netplay_soft_exit("menu_quit");
        return;
    }
    psx_crash_trace_set_exit_origin("menu_quit");
    shutdown_runtime();
    std::exit(0);
}

void json_escaped(std::string& out, const char* s)
{
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
}

}  // namespace

// The initialisers go by position, so their order must match the struct. Several callbacks share
// the type int(void), and swapping two of those would still compile. The last two slots are filled
// in by mh_attach: the assets path and whether the fallback provider was chosen.
PsxMenuHost g_menu_host = {
    1,
    cb_set_paused,
    cb_netplay_active,
    cb_video_get,
    cb_video_apply,
    cb_mod_set,
    cb_reload_bindings,
    cb_request_exit,
    cb_disc_count,
    cb_disc_mounted,
    cb_disc_path,
    cb_disc_insert,
    cb_launcher_game_info,
    cb_launcher_settings_get,
    cb_launcher_settings_apply,
    nullptr,
    0,
};
static_assert(sizeof(PsxMenuHost) == 17 * sizeof(void*), "the host table is seventeen pointer-sized slots");

extern "C" void mh_refresh_snapshot(void)
{
    // Gathers everything first and takes the lock just for the copies below, so callbacks wait
    // briefly and see the values of one refresh together. Runs on the main thread.
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);  // takes the boot snapshot on first use
    psxq::Rows live;
    live.texture_filtering = g_video_texfilter;
    live.fmv_filter = fmv_ui(g_video_fmv_filter);
    live.antialiasing = g_video_aa ? 1 : 0;
    live.dynamic_resolution = g_video_dynres ? 1 : 0;
    live.dynamic_resolution_min = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
    live.frame_generation = g_frame_generation ? 1 : 0;
    live.render_thread = g_render_thread ? 1 : 0;
    live.present_thread = g_present_thread ? 1 : 0;
    live.geometry_correction = gte_geometry_correction_enabled() ? 1 : 0;
    live.perspective_texturing = gpu_texture_correction_enabled() ? 1 : 0;
    live.frame_interpolation = g_frame_interpolation ? 1 : 0;
    live.frame_interpolation_fps = g_frame_interpolation_fps;
    const bool netplay = psx_netplay_active() != 0;
    // Shifted by one so that 0 can mean no quality offer; a stored preset of 2 is published as 3.
    const int preset = g_quality_offered ? g_quality.preset + 1 : 0;
    const int base = g_quality_offered ? g_quality.base + 1 : 0;

    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = cur;
    g_ovl_video_boot = g_video_boot;
    g_ovl_q_live = live;
    g_ovl_q_preset = preset;
    g_ovl_q_base = base;
    g_ovl_netplay = netplay;
}

extern "C" void host_pause_service(void)
{
    if (!g_ovl_on)
        return;
    const PsxMenuProvider* p = g_ovl.load();
    mh_refresh_snapshot();
    act_on_disc_request(p);
    psx_host_set_ui_capture(provider_open(p));
    update_menu_pause(p);

    PsxHostVideoSettings video{};
    RecompLauncherCSettings ls{};
    bool have_video = false, have_ls = false;
    std::vector<OvlModSet> mods;
    {
        // The lock covers the handover alone. apply_launcher_post locks the same mutex, so acting
        // inside this block would deadlock; posts that arrive after it wait for the next service.
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_video_pending) {
            video = g_ovl_video_post;
            g_ovl_video_pending = false;
            have_video = true;
        }
        if (g_ovl_ls_pending) {
            ls = g_ovl_ls_post;
            g_ovl_ls_pending = false;
            have_ls = true;
        }
        mods.swap(g_ovl_mod_posts);
    }
    if (have_video)
        psx_video_apply_live(&video);
    if (have_ls)
        apply_launcher_post(ls);
    apply_mod_posts(mods);
    if (g_ovl_reload_binds.exchange(0)) {
        psx_keybinds_init(g_ovl_argv0.c_str());
        load_input_config(g_ovl_argv0.c_str());
    }
    lobby_upkeep();
    mh_refresh_snapshot();

    // Exits come last so that settings posted just before them are applied first: a mod switched
    // on before a relaunch has already gone through apply_mod_posts and its save.
    switch (g_ovl_exit.exchange(kExitNone)) {
    case kExitLauncher:
        return_to_launcher(p);
        break;
    case kExitRelaunch:
        relaunch();
        break;
    case kExitQuit:
        quit();
        break;
    default:
        break;
    }
}

extern "C" int ovl_sink(const void* event, void*)
{
    // One load feeds both the test and the call, so a detach in between cannot turn the pointer
    // null after the check.
    const PsxMenuProvider* p = g_ovl.load();
    if (!p || !p->event)
        return 0;
    return p->event(p->ctx, event);
}

extern "C" void ovl_draw(int width, int height, void*)
{
    const PsxMenuProvider* p = g_ovl.load();
    if (p && p->draw)
        p->draw(p->ctx, width, height);
}

extern "C" int psx_debug_menu_host_json(char* buffer, size_t size)
{
    PsxHostVideoSettings v{};
    bool netplay = false;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        v = g_ovl_video_current;
        netplay = g_ovl_netplay;
    }
    const PsxMenuProvider* attached = g_ovl.load();
    const PsxMenuProvider* named = attached ? attached : psx_menu_provider();
    std::string name;
    json_escaped(name, named && named->name ? named->name : "");
    // Produces the members of an object without the braces. The return value is the full length
    // needed, so a result of size or more means the text was cut short.
    return std::snprintf(buffer, size,
                         "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                         "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"texture_filter\":%d,"
                         "\"fmv_filter\":%d,\"present_linear\":%d,\"fullscreen\":%d,\"render_thread\":%d,"
                         "\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d",
                         name.c_str(), g_ovl_on ? 1 : 0, int(g_menu_host.default_selection), provider_open(attached),
                         g_ovl_pause_held ? 1 : 0, psx_host_pause_depth(), psx_host_ui_capture_active(),
                         netplay ? 1 : 0, v.texture_filter, v.fmv_filter, v.antialiasing, v.fullscreen,
                         v.render_thread, v.frame_generation, psx_disc_tray_disc_count(),
                         psx_disc_tray_mounted_disc());
}

extern "C" void mh_set_quality_info(const char* summary, const char* reason, int detected)
{
    g_ovl_q_summary = summary ? summary : "";
    g_ovl_q_reason = reason ? reason : "";
    // Stored one higher, with 0 for unknown: 2 becomes 3, while -1 or 4 becomes 0.
    g_ovl_q_detected = detected >= 0 && detected < 4 ? detected + 1 : 0;
}

extern "C" int mh_attach(SDL_Window* window, const char* game_name, const char* argv0, const char* exe_dir)
{
    // An overlay that is already attached keeps its quality texts, whose pointers were handed out,
    // and its menu selection. The block also ends the lock before mh_refresh_snapshot takes it.
    if (!g_ovl_on) {
        if (g_quality_offered)
            mh_set_quality_info(g_quality.summary.c_str(), g_quality.classification.c_str(), g_quality.detected);
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_q_sel = psxq::MenuSelection{};
    }
    mh_refresh_snapshot();
    const char* env = std::getenv("PSX_OVERLAY");
    const PsxMenuProvider* provider = psx_menu_provider();
    g_menu_host.default_selection = 0;
    // A registered provider wins; the other one is the fallback and is reported through
    // default_selection.
    if (!provider) {
        provider = recomp_ui_psx_menu_provider();
        g_menu_host.default_selection = 1;
    }
    // Any PSX_OVERLAY value that starts with 0 keeps the overlay off, as does running headless or
    // without OpenGL. Returning here leaves the paths and hooks untouched.
    if (!provider || g_ovl_on || !g_gl_active || g_headless || (env && env[0] == '0'))
        return 0;
    const std::string dir = exe_dir ? exe_dir : "";
    const auto beside = [&](const char* name) { return dir.empty() ? std::string(name) : dir + "/" + name; };
    // The strings and the snapshot must be in place before attach, because the provider may use
    // the host table from within that call. assets_dir points into g_ovl_assets, so that string
    // must not change while a provider is attached.
    g_ovl_name = game_name ? game_name : "";
    g_ovl_argv0 = argv0 ? argv0 : "";
    g_ovl_keybinds = beside("keybinds.ini");
    g_ovl_config = beside("config.ini");
    g_ovl_assets = beside("assets");
    g_menu_host.assets_dir = g_ovl_assets.c_str();
    mh_refresh_snapshot();
    if (!provider->attach || !provider->attach(provider->ctx, window, SDL_GL_GetCurrentContext(), &g_menu_host))
        return 0;
    // Published after attach has succeeded and before the hooks that read it; until then ovl_sink
    // and ovl_draw would find nothing.
    g_ovl.store(provider);
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on = true;
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("velmora: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
    return 1;
}

extern "C" void mh_detach(void)
{
    if (!g_ovl_on)
        return;
    // Hooks go first so that no new event or draw is routed to a provider that is shutting down,
    // and g_ovl is cleared after its detach has returned. A pause still held is popped, or the
    // game would stay paused without a menu.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    if (g_ovl_pause_held) {
        psx_host_pause_pop();
        g_ovl_pause_held = false;
    }
    g_ovl_pause_wanted.exchange(0);
    const PsxMenuProvider* p = g_ovl.load();
    if (p && p->detach)
        p->detach(p->ctx);
    g_ovl.store(nullptr);
    g_ovl_on = false;
    psx_runtime_menu_set_fallback_enabled(1);
}

extern "C" const PsxMenuProvider* mh_attached_provider(void) { return g_ovl.load(); }

// The launcher opened from the running game keeps the overlay's earlier detection.
extern "C" int mh_quality_redetect(void) { return g_ovl_q_detected; }
