// Text forms of video settings shared by game.toml, settings.toml, the command line and the menus.
#pragma once

#include <filesystem>  // before toml.hpp, which enables its path overloads only when this is seen
#include <string>
#include <string_view>

#include <toml.hpp>

// One named internal resolution: key is what writers emit, label what menus show. lines is 1 for
// the console's own resolution, -1 for the display's, else output lines.
struct PsxIrPreset {
    const char* key;
    const char* label;
    int lines;
};

constexpr int kPsxIrPresetCount = 8;
extern const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount];

// A preset key in any letter case, or plain decimal digits giving 2..8640 lines. Stores the value
// and returns true when accepted; out is untouched otherwise.
extern "C" bool psx_ir_parse(const char* text, int* out);

namespace VelmoraV4 {

// "W:H" with each side 1..99, no narrower than 4:3 and no wider than 32:9. Stores both and returns
// true when accepted; the outputs are untouched otherwise.
bool parse_aspect_ratio(const std::string& text, int& width, int& height);

// The value of key in table as a double: a float as it is, an integer converted. A missing key is
// the library's out_of_range error, any other type its type error.
double toml_number(const toml::value& table, const std::string& key);

}  // namespace VelmoraV4
