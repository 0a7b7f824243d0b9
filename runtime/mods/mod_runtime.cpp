// The mod runtime's state and its start-up over the mods folder: the catalog and the user's
// choices, the texture-pack folders of the HD-texture plug-in, the executable's fingerprint, and
// the small entries that read or set parts of the state.
#include "mod_runtime_state.h"

#include "host/launch_timing.h"
#include "mod_netplay.h"
#include "psx/fntrace.h"
#include "psx/mod_runtime.h"
#include "psx/mod_upcalls.h"
#include "psx/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// The provider and its owner are set and cleared together. The owner points into the committed
// plan, so both must be dropped before that plan is replaced.
DiscRequestProvider g_disc_request_provider = nullptr;
const ModResolution::Plugin* g_disc_request_owner = nullptr;
ModMountedDiscPathFn g_mounted_disc_path = nullptr;
ModMountedDiscIndexFn g_mounted_disc_index = nullptr;
void (*g_progress_hook)(void) = nullptr;
bool g_hide_hidden_features = false;

// Every byte that is not a letter, digit, hyphen or underscore becomes an underscore.
std::string texture_pack_folder_name(const std::string& game_id)
{
    // Gives a single folder name without separators or dots: "AB 12.3" becomes "AB_12_3", and an
    // empty id becomes "game". Ids that differ only in replaced characters share a folder.
    std::string name = game_id;
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep)
            c = '_';
    }
    return name.empty() ? "game" : name;
}

// Compares the game id alone; the executable's hash has not been computed yet when the folders are
// prepared.
bool targets_game(const ModPackage& package, const std::string& game_id)
{
    for (const ModTarget& target : package.targets)
        if (target.game_id == game_id || target.game_id == "*")
            return true;
    return false;
}

bool declares_pack_folder(const ModPackage& package, const std::string& feature)
{
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature && resource.id == "pack" &&
            (resource.format == "folder" || resource.format == "directory"))
            return true;
    return false;
}

// The HD-texture plug-in's packs default to texture-packs/<game> under the mods root, with their
// replacements and dumps folders made ready.
void prepare_texture_pack_folders(RuntimeMods& mods)
{
    const fs::path relative = fs::path("texture-packs") / texture_pack_folder_name(mods.game_id);
    // The ids are copied first so that no catalog iterator is held across the manager calls below,
    // which set resource defaults.
    std::vector<std::string> ids;
    for (const auto& [id, versions] : mods.manager.catalog)
        ids.push_back(id);
    for (const std::string& id : ids) {
        const ModPackage* package = mods.manager.selected_package(id);
        if (!package || !targets_game(*package, mods.game_id))
            continue;
        for (const ModPlugin& plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures")
                continue;
            // A pack folder that already has a path is left alone; the default only fills a gap.
            if (!mods.manager.feature_resource_path(id, plugin.feature, "pack").empty())
                continue;
            if (!declares_pack_folder(*package, plugin.feature))
                continue;
            std::string error;
            if (!mods.manager.set_generated_feature_resource_default(id, plugin.feature, "pack", relative, &error)) {
                std::fprintf(stderr, "velmora: texture pack folder: %s\n", error.c_str());
                continue;
            }
            // Read back from the manager because the default was given as a relative path, while
            // the folders need the resolved one.
            const fs::path pack = mods.manager.feature_resource_path(id, plugin.feature, "pack");
            std::error_code ec;
            // Folders that already exist are not an error. The error_code forms keep a file-system
            // failure from throwing into start-up: it is logged, and the next plug-in is tried.
            fs::create_directories(pack / "replacements", ec);
            if (!ec)
                fs::create_directories(pack / "dumps", ec);
            if (ec)
                std::fprintf(stderr, "velmora: texture pack folder: %s\n", ec.message().c_str());
        }
    }
}

}  // namespace

// Built on first use, so code that runs during static initialisation can call it as well.
RuntimeMods& mod_runtime_state()
{
    static RuntimeMods mods;
    return mods;
}

// Drops the disc-request owner, the hook tables and the current plug-in before committed is
// replaced, since they point into it. It leaves plan_committed, display_plan and initialized
// alone, so the caller has to reset those itself.
void clear_committed_plan(RuntimeMods& mods)
{
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    mod_clear_active_hooks();
    mods.current_plugin = nullptr;
    mods.current_cpu = nullptr;
    mods.finished = false;
    mods.live_option_values.clear();
    mods.disc_extents.clear();
    mods.audio_tracks.clear();
    mods.extent_base_lba = 0;
    mods.committed = ModResolution{};
    mods.committed_isolated_packages.clear();
    mods.raw_write_sectors.clear();
    mods.user_write_sectors.clear();
    mods.raw_overlay_sectors.clear();
    mods.user_overlay_sectors.clear();
}

// Resets the previous session first and then loads the new one, so a failure on the way leaves no
// old plan in force. initialized turns true only at the end. On failure the text is both in error
// and in last_error.
bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& game_id, uint32_t entry_address,
                            const fs::path& game_image, std::string& error)
{
    error.clear();
    RuntimeMods& mods = mod_runtime_state();
    try {
        // The mounted-disc functions are dropped here, so they have to be set again after each
        // initialisation. The progress hook and the hidden-features flag are not touched and carry
        // over.
        g_mounted_disc_path = nullptr;
        g_mounted_disc_index = nullptr;
        psx_mod_netplay_set_active(0);
        psx_mod_netplay_set_options_identity("");
        mod_runtime_set_session_plan_fp("");
        mod_runtime_drop_offline_catalog();

        mods.manager.set_root({});
        clear_committed_plan(mods);
        mods.plan_committed = false;
        mods.display_plan = ModResolution{};
        mods.game_id.clear();
        mods.last_error.clear();
        mods.exe_sha256.clear();
        mods.disc_sha256.clear();
        mods.disc_path.clear();
        mods.effective_disc_path.clear();
        mods.apply_address = 0;
        mods.initialized = false;
        mods.main_writes_done = false;
        mods.disc_patches_enabled = false;
        mods.disc_plan_rejected = false;
        mods.netplay_view = false;

        mods.manager.set_root(mods_dir);
        mods.manager.remove_stale_staging();
        mods.game_id = game_id;
        // Removes the segment bits of a MIPS address: 0x80010000 and 0xA0010000 both become
        // 0x00010000, so the entry is the same whichever segment names it.
        mods.apply_address = entry_address & 0x1FFFFFFFu;
        mod_main_writes_arm();
        // The saved choices are loaded only after the scan has succeeded; failure of either ends
        // the start-up with initialized still false.
        if (!mods.manager.scan(&mods.last_error) || !mods.manager.load_state(&mods.last_error)) {
            error = mods.last_error;
            return false;
        }
        // Ignored manifests and inactive selections are only reported; neither stops the start-up.
        for (const std::string& line : mods.manager.scan_messages)
            std::fprintf(stderr, "velmora: mod manifest ignored: %s\n", line.c_str());
        for (const std::string& id : mods.manager.dormant_selections())
            std::printf("velmora: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                        id.c_str());
        // Needs the scanned catalog and the loaded choices, because it works on the selected
        // version of each package.
        prepare_texture_pack_folders(mods);
        // An executable that cannot be hashed does not fail the start-up. The hash stays empty and
        // the error is dropped, but a package target that names an executable hash cannot match an
        // empty one.
        if (!sha256_file(game_image, mods.exe_sha256, &mods.last_error)) {
            mods.exe_sha256.clear();
            mods.last_error.clear();
        }
        mods.initialized = true;
        return true;
    } catch (const std::exception& e) {
        // Catches every standard exception, including a failed allocation, and turns it into a
        // false result with its text.
        mods.initialized = false;
        mods.last_error = e.what();
        error = mods.last_error;
        return false;
    }
}

// The counter goes up for each attempt with a non-empty path, even one that then fails; the span
// records whether the hash was obtained.
bool measured_disc_digest(const fs::path& path, std::string& hash, std::string* error)
{
    HostLaunchTimingScope span(kLaunchDiscHash, nullptr, nullptr);
    if (!path.empty())
        psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = sha256_file(path, hash, error);
    span.set_completed(ok);
    return ok;
}

// Tries XDG_DATA_HOME, then HOME, then the temporary folder; a variable that is set but empty
// counts as unset. HOME=/home/u gives /home/u/.local/share/velmora/imports. The folder is only
// named here, not created.
fs::path mod_imports_folder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "velmora/imports";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local/share/velmora/imports";
    std::error_code ec;
    // If the temporary folder cannot be found, the call gives an empty path instead of throwing,
    // and the result is the relative path velmora/imports.
    return fs::temp_directory_path(ec) / "velmora/imports";
}

const fs::path& mod_runtime_root() { return mod_runtime_state().manager.root; }

fs::path mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

// The launcher provider reads it to leave hidden features out of its lists.
void mod_runtime_set_hide_hidden_features(bool on) { g_hide_hidden_features = on; }
bool mod_runtime_hide_hidden_features() { return g_hide_hidden_features; }

// Refers to the live list, which clear_committed_plan empties; copy it to keep the ids beyond
// that.
const std::vector<std::string>& mod_runtime_committed_isolated_packages()
{
    return mod_runtime_state().committed_isolated_packages;
}

// Null until a resolver is set, and again after each initialisation.
ModMountedDiscPathFn mod_runtime_mounted_disc_path_fn() { return g_mounted_disc_path; }

}  // namespace VelmoraV4

using VelmoraV4::mod_runtime_state;
using VelmoraV4::RuntimeMods;

extern "C" void mod_runtime_set_progress_hook(void (*hook)(void)) { VelmoraV4::g_progress_hook = hook; }

void VelmoraV4::mod_report_progress()
{
    if (g_progress_hook)
        g_progress_hook();
}

extern "C" void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path_fn, ModMountedDiscIndexFn index_fn)
{
    VelmoraV4::g_mounted_disc_path = path_fn;
    VelmoraV4::g_mounted_disc_index = index_fn;
}

// Answers index 0 when no index function is set.
extern "C" int psx_mod_mounted_disc(void)
{
    return VelmoraV4::g_mounted_disc_index ? VelmoraV4::g_mounted_disc_index() : 0;
}

extern "C" int psx_mod_game_started(void) { return fntrace_is_game_started(); }

// A null provider clears the registration at any time. Any other is accepted only while a plug-in
// of a committed plan is being activated outside netplay; otherwise the call does nothing and an
// earlier provider stays. A later accepted provider replaces the earlier one.
extern "C" void psx_mod_set_disc_request_provider(DiscRequestProvider provider)
{
    RuntimeMods& mods = mod_runtime_state();
    if (!provider) {
        VelmoraV4::g_disc_request_provider = nullptr;
        VelmoraV4::g_disc_request_owner = nullptr;
        return;
    }
    if (!mods.initialized || !mods.committed.ok || !mods.activating || !mods.current_plugin || mods.netplay_view ||
        psx_netplay_active())
        return;
    VelmoraV4::g_disc_request_provider = provider;
    VelmoraV4::g_disc_request_owner = mods.current_plugin;
}

// Every early return answers 0, and allowed is cleared first so that the caller never reads a
// stale value. The netplay and plan conditions are tested again because they can change after
// registration.
extern "C" int mod_runtime_disc_request(int* allowed)
{
    if (!allowed)
        return 0;
    *allowed = 0;
    RuntimeMods& mods = mod_runtime_state();
    if (!VelmoraV4::g_disc_request_provider || !mods.initialized || !mods.committed.ok || mods.netplay_view ||
        psx_netplay_active() || !fntrace_is_game_started())
        return 0;
    // The provider runs with its owner as the current plug-in, so entries it calls act on behalf
    // of that plug-in. The previous one is put back because this call may come while another
    // plug-in is current.
    const VelmoraV4::ModResolution::Plugin* saved = mods.current_plugin;
    mods.current_plugin = VelmoraV4::g_disc_request_owner;
    const int wanted = VelmoraV4::g_disc_request_provider(allowed);
    mods.current_plugin = saved;
    return wanted;
}

// Stays on until mod_runtime_initialize turns it off again.
extern "C" void mod_runtime_enable_disc_patches(void) { mod_runtime_state().disc_patches_enabled = true; }

namespace {

// The disc reader and the resident packs see the disc as mods present it through the disc tables;
// filled here, beside the state every mod answer comes from, so a program that has mod state has them.
[[maybe_unused]] const bool s_disc_upcalls_filled = [] {
    // The entries are matched by position, so their order must follow the members of
    // PsxModDiscUpcalls.
    const PsxModDiscUpcalls disc = {mod_runtime_disc_extent_start, mod_runtime_disc_sector_count,
                                    mod_runtime_read_disc_extent,  mod_runtime_patch_disc_sector,
                                    mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
                                    mod_runtime_read_cdda_sector,  psx_mod_disc_file_extent,
                                    psx_mod_counter_add,           psx_mod_read_byte};
    psx_set_mod_disc_upcalls(&disc);
    psx_set_mod_disc_file_upcalls({VelmoraV4::mod_runtime_fingerprint, VelmoraV4::mod_runtime_read_disc_file_sectors});
    return true;
}();

}  // namespace
