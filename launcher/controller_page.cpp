// The controller configuration page for one player: input source, the gamepad's name and dead zone,
// the PlayStation binding tables (gamepad or keyboard, with duplicate warnings) and the host
// shortcuts. The page only starts captures and shows their state; the run loop's capture routing
// takes the next input and stores it.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/dashboard.h"
#include "launcher/launcher_ui.h"
#include "controller_page.h"

namespace controller_page {

// Lays out one player's input settings and the host shortcuts, and turns clicks into calls that
// start a capture or save, reset and clear bindings. draw_controller_config_view picks the player
// and runs the sections in order, with the source first because it decides which PlayStation table
// follows. Capture state lives in the model, and each binding button compares itself with it on
// every frame to show whether it is waiting. Duplicate checks compare label text, not key codes.
// Theme colours are addressed by position from bg, which ties the numbers used here to the theme's
// field order.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Needs a stored GUID as well as the gamepad source, and says nothing about whether the pad is
// plugged in. Without a GUID the page falls back to the keyboard table.
bool on_gamepad(const LauncherModel* m, int p)
{
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}

// The highlight is pushed and popped on the same by-value flag, so the style stack stays balanced
// even though callers start a capture as soon as this returns true.
bool waiting_button(const char* text, const ImVec2& size, bool waiting, const LauncherTheme* t)
{
    if (waiting)
        ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 7));
    const bool clicked = ImGui::Button(text, size);
    if (waiting)
        ImGui::PopStyleColor();
    return clicked;
}

// Shortcut captures share capture_active and capture_button, but there the number is a shortcut
// index. Without the last test a waiting shortcut would light up the binding cell with the same
// number.
bool pad_capture_running(const LauncherModel* m)
{
    return m->capture_active && m->capture_is_pad && !m->capture_is_shortcut;
}

bool key_capture_running(const LauncherModel* m)
{
    return m->capture_active && !m->capture_is_pad && !m->capture_is_shortcut;
}

// Searches by the entry's index field, since position in the profile's table need not equal the
// button number. A missing table or name gives "?".
const char* button_name(const LauncherModel* m, int button)
{
    const LauncherSystemProfile* prof = m->profile;
    if (prof && prof->button_names)
        for (int i = 0; i < prof->button_count; ++i)
            if (prof->button_names[i].index == button && prof->button_names[i].name)
                return prof->button_names[i].name;
    return "?";
}

// Must be called on each frame while *open is set. The caller owns both the flag and the text
// buffer, and commit runs only for a name that is not empty.
void rename_popup(const char* title, const char* prompt, const char* field, char* buf, size_t size, bool* open,
                  void (*commit)(LauncherModel*, int, const char*), LauncherModel* m, int player_number)
{
    // The title doubles as the popup's ID, so it has to stay the same while the dialog is open.
    // The check avoids opening it again on every frame.
    if (*open && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Passing the flag gives the window a close button that clears it; EndPopup is due only when
    // this returns true.
    if (!ImGui::BeginPopupModal(title, open, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextUnformatted(prompt);
    ImGui::SetNextItemWidth(320.0f);
    const bool enter = ImGui::InputText(field, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        *open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool empty = buf[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button("OK", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Enter in the text field bypasses the disabled OK button, so the empty case is tested again
    // here.
    if ((ok || enter) && !empty) {
        commit(m, player_number, buf);
        *open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace controller_page

namespace {

using namespace controller_page;

// Serves as a caption and as a marker: bound() treats a label with exactly this text as no
// binding.
constexpr const char* kUnbound = "(unbound)";
constexpr double kSavedNoteSeconds = 2.5;

bool s_rename_open = false;
char s_rename_buf[64];
// Both times are on the ImGui clock, and 0 means no note is showing. Pad and keyboard tables have
// one each, so saving one does not announce the other.
double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;

bool is_psx(const LauncherModel* m)
{
    return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
}

// Keeps the per-player arrays in range: a config_player of -1 shows player 1, and one past the end
// shows the last player.
int page_player(const LauncherModel* m) { return std::clamp(m->config_player, 0, LAUNCHER_MAX_PLAYERS - 1); }

const char* label_or_unbound(const char* text) { return text && text[0] ? text : kUnbound; }

bool bound(const char* text) { return text && text[0] && std::strcmp(text, kUnbound) != 0; }

// A pad that is still held when its capture starts must be released before an input counts.
void wait_for_release(LauncherModel* m, int p)
{
    const int pad = m->pad_device_index[p];
    // Call this after the capture has begun, because it tests capture_active. Here map_all_is_pad
    // marks the wait for a release, for single captures too, and the pad table picks its caption
    // from it. Pad index 0 counts as no pad.
    if (m->capture_active && pad != 0 && !launcher_input_gamepad_at_rest(uint32_t(pad)))
        m->map_all_is_pad = 1;
}

void saved_note(double until, const LauncherTheme* t)
{
    if (ImGui::GetTime() < until)
        ImGui::TextColored(colour(t, 10), "%s", launcher_i18n_text("Input Profile Saved!"));
}

// "Map All Bindings", "Reset to Defaults" and the right-aligned "Save Profile" under a table; true
// when Save was pressed.
bool table_actions(LauncherModel* m, int p, bool pad)
{
    // The wait for a release is set up only for the pad table; keyboard capture starts at once.
    if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        if (pad)
            wait_for_release(m, p);
    }
    ImGui::SameLine();
    // The binding calls on this page take the player number counted from 1, while the model's
    // arrays use p counted from 0.
    if (ImGui::Button(launcher_i18n_text("Reset to Defaults")))
        launcher_binds_reset_player(m, p + 1);
    // Places the button so that its right edge meets the content edge; 120 must equal the width
    // given on the next line.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120.0f);
    return ImGui::Button(launcher_i18n_text("Save Profile"), ImVec2(120.0f, 0.0f));
}

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \u2014 Map All" : ""; }

void rename_dialog(LauncherModel* m, int p)
{
    // The translated title is also the popup's ID. The commit function receives p + 1 as its
    // player number.
    rename_popup(launcher_i18n_text("Rename Gamepad"), launcher_i18n_text("Display name for this gamepad:"),
                 "##rename_pad", s_rename_buf, sizeof s_rename_buf, &s_rename_open, launcher_binds_rename_psx_gamepad,
                 m, p + 1);
}

void source_section(LauncherModel* m, int p, const LauncherTheme* t)
{
    section("cfg_src", [&] {
        ImGui::TextColored(colour(t, 10), "%s %d", launcher_i18n_text("CONTROLLER - PLAYER"), p + 1);
        ImGui::Dummy(ImVec2(0.0f, t->space_s));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Input source"));
        ImGui::SameLine(0.0f, t->space_l);
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::BeginCombo("##csrc", launcher_i18n_text(launcher_model_player_src_label(m, p)))) {
            draw_source_selectables(m, p);
            ImGui::EndCombo();
        }
        if (is_psx(m)) {
            // Evaluated after the combo, which may just have changed the source, so the two
            // gamepad buttons follow the current choice.
            const bool usable = on_gamepad(m, p);
            ImGui::SameLine();
            ImGui::BeginDisabled(!usable);
            if (ImGui::Button(launcher_i18n_text("Rename Gamepad"))) {
                // The buffer is filled once, on the click; filling it on each frame would
                // overwrite what the player types.
                lm_copy_text(s_rename_buf, sizeof s_rename_buf, m->pad_names[p]);
                s_rename_open = true;
            }
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 130.0f);
            if (ImGui::Button(launcher_i18n_text("Delete Gamepad"), ImVec2(130.0f, 0.0f)))
                launcher_binds_delete_psx_gamepad(m, p + 1);
            ImGui::EndDisabled();
            // Drawn outside the disabled block, so the dialog stays usable even if the player's
            // source stops being a gamepad while it is open.
            if (s_rename_open)
                rename_dialog(m, p);
        } else {
            profile_buttons(m, p, t);
        }
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Deadzone"));
        ImGui::SameLine(0.0f, t->space_l);
        ImGui::SetNextItemWidth(240.0f);
        int dz = m->settings.deadzone_pct[p];
        // The slider normally ends at 50, but a stored value above that opens the full range: 70
        // is shown on a scale to 100, and once it drops to 50 or less the scale is 50 again.
        const int top = dz > 50 ? 100 : 50;
        if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
            launcher_model_set_deadzone(m, p, dz);
    });
}

const char* psx_button_name(const LauncherModel* m, int button) { return button_name(m, button); }

// Where a cell's button starts: past the widest button name, and never closer than 6 pixels.
float name_column(const LauncherModel* m)
{
    // The column is at least 90 pixels, or the widest name plus 20: a widest name of 84 pixels
    // gives 104. Measuring every button keeps the cells aligned in all rows.
    float w = 90.0f;
    for (int b = 0; b < LAUNCHER_BUTTONS; ++b)
        w = std::max(w, ImGui::CalcTextSize(psx_button_name(m, b)).x + 20.0f);
    return w;
}

void cell_name(const LauncherModel* m, int button, float w, const LauncherTheme* t)
{
    const char* name = psx_button_name(m, button);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", name);
    // The gap makes up the difference to the column width: with a column of 104 and a name of 40
    // pixels it is 64, so every button starts at the same place.
    ImGui::SameLine(0.0f, std::max(6.0f, w - ImGui::CalcTextSize(name).x));
}

// Runs the callback once for each of the 24 cells, with the button number already pushed as the
// ImGui ID. Both PlayStation tables use it, which keeps their order the same.
template <typename Cell>
void psx_table(const char* id, float column_width, Cell&& cell)
{
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX))
        return;
    for (int c = 0; c < 3; ++c)
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
    for (int row = 0; row < 8; ++row) {
        ImGui::TableNextRow();
        for (int col = 0; col < 3; ++col) {
            ImGui::TableSetColumnIndex(col);
            // The order array is laid out column by column, eight entries each: column 1, row 2
            // reads entry 10.
            const int button = kPsxGamepadBindOrder[col * 8 + row];
            // Many cells can show the same caption, such as "(unbound)", so the button number
            // keeps their IDs apart.
            ImGui::PushID(button);
            cell(button);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

const char* captured_name(const LauncherModel* m)
{
    // The range check covers times when no valid button is being captured, since the number is
    // used for a name lookup.
    return m->capture_button >= 0 && m->capture_button < LAUNCHER_BUTTONS ? psx_button_name(m, m->capture_button)
                                                                           : "?";
}

void psx_pad_table(LauncherModel* m, int p, const LauncherTheme* t)
{
    ImGui::TextColored(colour(t, 10), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    ImGui::Dummy(ImVec2(0.0f, t->space_s));
    const float w = name_column(m);
    // The name column is followed by a button of 140 pixels and 16 pixels of space.
    psx_table("psx_pad_binds", w + 140.0f + 16.0f, [&](int button) {
        cell_name(m, button, w, t);
        const bool waiting = pad_capture_running(m) && m->capture_button == button;
        const char* caption = label_or_unbound(m->pad_bind_labels[p][button]);
        // While a held pad has to be let go the cell asks for the release first, then for the new
        // button.
        if (waiting)
            caption = m->map_all_is_pad ? "[ release button... ]" : "[ press a button... ]";
        if (waiting_button(caption, ImVec2(140.0f, 0.0f), waiting, t)) {
            // Clicking one cell ends a running Map All and drops an old release wait. The new wait
            // is set only after the capture has begun, as it depends on it.
            m->map_all_active = 0;
            m->map_all_is_pad = 0;
            launcher_model_begin_pad_capture(m, button);
            wait_for_release(m, p);
        }
    });
    if (table_actions(m, p, true)) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        s_profile_saved_until = ImGui::GetTime() + kSavedNoteSeconds;
    }
    if (pad_capture_running(m)) {
        // Follows the same flag as the cell's caption, so the line below the table and the waiting
        // cell ask for the same action.
        if (m->map_all_is_pad)
            ImGui::TextColored(colour(t, 14), "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix(m));
        else
            ImGui::TextColored(colour(t, 14), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               captured_name(m), map_all_suffix(m));
    }
    saved_note(s_profile_saved_until, t);
}

}  // namespace

// A host shortcut's pad code as its button shows it: single buttons and directions under the
// PlayStation profile fire with Select held, so they read "select + ...".
extern "C" void launcher_controller_shortcut_pad_text(const LauncherModel* m, int code, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    char label[112];
    settings_pad_label(code, label, sizeof label);
    // Codes 1 to 999 are the single inputs that get the prefix, the same range assist_section
    // tests for its hint. With a label of "L1" the text is "select + L1"; other codes, other
    // systems and a null model show the bare label.
    const bool with_select = m && is_psx(m) && code >= 1 && code <= 999;
    // The output is limited to 112 bytes even if the caller's buffer is larger.
    std::snprintf(out, std::min(size, size_t(112)), with_select ? "select + %s" : "%s", label);
}

// The other buttons of the player whose first or second key reads the same as this slot, joined with
// ", " within 159 characters.
extern "C" void launcher_controller_also_bound(const LauncherModel* m, int player, int button, int slot, char* out,
                                               size_t size)
{
    if (!out || size == 0)
        return;
    // Emptied first, so that each early return below leaves a valid empty string.
    out[0] = '\0';
    if (!m || button < 0 || button >= LAUNCHER_BUTTONS)
        return;
    const int p = std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    // Slot 1 is the alternate key; any other slot value reads the primary one.
    const char* mine = slot == 1 ? m->alt_key_labels[p][button] : m->key_labels[p][button];
    if (!bound(mine))
        return;
    std::string list;
    for (int b = 0; b < LAUNCHER_BUTTONS; ++b) {
        // Only the slot asked about is left out. The button's other slot is still compared, so a
        // key placed in both slots of one button lists that button itself.
        const bool same_first = (b != button || slot != 0) && std::strcmp(m->key_labels[p][b], mine) == 0;
        const bool same_second = (b != button || slot != 1) && std::strcmp(m->alt_key_labels[p][b], mine) == 0;
        if (!same_first && !same_second)
            continue;
        const std::string name = psx_button_name(m, b);
        // Counts the separator before adding: 150 characters plus 2 plus a name of 8 make 160, so
        // the list ends there. Whole names only are listed, and the result fits key_slot's
        // 160-byte buffer with its terminator.
        const size_t grown = list.size() + (list.empty() ? 0 : 2) + name.size();
        if (grown > 159)
            break;
        if (!list.empty())
            list += ", ";
        list += name;
    }
    lm_copy_text(out, size, list.c_str());
}

namespace {

// D-pad rows 0..3 and left-stick rows 16..19 name the same directions in the same order.
constexpr int kDpadFirst = 0, kLeftStickFirst = 16, kDirections = 4;

// The same direction on the other of D-pad and left stick: one key may drive both without a clash,
// as the default arrow keys do.
int direction_partner(int button)
{
    // Maps by offset within the group of four: button 2 gives 18 and 18 gives 2. Buttons outside
    // both groups give -1, which equals no button in the caller's loop.
    if (button >= kDpadFirst && button < kDpadFirst + kDirections)
        return button - kDpadFirst + kLeftStickFirst;
    if (button >= kLeftStickFirst && button < kLeftStickFirst + kDirections)
        return button - kLeftStickFirst + kDpadFirst;
    return -1;
}

}  // namespace

// Returns 1 when the slot's key is used anywhere else for this player. It compares like
// launcher_controller_also_bound but skips the direction partner, so a key shared by D-pad and
// left stick is not coloured as a clash, though the tooltip still lists it.
extern "C" int launcher_controller_key_clashes(const LauncherModel* m, int player, int button, int slot)
{
    if (!m || button < 0 || button >= LAUNCHER_BUTTONS)
        return 0;
    const int p = std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    const char* mine = slot == 1 ? m->alt_key_labels[p][button] : m->key_labels[p][button];
    if (!bound(mine))
        return 0;
    const int partner = direction_partner(button);
    for (int b = 0; b < LAUNCHER_BUTTONS; ++b) {
        if (b == partner)
            continue;
        // The slot under test always equals itself, so it is excluded, while the same button's
        // other slot is not.
        if ((b != button || slot != 0) && std::strcmp(m->key_labels[p][b], mine) == 0)
            return 1;
        if ((b != button || slot != 1) && std::strcmp(m->alt_key_labels[p][b], mine) == 0)
            return 1;
    }
    return 0;
}

namespace {

void key_slot(LauncherModel* m, int p, int button, int slot, const LauncherTheme* t)
{
    // Both slots of a button sit under the same button ID and may show the same caption, so the
    // slot number separates them.
    ImGui::PushID(slot);
    const char* text = slot == 1 ? m->alt_key_labels[p][button] : m->key_labels[p][button];
    const bool waiting = key_capture_running(m) && m->capture_button == button && m->capture_slot == slot;
    const bool is_bound = bound(text);
    const bool duplicated = launcher_controller_key_clashes(m, p, button, slot) != 0;
    // The order matters: a waiting slot hides its old key, an empty alternate shows a quiet dash,
    // and only an empty primary says it is unbound.
    const char* caption = waiting ? "[ press... ]" : is_bound ? text : slot == 1 ? "-" : kUnbound;
    // Counts the colours pushed so that exactly as many are popped; for an ordinary slot that is
    // none.
    int pushed = 0;
    if (!waiting && duplicated) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 14));
        ++pushed;
    } else if (!waiting && !is_bound && slot == 1) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 12));
        ++pushed;
    }
    if (waiting_button(caption, ImVec2(112.0f, 0.0f), waiting, t)) {
        // Choosing one slot ends a running Map All, so the capture applies to this slot alone.
        m->map_all_active = 0;
        launcher_model_begin_capture_slot(m, button, slot);
    }
    ImGui::PopStyleColor(pushed);
    // Still refers to the button above, because popping a colour adds no item.
    const bool hovered = ImGui::IsItemHovered();
    // Clearing is blocked during a capture because mouse buttons can be bound too, and the right
    // click may be the very input being captured. The final 0 stores no key.
    if (hovered && !m->capture_active && is_bound && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        launcher_binds_set_button_slot(m, p + 1, button, slot, 0);
    if (hovered && !waiting) {
        const char* slot_name = slot == 1 ? "Alternate" : "Primary";
        char others[160];
        // Returns an empty text when nothing else shares the key, which selects the shorter
        // tooltip.
        launcher_controller_also_bound(m, p, button, slot, others, sizeof others);
        if (others[0])
            ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to "
                              "clear",
                              slot_name, label_or_unbound(text), others);
        else
            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", slot_name,
                              label_or_unbound(text));
    }
    ImGui::PopID();
}

void psx_key_table(LauncherModel* m, int p, const LauncherTheme* t)
{
    ImGui::TextColored(colour(t, 10), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::SameLine();
    ImGui::TextColored(colour(t, 12), "%s",
                       launcher_i18n_text("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    ImGui::Dummy(ImVec2(0.0f, t->space_s));
    const float w = name_column(m);
    // 224 is two key buttons of 112 pixels, 6 the gap between them and 16 spare room; a change to
    // the button width in key_slot must be made here too.
    psx_table("psx_key_binds", w + 224.0f + 6.0f + 16.0f, [&](int button) {
        cell_name(m, button, w, t);
        key_slot(m, p, button, 0, t);
        ImGui::SameLine(0.0f, 6.0f);
        key_slot(m, p, button, 1, t);
    });
    if (table_actions(m, p, false)) {
        launcher_binds_save_psx_keyboard(m, p + 1);
        s_kb_profile_saved_until = ImGui::GetTime() + kSavedNoteSeconds;
    }
    // Shortcut captures are excluded by key_capture_running, so this line does not appear while a
    // host shortcut listens for a key.
    if (key_capture_running(m))
        ImGui::TextColored(colour(t, 14), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           m->capture_slot == 1 ? "an alternate key / mouse button" : "a key", captured_name(m),
                           map_all_suffix(m));
    saved_note(s_kb_profile_saved_until, t);
}

// Player 1's gamepad when it is connected: the entry with its pad id, else with its GUID.
bool player1_pad_present(const LauncherModel* m)
{
    if (m->settings.player_source[0] != 2)
        return false;
    const int id = m->pad_device_index[0];
    const char* guid = m->settings.pad_guid[0];
    // Reads no more than 8 entries, the same limit the source list uses.
    for (int i = 0; i < g_pad_count && i < 8; ++i) {
        // An id of 0 means none is stored, so it must not match an entry.
        if (id != 0 && g_pads[i].id == uint32_t(id))
            return true;
        // The GUID still finds the pad when its stored id no longer matches. Empty GUIDs are ruled
        // out on both sides, or two blanks would count as the same pad.
        if (guid[0] && g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0)
            return true;
    }
    return false;
}

// The hotkey whose binding is the keyboard half of shortcut i, or -1 when the shortcut keeps a key
// of its own.
int shortcut_hotkey(const LauncherModel* m, int i)
{
    // A missing table, an empty name and a name that matches no hotkey all lead to -1, and the row
    // then uses the shortcut's own key.
    const char* key = m->assist_hotkey_keys ? m->assist_hotkey_keys[i] : nullptr;
    if (!key || !key[0])
        return -1;
    for (int a = 0; a < LAUNCHER_HOTKEYS; ++a)
        if (std::strcmp(kHotkeyKey[a], key) == 0)
            return a;
    return -1;
}

void assist_section(LauncherModel* m, const LauncherTheme* t)
{
    section("cfg_assist_binds", [&] {
        const bool assist = m->assist_available != 0;
        ImGui::TextColored(colour(t, 10), "%s", launcher_i18n_text(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
        ImGui::SameLine();
        const char* scope = assist ? "(global; requires Assist Tools)" : "(keyboard and controller)";
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(scope));
        const bool psx = is_psx(m);
        // Only the PlayStation profile hides the controller column when player 1's pad is absent;
        // other systems always show it.
        const bool pad_column = !psx || player1_pad_present(m);
        // Bounds every per-shortcut array read below, whatever count the model carries.
        const int count = std::clamp(m->assist_count, 0, 8);
        // The column count must agree with the conditional setup call below and with the cells
        // filled in each row.
        if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                              ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
            ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            if (pad_column)
                ImGui::TableSetupColumn(launcher_i18n_text("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            for (int i = 0; i < count; ++i) {
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(m->assist_labels[i] ? m->assist_labels[i] : "");
                ImGui::TableSetColumnIndex(1);
                // The key and pad buttons of a row may both read "(unbound)", so each gets an ID
                // scope of its own.
                ImGui::PushID("key");
                // A shortcut tied to a hotkey shows and edits that hotkey's binding, with the
                // hotkey capture state; only the others use shortcut_key_binds.
                if (const int hotkey = shortcut_hotkey(m, i); hotkey >= 0) {
                    const bool hk_wait = m->hotkey_capture_active && m->hotkey_capture_index == hotkey;
                    if (waiting_button(hk_wait ? "[ key... ]" : label_or_unbound(m->hotkey_labels[hotkey]),
                                       ImVec2(-1.0f, 0.0f), hk_wait, t))
                        launcher_model_begin_hk_capture(m, hotkey);
                } else {
                    // capture_button holds the shortcut index here, and the flags tell this wait
                    // from a pad capture or a normal binding capture.
                    const bool key_wait =
                        m->capture_active && m->capture_is_shortcut && !m->capture_is_pad && m->capture_button == i;
                    const int key = m->settings.shortcut_key_binds[i];
                    // Zero or less means no key. SDL returns an empty name for scancodes it cannot
                    // name, and those read as unbound as well.
                    const char* name = key > 0 ? SDL_GetScancodeName(SDL_Scancode(key)) : "";
                    if (waiting_button(key_wait ? "[ key... ]" : (name && name[0] ? name : kUnbound),
                                       ImVec2(-1.0f, 0.0f), key_wait, t))
                        launcher_model_begin_assist_capture(m, i, 0);
                }
                ImGui::PopID();
                if (pad_column) {
                    ImGui::TableSetColumnIndex(2);
                    ImGui::PushID("pad");
                    const bool pad_wait =
                        m->capture_active && m->capture_is_shortcut && m->capture_is_pad && m->capture_button == i;
                    char text[112];
                    launcher_controller_shortcut_pad_text(m, m->settings.shortcut_pad_binds[i], text, sizeof text);
                    // A width of -1 stretches the button to the right edge of its cell, so it
                    // follows the column's size.
                    if (waiting_button(pad_wait ? "[ button... ]" : text, ImVec2(-1.0f, 0.0f), pad_wait, t))
                        launcher_model_begin_assist_capture(m, i, 1);
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        if (pad_column) {
            bool single = false;
            // Looks for at least one binding in the single-input range 1 to 999, so the hint about
            // Select appears only when it applies.
            for (int i = 0; i < count; ++i)
                single = single || (m->settings.shortcut_pad_binds[i] >= 1 && m->settings.shortcut_pad_binds[i] <= 999);
            if (psx && single)
                ImGui::TextColored(colour(t, 12), "%s",
                                   launcher_i18n_text("Single-button shortcuts fire with Select held; capture two "
                                                      "buttons together for a chord without Select."));
        } else {
            // Reached only under the PlayStation profile. The source setting tells a pad that is
            // not connected from a player who does not use one.
            ImGui::TextColored(colour(t, 12), "%s",
                               launcher_i18n_text(m->settings.player_source[0] == 2
                                                      ? "Controller shortcuts hidden: Player 1's gamepad is not "
                                                        "connected."
                                                      : "Controller shortcuts hidden: set Player 1's input source to "
                                                        "a gamepad."));
        }
        if (m->capture_active && m->capture_is_shortcut)
            ImGui::TextColored(colour(t, 14), "%s",
                               launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
    });
}

}  // namespace

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& theme)
{
    if (!m)
        return;
    const LauncherTheme* t = &theme;
    const int p = page_player(m);
    // Runs before the source section because that copies pad_names into the rename field. It is
    // called again on later frames for as long as the name stays empty.
    if (is_psx(m) && m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] && !m->pad_names[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    source_section(m, p, t);
    pak_section(m, p, t);
    mouse_section(m, p, t);
    motion_section(m, p, t);
    camera_section(m, p, t);
    // This hides all that follows, so the zapper and shortcut sections disappear together with the
    // binding table.
    if (m->bindings_grid_hidden)
        return;
    if (is_psx(m))
        section("cfg_binds", [&] {
            // Read after the source section, so a change made there can already switch between the
            // pad and keyboard tables.
            if (on_gamepad(m, p))
                psx_pad_table(m, p, t);
            else
                psx_key_table(m, p, t);
        });
    else
        generic_binds_section(m, p, t);
    zapper_section(m, t);
    // assist_section indexes assist_labels without a null check of its own, so the pointer is
    // tested here; single labels may still be null.
    if (m->assist_count >= 1 && m->assist_labels)
        assist_section(m, t);
}
