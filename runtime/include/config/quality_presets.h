// The [video] keys a graphics quality preset of game.toml may set.
#pragma once

#include <string_view>

namespace VelmoraV4 {

// The 21 keys a preset may set, compared exactly.
bool quality_key_supported(std::string_view key);
// The 12 of them a player may still change while a preset is active.
bool quality_key_player_editable(std::string_view key);

}  // namespace VelmoraV4
