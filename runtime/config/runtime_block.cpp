#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: the runtime options are the defaults.
RuntimeConfig parse_runtime_block(const toml::value&, const std::filesystem::path&)
{
    return {};
}

}  // namespace VelmoraV4
