// Files and folders a mod feature needs: the rows under "Files" in the feature detail, the picker
// that stores a chosen path through the provider, and the prompt chain that asks, one picker at a
// time, for each required resource still without a path right after a feature is enabled.
#include <imgui.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/file_pick.h"


namespace {

bool resource_ops(const RecompLauncherCModProvider* p)
{
    return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

// Calls the hook without a test, so resource_ops must have passed first. -1 gives 0 and 5000 gives
// 1024.
int resource_count(const RecompLauncherCModProvider* p, const char* package_id, const char* feature_id)
{
    const int n = p->feature_resource_count(p->context, package_id, feature_id);
    return n < 0 ? 0 : std::min(n, 1024);
}

// Accepts both separators on every platform: "mods\textures/hd.pak" gives "hd.pak", and a name
// without a separator comes back whole.
const char* last_component(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

void open_folder(LauncherModel* m, const RecompLauncherCModResource& r)
{
    std::string url, error;
    if (launcher_directory_url(r.path, url, error)) {
        if (SDL_OpenURL(url.c_str()) == 0) {
            std::snprintf(m->mod_status, sizeof m->mod_status, "%s opened.", r.label);
            return;
        }
        const char* sdl = SDL_GetError();
        error = sdl && sdl[0] ? sdl : "The system folder opener failed.";
    }
    // Both failures end here: error comes either from the URL conversion or from SDL.
    std::snprintf(m->mod_status, sizeof m->mod_status, "Could not open folder: %s", error.c_str());
}

void resource_row(LauncherModel* m, const LauncherTheme* theme, const RecompLauncherCModFeature& f,
                  const RecompLauncherCModResource& r)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    const bool folder = mod_resource_is_folder(&r);
    const bool has_path = r.path[0] != '\0';
    ImGui::PushID(r.id);
    if (r.required)
        ImGui::TextUnformatted(r.label);
    else
        ImGui::Text("%s %s", r.label, launcher_i18n_text("(optional)"));
    ImGui::PushTextWrapPos(0.0f);
    if (r.description[0])
        ImGui::TextUnformatted(r.description);
    // A valid resource gets 10. One that is not valid gets 14 if it is required or has a path, so
    // an optional resource that was never chosen stays at the neutral 12.
    const int status_colour = r.valid ? 10 : (r.required || has_path) ? 14 : 12;
    ImGui::TextColored(mod_colour(theme, status_colour), "%s", r.status[0] ? r.status : launcher_i18n_text("Not selected"));
    ImGui::PopTextWrapPos();
    if (has_path) {
        ImGui::TextColored(mod_colour(theme, 12), "%s", last_component(r.path));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", r.path);
    }
    const char* pick = folder ? (has_path ? "Change folder" : "Select folder") : (has_path ? "Change file" : "Select file");
    // No completion callback: a pick from this row handles one resource and does not go on to the
    // next missing one.
    if (ImGui::Button(launcher_i18n_text(pick)))
        pick_mod_feature_resource(m, f.package_id, f.id, &r, nullptr);
    // Only optional selections can be cleared; a required one can just be changed. The empty path
    // passed below is the clear request.
    if (!r.required && has_path) {
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Clear selection"))) {
            if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, ""))
                std::snprintf(m->mod_status, sizeof m->mod_status, "%s selection cleared. Changes apply on PLAY.",
                              r.label);
            else
                mod_note_error(m);
        }
    }
    if (folder && has_path) {
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Open folder")))
            open_folder(m, r);
    }
    ImGui::PopID();
    ImGui::Spacing();
}

}  // namespace

bool mod_resource_is_folder(const RecompLauncherCModResource* r)
{
    return r && (std::strcmp(r->format, "directory") == 0 || std::strcmp(r->format, "folder") == 0);
}

std::vector<std::string> mod_resource_patterns(const char* file_patterns)
{
    std::vector<std::string> out;
    if (!file_patterns)
        return out;
    std::string piece;
    for (const char* c = file_patterns;; ++c) {
        // The end of the string closes the last piece just as a comma does. Empty pieces are
        // dropped, so "*.zip,,*.pak" gives two patterns; spaces are kept as part of a pattern.
        if (*c == ',' || *c == '\0') {
            if (!piece.empty())
                out.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // piece is built in it.
            piece.clear();
            if (!*c)
                break;
        } else {
            piece += *c;
        }
    }
    return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource* r,
                               std::function<void(const char* path, bool ok)> on_done)
{
    if (!m || !r || !m->mod_provider || !m->mod_provider->feature_resource_set_path)
        return;
    const RecompLauncherCModProvider* p = m->mod_provider;
    // The ids and the label are copied because the answer may come after the caller's record is
    // gone; prompt_missing_mod_resources passes a local one. m and p are kept as plain pointers
    // and must stay valid until then.
    auto picked = [m, p, pkg = std::string(package_id ? package_id : ""), feat = std::string(feature_id ? feature_id : ""),
                   id = std::string(r->id), label = std::string(r->label),
                   done = std::move(on_done)](const char* path) {
        bool ok = false;
        // A null path means nothing was chosen and leaves the status text alone. on_done can thus
        // tell the outcomes apart: a null path for no choice, a path with ok false for a refusal
        // by the provider. It runs last, so its own status text wins.
        if (path) {
            ok = p->feature_resource_set_path(p->context, pkg.c_str(), feat.c_str(), id.c_str(), path) != 0;
            if (ok)
                std::snprintf(m->mod_status, sizeof m->mod_status, "%s verified. Changes apply on PLAY.", label.c_str());
            else
                mod_note_error(m);
        }
        if (done)
            done(path, ok);
    };
    if (mod_resource_is_folder(r))
        ui_pick_folder(m, r->label, std::move(picked));
    else
        ui_pick_file(m, r->label, mod_resource_patterns(r->file_patterns),
                     r->file_description[0] ? r->file_description : nullptr, std::move(picked));
}

// Opens at most one picker per call, for the first required resource at or after first_index that
// has no path, and returns without waiting for the chain to finish.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int first_index)
{
    const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!resource_ops(p) || !package_id || !feature_id)
        return;
    const int count = resource_count(p, package_id, feature_id);
    RecompLauncherCModResource r;
    int i = first_index < 0 ? 0 : first_index;
    // The break leaves r holding record i, which the picker below uses. Unreadable, optional and
    // already chosen resources are passed over.
    for (; i < count; ++i)
        if (mod_read_resource(p, package_id, feature_id, i, &r) && r.required && !r.path[0])
            break;
    if (i >= count)
        return;
    pick_mod_feature_resource(
        m, package_id, feature_id, &r,
        [m, pkg = std::string(package_id), feat = std::string(feature_id), i, label = std::string(r.label)](
            const char* path, bool ok) {
            // With resources 0 and 2 missing, a success for 0 restarts the search at 1 and opens a
            // picker for 2. Count and records are read afresh at each step. A refused path ends
            // the chain and leaves the error noted by the picker in place.
            if (ok)
                prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
            else if (!path)
                std::snprintf(m->mod_status, sizeof m->mod_status, "%s not selected. Select it under Files before PLAY.",
                              label.c_str());
        });
}

void draw_mod_feature_resources(LauncherModel* m, const LauncherTheme* theme, const RecompLauncherCModFeature* f)
{
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (!resource_ops(p))
        return;
    // Counted before anything is drawn, so a feature without resources gets no separators or empty
    // "Files" heading.
    const int count = resource_count(p, f->package_id, f->id);
    if (count <= 0)
        return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(mod_colour(theme, 7), "%s", launcher_i18n_text("Files"));
    RecompLauncherCModResource r;
    for (int i = 0; i < count; ++i)
        if (mod_read_resource(p, f->package_id, f->id, i, &r))
            resource_row(m, theme, *f, r);
}
