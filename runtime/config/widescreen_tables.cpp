#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: the game gets no widescreen sites.
void read_widescreen_tables(const toml::value&, GameConfig&) {}

}  // namespace VelmoraV4
