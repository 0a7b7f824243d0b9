// Shader presets: the folder is scanned again every time the row is drawn, so presets dropped into
// it show up at once. Every file-system call reports through an error code; nothing here throws.
#include "launcher/shader_presets.h"

#include <imgui.h>
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"

namespace fs = std::filesystem;

// Rebuilt from scratch by refresh_shader_presets(), so a reference or index into it must not be
// kept past the next draw of the row.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The string from asset() is owned here and released with std::free on return. A null result
// becomes an empty path, for which shader_presets_scan() returns an empty list.
std::string asset_path(const char* path)
{
    std::unique_ptr<char, decltype(&std::free)> p(asset(path), &std::free);
    return p ? std::string(p.get()) : std::string();
}

// Looks at folder names as well as the file name, so both _lib/blur.glsl and crt/.old.glsl are
// left out.
bool private_component(const fs::path& rel)
{
    for (const fs::path& part : rel) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '.' || s[0] == '_'))
            return true;
    }
    return false;
}

// Drops the extension, turns separators into spaces and capitalises each word:
// crt/my-mask_v2.glslp becomes "Crt My Mask V2". Two files that differ only in extension get the
// same label.
std::string label_of(const fs::path& rel)
{
    fs::path stem = rel;
    stem.replace_extension();
    std::string s = slashes(stem.string());
    for (char& c : s)
        if (c == '_' || c == '-' || c == '/')
            c = ' ';
    bool word_start = true;
    for (char& c : s) {
        // The cast matters because std::isspace is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space && word_start)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        word_start = space;
    }
    return s;
}

// Compares the files on disk rather than the spelling, so a relative and an absolute path to one
// file match. A missing file counts as no match.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Treats the theme's colours as an array starting at bg, so reordering those fields changes which
// colour an index picks.
ImVec4 colour(const LauncherTheme& t, int index)
{
    const LauncherThemeColor& c = (&t.bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

void open_shader_folder()
{
    const std::string folder = asset_path("assets/shaders");
    std::error_code ec;
    // Created first so that there is a folder to open even before a preset was added. A failure
    // here is left for launcher_directory_url() to report.
    fs::create_directories(folder, ec);
    std::string url, error;
    if (launcher_directory_url(folder.c_str(), url, error))
        SDL_OpenURL(url.c_str());
}

}  // namespace

std::vector<ShaderPresetEntry> shader_presets_scan(const std::string& root)
{
    std::vector<ShaderPresetEntry> out;
    std::error_code ec;
    if (!fs::exists(root, ec) || ec)
        return out;
    // Symbolic links to folders are not followed, so a link loop ends nowhere; a folder that cannot
    // be read is passed over instead of ending the walk early.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return out;
    // increment(ec) is used because the ++ operator of this iterator throws on errors.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec)
            continue;
        // Lowercased before the comparison, so CRT.GLSL is accepted too.
        std::string ext = it->path().extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glsl" && ext != ".glslp")
            continue;
        // Taken relative to root so that a dot or underscore in the folders above root does not
        // hide every preset.
        const fs::path rel = it->path().lexically_relative(root);
        if (rel.empty() || private_component(rel))
            continue;
        out.push_back({label_of(rel), slashes(it->path().string())});
    }
    std::sort(out.begin(), out.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
    return out;
}

void refresh_shader_presets()
{
    // The path is resolved once, on the first call; only the folder's contents are read again
    // later.
    static const std::string root = asset_path("assets/shaders");
    g_shader_presets = shader_presets_scan(root);
}

bool shader_path_matches(const std::string& preset_path, const char* shader_path)
{
    if (!shader_path || !shader_path[0])
        return false;
    // A relative setting may be based on the working directory or on the asset folder, so both
    // readings are tried.
    return same_file(preset_path, shader_path) || same_file(preset_path, asset_path(shader_path));
}

std::string shader_preset_stored_path(const LauncherModel* m, const std::string& preset_path)
{
    std::error_code ec;
    fs::path rel;
    // The Super Nintendo host resolves "assets/shaders/..." against its own folder.
    const bool snes = m && m->tagline && std::strcmp(m->tagline, "SUPER NINTENDO") == 0;
    if (snes) {
        // For a preset crt/a.glslp inside the folder, relative() gives "crt/a.glslp" and the
        // prefix makes it "assets/shaders/crt/a.glslp".
        rel = fs::relative(preset_path, asset_path("assets/shaders"), ec);
        if (!ec && !rel.empty())
            rel = fs::path("assets/shaders") / rel;
    } else {
        rel = fs::relative(preset_path, fs::current_path(ec), ec);
    }
    // With no relative form, as between two Windows drives, the path is kept as it came.
    if (ec || rel.empty())
        return preset_path;
    return slashes(rel.string());
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float)
{
    if (!m || !m->shader_presets_offered)
        return;
    // Points into the model's own buffer and is not a copy.
    const char* path = m->settings.shader_path;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Shader"));
    ImGui::SameLine(0.0f, t.space_l);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    refresh_shader_presets();
    std::string preview = path[0] ? "Custom" : "None";
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (shader_path_matches(e.path, path)) {
            preview = e.label;
            break;
        }
    // The combo takes what the three buttons and their gaps leave: with 600 available and a
    // spacing of 8, 600 - 214 - 24 = 362. The floor of 120 keeps it usable in a narrow window.
    ImGui::SetNextItemWidth(std::max(120.0f, avail - 78.0f - 72.0f - 64.0f - 3.0f * spacing));
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable("None", path[0] == '\0'))
            launcher_model_clear_shader_path(m);
        bool matched = false;
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            const ShaderPresetEntry& e = g_shader_presets[i];
            const bool on = shader_path_matches(e.path, path);
            matched = matched || on;
            // The index serves as the ID because labels can repeat, and ImGui would otherwise
            // treat equal labels as one item.
            ImGui::PushID(int(i));
            const bool clicked = ImGui::Selectable(e.label.c_str(), on);
            if (launcher_imgui::item_hovered_for())
                ImGui::SetTooltip("%s", e.path.c_str());
            ImGui::PopID();
            if (clicked) {
                // A path cut to the field would name some other file.
                const std::string stored = shader_preset_stored_path(m, e.path);
                // Strictly less leaves room for the terminator. A path that is too long leaves the
                // current setting as it was.
                if (stored.size() < sizeof m->settings.shader_path)
                    launcher_model_set_shader_path(m, stored.c_str());
                path = m->settings.shader_path;
            }
        }
        // Shows the current file when it is no listed preset; the row is disabled because there is
        // nothing to choose.
        if (path[0] && !matched && preview == "Custom")
            ImGui::Selectable("Custom", true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    } else if (path[0] && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", path);
    }

    ImGui::SameLine();
    if (ImGui::Button("Browse", ImVec2(78.0f, 30.0f)))
        ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [m](const char* picked) {
                         // A null result changes nothing. The callback holds the raw pointer m, so
                         // the model must still exist when it runs.
                         if (picked && std::strlen(picked) < sizeof m->settings.shader_path)
                             launcher_model_set_shader_path(m, picked);
                     });
    ImGui::SameLine();
    if (ImGui::Button("Folder", ImVec2(72.0f, 30.0f)))
        open_shader_folder();
    if (launcher_imgui::item_hovered_for())
        ImGui::SetTooltip("%s", "Open assets/shaders to add presets.");
    ImGui::SameLine();
    ImGui::BeginDisabled(path[0] == '\0');
    if (ImGui::Button("Clear", ImVec2(64.0f, 30.0f)))
        launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}
