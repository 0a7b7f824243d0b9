// The graphics quality decision (which of a game's presets governs its [video] values on this
// host) and the quality edits that keep settings.toml consistent when the player changes a
// governed value later: a preset's values are never saved as the player's own, custom edits are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_config.h"
#include "config/quality_host.h"
#include "config/user_settings.h"
#include "psx/host_video_settings.h"

struct RecompLauncherCSettings;

namespace psxq {

struct Decision {
    int preset = -1;    // 0..4 in force, -1: the [video] values stand as configured
    int base = -1;      // the named preset whose values apply (a custom selection builds on it)
    int detected = -1;  // the tier recommended for this host
    bool detected_now = false;
    bool save = false;  // the caller should record the decision in settings.toml
    bool forced = false;        // for this run only
    bool new_hardware = false;  // a custom selection kept on a changed host
    bool no_detection = false;  // detection was wanted but not allowed; a named record was kept
    bool gl_renderer = false;   // the renderer probe named the GPU
    std::string fingerprint;
    std::string summary;
    std::string classification;
};

// Writes the renderer name into a buffer of the given size; non-zero on success.
using RendererProbe = std::function<int(char*, size_t)>;

// Bit i set for every preset i (0..3) the game offers.
unsigned offered_mask(const VelmoraV4::GameConfig& cfg);
// The [video] keys any offered preset sets, in order of first appearance.
std::vector<std::string> governed_keys(const VelmoraV4::GameConfig& cfg);
// The preset to use, from what settings.toml recorded and, when that is not usable, a detection.
// forced (may be null) names a preset for this run only; no_detection keeps a recorded preset
// when detection would be wanted (headless or hidden runs).
Decision decide(unsigned offered, const VelmoraV4::UserSettings& settings, PsxHostInfo host, const char* forced,
                bool redetect, const RendererProbe& probe, bool no_detection);
// Writes the decision into the quality settings (nothing when no preset is in force).
void record(VelmoraV4::UserSettings& settings, const Decision& decision);

// 0 no edit, 1 a governed value changed (the choice becomes custom), 2 a preset was chosen.
using Edit = int;
constexpr Edit kNoEdit = 0;
constexpr Edit kCustomEdit = 1;
constexpr Edit kPresetChosen = 2;

// Comparable video values of a preset or a selection. Switches are 0 or 1; fmv_filter counts from
// 1 (the configuration's value plus 1).
struct Rows {
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    int32_t antialiasing = 0;
    int32_t dynamic_resolution = 0;
    int32_t dynamic_resolution_min = 0;
    int32_t frame_generation = 0;
    int32_t render_thread = 0;
    int32_t present_thread = 0;
    int32_t geometry_correction = 0;
    int32_t perspective_texturing = 0;
    int32_t frame_interpolation = 0;
    int32_t frame_interpolation_fps = 0;
    bool operator==(const Rows&) const = default;
};

// The rows a menu apply chose, and which of them differ from the values they were chosen against.
struct MenuSelection {
    Rows selected;
    uint32_t changed = 0;  // bit i: the i-th member of Rows
    bool recorded = false;
    void record(const Rows& selection, const Rows& reference);
    // reference with the changed members replaced by the selection (reference itself before the
    // first record).
    Rows seed(const Rows& reference) const;
};

struct LauncherClassification {
    Edit edit = kNoEdit;
    int preset = -1;
    bool has_base = false;
    int base = -1;
    bool base_changed = false;
};

// Clears the set flags of the user settings the governed keys map to.
void mask_user_settings(VelmoraV4::UserSettings& settings, const std::vector<std::string>& governed);
// Copies the set flags and values that key maps to from src to dst.
void copy_key(VelmoraV4::UserSettings& dst, const VelmoraV4::UserSettings& src, std::string_view key);
// Settles the model about to be written against the file as it stands and the pending edit;
// chosen is the preset picked in the launcher or menu (-1 none). True when the preset in force
// changed.
bool settle_save(VelmoraV4::UserSettings& model, const VelmoraV4::UserSettings& file, Decision& decision, Edit pending,
                 int chosen, const std::vector<std::string>& governed);
// 1 when a live change from the in-game menu touched a governed value the live settings carry.
Edit live_edit(const PsxHostVideoSettings& before, const PsxHostVideoSettings& after,
               const std::vector<std::string>& governed);
// The launcher's edit judged by a predicate over keys (true: the launcher's value differs from the
// preset's). On 2 the chosen preset goes to *chosen_out when that is given.
Edit launcher_custom_edit(const std::vector<std::string>& governed, int chosen, int in_force,
                          const std::function<bool(std::string_view)>& differs, int* chosen_out);
Rows rows_from_runtime(const VelmoraV4::RuntimeConfig& rc, bool override_dynamic_resolution, bool dynamic_resolution,
                       bool override_dynamic_resolution_min, int32_t dynamic_resolution_min);
// The launcher settings record's twelve governed fields.
Rows rows_from_launcher(const RecompLauncherCSettings& s);
// Whether key's row differs between a and b; switches compare by truth only, unknown keys never differ.
bool row_differs(std::string_view key, const Rows& a, const Rows& b);

// Fills rows for preset index 0..3; false when the game has no such preset.
using PresetRows = std::function<bool(int, Rows&)>;
// The launcher's quality choice (0 none, 1..4 low..ultra, 5 custom, on custom_base 1..4) against
// the preset and base in force.
LauncherClassification classify_launcher(int choice, int custom_base, const Rows& launcher_rows, int in_force,
                                         int base_in_force, const std::vector<std::string>& governed,
                                         const PresetRows& preset_rows);

// The host's source of preset rows for classify_launcher: the rows of cfg's preset index with the
// host's dynamic-resolution overrides (dynamic_resolution_override -1 for none, else 0 or 1;
// dynamic_resolution_min_override 0 for none).
bool quality_preset_rows(const VelmoraV4::GameConfig& cfg, int index, Rows& rows, int dynamic_resolution_override,
                         int32_t dynamic_resolution_min_override);

}  // namespace psxq
