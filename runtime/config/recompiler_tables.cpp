#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: the generator inputs, site lists and load acceleration keep their defaults.
void read_recompiler_tables(const toml::value&, const std::string&, GameConfig&) {}

}  // namespace VelmoraV4
