/*
 * Keeps the player's own settings apart from the values a quality preset supplies, and tells from
 * the menus whether the player picked a preset or made a custom edit. live_edit,
 * launcher_custom_edit and classify_launcher turn differences into an Edit; settle_save takes an
 * Edit and prepares the settings model for writing. Rows is the common form in which runtime,
 * launcher and preset values are compared. Only keys in the governed list are compared or restored
 * from the file. MenuSelection carries menu changes over to new reference rows.
 */
#include "config/quality.h"

#include "config/launcher_settings.h"
#include "config/quality_presets.h"

#include <array>

namespace psxq {

namespace {

using VelmoraV4::UserSettings;

constexpr int kCustom = 4;

bool named(int index) { return index >= 0 && index <= 3; }

// Calls fn(has_member, value_member) for every user setting that key maps to; false when it maps
// to none.
template <class Fn>
bool visit_settings(std::string_view key, Fn&& fn)
{
    if (key == "fmv_filter")
        fn(&UserSettings::has_fmv_filter, &UserSettings::fmv_filter);
    else if (key == "antialiasing")
        fn(&UserSettings::has_antialiasing, &UserSettings::antialiasing);
    else if (key == "supersampling" || key == "internal_resolution") {
        // One choice in the menus: both travel together.
        fn(&UserSettings::has_internal_resolution, &UserSettings::internal_resolution);
        fn(&UserSettings::has_supersampling, &UserSettings::supersampling);
    } else if (key == "render_thread")
        fn(&UserSettings::has_render_thread, &UserSettings::render_thread);
    else if (key == "present_thread")
        fn(&UserSettings::has_present_thread, &UserSettings::present_thread);
    else if (key == "frame_generation")
        fn(&UserSettings::has_frame_generation, &UserSettings::frame_generation);
    else if (key == "texture_filtering")
        fn(&UserSettings::has_texture_filtering, &UserSettings::texture_filtering);
    else if (key == "dynamic_resolution")
        fn(&UserSettings::has_dynamic_resolution, &UserSettings::dynamic_resolution);
    else if (key == "dynamic_resolution_min")
        fn(&UserSettings::has_dynamic_resolution_min, &UserSettings::dynamic_resolution_min);
    else if (key == "geometry_correction")
        fn(&UserSettings::has_geometry_correction, &UserSettings::geometry_correction);
    else if (key == "perspective_texturing")
        fn(&UserSettings::has_perspective_texturing, &UserSettings::perspective_texturing);
    else if (key == "frame_interpolation")
        fn(&UserSettings::has_frame_interpolation, &UserSettings::frame_interpolation);
    else if (key == "frame_interpolation_fps")
        fn(&UserSettings::has_frame_interpolation_fps, &UserSettings::frame_interpolation_fps);
    else
        return false;
    return true;
}

// The members of Rows in their bit order.
constexpr std::array<int32_t Rows::*, 12> kRowMembers = {
    &Rows::texture_filtering,   &Rows::fmv_filter,          &Rows::antialiasing,          &Rows::dynamic_resolution,
    &Rows::dynamic_resolution_min, &Rows::frame_generation, &Rows::render_thread,         &Rows::present_thread,
    &Rows::geometry_correction, &Rows::perspective_texturing, &Rows::frame_interpolation, &Rows::frame_interpolation_fps,
};

// Puts the file's values and presence flags back under the governed keys, so that a preset's
// values in the model are not stored as the player's own.
void restore_governed(UserSettings& model, const UserSettings& file, const std::vector<std::string>& governed)
{
    for (const std::string& key : governed)
        copy_key(model, file, key);
}

// Has to run before record, which leaves fields it has nothing for and looks at
// has_quality_hardware to decide whether the fingerprint may be written.
void take_quality_record(UserSettings& model, const UserSettings& file)
{
    model.has_quality_preset = file.has_quality_preset;
    model.quality_preset = file.quality_preset;
    model.has_quality_base = file.has_quality_base;
    model.quality_base = file.quality_base;
    model.has_quality_hardware = file.has_quality_hardware;
    model.quality_hardware = file.quality_hardware;
    model.has_quality_detected = file.has_quality_detected;
    model.quality_detected = file.quality_detected;
}

}  // namespace

// Only the presence flags are cleared; the stored values stay, and a key with no user setting is
// passed over.
void mask_user_settings(UserSettings& settings, const std::vector<std::string>& governed)
{
    for (const std::string& key : governed)
        visit_settings(key, [&](auto has, auto) { settings.*has = false; });
}

void copy_key(UserSettings& dst, const UserSettings& src, std::string_view key)
{
    visit_settings(key, [&](auto has, auto value) {
        dst.*has = src.*has;
        dst.*value = src.*value;
    });
}

// Expects model to hold the values in use and file those last stored. Returns true when the preset
// in decision ends up different from the one it came with: choosing 2 while 1 was in force gives
// true, choosing 1 again gives false.
bool settle_save(UserSettings& model, const UserSettings& file, Decision& decision, Edit pending, int chosen,
                 const std::vector<std::string>& governed)
{
    if (decision.preset == -1)
        return false;
    if (decision.forced) {
        // A forced preset is for this run only: the file keeps its own choice and values.
        restore_governed(model, file, governed);
        take_quality_record(model, file);
        return false;
    }
    const int previous = decision.preset;
    // The record is taken from the file and then overwritten with the new choice, without a look
    // at decision.save: a player's pick is recorded even when the decision alone would not be.
    if (pending == kPresetChosen && named(chosen)) {
        decision.preset = decision.base = chosen;
        restore_governed(model, file, governed);
        take_quality_record(model, file);
        record(model, decision);
        return chosen != previous;
    }
    // With no custom edit pending, the record changes only if decision.save is set; a detection
    // from the adapter name alone therefore stays out of it.
    if (pending != kCustomEdit && decision.preset != kCustom) {
        // The preset's values are in the model; the player's own stay as the file has them.
        restore_governed(model, file, governed);
        take_quality_record(model, file);
        if (decision.save)
            record(model, decision);
        return false;
    }
    // decision.base is left alone, so the record can name the preset the custom selection started
    // from.
    decision.preset = kCustom;
    take_quality_record(model, file);  // the model's governed values are the player's edits: keep them
    record(model, decision);
    return previous != kCustom;
}

Edit live_edit(const PsxHostVideoSettings& before, const PsxHostVideoSettings& after,
               const std::vector<std::string>& governed)
{
    // The first governed key that differs settles the answer. Resolution and supersampling are one
    // menu choice, so either key checks both fields. A governed key without a comparison here
    // counts as unchanged.
    for (const std::string& key : governed) {
        bool differs = false;
        if (key == "texture_filtering")
            differs = before.texture_filter != after.texture_filter;
        else if (key == "fmv_filter")
            differs = before.fmv_filter != after.fmv_filter;
        else if (key == "antialiasing")
            differs = before.antialiasing != after.antialiasing;
        else if (key == "dynamic_resolution")
            differs = before.dynamic_resolution != after.dynamic_resolution;
        else if (key == "frame_generation")
            differs = before.frame_generation != after.frame_generation;
        else if (key == "render_thread")
            differs = before.render_thread != after.render_thread;
        else if (key == "present_thread")
            differs = before.present_thread != after.present_thread;
        else if (key == "internal_resolution" || key == "supersampling")
            differs = before.internal_resolution != after.internal_resolution ||
                      before.supersampling != after.supersampling;
        if (differs)
            return kCustomEdit;
    }
    return kNoEdit;
}

Edit launcher_custom_edit(const std::vector<std::string>& governed, int chosen, int in_force,
                          const std::function<bool(std::string_view)>& differs, int* chosen_out)
{
    // A custom selection in force stays custom whatever was chosen, and below an edited value
    // outranks a newly chosen preset. chosen_out is written only when kPresetChosen is returned.
    if (in_force == kCustom)
        return kCustomEdit;
    for (const std::string& key : governed)
        if (VelmoraV4::quality_key_player_editable(key) && differs && differs(key))
            return kCustomEdit;
    if (chosen == in_force || !named(chosen))
        return kNoEdit;
    if (chosen_out)
        *chosen_out = chosen;
    return kPresetChosen;
}

Rows rows_from_runtime(const VelmoraV4::RuntimeConfig& rc, bool override_dynamic_resolution, bool dynamic_resolution,
                       bool override_dynamic_resolution_min, int32_t dynamic_resolution_min)
{
    Rows r;
    r.texture_filtering = rc.texture_filtering;
    // Rows count the filter codes from 1: a runtime value of 2 becomes 3, and one outside 0 to 3
    // becomes 1.
    r.fmv_filter = (rc.fmv_filter >= 0 && rc.fmv_filter <= 3) ? rc.fmv_filter + 1 : 1;
    r.antialiasing = rc.antialiasing ? 1 : 0;
    r.dynamic_resolution = (override_dynamic_resolution ? dynamic_resolution : rc.dynamic_resolution) ? 1 : 0;
    r.dynamic_resolution_min = override_dynamic_resolution_min ? dynamic_resolution_min : rc.dynamic_resolution_min;
    r.frame_generation = rc.frame_generation ? 1 : 0;
    r.render_thread = rc.render_thread ? 1 : 0;
    r.present_thread = rc.present_thread ? 1 : 0;
    r.geometry_correction = rc.geometry_correction ? 1 : 0;
    r.perspective_texturing = rc.perspective_texturing ? 1 : 0;
    r.frame_interpolation = rc.frame_interpolation ? 1 : 0;
    r.frame_interpolation_fps = rc.frame_interpolation_fps;
    return r;
}

bool row_differs(std::string_view key, const Rows& a, const Rows& b)
{
    // Codes compare exactly; switches only by truth, so a stored 2 for "on" equals 1.
    const struct {
        std::string_view key;
        int32_t Rows::*value;
        bool exact;
    } rows[] = {
        {"texture_filtering", &Rows::texture_filtering, true},
        {"fmv_filter", &Rows::fmv_filter, true},
        {"dynamic_resolution_min", &Rows::dynamic_resolution_min, true},
        {"frame_interpolation_fps", &Rows::frame_interpolation_fps, true},
        {"antialiasing", &Rows::antialiasing, false},
        {"dynamic_resolution", &Rows::dynamic_resolution, false},
        {"frame_generation", &Rows::frame_generation, false},
        {"render_thread", &Rows::render_thread, false},
        {"present_thread", &Rows::present_thread, false},
        {"geometry_correction", &Rows::geometry_correction, false},
        {"perspective_texturing", &Rows::perspective_texturing, false},
        {"frame_interpolation", &Rows::frame_interpolation, false},
    };
    // For a code, 1 and 2 differ; for a switch they are equal. A key with no row, such as
    // "internal_resolution", falls through and counts as equal.
    for (const auto& r : rows)
        if (key == r.key)
            return r.exact ? a.*r.value != b.*r.value : (a.*r.value != 0) != (b.*r.value != 0);
    return false;
}

// Switches are reduced to 0 or 1, as in rows_from_runtime, so MenuSelection::record can compare
// them exactly. fmv_filter is not shifted here, so the launcher value has to be in the one-based
// form already.
Rows rows_from_launcher(const RecompLauncherCSettings& s)
{
    Rows r;
    r.texture_filtering = s.texture_filter;
    r.fmv_filter = s.fmv_filter;
    r.antialiasing = s.antialiasing != 0;
    r.dynamic_resolution = s.dynamic_resolution != 0;
    r.dynamic_resolution_min = s.dynamic_resolution_min;
    r.render_thread = s.render_thread != 0;
    r.present_thread = s.present_thread != 0;
    r.frame_generation = s.frame_generation != 0;
    r.geometry_correction = s.geometry_correction != 0;
    r.perspective_texturing = s.perspective_textures != 0;
    r.frame_interpolation = s.frame_interp != 0;
    r.frame_interpolation_fps = s.interp_fps;
    return r;
}

LauncherClassification classify_launcher(int choice, int custom_base, const Rows& launcher_rows, int in_force,
                                         int base_in_force, const std::vector<std::string>& governed,
                                         const PresetRows& preset_rows)
{
    LauncherClassification result;
    // choice and custom_base count from 1, with choice 5 for custom, while the in-force arguments
    // and the results count from 0: choice 3 means preset 2. A choice outside 1 to 5 gives the
    // default result.
    if (choice < 1 || choice > 5)
        return result;
    if (choice <= 4) {
        if (choice - 1 != in_force) {
            result.edit = kPresetChosen;
            result.preset = choice - 1;
        }
        return result;
    }
    const int k = custom_base - 1;
    Rows base_rows;
    const bool found = named(k) && preset_rows && preset_rows(k, base_rows);
    // The launcher says custom while a preset is in force, so its rows are measured against the
    // base, and one editable governed difference makes the selection custom. With preset 1 in
    // force and custom_base 3, rows without such a difference give preset 2 as chosen.
    if (found && in_force != kCustom) {
        const auto differs = [&](std::string_view key) { return row_differs(key, launcher_rows, base_rows); };
        for (const std::string& key : governed) {
            if (VelmoraV4::quality_key_player_editable(key) && differs(key)) {
                result.edit = kCustomEdit;
                result.has_base = true;
                result.base = k;
                result.base_changed = k != base_in_force;
                return result;
            }
        }
        // A custom selection equal to a preset is that preset.
        if (k != in_force) {
            result.edit = kPresetChosen;
            result.preset = k;
        }
        return result;
    }
    // Here either custom was already in force or the base gave no rows. With custom in force, the
    // same base reports no edit, while a move from base 1 to base 2 reports one.
    result.base_changed = found && k != base_in_force;
    if (in_force != kCustom || result.base_changed)
        result.edit = kCustomEdit;
    if (found) {
        result.has_base = true;
        result.base = k;
    }
    return result;
}

// Stores the selection and marks in changed, one bit per row, where it departs from the reference.
// Bits follow kRowMembers: if only fmv_filter (index 1) and antialiasing (index 2) differ, changed
// is 2 | 4 = 6.
void MenuSelection::record(const Rows& selection, const Rows& reference)
{
    selected = selection;
    changed = 0;
    for (size_t i = 0; i < kRowMembers.size(); ++i)
        if (selection.*kRowMembers[i] != reference.*kRowMembers[i])
            changed |= 1u << i;
    recorded = true;
}

// Lays only the marked rows over the new reference, so an untouched row follows the reference even
// if that has changed since record. Before the first record the reference comes back as given.
Rows MenuSelection::seed(const Rows& reference) const
{
    Rows rows = reference;
    if (!recorded)
        return rows;
    for (size_t i = 0; i < kRowMembers.size(); ++i)
        if (changed & (1u << i))
            rows.*kRowMembers[i] = selected.*kRowMembers[i];
    return rows;
}

// dynamic_resolution_override is below 0 for none, 0 for off and above 0 for on; a minimum
// override of 0 means none. rows is written only when the result is true.
bool quality_preset_rows(const VelmoraV4::GameConfig& cfg, int index, Rows& rows, int dynamic_resolution_override,
                         int32_t dynamic_resolution_min_override)
{
    for (const VelmoraV4::QualityPreset& p : cfg.quality_presets) {
        if (!named(index) || psx_quality_from_name(p.name.c_str()) != index)
            continue;
        rows = rows_from_runtime(p.runtime, dynamic_resolution_override >= 0, dynamic_resolution_override > 0,
                                 dynamic_resolution_min_override != 0, dynamic_resolution_min_override);
        return true;
    }
    return false;
}

}  // namespace psxq
