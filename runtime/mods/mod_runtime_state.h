// The mod runtime's one process-wide state and the helpers its modules share: initialisation,
// commit and install, and the application of the committed plan to guest memory and disc sectors.
#pragma once

#include "psx/mod_package.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct CPUState;

namespace VelmoraV4 {

struct RuntimeMods {
    struct DiscExtent {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        const uint8_t* data = nullptr;  // sector_count consecutive 2336-byte sectors
    };
    struct AudioTrack {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        uint32_t source_lba = 0;
        const uint8_t* data = nullptr;  // 2352-byte audio sectors, or null: read source_lba
    };
    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_base_lba = 0;
    bool activating = false;
    ModPackageManager manager;
    ModResolution committed;
    ModResolution display_plan;
    SectorIndex raw_write_sectors;
    SectorIndex user_write_sectors;
    SectorIndex raw_overlay_sectors;
    SectorIndex user_overlay_sectors;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t apply_address = 0;
    bool alternate_preparer = false;
    bool initialized = false;
    bool plan_committed = false;
    bool main_writes_done = false;
    bool disc_patches_enabled = false;
    bool disc_plan_rejected = false;
    bool netplay_view = false;
    // Ids of the committed packages whose saves are kept apart from the unmodded game's, taken at
    // install: committed.packages points into the catalog, which a rescan replaces.
    std::vector<std::string> committed_isolated_packages;
    // Option values taken live by plug-ins, over the committed plan's (live_option_key).
    std::map<std::string, std::string> live_option_values;
    // The hook context: the plug-in whose callback runs (an entry of committed.plugins) or null,
    // the CPU state of a running function-entry hook or guest function, and whether that hook
    // finished the function.
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* current_cpu = nullptr;
    bool finished = false;
};

// The saved form of the hook context, kept in the core's opaque record.
struct ModHookContext {
    int32_t depth = 0;
    const ModResolution::Plugin* plugin = nullptr;
    CPUState* cpu = nullptr;
    uint8_t finished = 0;
};

// Makes plugin (with cpu, finished clear) the hook context and answers the previous one, which
// mod_hook_leave puts back. Plain functions, not a guard object: guest code that a callback runs may
// jump out past these frames, and the core restores the context itself then.
ModHookContext mod_hook_enter(const ModResolution::Plugin* plugin, CPUState* cpu);
void mod_hook_leave(const ModHookContext& saved);

// Open local-view render scopes; while netplay_view is set hooks act only inside one.
extern int32_t g_mod_local_view_scope_depth;

// Invalid data from a plug-in: counted per entry point and logged on the 1st and every 600th time.
void mod_call_rejected(const char* entry, const char* reason);
// Writes are blocked: in host-output scope, or for a host-output plug-in while netplay_view is set.
bool mod_host_output_write_blocked();
// Empties the active hook tables and their counts (their entries point into the committed plan).
void mod_clear_active_hooks();
// The live immediate sites changed: the addresses armed for the hooks follow.
void mod_immediate_sites_changed();
// Arms the live immediate sites' addresses for subscriber id (instructions).
void mod_immediate_arm_sites(int id);
// The game's entry stays armed for the main-executable writes until they were applied or refused.
void mod_main_writes_arm();
// Package id, 0x1F, feature id, 0x1F, option id.
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option);

RuntimeMods& mod_runtime_state();

// Empties the committed plan and everything installed from it.
void clear_committed_plan(RuntimeMods& mods);
bool install_plan(ModResolution plan, bool store_selection, bool verify_netplay, std::string* error);
// The stock disc's image file behind disc_path (a cue sheet's first FILE); empty with last_error set.
std::filesystem::path raw_image_path();
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& disc);
// The image fingerprint of the disc inside a "disc_hash" launch-timing span.
bool measured_disc_digest(const std::filesystem::path& path, std::string& hash, std::string* error);
bool preparation_continues(float fraction, const std::string& message, std::string* error);
// Where resource preparation writes the files it makes for this user.
std::filesystem::path mod_imports_folder();
// The derived-disc decoder: VELMORA_XDELTA3 when set and not empty, else "xdelta3" beside the
// executable (the mods root's parent).
std::filesystem::path xdelta3_program(const std::filesystem::path& mods_root);
// Decodes patch against source into output with the xdelta3 program, run as a child process by
// argument vector whose files may not grow past output_size bytes. false with last_error set.
bool run_xdelta_decode(const std::filesystem::path& program, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output, uint64_t output_size);
// A command-line argument quoted for a Windows command line (kept for reports of the command).
std::string quote_windows_argument(const std::string& text);

// Session set-up: no texture-bank resolver, no bank batching (banks and arenas stay).
void mod_texture_banks_begin_session();
// Calls the progress hook when one is set (long disc-file reads).
void mod_report_progress();
// The bytes of a verified resource of the running plug-in's feature; false when it has none.
bool current_resource_bytes(const std::string& id, const uint8_t*& data, size_t& size);

void apply_main_write(const ModResolution::Write& write);
void patch_committed_disc_sector(uint32_t sector, int raw, uint8_t* data, uint32_t length);

}  // namespace VelmoraV4
