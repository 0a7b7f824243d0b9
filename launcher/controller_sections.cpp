// The controller page's sections that the PlayStation profile never shows: the Super Nintendo and
// N64 gamepad-profile buttons, the controller pak, mouse, motion sensor and 3D camera sections, the
// generic binding table with its automatic mapping, and the light gun.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "controller_page.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"

namespace controller_page {

namespace {

// Shown by or_unbound for an empty label, and directly by generic_binds_section when a scancode
// has no name.
constexpr const char* kUnbound = "(unbound)";
constexpr double kSavedNoteSeconds = 2.5;
constexpr float kGyroFullScale = 1536.0f;  // the motion output's range, either way
// Upper limit on the feature count a mod provider reports. camera_section walks the features on
// each call, so this bounds the work whatever number comes back.
constexpr int kMaxFeatures = 10000;

// Indexed by the same k as kPadDefaults and the model's camera_key_labels, and that k is also
// passed to launcher_model_begin_camera_capture. Reordering one table alone would put a label
// beside another action's binding.
const char* const kActionLabels[LAUNCHER_CAMERA_KEYS] = {
    "Look up",  "Look down", "Look left",       "Look right",      "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text for the gamepad column only. A dash marks an action with no gamepad default, so
// only the first four rows name a stick direction.
const char* const kPadDefaults[LAUNCHER_CAMERA_KEYS] = {
    "Right stick up", "Right stick down", "Right stick left", "Right stick right", "-", "-", "-", "-", "-", "-", "-",
    "-"};

// The popup state is static because ImGui redraws from scratch each frame: the flag and the text
// being edited must outlive the frame in which Rename was pressed. The two systems keep separate
// pairs.
bool s_snes_rename_open = false;
char s_snes_rename_buf[64];
bool s_n64_rename_open = false;
char s_n64_rename_buf[64];
double s_n64_saved_until = 0.0;
// Index of the next table entry the automatic mapping will ask for, or -1 when no run is active.
// generic_binds_section advances it, and launcher_controller_automap_running tests its sign.
int32_t s_automap_i = -1;
// Zero-based player who owns the run. The section advances a run only while drawing that player's
// page, so showing another player leaves the step where it is.
int32_t s_automap_player = -1;

// False when the model has no profile or the profile has no id, so callers need no null checks of
// their own.
bool system_is(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, id) == 0;
}

// A label of the model's fixed tables as text, whether or not it was terminated.
template <size_t N>
std::string text_of(const char (&s)[N])
{
    // strnlen stops at N, so a label that fills its whole array without a terminator is not read
    // past its end.
    return std::string(s, strnlen(s, N));
}

std::string or_unbound(std::string s) { return s.empty() ? std::string(kUnbound) : s; }

// Refers to the item drawn last, so it must directly follow its widget. With enabled false it
// shows nothing.
void enabled_tip(bool enabled, const char* text)
{
    if (enabled && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text);
}

// The right-hand button of a profile row: at the content edge when that is still ahead of the cursor.
void right_aligned(float width)
{
    ImGui::SameLine();
    // Both values are window-relative. With the content edge at 600 and a width of 130 the target
    // is 470. If the row's earlier buttons already reach 500, the cursor stays there, because
    // moving back would draw over them.
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    if (x > ImGui::GetCursorPosX())
        ImGui::SetCursorPosX(x);
}

// Leaves the cursor on the same line, so the next widget becomes the control this text names.
// AlignTextToFramePadding lowers the text to match a framed control's baseline.
void label(const char* text, const LauncherTheme* t)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", text);
    ImGui::SameLine(0.0f, t->space_l);
}

// Clamped to LAUNCHER_BUTTONS, the limit for button indices. Without a profile it is 0, which
// leaves "None" as the sole choice in the mouse combos.
int profile_button_count(const LauncherModel* m)
{
    return m->profile ? std::clamp(m->profile->button_count, 0, LAUNCHER_BUTTONS) : 0;
}

}  // namespace

// Chooses the shape of the binding table. The profile's own grid wins only if its cells match the
// n active buttons exactly; otherwise the columns follow from the available width.
BindLayout bind_layout(const LauncherSystemProfile* prof, int n, float avail, float column_width)
{
    // The product is taken in 64 bits so that large dimensions cannot overflow before the
    // comparison. The exact match also keeps later lookups at c * rows + r below n.
    if (prof && prof->bind_grid && prof->bind_grid_cols >= 1 && prof->bind_grid_rows >= 1 &&
        int64_t(prof->bind_grid_cols) * prof->bind_grid_rows == n)
        return {prof->bind_grid_cols, prof->bind_grid_rows, true};
    // Limiting the ratio before the cast keeps huge values out of the int conversion, and anything
    // below 1, or a NaN, gives one column. An avail of 900 with columns of 300 gives 3.
    const float fit = column_width > 0.0f ? avail / column_width : 1.0f;
    const int cols = fit >= 4.0f ? 4 : fit >= 1.0f ? int(fit) : 1;
    // Rounds the row count up so that a partly filled last row is kept: 14 buttons in 3 columns
    // give (14 + 2) / 3 = 5 rows. A negative n counts as 0.
    return {cols, cols > 0 ? (std::max(n, 0) + cols - 1) / cols : 0, false};
}

// Converts a sensor rate to the signed motion output. The sign is reversed: a rate of 2 at
// sensitivity 1 gives -256, and a rate of 12 reaches the limit at -1536.
float gyro_output(float rate, float sensitivity)
{
    const float out = -128.0f * rate * sensitivity;
    // The NaN test must come first, since std::clamp would hand a NaN straight back. Infinities
    // need no test of their own because the clamp turns them into the limits.
    return std::isnan(out) ? 0.0f : std::clamp(out, -kGyroFullScale, kGyroFullScale);
}

// Only arms the run. The first capture starts when generic_binds_section next draws this player
// with no capture active and no pad held.
void automap_begin(int player)
{
    s_automap_i = 0;
    s_automap_player = player;
}

// Ends the stepping but does not touch a capture that is already listening.
void automap_stop()
{
    s_automap_i = -1;
    s_automap_player = -1;
}

// One past the entry being captured, because the step moves on as the capture begins; -1 when
// idle.
int automap_step() { return s_automap_i; }
int automap_player() { return s_automap_player; }

// Continues the row the caller has just drawn, which is why it opens with SameLine. Here p is
// zero-based while the launcher_binds functions take the player number from 1, hence p + 1 in each
// call.
void profile_buttons(LauncherModel* m, int p, const LauncherTheme* t)
{
    const bool snes = system_is(m, "snes"), n64 = system_is(m, "n64");
    if (!snes && !n64)
        return;
    // The buttons act on the player's current gamepad, so they are greyed out while the player is
    // not on one.
    const bool usable = on_gamepad(m, p);
    const char* save_tip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
    ImGui::SameLine();
    ImGui::BeginDisabled(!usable);
    if (snes) {
        if (ImGui::Button("Save Profile"))
            launcher_binds_save_snes_gamepad(m, p + 1);
        enabled_tip(usable, save_tip);
        ImGui::SameLine();
        if (ImGui::Button("Rename")) {
            // Fills the edit buffer once, on the click. Copying on every frame would overwrite
            // what the user is typing.
            lm_copy_text(s_snes_rename_buf, sizeof s_snes_rename_buf, m->pad_names[p]);
            s_snes_rename_open = true;
        }
        right_aligned(130.0f);
        if (ImGui::Button("Delete Profile", ImVec2(130.0f, 0.0f)))
            launcher_binds_delete_snes_gamepad(m, p + 1);
        enabled_tip(usable, "Forget this controller's saved profile. The mapping in use is not changed.");
    } else {
        if (ImGui::Button(launcher_i18n_text("Save Profile"))) {
            launcher_binds_save_n64_gamepad(m, p + 1);
            // Sets a deadline instead of a flag, so the note expires by itself and another save
            // simply extends it.
            s_n64_saved_until = ImGui::GetTime() + kSavedNoteSeconds;
        }
        enabled_tip(usable, save_tip);
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Rename Gamepad"))) {
            lm_copy_text(s_n64_rename_buf, sizeof s_n64_rename_buf, m->pad_names[p]);
            s_n64_rename_open = true;
        }
        right_aligned(130.0f);
        if (ImGui::Button(launcher_i18n_text("Delete Gamepad"), ImVec2(130.0f, 0.0f)))
            launcher_binds_delete_n64_gamepad(m, p + 1);
        enabled_tip(usable, "Forget this controller's saved mapping, name and deadzone.");
    }
    // Must come before the note and the popups, or they would be drawn disabled too once the
    // player is no longer on a gamepad.
    ImGui::EndDisabled();
    if (n64 && ImGui::GetTime() < s_n64_saved_until)
        ImGui::TextColored(colour(t, 10), "%s", launcher_i18n_text("Input Profile Saved!"));
    // The system test keeps a rename left open under one profile from appearing under another. The
    // popup receives the flag's address, so it can end the rename itself, and the function to call
    // with the new name.
    if (s_snes_rename_open && snes)
        rename_popup("Rename Controller", "Display name for this controller:", "##snes_rename_pad", s_snes_rename_buf,
                     sizeof s_snes_rename_buf, &s_snes_rename_open, launcher_binds_rename_snes_gamepad, m, p + 1);
    if (s_n64_rename_open && n64)
        rename_popup(launcher_i18n_text("Rename Gamepad"), launcher_i18n_text("Display name for this gamepad:"),
                     "##n64_rename_pad", s_n64_rename_buf, sizeof s_n64_rename_buf, &s_n64_rename_open,
                     launcher_binds_rename_n64_gamepad, m, p + 1);
}

// Draws nothing for a player beyond the pak ports the model reports. The transfer body is added
// below the picker only while launcher_model_tpak_enabled holds for this player.
void pak_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    if (p >= launcher_model_pak_ports(m))
        return;
    section("cfg_pak", [&] {
        eyebrow_tracked(launcher_i18n_text("CONTROLLER PAK"), t);
        // Puts the player index in the ImGui ids, so the picker's widgets keep separate state for
        // each player.
        ImGui::PushID(p);
        pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
        ImGui::PopID();
        if (launcher_model_tpak_enabled(m, p)) {
            ImGui::Dummy(ImVec2(0.0f, 8.0f));
            pak_body_transfer(m, t, p);
        }
    });
}

// The sensitivity, inversion and click bindings are single settings, not one set per player; p
// only decides whether the section appears.
void mouse_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    if (!m->mouse_offered || m->settings.player_source[p] != 1)
        return;
    section("cfg_mouse", [&] {
        RecompLauncherCSettings& s = m->settings;
        eyebrow_tracked(launcher_i18n_text("MOUSE"), t);
        label(launcher_i18n_text("Sensitivity"), t);
        ImGui::SetNextItemWidth(200.0f);
        // A non-finite stored value is replaced by the slider's minimum for display. The setting
        // itself changes only once the slider is moved.
        float sens = std::isfinite(s.mouse_sensitivity) ? s.mouse_sensitivity : 0.01f;
        if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f"))
            launcher_model_set_mouse_sensitivity(m, sens);
        // The checkboxes edit local copies. A click calls the model's toggle, and the next frame
        // reads the setting again, so the local value is never written back.
        bool invert_x = s.mouse_invert_x != 0, invert_y = s.mouse_invert_y != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Invert X"), &invert_x))
            launcher_model_toggle_mouse_invert_x(m);
        ImGui::SameLine();
        if (ImGui::Checkbox(launcher_i18n_text("Invert Y"), &invert_y))
            launcher_model_toggle_mouse_invert_y(m);
        static const char* const kClicks[3] = {"Left click", "Right click", "Middle click"};
        // Buttons beyond the profile's count are neither offered nor named. With a count of 10, a
        // stored index of 12 is previewed as "None" and stays stored until another entry is
        // picked.
        const int count = profile_button_count(m);
        for (int k = 0; k < 3; ++k) {
            // All three rows use the label "##mbtn"; without this id they would share one combo
            // state.
            ImGui::PushID(k);
            label(launcher_i18n_text(kClicks[k]), t);
            const int index = s.mouse_binds[k];
            const bool named = index >= 0 && index < count;
            ImGui::SetNextItemWidth(200.0f);
            if (ImGui::BeginCombo("##mbtn", named ? button_name(m, index) : "None")) {
                // Highlighted only for a negative index, which is what choosing it stores.
                if (ImGui::Selectable("None", index < 0))
                    launcher_model_set_mouse_bind(m, k, -1);
                for (int i = 0; i < count; ++i) {
                    ImGui::PushID(i);
                    if (ImGui::Selectable(button_name(m, i), i == index))
                        launcher_model_set_mouse_bind(m, k, i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
        }
    });
}

// Player 1 only. The section finds that player's pad, turns its current rate into the motion
// output and draws the result as a meter centred on zero.
void motion_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    if (p != 0 || !m->gyro_offered)
        return;
    section("cfg_motion", [&] {
        RecompLauncherCSettings& s = m->settings;
        eyebrow_tracked(launcher_i18n_text("MOTION"), t);
        label(launcher_i18n_text("Gyro sensitivity"), t);
        ImGui::SetNextItemWidth(200.0f);
        // Falls back to 1.0 for a non-finite setting. The meter below uses this local value, so it
        // already follows the slider in the frame in which it is dragged.
        float sens = std::isfinite(s.gyro_sensitivity) ? s.gyro_sensitivity : 1.0f;
        if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx"))
            launcher_model_set_gyro_sensitivity(m, sens);

        // Player 1's gamepad in the connected list, by pad id or by GUID.
        const LauncherPadEntry* pad = nullptr;
        if (s.player_source[0] == 2) {
            const int id = m->pad_device_index[0];
            const std::string guid = text_of(s.pad_guid[0]);
            // The loop stops at the first match, and the clamp limits the count to between 0 and 8
            // entries.
            for (int i = 0; i < std::clamp(g_pad_count, 0, 8) && !pad; ++i) {
                const LauncherPadEntry& e = g_pads[i];
                // An id of 0 and an empty GUID both mean there is nothing to match on. Without
                // those tests, a player with no device recorded could match an entry whose own
                // field is blank.
                if ((id != 0 && e.id == uint32_t(id)) || (!guid.empty() && e.guid[0] && text_of(e.guid) == guid))
                    pad = &e;
            }
        }
        // Keeps two cases apart for the messages below: no matching pad at all, and a pad that
        // lacks the sensor. In both the rate is 0 and the marker rests at the centre.
        const bool sensor = pad && pad->has_gyro;
        const float rate = sensor && std::isfinite(pad->gyro_rate) ? pad->gyro_rate : 0.0f;
        const float output = gyro_output(rate, sens);
        // The clamp in gyro_output keeps this between -1 and 1, so the marker cannot leave the
        // meter.
        const float e = output / kGyroFullScale;

        ImGui::Dummy(ImVec2(0.0f, t->space_xs));
        if (!pad)
            ImGui::TextUnformatted(launcher_i18n_text("No gyro controller detected"));
        else if (!sensor)
            ImGui::TextUnformatted(launcher_i18n_text("Selected controller has no gyro sensor"));
        else
            ImGui::TextUnformatted(text_of(pad->name).c_str());

        // At most 360 wide and at least 1, because ImGui does not accept an invisible button of
        // zero width.
        const float w = std::max(1.0f, std::min(ImGui::GetContentRegionAvail().x, 360.0f));
        // Reserves the meter's space in the layout. The draw list calls below paint over its
        // rectangle and do not move the cursor themselves.
        ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26.0f));
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 border = ImGui::GetColorU32(colour(t, 6));
        dl->AddRectFilled(a, b, ImGui::GetColorU32(colour(t, 4)), t->radius_s);
        dl->AddRect(a, b, border, t->radius_s, 0, 1.0f);
        const float c = 0.5f * (a.x + b.x);
        // The offsets are fractions of the full width while e spans half of it, so the tick at 0.4
        // marks 0.8 of full scale.
        for (float f : {-0.4f, -0.2f, 0.2f, 0.4f})
            dl->AddLine(ImVec2(c + f * w, a.y + 7.0f), ImVec2(c + f * w, b.y - 7.0f), border, 1.0f);
        dl->AddLine(ImVec2(c, a.y + 7.0f), ImVec2(c, b.y - 7.0f), ImGui::GetColorU32(colour(t, 12)), 2.0f);
        // For a width of 360 and an output of 768, e is 0.5 and the marker lies 90 pixels right of
        // the centre.
        const float x = c + 0.5f * w * e;
        // The bar runs from the centre to the marker. min and max order its corners, since the
        // marker may lie on either side.
        if (e != 0.0f)
            dl->AddRectFilled(ImVec2(std::min(c, x), a.y + 9.0f), ImVec2(std::max(c, x), b.y - 9.0f),
                              ImGui::GetColorU32(colour(t, 7)), 3.0f);
        dl->AddLine(ImVec2(x, a.y + 3.0f), ImVec2(x, b.y - 3.0f), ImGui::GetColorU32(colour(t, sensor ? 13 : 14)),
                    3.0f);

        ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(output), double(rate));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour(t, 12), "%s",
                           launcher_i18n_text("A compatible controller motion sensor is used automatically. Mouse "
                                              "drag remains available as a fallback."));
        ImGui::PopTextWrapPos();
    });
}

// Drawn for player 1, and only while at least one enabled mod feature asks for camera controls. A
// provider lacking either callback counts as having no features.
void camera_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    const RecompLauncherCModProvider* prov = m->mod_provider;
    if (p != 0 || !prov || !prov->feature_count || !prov->feature_get)
        return;
    const int count = std::clamp(prov->feature_count(prov->context), 0, kMaxFeatures);
    bool wanted = false;
    // Stops at the first match. An entry that mod_read_feature fails to read is skipped, and f is
    // looked at only after a successful read.
    for (int i = 0; i < count && !wanted; ++i) {
        RecompLauncherCModFeature f;
        // The record's reserved word carries the feature's camera-controls flag.
        wanted = mod_read_feature(prov, i, &f) && f.enabled && f.reserved;
    }
    if (!wanted)
        return;
    // Runs before the table so that the key labels read below are current, and only once the
    // section is known to be needed.
    launcher_binds_refresh_camera(m);
    section("cfg_camera", [&] {
        eyebrow_tracked(launcher_i18n_text("3D CAMERA"), t);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour(t, 12), "%s",
                           launcher_i18n_text("Active while the enabled Voxel mod is running. Right-stick look is the "
                                              "gamepad default; keyboard actions use the numpad."));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0.0f, t->space_s));
        if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
            ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn(launcher_i18n_text("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            // The row index serves as ImGui id, label index and capture index alike. The id is
            // needed because two keys can show the same text, and the text alone would then make
            // their buttons collide.
            for (int k = 0; k < LAUNCHER_CAMERA_KEYS; ++k) {
                ImGui::PushID(k);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(launcher_i18n_text(kActionLabels[k]));
                ImGui::TableSetColumnIndex(1);
                const bool waiting = m->camera_capture_active && m->camera_capture_index == k;
                const std::string key = text_of(m->camera_key_labels[k]);
                if (waiting_button(waiting ? "[ press a key... ]" : key.c_str(), ImVec2(-1.0f, 0.0f), waiting, t))
                    launcher_model_begin_camera_capture(m, k);
                ImGui::TableSetColumnIndex(2);
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(colour(t, 12), "%s", kPadDefaults[k]);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::Dummy(ImVec2(0.0f, t->space_s));
        if (ImGui::Button(launcher_i18n_text("Reset Camera Bindings")))
            launcher_binds_reset_camera(m);
        if (m->camera_capture_active)
            ImGui::TextColored(colour(t, 14), "%s",
                               launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
    });
}

// Draws the binding table for player p and, after it, advances the automatic mapping by at most
// one entry per call. Both use the same layout, so the mapping visits the buttons the table shows.
void generic_binds_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    section("cfg_binds", [&] {
        const LauncherSystemProfile* prof = m->profile;
        const bool single = m->binding_reset_offered != 0;
        // At most four key slots are shown, and a profile asking for fewer than two gets one. When
        // binding_reset_offered is set there is a single slot whatever the profile says.
        const int slots = single ? 1 : prof && prof->key_slots >= 2 ? std::min(prof->key_slots, 4) : 1;
        // Must precede the table, which reads the label arrays of the model.
        launcher_binds_refresh(m);
        const bool keyboard_only = prof && !prof->pad_binds_offered && !single;
        // A player source of 2 is the gamepad. A keyboard-only profile stays in key mode even
        // then.
        const bool pad_mode = !keyboard_only && m->settings.player_source[p] == 2;
        ImGui::TextColored(colour(t, 10), keyboard_only ? "KEYBOARD BINDINGS - PLAYER %d" : "INPUT BINDINGS - PLAYER %d",
                           p + 1);
        ImGui::Dummy(ImVec2(0.0f, t->space_s));

        const int n = launcher_model_active_button_count(m, p);
        float name_w = 70.0f;
        for (int i = 0; i < n; ++i)
            name_w = std::max(name_w, ImGui::CalcTextSize(button_name(m, i)).x + 20.0f);
        // A name width of 90 gives 90 + 160 = 250 with one control, or 90 + 118 + 124 = 332 with
        // two slots. These figures must match the button widths and the spacing of 6 used in the
        // cells.
        const float cell_w = slots >= 2 ? name_w + 118.0f + float(slots - 1) * (6.0f + 118.0f) : name_w + 160.0f;
        const float col_w = cell_w + 16.0f;
        const BindLayout layout = bind_layout(prof, n, ImGui::GetContentRegionAvail().x, col_w);
        const bool grid = layout.grid;
        const int cols = layout.cols, rows = layout.rows;

        // Without active buttons the table is left out, but the mapping and reset buttons below
        // are still drawn.
        if (n > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
            for (int c = 0; c < cols; ++c)
                ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
            for (int r = 0; r < rows; ++r) {
                ImGui::TableNextRow();
                for (int c = 0; c < cols; ++c) {
                    // The profile's grid is stored column by column, while the automatic layout
                    // fills row by row. With 8 rows, column 1 row 2 is grid entry 10; with 3
                    // automatic columns, row 2 column 1 is button 7.
                    const int b = grid ? prof->bind_grid[c * rows + r] : r * cols + c;
                    // Covers the empty end of a partly filled last row, and grid entries that name
                    // no button, which leave a blank cell. It must come before b is used as an
                    // index into the label arrays.
                    if ((!grid && b >= n) || b < 0 || b >= LAUNCHER_BUTTONS)
                        continue;
                    ImGui::TableSetColumnIndex(c);
                    ImGui::PushID(b);
                    const float x0 = ImGui::GetCursorPosX();
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextColored(colour(t, 12), "%s", button_name(m, b));
                    ImGui::SameLine(0.0f, 0.0f);
                    // Lines the controls up in a column behind the longest name. The max keeps a
                    // wider name from being overdrawn.
                    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x0 + name_w));
                    if (slots >= 2) {
                        for (int j = 0; j < slots; ++j) {
                            ImGui::PushID(j);
                            const std::string text =
                                or_unbound(j == 0 ? text_of(m->key_labels[p][b]) : text_of(m->alt_key_labels[p][b]));
                            // A shortcut capture also sets capture_active, so it is ruled out
                            // here; otherwise a binding button could show the prompt for it.
                            const bool waiting = m->capture_active && !m->capture_is_shortcut &&
                                                 m->capture_button == b && m->capture_slot == j;
                            if (waiting_button(waiting ? "[ press a key... ]" : text.c_str(), ImVec2(118.0f, 0.0f),
                                               waiting, t))
                                launcher_model_begin_capture_slot(m, b, j);
                            ImGui::PopID();
                            if (j + 1 < slots)
                                ImGui::SameLine(0.0f, 6.0f);
                        }
                    } else if (pad_mode) {
                        ImGui::PushID("pad");
                        std::string text;
                        // In this mode the text is made directly from the stored setting instead
                        // of the label arrays filled by the refresh.
                        if (single) {
                            char buf[48];
                            settings_pad_label(m->settings.pad_binds[p][b], buf, sizeof buf);
                            text = buf;
                        } else {
                            text = or_unbound(text_of(m->pad_bind_labels[p][b]));
                        }
                        const bool waiting = pad_capture_running(m) && m->capture_button == b;
                        if (waiting_button(waiting ? "[ press a button... ]" : text.c_str(), ImVec2(160.0f, 0.0f),
                                           waiting, t))
                            launcher_model_begin_pad_capture(m, b);
                        ImGui::PopID();
                    } else {
                        std::string text;
                        if (single) {
                            const int key = m->settings.key_binds[p][b];
                            // The range test guards the cast to SDL_Scancode, and 0 is SDL's
                            // unknown key. SDL returns an empty name for a scancode without one,
                            // so that is shown as unbound too.
                            const char* name = key > 0 && key < SDL_NUM_SCANCODES
                                                   ? SDL_GetScancodeName(SDL_Scancode(key))
                                                   : nullptr;
                            text = name && name[0] ? name : kUnbound;
                        } else {
                            text = or_unbound(text_of(m->key_labels[p][b]));
                        }
                        const bool waiting = key_capture_running(m) && m->capture_button == b;
                        if (waiting_button(waiting ? "[ press a key... ]" : text.c_str(), ImVec2(160.0f, 0.0f),
                                           waiting, t))
                            launcher_model_begin_capture(m, b);
                    }
                    ImGui::PopID();
                }
            }
            ImGui::EndTable();
        }

        // Automatic mapping: one capture per button in table order, waiting for a held pad to be let go.
        ImGui::Dummy(ImVec2(0.0f, t->space_s));
        const int pad = m->pad_device_index[p];
        // Is true only in gamepad mode with a device. Waiting for rest matters because a button
        // still down from one capture could be taken as the answer to the next.
        const auto pad_held = [&] { return pad_mode && pad != 0 && !launcher_input_gamepad_at_rest(uint32_t(pad)); };
        if (s_automap_i >= 0 && s_automap_player == p) {
            // Repeat is off, so holding the key counts as one press. Escape is tested before the
            // step, so no new capture begins in the frame that ends the run.
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
                automap_stop();
            } else if (!m->capture_active && !pad_held()) {
                // Reached only after the last capture has finished. With 3 buttons the captures
                // begin at steps 0, 1 and 2, the step then stands at 3, and the run ends once that
                // capture is over.
                if (s_automap_i >= n) {
                    automap_stop();
                } else {
                    // Follows the profile's grid in its stored order, which is down each column.
                    // An entry that names no button begins no capture, and the next call moves on
                    // to the following one.
                    const int b = grid ? prof->bind_grid[s_automap_i] : s_automap_i;
                    ++s_automap_i;
                    if (b >= 0 && b < LAUNCHER_BUTTONS) {
                        if (pad_mode)
                            launcher_model_begin_pad_capture(m, b);
                        else
                            launcher_model_begin_capture(m, b);
                    }
                }
            }
        }
        // Evaluated again after the step above, which may just have ended the run.
        const bool running = s_automap_i >= 0 && s_automap_player == p;
        if (running) {
            if (ImGui::Button(launcher_i18n_text("Cancel Auto Map")))
                automap_stop();
        } else if (ImGui::Button(launcher_i18n_text("Auto Map All"))) {
            automap_begin(p);
        }
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) {
            // The two reset functions count players differently: the first takes the zero-based
            // index, the second the number from 1.
            if (single)
                launcher_model_reset_player_bindings(m, p);
            else
                launcher_binds_reset_player(m, p + 1);
        }
        if (running) {
            // Between captures a held pad is what delays the run, so the user is told to let go
            // instead of being shown the button just mapped.
            if (!m->capture_active && pad_held()) {
                ImGui::TextColored(colour(t, 14), "%s",
                                   launcher_i18n_text("Auto Map - release the controller to continue"));
            } else {
                const int b = m->capture_button;
                // The step was advanced when the capture began, so it already counts from 1: the
                // first of 12 buttons reads 1/12.
                ImGui::TextColored(colour(t, 7), "Auto Map %d/%d - press %s%s", s_automap_i, n,
                                   b >= 0 && b < LAUNCHER_BUTTONS ? button_name(m, b) : "?",
                                   pad_mode ? " on the controller" : "");
            }
        } else if (m->capture_active) {
            ImGui::TextColored(colour(t, 14), "%s", launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
        }
    });
}

// Takes no player, because the two options are flags of the model as a whole.
void zapper_section(LauncherModel* m, const LauncherTheme* t)
{
    if (!m->zapper_offered)
        return;
    section("cfg_zapper", [&] {
        ImGui::TextColored(colour(t, 7), "%s", launcher_i18n_text("ZAPPER (LIGHT GUN)"));
        ImGui::Dummy(ImVec2(0.0f, t->space_s));
        ImGui::TextColored(colour(t, 12), "%s",
                           launcher_i18n_text("The mouse is the Zapper: move to aim, left-click to fire."));
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        // Local copies for the checkboxes; the model's toggle makes the change and the next call
        // reads it back.
        bool mouse = m->zapper_mouse != 0, crosshair = m->zapper_crosshair != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Mouse acts as the Zapper"), &mouse))
            launcher_model_toggle_zapper_mouse(m);
        if (ImGui::Checkbox(launcher_i18n_text("Show crosshair (hides the OS cursor)"), &crosshair))
            launcher_model_toggle_zapper_crosshair(m);
    });
}

}  // namespace controller_page

// The run loop keeps gamepad navigation off while an automatic mapping runs.
extern "C" int launcher_controller_automap_running(void) { return controller_page::s_automap_i >= 0 ? 1 : 0; }
