// The shader row of the display card: GLSL presets found under assets/shaders beside the executable,
// or any .glsl/.glslp file picked by hand.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

struct ShaderPresetEntry {
    std::string label;  // "crt/crt-geom.glslp" reads "Crt Crt Geom"
    std::string path;   // full path, "/" separators
};

// Rebuilt from scratch by every refresh, sorted by label.
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The presets under root, sorted by label; hidden and private names ("." or "_" first) are left out.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string& root);
// Rescans the executable's assets/shaders folder into g_shader_presets.
void refresh_shader_presets();
// Whether the stored shader path names the preset's file, as given or under the executable's folder.
bool shader_path_matches(const std::string& preset_path, const char* shader_path);
// What a picked preset is stored as: under the Super Nintendo host "assets/shaders/<relative>",
// otherwise relative to the working directory; the full path when no relative form exists.
std::string shader_preset_stored_path(const LauncherModel* model, const std::string& preset_path);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float unused);
