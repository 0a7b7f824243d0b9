/*
 * Turns the optional [quality] table of a configuration into presets, each with a complete runtime
 * block. Names and shapes are checked first; then every preset present is laid over the [video]
 * values of its own copy of the document and handed to parse_runtime_block. Presets therefore
 * inherit what they do not set and cannot affect one another. The first error throws, so a caller
 * gets either the whole list or none of it.
 */
#include "config/quality_presets.h"

#include "game_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr std::array<const char*, 4> kNames = {"low", "medium", "high", "ultra"};

// Keep the array size equal to the number of entries: a larger one leaves empty names at the end,
// and an empty key would then be accepted.
constexpr std::array<std::string_view, 12> kPlayerEditable = {
    "fmv_filter",          "antialiasing",          "render_thread",          "present_thread",
    "frame_generation",    "texture_filtering",     "dynamic_resolution",     "geometry_correction",
    "frame_interpolation", "perspective_texturing", "dynamic_resolution_min", "frame_interpolation_fps",
};
constexpr std::array<std::string_view, 9> kPresetOnly = {
    "bloom",     "dithering",         "pgxp_seam",            "supersample",           "texture_lod",
    "pgxp_depth_buffer", "fmv_chroma_smoothing", "anisotropic_filtering", "pgxp_color_correction",
};

// The library keeps tables unordered; file order is the order of the values' positions.
std::vector<std::pair<std::string, const toml::value*>> in_file_order(const toml::value& table)
{
    // The pointers refer into the given table, which must stay alive and unchanged while the list
    // is used.
    std::vector<std::pair<std::string, const toml::value*>> keys;
    for (const auto& [key, value] : table.as_table())
        keys.emplace_back(key, &value);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const toml::source_location la = a.second->location(), lb = b.second->location();
        // The column decides between values on one line, as in an inline table.
        return std::pair(la.line(), la.column()) < std::pair(lb.line(), lb.column());
    });
    return keys;
}

}  // namespace

bool quality_key_player_editable(std::string_view key)
{
    return std::find(kPlayerEditable.begin(), kPlayerEditable.end(), key) != kPlayerEditable.end();
}

bool quality_key_supported(std::string_view key)
{
    return quality_key_player_editable(key) || std::find(kPresetOnly.begin(), kPresetOnly.end(), key) != kPresetOnly.end();
}

std::vector<QualityPreset> parse_quality_presets(const toml::value& root, const fs::path& config_path,
                                                 const fs::path& project_root)
{
    std::vector<QualityPreset> presets;
    // A missing table is no error and gives an empty list.
    if (!root.contains("quality"))
        return presets;
    const std::string where = config_path.string();
    const toml::value& quality = toml::find(root, "quality");
    if (!quality.is_table())
        throw std::runtime_error(fmt::format("{}: [quality] must be a table", where));

    // Every name and shape is checked before any preset is read.
    for (const auto& [name, value] : in_file_order(quality)) {
        // Walking in file order makes the first bad entry in the file the one reported.
        if (std::find_if(kNames.begin(), kNames.end(), [&](const char* n) { return name == n; }) == kNames.end())
            throw std::runtime_error(fmt::format("{}: [quality.{}] is not a preset (low, medium, high, ultra)", where, name));
        if (!value->is_table())
            throw std::runtime_error(fmt::format("{}: [quality.{}] must be a table of [video] keys", where, name));
    }

    // The result runs from low to ultra whatever the file order. Absent presets are skipped, so an
    // index into it is not a tier number; use the name.
    for (const char* name : kNames) {
        if (!quality.contains(name))
            continue;
        QualityPreset preset;
        preset.name = name;
        // A fresh copy each time, so keys from one preset never reach the next.
        toml::value doc = root;
        toml::table& doc_root = doc.as_table();
        if (!doc.contains("video") || !doc_root.at("video").is_table())
            doc_root["video"] = toml::table{};
        toml::table& video = doc_root.at("video").as_table();
        for (const auto& [key, value] : in_file_order(toml::find(quality, name))) {
            if (value->is_table())
                throw std::runtime_error(
                    fmt::format("{}: [quality.{}] {} must be a [video] value, not a table", where, name, key));
            if (!quality_key_supported(key))
                throw std::runtime_error(fmt::format(
                    "{}: [quality.{}] {} is not a preset key (docs/QUALITY_PRESETS.md lists the supported set)", where,
                    name, key));
            // Replaces the base value: bloom set in both places takes the preset's value, while
            // other [video] keys stay.
            video[key] = *value;
            // Records only what the preset itself sets, in file order.
            preset.keys.push_back(key);
        }
        try {
            preset.runtime = parse_runtime_block(doc, project_root);
        } catch (const std::exception& e) {
            // The parser sees a merged document, so the preset's name is added to its message
            // here.
            throw std::runtime_error(fmt::format("[quality.{}]: {}", name, e.what()));
        }
        presets.push_back(std::move(preset));
    }
    return presets;
}

}  // namespace VelmoraV4
