// The save row of cartridge games: the password (typed or kept in a save file's record) with its
// editor, and the battery save with Import and Clear.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_ui.h"
#include "psx/host_fs.h"

namespace {

// Draws up to two lines, a password and a battery save, from the model's current state, with
// draw_save_row measuring the row once for both. The password line has two forms, and this flag
// selects between them across frames: Edit copies the model's text into s_pw_buf, typing changes
// only that buffer, and Save hands it to the model. The flag and buffer are shared by the whole
// program, so only one password can be edited at a time.
bool s_pw_editing = false;
char s_pw_buf[128];

// The index counts colours from bg in declaration order, so the numbers used here depend on the
// layout of LauncherTheme.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

const char* file_part(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Ends the line with buttons of the given widths, right-aligned in the row.
void right_align(float row_x, float row_w, float buttons_w)
{
    // With row_x 8, row_w 600 and one button of 84 the button starts at 524 and ends at the row's
    // right edge. The maximum keeps buttons in a narrow row from starting left of the line.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), row_x + row_w - buttons_w));
}

void password_row(LauncherModel* m, const LauncherTheme* t, float row_x, float row_w)
{
    // The file label wins over the plain password label, and an empty label counts as absent.
    const char* label = m->password_file_label && m->password_file_label[0] ? m->password_file_label
                        : m->password_label && m->password_label[0]         ? m->password_label
                                                                            : "Password";
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(label));
    const float gap = t->space_s;
    if (s_pw_editing) {
        // 168 is the two 84-wide buttons. With row_w 500 and gap 8 the field gets 500 - 168 - 16 =
        // 316, and it never falls below 80.
        ImGui::SetNextItemWidth(std::max(80.0f, row_w - 168.0f - 2.0f * gap));
        ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
        ImGui::SameLine(0.0f, gap);
        if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(84.0f, 30.0f))) {
            launcher_model_password_commit(m, s_pw_buf);
            s_pw_editing = false;
        }
        ImGui::SameLine(0.0f, gap);
        // The model is left as it was; the abandoned text stays in the buffer until Edit
        // overwrites it.
        if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(84.0f, 30.0f)))
            s_pw_editing = false;
        return;
    }
    ImGui::SameLine();
    if (m->password_text[0])
        ImGui::TextUnformatted(m->password_text);
    else
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("(Not set)"));
    right_align(row_x, row_w, 84.0f);
    if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(84.0f, 30.0f))) {
        // Refilled at every press, so editing starts from the model's text and not from a
        // cancelled attempt.
        lm_copy_text(s_pw_buf, sizeof s_pw_buf, m->password_text);
        s_pw_editing = true;
    }
}

void battery_row(LauncherModel* m, const LauncherTheme* t, float row_x, float row_w)
{
    const char* path = m->save_path ? m->save_path : "";
    // Looked up at each draw, so an imported or removed file shows without any notification.
    const bool present = path[0] && host_fs_is_regular(path);
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Save"));
    ImGui::SameLine(row_x + 76.0f);
    const float buttons_w = 84.0f * 2.0f + ImGui::GetStyle().ItemSpacing.x;
    if (present) {
        // What remains for the name after the 76-wide label column, the buttons and one spacing:
        // with row_w 500 and spacing 8 it is 500 - 76 - 176 - 8 = 240.
        const float room = std::max(0.0f, row_w - 76.0f - buttons_w - ImGui::GetStyle().ItemSpacing.x);
        ImGui::TextUnformatted(launcher_elide_right(file_part(path), room).c_str());
    } else {
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("no save yet"));
    }
    right_align(row_x, row_w, buttons_w);
    if (ImGui::Button("Import", ImVec2(84.0f, 30.0f)))
        ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* chosen) {
            if (chosen)
                launcher_model_import_sram(m, chosen);
        });
    ImGui::SameLine();
    // Clear needs an existing save, while Import stays usable without one.
    ImGui::BeginDisabled(!present);
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(84.0f, 30.0f)))
        launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

}  // namespace

// Null counts as empty text. A text that fits comes back unchanged; otherwise the longest prefix
// that fits together with the ellipsis is returned.
std::string launcher_elide_right(const char* text, float width)
{
    const std::string s = text ? text : "";
    if (ImGui::CalcTextSize(s.c_str()).x <= width)
        return s;
    // Ever shorter prefixes, each ending on a whole UTF-8 character.
    for (size_t n = s.size(); n-- > 0;) {
        // If byte n continues a character, cutting before it would split that character. For a
        // two-byte letter at the start, n = 1 is skipped and n = 0 leaves the ellipsis alone.
        if (n && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            continue;
        const std::string shown = s.substr(0, n) + "\xE2\x80\xA6";
        if (ImGui::CalcTextSize(shown.c_str()).x <= width)
            return shown;
    }
    // Returned even when the ellipsis itself is wider than the space.
    return "\xE2\x80\xA6";
}

// True from the press of Edit until Save or Cancel.
bool launcher_save_row_editing() { return s_pw_editing; }

void draw_save_row(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t)
        return;
    const float row_x = ImGui::GetCursorPosX();
    const float row_w = ImGui::GetContentRegionAvail().x;
    ImGui::PushID("save_row");
    // Either path is enough for the password line, and the spacer is added only when a battery
    // line follows.
    if (m->password_text_path || m->password_file_path) {
        password_row(m, t, row_x, row_w);
        if (m->save_offered)
            ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    if (m->save_offered)
        battery_row(m, t, row_x, row_w);
    ImGui::PopID();
}
