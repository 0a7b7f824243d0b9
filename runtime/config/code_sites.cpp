#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: no clamp or immediate-patch sites.
void read_draw_distance_clamps(const toml::value&, GameConfig&) {}
void read_mod_immediate_sites(const toml::value&, GameConfig&) {}

}  // namespace VelmoraV4
