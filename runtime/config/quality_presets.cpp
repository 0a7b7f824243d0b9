#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: the game offers no presets of its own.
std::vector<QualityPreset> parse_quality_presets(const toml::value&, const std::filesystem::path&,
                                                 const std::filesystem::path&)
{
    return {};
}

}  // namespace VelmoraV4
