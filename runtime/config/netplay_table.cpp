#include "game_tables.h"

namespace VelmoraV4 {

// Not read yet: the netplay expectations keep their defaults (no requirement on the peer).
void read_netplay_table(const toml::value&, GameConfig&) {}

}  // namespace VelmoraV4
