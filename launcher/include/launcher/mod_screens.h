// The mods view and its shared controls over the mod provider table: the installed packages page,
// the features page, feature resources, option editors and the author line. Every slot of the table
// is tested before use; every record is read into a zeroed record and its texts terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui.h"
#include "psx/launcher_mod_provider.h"

struct LauncherTheme;
struct ImVec4;

// A theme colour by index (7 headings, 10 titles, 12 dim text, 14 warnings).
ImVec4 mod_colour(const LauncherTheme* theme, int index);

// Reading the provider. Each reader answers false for a missing slot or a refused read; on true the
// record's texts are terminated and its counts within their arrays.
bool mod_read_package(const RecompLauncherCModProvider* p, int index, RecompLauncherCModPackage* out);
bool mod_read_feature(const RecompLauncherCModProvider* p, int index, RecompLauncherCModFeature* out);
bool mod_read_package_option(const RecompLauncherCModProvider* p, const char* package_id, int index,
                             RecompLauncherCModOption* out);
bool mod_read_feature_option(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                             int index, RecompLauncherCModOption* out);
bool mod_read_version(const RecompLauncherCModProvider* p, const char* package_id, int index,
                      RecompLauncherCModVersion* out);
bool mod_read_resource(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                       int index, RecompLauncherCModResource* out);
bool mod_read_diagnostic(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id,
                         int index, RecompLauncherCModDiagnostic* out);
// The failed packages (their record laid out like a diagnostic: detail at subject, headline at
// message); the table's two slots after the resource operations carry them.
int mod_invalid_package_count(const RecompLauncherCModProvider* p);
bool mod_read_invalid_package(const RecompLauncherCModProvider* p, int index, RecompLauncherCModDiagnostic* out);

// The provider's error text, or "The mod operation failed.", into the status line.
void mod_note_error(LauncherModel* model);
// After an option or enable change: the BIOS status again when the host offers one.
void mod_refresh_bios(LauncherModel* model);

// Shared controls.
bool mod_text_matches(const char* query, const RecompLauncherCModPackage* package);
// Case-blind substring test over byte-wise lower-cased texts.
bool mod_text_contains(const std::string& haystack, const char* query);
// The archive extension (as the install button shows it), picker label and picker patterns the
// provider names, else the defaults (.vidode and .zip).
const char* mod_package_extension(const RecompLauncherCModProvider* p);
const char* mod_package_filter_label(const RecompLauncherCModProvider* p);
std::vector<std::string> mod_package_patterns(const RecompLauncherCModProvider* p);
void mod_install_action(LauncherModel* model);
void mod_install_picked(LauncherModel* model, const char* path);

// Integer option values: the text read as a number (min for trailing characters or out of range,
// 0 when empty), the clamp (max first, then min), and the commit's snap down onto the step grid
// anchored at min.
int64_t mod_integer_parse(const char* text, int64_t min);
int64_t mod_integer_clamp(int64_t value, int64_t min, int64_t max);
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step);

bool draw_mod_text_option(const RecompLauncherCModOption* option, char* out, size_t out_size);
bool draw_mod_integer_option(const RecompLauncherCModOption* option, char* out, size_t out_size);
void draw_mod_feature_option(LauncherModel* model, const RecompLauncherCModFeature* feature,
                             const RecompLauncherCModOption* option);
void draw_mod_package_option(LauncherModel* model, const RecompLauncherCModPackage* package,
                             const RecompLauncherCModOption* option);

// Only web addresses are handed to the system opener; anything else stays plain text.
bool mod_url_openable(const char* url);
// The author line cut into plain runs and links (url null for plain text).
struct ModAuthorSegment {
    std::string text;
    const char* url;
};
std::vector<ModAuthorSegment> mod_author_segments(const char* author, const RecompLauncherCModAuthorLink* links,
                                                  int link_count);
void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme* theme);
// A link to a mod's address, or its label as plain text when the address is not a web address.
void mod_link(const char* label, const char* url, const LauncherTheme* theme);

// Features page.
struct ModFeatureListItem {
    int32_t index;
    RecompLauncherCModFeature feature;
};
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
const char* mod_channel_long_name(int channel);  // null for stable
struct ModFeatureList {
    std::vector<ModFeatureListItem> items;  // kept by the search, sorted
    int32_t listed = 0;
    int32_t first_listed = -1;
    // Storage reused by the next build: the kept records in provider order and their sorted order.
    std::vector<ModFeatureListItem> unsorted;
    std::vector<uint32_t> order;
};
// Builds the list and repairs *selected (clamped to the count, then moved to the first kept or
// listed feature when it is not listed).
void mod_feature_list_build(const RecompLauncherCModProvider* p, const char* search, int32_t* selected,
                            ModFeatureList* out);
// Turns every enabled, unconcealed feature off; on a failure the ones already turned off are turned
// back on, newest first. True when all were turned off.
bool mod_features_disable_all(LauncherModel* model);
int mod_features_offered(const RecompLauncherCModProvider* p);
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* p, const LauncherTheme* theme,
                                  const RecompLauncherCModFeature* feature);

// Feature resources.
bool mod_resource_is_folder(const RecompLauncherCModResource* resource);
std::vector<std::string> mod_resource_patterns(const char* file_patterns);
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource* resource,
                               std::function<void(const char* path, bool ok)> on_done);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id,
                                  int first_index);
void draw_mod_feature_resources(LauncherModel* model, const LauncherTheme* theme,
                                const RecompLauncherCModFeature* feature);

// Installed packages page: the listed package indices (provider order) and the selection repair.
struct ModPackageList {
    std::vector<int32_t> listed;
    std::vector<int32_t> shown;  // listed and matching the search
};
void mod_package_list_build(const RecompLauncherCModProvider* p, const char* search, int32_t* selected,
                            ModPackageList* out);

// View 4.
void draw_mods_view(LauncherModel* model, const LauncherTheme* theme);

// The lobby room's mods dialogs: "Lobby Mods" (the host's feature switches, or the guest's view of
// the host's plan with downloads) while lobby_mods_open is set, and "Mod files needed" while the
// player lacks files the plan's mods use and neither that dialog nor the game-copy prompt is up.
void draw_lobby_mods_dialogs(LauncherModel* model, const LauncherTheme* theme, const LobbySnapshot* snapshot);
// One mod of the host's plan as a guest sees it: the record read zeroed, every text terminated.
struct LobbyPlanRow {
    int32_t index;
    RecompLauncherCNetplayLobbyMod mod;
    int32_t progress;  // this row's own download: 0..99 running, -1 none, -2 failed
};
// The plan's rows, skipping refused reads and installed mods the listing hides.
std::vector<LobbyPlanRow> lobby_plan_rows(const LauncherModel* model, const RecompLauncherCNetplayCallbacks* table);
// "download failed" after a failed row download, else the record's status, else "not installed"
// for a missing mod (empty for an installed one).
const char* lobby_plan_status(const LobbyPlanRow& row);
// A missing mod's status names the game image: downloading cannot help.
bool lobby_plan_image_mismatch(const std::vector<LobbyPlanRow>& rows);
// A transfer's progress is shown as running only within 0..99.
bool lobby_progress_running(int progress);
// "Download" for exactly one missing mod, else "Download All".
const char* lobby_mods_download_label(int missing);
// The list's key: package/feature/resource; for each entry, in order.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile>& files);
// A changed key reopens the prompt only when it grew; an empty list closes it.
void lobby_files_prompt_update(const std::string& key, std::string* seen, bool* open);
