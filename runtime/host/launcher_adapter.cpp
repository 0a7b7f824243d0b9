// The PlayStation side of the launcher: what the console offers, and the answers to the launcher's
// questions about the user's disc, BIOS and memory cards.
#include "host/launcher_adapter.h"

#include "host/bios_select.h"
#include "host/disc_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/host_utils.h"
#include "host/lan_lobby.h"
#include "host/launcher_netplay.h"
#include "host/netplay_launch.h"
#include "host/launcher_records.h"
#include "host/session.h"
#include "host/video_settings.h"
#include "input/hotkeys.h"
#include "psx/bios_module.h"
#include "psx/bios_registry.h"
#include "psx/env_switch.h"
#include "psx/hash.h"
#include "psx/lobby.h"
#include "psx/memcard.h"
#include "psx/mod_runtime.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Fills the record that describes the game to the launcher and supplies the callbacks stored in it
// for checking discs, BIOS images and memory cards. The record mostly holds pointers into the
// static arrays and strings here, so these must outlive it, and ae_rui_set_sidecar_paths must run
// before the fill for the two ini paths to be set. ae_disc_verify also writes the session's disc
// state, and it depends on the netplay flag that the fill sets. BIOS checks and preparation
// resolve the path in the same way first. Disc conversion runs a Python script as a child process
// and finds its result by comparing the output folder before and after.
std::string g_rui_keybinds_path;
std::string g_rui_config_ini_path;
fs::path g_launcher_disc_path;
int g_quality_display_h = 0;

namespace {

constexpr uint64_t kBiosBytes = 524288;
constexpr uint32_t kScph1001Crc = 0x37157331;
constexpr const char* kScph1001Label = "SCPH-1001";

const char* const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kPsxTextureFilterLabels[] = {"Nearest", "Bilinear", "xBR"};
// Matches the labels by index, but the values are not the indices: the third label stands for 3,
// not 2.
const int kPsxTextureFilterValues[] = {0, 1, 3};
const char* const kPsxHostShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// The keyboard half of each shortcut is the hotkey of the same action.
const char* const kPsxHostShortcutHotkeys[] = {host_keymap_key(HOTKEY_REWIND), host_keymap_key(HOTKEY_SAVE_STATE_MENU),
                                               host_keymap_key(HOTKEY_TURBO), host_keymap_key(HOTKEY_TURBO_TOGGLE)};
// Pad chords of 1000 + button mask: Back with right-stick press, Back with right shoulder, Back with
// left shoulder, none. The launcher reads eight entries.
constexpr int32_t kPadDefaults[4] = {1272, 2040, 1528, 0};
int32_t s_key_defaults[8] = {};
// Holds kPadDefaults in its first four entries and zeros in the rest once the title has a direct
// action. As an example of the encoding, 1272 - 1000 = 272 = 256 + 16, which is bits 8 and 4.
int32_t s_pad_defaults[8] = {};

struct IrPreset {
    const char* label;
    // A target height, except that 1 (native) and -1 (match display) are markers. They sit first
    // and last in the table so that ir_lines_from_scale can leave them out by index.
    int32_t lines;
};
constexpr IrPreset kIrPresets[8] = {{"Native", 1},  {"720p", 720},   {"1080p", 1080}, {"1440p", 1440},
                                    {"4K", 2160},   {"5K", 2880},    {"8K", 4320},    {"Match display", -1}};
constexpr const char* kIrNote =
    "Above 4x: OpenGL only. Past 16x on Apple GPUs only the displayed frame is kept at full resolution.";
// Nine entries: the eight presets and at most one custom target.
const char* g_ir_labels[9];
int32_t g_ir_values[9];
int32_t g_ir_count = 0;
// Static because g_ir_labels points at it after fill_ir_list has returned.
char g_ir_custom_label[48];

std::string g_window_icon_path_s;
// Fixed arrays: the record keeps pointing at them while a redetection rewrites them.
char g_quality_summary_s[256];
char g_quality_reason_s[256];

// For real arrays only: the size is deduced, and text longer than N - 1 bytes is cut and still
// terminated.
template <size_t N>
void copy_text(char (&dst)[N], const std::string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// For buffers handed in by pointer. A null or zero-sized destination is ignored and null text is
// written as empty, so callers may pass optional error buffers straight through.
void copy_text(char* dst, size_t size, const char* text)
{
    if (!dst || size == 0)
        return;
    std::snprintf(dst, size, "%s", text ? text : "");
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Rounds up for positive values: 1080 lines over 240 is 4.5, which gives 5.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

// The internal-resolution target in lines of the host's current settings.
int current_ir_target()
{
    // An explicit line target wins; the scale is converted only when that target is zero.
    return g_video_internal_res != 0 ? g_video_internal_res : ir_lines_from_scale(g_video_scale);
}

void fill_ir_list()
{
    // The list is rebuilt from the start on each call, so a custom entry from an earlier call does
    // not linger.
    g_ir_count = 0;
    for (const IrPreset& p : kIrPresets) {
        g_ir_labels[g_ir_count] = p.label;
        g_ir_values[g_ir_count] = p.lines;
        ++g_ir_count;
    }
    const int t = current_ir_target();
    const bool listed = std::any_of(std::begin(kIrPresets), std::end(kIrPresets),
                                    [t](const IrPreset& p) { return p.lines == t; });
    // A target that no preset covers gets its own entry, so the current setting can still be
    // shown. With 240 reference lines, a target of 960 becomes "4x (960 lines)".
    if (t >= 2 && !listed) {
        // The fallback of 240 also keeps the division below away from zero.
        const int n = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
        const int factor = n >= t ? 1 : ceil_div(t, n);
        std::snprintf(g_ir_custom_label, sizeof g_ir_custom_label, "%dx (%d lines)", factor, t);
        g_ir_labels[g_ir_count] = g_ir_custom_label;
        g_ir_values[g_ir_count] = t;
        ++g_ir_count;
    }
}

void fill_quality(RecompLauncherCGameInfo* gi)
{
    quality_launcher_publish_texts();
    // The display is asked only when SDL's video part is already up; otherwise the height is 0.
    g_quality_display_h = SDL_WasInit(SDL_INIT_VIDEO) ? match_display_px_h(nullptr) : 0;
    gi->quality_offered = g_quality_offered;
    // Shifted by one so that 0 can mean nothing was detected: levels 0 to 3 become 1 to 4.
    gi->quality_detected = g_quality.detected >= 0 && g_quality.detected <= 3 ? g_quality.detected + 1 : 0;
    gi->quality_summary = g_quality_summary_s;
    gi->quality_reason = g_quality_reason_s;
    gi->quality_apply = quality_launcher_apply;
    gi->quality_redetect = quality_launcher_redetect;
}

// --- BIOS ---

// With no generated BIOS code linked, every 512 KiB image runs in the interpreter.
bool any_image_runs() { return bios_runs_any_image(); }

struct BiosRead {
    // Also stays kNotFound for a path that opens but is not a regular file. The crc is filled in
    // only for kRead, the size from kWrongSize on.
    enum { kNotFound, kWrongSize, kReadFailed, kRead } state = kNotFound;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The size comes first, from the open file, so a huge file or a FIFO is never read.
BiosRead read_bios(const fs::path& path)
{
    BiosRead r;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return r;
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file examined is the very file that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return r;
    }
    r.size = uint64_t(st.st_size);
    if (r.size != kBiosBytes) {
        ::close(fd);
        r.state = BiosRead::kWrongSize;
        return r;
    }
    std::vector<uint8_t> image(kBiosBytes);
    size_t total = 0;
    // read may return less than was asked for, so it is repeated until the image is full. An
    // interrupted call is tried again; end of file or an error leaves total short, which is
    // reported as a failed read.
    while (total < image.size()) {
        const ssize_t got = ::read(fd, image.data() + total, image.size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += size_t(got);
    }
    ::close(fd);
    if (total != image.size()) {
        r.state = BiosRead::kReadFailed;
        return r;
    }
    r.crc = crc32_compute(image.data(), image.size());
    r.state = BiosRead::kRead;
    return r;
}

// Steps from the open file on; the message and flags go into out.
void verify_bios_file(const char* path, bool modules, RecompLauncherCBiosVerify* out)
{
    fs::path resolved = resolve_bios_path(path, g_lnch_argv0.c_str());
    // When resolving finds nothing, the path is tried as given, and a missing file then gets the
    // ordinary not-found message.
    if (resolved.empty())
        resolved = path;
    const BiosRead r = read_bios(resolved);
    const char* label = psx_expected_bios_label();
    switch (r.state) {
    case BiosRead::kNotFound:
        copy_text(out->message, "BIOS file not found.");
        return;
    case BiosRead::kWrongSize:
        std::snprintf(out->message, sizeof out->message, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                      (long long)kBiosBytes, (long long)r.size, label);
        return;
    case BiosRead::kReadFailed:
        copy_text(out->message, "Failed to read BIOS file.");
        return;
    case BiosRead::kRead:
        break;
    }
    // The CRC sets the wording and the mismatch flag only. Whether the image may be used is
    // decided by the steps after this.
    if (r.crc == kScph1001Crc) {
        std::snprintf(out->message, sizeof out->message, "%s (CRC OK).", label);
    } else {
        out->mismatch = 1;
        std::snprintf(out->message, sizeof out->message, "CRC32 %08X (this build expects %s, CRC32 %08X).", r.crc,
                      kScph1001Label, kScph1001Crc);
    }
    // Nothing compiled depends on the ROM: any readable image of the right size plays.
    if (any_image_runs() || psx_bios_registry_count == 0) {
        // Set even when the CRC differed, so ok and mismatch can both be 1 and the message still
        // names the difference.
        out->ok = 1;
        return;
    }
    // With compiled BIOS code in the registry, an image needs a backend that accepts it.
    if (bios_backend_for_file(resolved, nullptr, nullptr)) {
        out->ok = 1;
        return;
    }
    out->ok = 0;
    if (modules) {
        if (const char* name = psx_bios_module_known_id(r.crc, r.size)) {
            // A CRC that the module table knows is a recognised image even if it is not the
            // expected one, so the mismatch set above is withdrawn.
            out->mismatch = 0;
            const std::string dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
            // A cached module makes the BIOS usable at once; otherwise needs_prepare is set and ok
            // stays 0.
            if (psx_bios_module_is_cached(resolved.c_str(), dir.c_str())) {
                out->ok = 1;
                std::snprintf(out->message, sizeof out->message, "%s (CRC OK, ready).", name);
            } else {
                out->needs_prepare = 1;
                std::snprintf(out->message, sizeof out->message,
                              "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                              "launch.",
                              name);
            }
            return;
        }
    }
    // Reached when neither linked code nor a known module fits. Only a build that can regenerate
    // itself offers the preparation step.
    if (g_lnch_can_regen) {
        out->needs_prepare = 1;
        copy_text(out->message,
                  "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    } else {
        copy_text(out->message, "This BIOS is not compiled into this build and cannot be added to it. Use one this "
                                "build accepts, or clear the field for OpenBIOS.");
    }
}

// The module compiler's progress, forwarded to the launcher's job.
struct BiosPrepareProgress {
    RecompLauncherCProgressFn fn = nullptr;
    void* ctx = nullptr;
};

// Has the callback shape that the module compiler expects; handler is the BiosPrepareProgress on
// ae_bios_prepare's stack. Without a launcher callback the report is dropped.
void ae_bios_prepare_progress(void* handler, float fraction, const char* text)
{
    const auto* h = static_cast<const BiosPrepareProgress*>(handler);
    if (h && h->fn)
        h->fn(h->ctx, fraction, text);
}

// --- raw-dump conversion ---

// Runs argv[0] from PATH and waits; the exit status, 128 + n after signal n, or -1 when it did not
// start. The child gets back the termination signals every thread of this process blocks.
int run_program(const std::vector<std::string>& args)
{
    // The pointers borrow the strings in args, which outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    psx_child_spawnattr_init(&attr);
    std::vector<char*> env = psx_child_environment();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns its error code directly, and pid means something only when that code is
    // zero.
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped and its
    // status lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137, so it cannot be confused with the -1 that means it
    // never ran.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as not a regular
    // file.
    return fs::is_regular_file(p, ec);
}

// The cue sheets and bin files of a folder with their modification times.
std::map<fs::path, fs::file_time_type> disc_files_in(const fs::path& dir)
{
    std::map<fs::path, fs::file_time_type> files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty map. The extensions are compared exactly, so
    // ".CUE" is not picked up.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if ((ext == ".cue" || ext == ".bin") && it->is_regular_file(ec))
            files[p] = it->last_write_time(ec);
    }
    return files;
}

// The image the conversion wrote: a cue sheet before a bin file, the one named after the dump
// first. Files that were there before and did not change are not the conversion's.
fs::path converted_image(const std::map<fs::path, fs::file_time_type>& before,
                         const std::map<fs::path, fs::file_time_type>& after, const fs::path& dump)
{
    // The cue pass finishes before bin files are looked at: if the new files are a.cue and
    // game.bin for a dump called game.img, a.cue is returned; had game.cue been new as well, it
    // would win by its name.
    for (const char* ext : {".cue", ".bin"}) {
        fs::path first;
        for (const auto& [path, time] : after) {
            if (path.extension() != ext)
                continue;
            const auto old = before.find(path);
            // An overwritten file has a new time and so counts as output, which lets the same dump
            // be converted again.
            if (old != before.end() && old->second == time)
                continue;
            if (path.stem() == dump.stem())
                return path;
            // The map is sorted by path, so with no matching name the choice is the first new file
            // in path order.
            if (first.empty())
                first = path;
        }
        if (!first.empty())
            return first;
    }
    return {};
}

}  // namespace

// Turns a scale factor back into a line target, preferring the preset that would round up to the
// same factor. With 240 reference lines, 5 gives 1080; 4 matches no preset and gives 960; 40 would
// give 9600 and is held to 8640.
int ir_lines_from_scale(int scale)
{
    const int n = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    if (scale <= 1)
        return 1;
    // Runs from 720p to 8K, leaving out the two marker entries at the ends of the table.
    for (int i = 1; i <= 6; ++i) {
        const int preset = kIrPresets[i].lines;
        if (preset > n && scale == ceil_div(preset, n))
            return preset;
    }
    return std::min(scale * n, 8640);
}

void quality_launcher_publish_texts()
{
    // Each text is cut to 255 bytes.
    copy_text(g_quality_summary_s, g_quality.summary);
    copy_text(g_quality_reason_s, g_quality.classification);
}

// --- region and sidecar paths ---

std::string region_label_from_serial(const std::string& serial)
{
    // Anything of two characters or fewer has no usable prefix.
    if (serial.size() <= 2)
        return {};
    std::string s = serial;
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (starts_with(s, "SCUS") || starts_with(s, "SLUS") || starts_with(s, "LSP"))
        return "(USA)";
    if (starts_with(s, "SCES") || starts_with(s, "SLES"))
        return "(Europe)";
    if (starts_with(s, "SCPS") || starts_with(s, "SLPS") || starts_with(s, "SLPM"))
        return "(Japan)";
    // An unknown prefix gives an empty label rather than a guess.
    return {};
}

extern "C" void ae_rui_set_sidecar_paths(const char* argv0)
{
    // The launcher record takes pointers into these two strings, so a later call can leave an
    // already filled record with stale ones.
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_rui_keybinds_path = (dir / "keybinds.ini").string();
    g_rui_config_ini_path = (dir / "config.ini").string();
}

extern "C" const char* psx_expected_bios_label(void)
{
    // Static, so the returned pointer stays valid for the whole run.
    static const std::string label = "SCPH1001.BIN";
    return label.c_str();
}

// --- game information ---

extern "C" void ae_fill_psx_launcher_game_info(RecompLauncherCGameInfo* gi, const char* title,
                                               const char* region_label, int players, bool third_renderer,
                                               bool multitap_disabled, bool tpak_flag, int pad_kind_default,
                                               const char* const* languages, int language_count, int lan_mode)
{
    if (!gi)
        return;
    // Identity.
    gi->title = title;
    // The title, region label and language list are stored as pointers, not copied; the caller's
    // strings must live as long as the record.
    gi->subtitle = region_label;
    gi->players = players;
    gi->platform = "psx";
    gi->system_name = nullptr;
    gi->media_noun = "Disc";
    // An unset path is passed as null instead of as an empty string.
    gi->config_ini_path = g_rui_config_ini_path.empty() ? nullptr : g_rui_config_ini_path.c_str();
    gi->keybinds_path = g_rui_keybinds_path.empty() ? nullptr : g_rui_keybinds_path.c_str();
    // Start-up reads the switch from settings.toml, never from the launcher's config.ini.
    gi->skip_launcher_undo = "set \"skip_launcher = false\" under [launcher] in settings.toml";
    // Kept in a file-level string because the record stores only a pointer to it.
    g_window_icon_path_s = psx_window_icon_path(g_lnch_argv0.c_str());
    gi->window_icon_path = g_window_icon_path_s.c_str();

    // Offers.
    gi->input_source_choice = 1;
    gi->window_size_offered = 1;
    gi->renderer_offered = 1;
    gi->ir_offered = 1;
    gi->antialiasing_offered = 1;
    gi->texture_filter_offered = 1;
    gi->screen_model_offered = 1;
    gi->spu_hq_offered = 1;
    gi->deadzone_offered = 1;
    gi->fmv_filter_offered = 1;
    gi->scanlines_offered = 1;
    gi->rewind_offered = 1;
    gi->vsync_offered = 1;
    gi->dynamic_resolution_offered = 1;
    gi->render_pipeline_offered = 1;
    gi->bindings_in_settings = 1;
    // The record is not cleared on entry, so what is not offered is written out as well.
    gi->rom_crc32_valid = 0;
    gi->widescreen_offered = 0;
    gi->msu1_offered = 0;
    gi->interp_offered = 0;
    gi->skip_fmv_offered = 0;
    gi->aspect_mask = 0;
    gi->rom_sha256 = nullptr;
    gi->rom_sha1 = nullptr;
    // A user's own image is the BIOS whenever no generated BIOS code is linked.
    gi->bios_offered = psx_bios_has_selectable() || any_image_runs() ? 1 : 0;
    gi->perspective_textures_offered = g_video_pgxp_mod_only ? 0 : 1;

    // Host choices.
    gi->multitap_offered = multitap_disabled ? 0 : 1;
    gi->pad_kind_default = pad_kind_default;
    gi->tpak_offered = tpak_flag ? 1 : 0;
    gi->renderer_labels = kPsxRendererLabels;
    // The third label is always in the array; a count of 2 keeps it out of reach.
    gi->renderer_count = third_renderer ? 3 : 2;
    gi->texture_filter_labels = kPsxTextureFilterLabels;
    gi->texture_filter_values = kPsxTextureFilterValues;
    gi->texture_filter_count = 3;
    gi->shortcut_labels = kPsxHostShortcutLabels;
    gi->shortcut_hotkey_keys = kPsxHostShortcutHotkeys;
    gi->shortcut_count = 4;

    // The title's direct assist action.
    if (g_title_direct_shortcut >= 0 && g_title_direct_shortcut < 4 && g_title_direct_button >= 0 &&
        g_title_direct_button < 26) {
        // Starts again from the defaults, then replaces one chord by the title's single button.
        // For shortcut 2 and button 9, entry 2 becomes 1000 + 512 = 1512 and direct_shortcut
        // becomes 3.
        std::memset(s_pad_defaults, 0, sizeof s_pad_defaults);
        std::memcpy(s_pad_defaults, kPadDefaults, sizeof kPadDefaults);
        s_pad_defaults[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
        gi->shortcut_pad_defaults = s_pad_defaults;
        // An all-zero table, so the pad entries are the only defaults with a value here.
        gi->shortcut_key_defaults = s_key_defaults;
        gi->direct_shortcut = g_title_direct_shortcut + 1;
    }

    // Internal resolution.
    fill_ir_list();
    gi->ir_labels = g_ir_labels;
    gi->ir_values = g_ir_values;
    gi->ir_count = g_ir_count;
    gi->ir_note = kIrNote;

    if (g_quality_offered)
        fill_quality(gi);

    gi->languages = language_count > 0 ? languages : nullptr;
    // Either a null list or a count of zero or less gives no languages.
    gi->language_count = language_count > 0 && languages ? language_count : 0;

    gi->disc_verify = ae_disc_verify;
    gi->memcard_inspect = ae_memcard_inspect;
    gi->bios_verify = ae_bios_verify;
    gi->mod_provider = VelmoraV4::mod_runtime_launcher_provider();

    // Netplay: the table only for a two-player game.
    g_lnch_game_players = players;
    // ae_disc_verify reads this flag to decide whether a disc is also checked for netplay, so it
    // has to be set before the launcher calls back.
    g_lnch_netplay_available = players == 2 ? 1 : 0;
    gi->netplay_available = g_lnch_netplay_available;
    ae_np_fill_netplay_callbacks(&g_lnch_netplay_callbacks);
    gi->netplay = players == 2 ? &g_lnch_netplay_callbacks : nullptr;
    gi->lan_mode = lan_mode;
    // Points into g_lnch_lan_endpoint, so that string must not change while the record is in use.
    gi->lan_endpoint = lan_mode != 0 && !g_lnch_lan_endpoint.empty() ? g_lnch_lan_endpoint.c_str() : nullptr;
}

// --- disc ---

extern "C" int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out)
{
    // Returns 0 only when an argument is missing; a disc that is refused still returns 1, with the
    // reason in out->verdict.
    if (!path || !path[0] || !out)
        return 0;
    // Remembered before the check, so it holds the last path asked about whatever the verdict.
    g_launcher_disc_path = path;
    std::memset(out, 0, sizeof *out);
    const fs::path disc(path);
    const std::string expected = expected_serial_for_disc(disc, g_lnch_expected_serial);
    const bool netplay = g_lnch_netplay_available != 0;
    const VelmoraV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const bool crc = g_lnch_has_crc != 0;
    const VelmoraV4::DiscIdentity id =
        VelmoraV4::identify_disc(disc, expected, g_lnch_expected_crc, crc, crc, netplay ? &expect : nullptr);

    // Opening the image is not enough: its ISO header must have been found too.
    const bool readable = id.image_opened && id.iso_header_found;
    const bool identified = !id.serial.empty();
    // With no serial on the disc, the field shows the expected one; out->identified does not
    // reveal this, as it tells only whether the disc was readable.
    copy_text(out->serial, identified ? id.serial : expected);
    copy_text(out->region, id.region);
    out->identified = readable ? 1 : 0;
    if (netplay) {
        out->netplay_state = id.track_count;
        out->netplay_match = id.netplay_ok ? 1 : 0;
        copy_text(out->fingerprint, id.toc_fingerprint);
        copy_text(out->netplay_note, id.netplay_message);
        g_session_disc_fp = id.toc_fingerprint;
        // A match without a fingerprint does not count, since the session would have nothing to
        // compare.
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty() ? 1 : 0;
        g_session_disc_is_game = id.serial_expected && id.serial_matches ? 1 : 0;
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    } else {
        // Reported as a match so that a check that was not made does not look like a failure. The
        // session fields are reset so that nothing from an earlier disc remains.
        out->netplay_match = 1;
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = 0;
        g_session_disc_is_game = 0;
    }
    // A disc without a serial (homebrew boots PSX.EXE) is refused only when a game expects one.
    if (!readable || (!identified && !expected.empty()) || (id.serial_expected && !id.serial_matches))
        out->verdict = 3;
    else if ((id.crc_expected && id.crc_computed && !id.crc_matches) || (netplay && !out->netplay_match))
        out->verdict = 2;
    else
        out->verdict = 1;
    // Verdict 3 refuses the disc, 2 marks a CRC or netplay difference on a disc that is otherwise
    // accepted, and 1 is a plain pass. No serial together with a verdict below 3 means that none
    // was expected.
    if (out->verdict != 3 && !identified)
        copy_text(out->note, "No game serial on this disc (homebrew); it boots as it is.");
    return 1;
}

// --- BIOS ---

extern "C" int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out)
{
    if (!out)
        return 0;
    // Clears ok, mismatch and needs_prepare, so the branches that refuse need only write their
    // message.
    std::memset(out, 0, sizeof *out);
    const char* label = psx_expected_bios_label();
    const bool any_image = any_image_runs();
    if (!path || !path[0]) {
        // With no path, the choices are tried in order: the bundled OpenBIOS, one that a rebuild
        // will produce, the file beside the program, and last the request for a BIOS.
        if (s_openbios_allowed && psx_bios_bundled()) {
            out->ok = 1;
            copy_text(out->message, "Using bundled OpenBIOS.");
        } else if (s_openbios_allowed && psx_bios_registry_count == 0 && !any_image) {
            out->ok = 1;
            std::snprintf(out->message, sizeof out->message,
                          "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                          "build-release/ after rebuild.",
                          label);
        } else if (const fs::path open = resolve_bios_path("bios/openbios.bin", g_lnch_argv0.c_str());
                   is_regular(open)) {
            // The session runs the open BIOS beside the program when no BIOS is chosen; it is the
            // choice when this build can run it.
            RecompLauncherCBiosVerify own{};
            // Checked into a record of its own with modules off, so its flags never reach the
            // launcher as a request to prepare something; only ok and the message are taken over.
            verify_bios_file(open.c_str(), false, &own);
            out->ok = own.ok;
            if (own.ok)
                copy_text(out->message, "Using the OpenBIOS file beside the program.");
            else
                std::snprintf(out->message, sizeof out->message, "OpenBIOS beside the program cannot be used: %.100s",
                              own.message);
        } else {
            std::snprintf(out->message, sizeof out->message, "BIOS required (%s).", label);
        }
        return 1;
    }
    // Path and string work can throw, and an exception must not leave this C entry point; it
    // becomes a failed check with a message.
    try {
        const std::string dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
        const bool modules = psx_bios_module_supported(dir.c_str()) != 0;
        // A retail image has a chance if the build can regenerate, can compile modules, has no
        // compiled BIOS at all, or has one that can be selected.
        const bool selectable =
            g_lnch_can_regen || modules || psx_bios_registry_count == 0 || psx_bios_has_selectable();
        if (!any_image && !selectable) {
            copy_text(out->message, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. "
                                    "Clear the BIOS field to play.");
            return 1;
        }
        verify_bios_file(path, modules, out);
    } catch (const std::exception& e) {
        out->ok = 0;
        if (e.what() && e.what()[0])
            std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
        else
            copy_text(out->message, "BIOS check failed.");
    } catch (...) {
        out->ok = 0;
        copy_text(out->message, "BIOS check failed.");
    }
    return 1;
}

// Runs the module compiler on the calling thread and returns when it is done; 1 means that a
// backend was obtained.
extern "C" int ae_bios_prepare(const char* path, char* error, size_t error_size, RecompLauncherCProgressFn progress,
                               void* ctx)
{
    copy_text(error, error_size, "");
    if (!path || !path[0]) {
        copy_text(error, error_size, "No BIOS selected.");
        return 0;
    }
    fs::path resolved = resolve_bios_path(path, g_lnch_argv0.c_str());
    if (resolved.empty())
        resolved = path;
    const std::string dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
    // Lives on this stack frame, which is why the progress hook is cleared again right after the
    // acquire call.
    BiosPrepareProgress handler{progress, ctx};
    psx_bios_module_set_progress(ae_bios_prepare_progress, &handler);
    char err[256] = "";
    const PsxBiosBackend* backend = psx_bios_module_acquire(resolved.c_str(), dir.c_str(), 1, err, sizeof err);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!backend) {
        // The module's own text is preferred; the general one covers a failure that left none.
        copy_text(error, error_size, err[0] ? err : "The BIOS could not be prepared.");
        return 0;
    }
    if (progress)
        progress(ctx, 1.0f, "BIOS ready.");
    return 1;
}

// --- raw-dump conversion ---

extern "C" int ae_prepare_disc(const char* dump_path, char* out_path, size_t out_size, char* error, size_t error_size)
{
    if (!dump_path || !dump_path[0] || !out_path || out_size == 0)
        return 0;
    // Emptied first, so each later failure leaves the caller with an empty path and not an old
    // one.
    out_path[0] = '\0';
    copy_text(error, error_size, "");
    const fs::path dump(dump_path);
    if (!is_regular(dump)) {
        copy_text(error, error_size, "Source dump not found.");
        return 0;
    }
    const fs::path script_rel = fs::path("tools") / "prepare_disc.py";
    // root is the folder that holds tools/prepare_disc.py, looked for from the executable's
    // folder; the output folder is placed under it too.
    const fs::path root = find_upward(exe_dir_from_argv(g_lnch_argv0.c_str()), script_rel);
    if (root.empty()) {
        copy_text(error, error_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const fs::path out_dir = root / "vexa";
    std::error_code ec;
    // An error is not reported here; if the folder cannot be made, the script's status or the
    // empty result below tells of it.
    fs::create_directories(out_dir, ec);
    const std::string script = (root / script_rel).string();
    // Must be taken before the script runs, as converted_image recognises the output by its
    // difference from this list.
    const auto before = disc_files_in(out_dir);
    int status = -1;
    for (const char* python : {"python3", "python"}) {
        // The arguments go to the child as a list with no shell between, so spaces or quotes in a
        // path need no escaping.
        status = run_program({python, script, dump.string(), "--out-dir", out_dir.string()});
        // Only a program that did not start leads to the next name; a script that ran and failed
        // is not run a second time.
        if (status >= 0)
            break;
    }
    if (status != 0) {
        std::snprintf(error, error_size, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      status);
        return 0;
    }
    const fs::path chosen = converted_image(before, disc_files_in(out_dir), dump);
    if (chosen.empty()) {
        copy_text(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
        return 0;
    }
    const std::string launch = normalize_disc_path_for_launch(chosen).string();
    // Refused instead of cut, because a shortened path would name another file. A length equal to
    // out_size fails as well, since the terminator needs a byte.
    if (launch.size() >= out_size) {
        copy_text(error, error_size, "The converted disc's path is too long.");
        return 0;
    }
    copy_text(out_path, out_size, launch.c_str());
    return 1;
}

// Fits the conversion to the launcher's job signature. The progress callback and its context are
// not used, so the job reports nothing until it ends.
extern "C" int ae_prepare_disc_job(const char* dump_path, char* out_path, size_t out_size, char* error,
                                   size_t error_size, RecompLauncherCProgressFn, void*)
{
    return ae_prepare_disc(dump_path, out_path, out_size, error, error_size);
}

// --- memory cards ---

extern "C" int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out)
{
    if (!path || !path[0] || !out)
        return 0;
    MemcardSummary summary{};
    // Needs both a zero result and an opened card; on failure out is left untouched.
    if (memcard_summary_path(path, &summary) != 0 || !summary.opened)
        return 0;
    out->formatted = summary.formatted;
    out->used_blocks = summary.blocks_used;
    // The length comes from the launcher's array, so the summary's array must be at least as
    // large.
    std::memcpy(out->block_used, summary.block_used, sizeof out->block_used);
    return 1;
}
