// View 4, what changes the game: the failed-packages notice, the switch between the features page
// and the installed packages page, and the packages page with its search, list and detail (links,
// enable, versions, removal and package options). Provider failures land in the status line.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/file_pick.h"

namespace {

constexpr int kMaxModItems = 10000;
// Bounds the counts a provider reports before they drive a loop that runs on every frame: -1
// becomes 0 and 20000 becomes 10000.
int capped(int n) { return n < 0 ? 0 : std::min(n, kMaxModItems); }

void rom_patch_card(LauncherModel* m, const LauncherTheme* theme)
{
    RecompLauncherCSettings& s = m->settings;
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, 170.0f), true);
    eyebrow_tracked(launcher_i18n_text("ROM PATCH"), theme);
    // A copy for the checkbox to flip. The click is passed to the model as a toggle, and the next
    // frame reads the setting again, so the box shows what the model holds.
    bool on = s.rom_patch_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enable ROM patch"), &on))
        launcher_model_toggle_rom_patch(m);
    // Places the two buttons against the right edge: 95 for Browse, 70 for Clear and 8 between
    // them, 173 in all. A change to either width has to be made here as well.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (95.0f + 70.0f + 8.0f));
    if (ImGui::Button(launcher_i18n_text("Browse..."), ImVec2(95.0f, 28.0f)))
        ui_pick_file(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char* path) {
            // A null path leaves the current patch alone. The lambda holds m as a plain pointer,
            // so the model must still exist when it runs.
            if (path)
                launcher_model_set_rom_patch(m, path);
        });
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::BeginDisabled(!s.rom_patch_path[0]);
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(70.0f, 28.0f)))
        launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    // Read after the buttons, so a path they changed in the settings is shown in the same frame.
    const bool has_path = s.rom_patch_path[0] != '\0';
    const std::string shown = launcher_elide_left(has_path ? s.rom_patch_path : launcher_i18n_text("No patch selected"),
                                                  ImGui::GetContentRegionAvail().x);
    ImGui::TextColored(mod_colour(theme, 12), "%.383s", shown.c_str());
    if (has_path && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", s.rom_patch_path);
    ImGui::PushTextWrapPos(0.0f);
    if (m->rom_patch_note && m->rom_patch_note[0])
        ImGui::TextUnformatted(m->rom_patch_note);
    if (m->rom_patch_message[0])
        ImGui::TextColored(mod_colour(theme, 7), "%s", m->rom_patch_message);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

void failed_packages(const RecompLauncherCModProvider* p, const LauncherTheme* theme)
{
    const int count = capped(mod_invalid_package_count(p));
    if (count < 1)
        return;
    char title[96];
    // The translated text is used as the format, so each translation must keep exactly one %d for
    // the count.
    std::snprintf(title, sizeof title,
                  launcher_i18n_text(count == 1 ? "%d mod package could not be loaded"
                                                : "%d mod packages could not be loaded"),
                  count);
    // ImGui derives the header's identity from the title, which includes the count, so a different
    // number of failures starts again with the header open.
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(mod_colour(theme, 12), "%s",
                           launcher_i18n_text("These are not installed. Fix the manifest and restart, or run: psxmod "
                                              "validate <path>"));
        RecompLauncherCModDiagnostic d;
        for (int i = 0; i < count; ++i) {
            // An entry that can't be read is left out here although the title still counts it.
            if (!mod_read_invalid_package(p, i, &d))
                continue;
            ImGui::TextColored(mod_colour(theme, 14), "%s", d.message);
            if (d.subject[0])
                ImGui::TextUnformatted(d.subject);
        }
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// Has to run on each frame while the dialog may be open, because BeginPopupModal is what draws it.
// It returns false until OpenPopup has been called with the same text in the same ID scope, and
// EndPopup may follow only a true result.
void remove_dialog(LauncherModel* m, const RecompLauncherCModPackage& pkg)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::Text("Remove %s %s from this installation?", pkg.name, pkg.version);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110.0f, 0.0f)))
        ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove##confirm", ImVec2(110.0f, 0.0f))) {
        // A provider without a remove callback is handled like a failed removal, so the user gets
        // a message in both cases.
        if (p->remove && p->remove(p->context, pkg.id, pkg.version)) {
            // Steps the selection back to the row before the removed one: 3 becomes 2, while 0
            // stays. If the new index is not a listed package, mod_package_list_build picks the
            // first listed one on the next frame.
            if (m->mod_selected >= 1)
                --m->mod_selected;
        } else {
            mod_note_error(m);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws nothing unless the provider can count, read and select versions and at least two are
// installed. SameLine comes after those tests, so a package with one version keeps its layout.
void versions(LauncherModel* m, const RecompLauncherCModPackage& pkg)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!p->version_count || !p->version_get || !p->select)
        return;
    const int count = capped(p->version_count(p->context, pkg.id));
    if (count < 2)
        return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170.0f);
    if (ImGui::BeginCombo("##mod_version", pkg.version)) {
        RecompLauncherCModVersion v;
        for (int i = 0; i < count; ++i) {
            if (!mod_read_version(p, pkg.id, i, &v))
                continue;
            // Keeps rows apart for ImGui even if two of them carry the same version text.
            ImGui::PushID(i);
            // The && means select is called just for the row that was clicked, and an error is
            // noted only when that call fails.
            if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->context, pkg.id, v.version))
                mod_note_error(m);
            if (v.selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "Select an installed version (rollback)");
}

// Draws a heading whenever the group differs from that of the option before it, so the provider
// should deliver a group's options together: groups A, A, B, A give three headings. The search
// filter runs first, so a group with no match gets no heading.
void package_options(LauncherModel* m, const LauncherTheme* theme, const RecompLauncherCModPackage& pkg)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    const int count = capped(pkg.option_count);
    std::string group;
    // group starts empty, so without this flag a first option that has no group would look like a
    // continuation and miss its "General" heading.
    bool first = true;
    RecompLauncherCModOption o;
    for (int i = 0; i < count; ++i) {
        if (!mod_read_package_option(p, pkg.id, i, &o))
            continue;
        // Matched as a package named after the option's label, described by its description and group.
        if (m->mod_search[0] &&
            !mod_text_contains(std::string(o.label) + "   " + o.description + " " + o.group, m->mod_search))
            continue;
        if (first || group != o.group) {
            first = false;
            group = o.group;
            ImGui::Spacing();
            ImGui::TextColored(mod_colour(theme, 7), "%s", o.group[0] ? o.group : "General");
            ImGui::Separator();
        }
        draw_mod_package_option(m, &pkg, &o);
    }
}

// With features set, the enable box and the options are left out, and just the package's details,
// version choice and removal remain.
void package_detail(LauncherModel* m, const LauncherTheme* theme, const RecompLauncherCModPackage& pkg, bool features)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    ImGui::TextColored(mod_colour(theme, 10), "%s", pkg.name);
    ImGui::SameLine();
    ImGui::TextColored(mod_colour(theme, 12), "%s", pkg.version);
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, theme);
    if (pkg.description[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(pkg.description);
        ImGui::PopTextWrapPos();
    }
    if (pkg.source_url[0]) {
        ImGui::TextColored(mod_colour(theme, 12), "%s", "Source: ");
        ImGui::SameLine(0.0f, 0.0f);
        mod_link(pkg.source_name[0] ? pkg.source_name : "Project page", pkg.source_url, theme);
    }
    if (pkg.license[0])
        ImGui::TextColored(mod_colour(theme, 12), "License: %s", pkg.license);
    ImGui::Spacing();
    if (!features) {
        // Taken from the package record, which is read again on each frame, so after a failed
        // enable the box falls back to the provider's state.
        bool on = pkg.has_enabled_feature != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) {
            if (!(p->enable && p->enable(p->context, pkg.id, on ? 1 : 0)))
                mod_note_error(m);
            // Done after a failure too, so the BIOS state is refreshed whatever the provider
            // answered.
            mod_refresh_bios(m);
        }
    }
    versions(m, pkg);
    if (pkg.removable) {
        ImGui::SameLine();
        if (ImGui::Button("Remove"))
            ImGui::OpenPopup("Remove mod package?");
        // Called on each frame, not just on the click, and from the same window as OpenPopup,
        // since the popup's ID depends on where it was opened.
        remove_dialog(m, pkg);
    }
    ImGui::Separator();
    if (!features && pkg.option_count >= 1)
        package_options(m, theme, pkg);
}

void packages_page(LauncherModel* m, const LauncherTheme* theme, bool features)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!p->package_count || !p->package_get) {
        // A table that lists nothing still has Play's commit report its refusal here.
        if (m->mod_status[0]) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(mod_colour(theme, 14), "%s", m->mod_status);
            ImGui::PopTextWrapPos();
        }
        return;
    }
    char install[80];
    std::snprintf(install, sizeof install, "%s %s", launcher_i18n_text("Install"), mod_package_extension(p));
    if (ImGui::Button(install))
        mod_install_action(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    // Edits the model's search text in place. The list below is built after this, so typing
    // filters it in the same frame.
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) {
        ImGui::SameLine();
        ImGui::TextColored(mod_colour(theme, 14), "%s", m->mod_status);
    }
    ImGui::Spacing();

    // Static so the vectors keep their storage between frames; the contents are rebuilt each time
    // and carry nothing over.
    static ModPackageList list;
    // Taken before the build may correct the selection and before a click changes it, so the
    // highlight is the same for the whole loop. A new selection is highlighted one frame later,
    // while the detail pane follows at once.
    const int32_t before = m->mod_selected;
    mod_package_list_build(p, m->mod_search, &m->mod_selected, &list);
    ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), true);
    RecompLauncherCModPackage pkg;
    for (const int32_t k : list.shown) {
        if (!mod_read_package(p, k, &pkg))
            continue;
        // The provider index serves as the ID, because two packages can have the same name and
        // version text.
        ImGui::PushID(k);
        char label[400];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                          pkg.has_enabled_feature ? "[enabled]" : "[disabled]");
        if (ImGui::Selectable(label, k == before, 0, ImVec2(0.0f, 52.0f)))
            m->mod_selected = k;
        ImGui::PopID();
    }
    if (list.shown.empty())
        ImGui::TextColored(mod_colour(theme, 12), "%s", "No matching packages.");
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true);
    // Tested against the listed packages, not the shown ones, so a search that hides the selected
    // package leaves its detail open.
    const bool listed = std::find(list.listed.begin(), list.listed.end(), m->mod_selected) != list.listed.end();
    if (listed && mod_read_package(p, m->mod_selected, &pkg))
        package_detail(m, theme, pkg, features);
    else
        ImGui::TextColored(mod_colour(theme, 12), "%s", "Install or select a package to configure it.");
    ImGui::EndChild();
}

}  // namespace

// Fills out with provider indexes, not row positions: listed has the readable packages that may
// appear, and shown is the part of them that matches the search. Both stay in provider order, and
// selected must not be null.
void mod_package_list_build(const RecompLauncherCModProvider* p, const char* search, int32_t* selected,
                            ModPackageList* out)
{
    // Cleared before the early return, so a missing provider gives empty lists instead of those
    // from the last call.
    out->listed.clear();
    out->shown.clear();
    if (!p || !p->package_count || !p->package_get)
        return;
    const int count = capped(p->package_count(p->context));
    RecompLauncherCModPackage pkg;
    for (int k = 0; k < count; ++k) {
        if (!mod_read_package(p, k, &pkg) || !launcher_mod_package_listed(p, pkg.id))
            continue;
        out->listed.push_back(k);
        if (mod_text_matches(search, &pkg))
            out->shown.push_back(k);
    }
    // The selection moves only when it is not listed at all: with 0, 2 and 5 listed, 3 becomes 0,
    // but 2 stays even if the search shows just 5. With nothing listed it is left as it was.
    if (!out->listed.empty() && std::find(out->listed.begin(), out->listed.end(), *selected) == out->listed.end())
        *selected = out->listed.front();
}

void draw_mods_view(LauncherModel* m, const LauncherTheme* theme)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    // Comes before the provider test because the ROM patch card works without a mod provider.
    if (m->rom_patch_offered == 1)
        rom_patch_card(m, theme);
    if (!p)
        return;
    if (m->rom_patch_offered == 1)
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
    failed_packages(p, theme);
    const bool features = mod_features_offered(p) != 0;
    if (features) {
        if (ImGui::RadioButton(launcher_i18n_text("Features"), m->mods_tab == 0))
            m->mods_tab = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(launcher_i18n_text("Installed packages"), m->mods_tab == 1))
            m->mods_tab = 1;
        ImGui::Spacing();
        // Tested after the radio buttons have stored their choice, so a click changes the page in
        // the same frame.
        if (m->mods_tab == 0) {
            draw_mod_features(m, theme);
            return;
        }
    } else {
        // Without a features page there is no switch to leave tab 0 with, so the stored tab is
        // moved to the page that is drawn.
        m->mods_tab = 1;
    }
    packages_page(m, theme, features);
}
