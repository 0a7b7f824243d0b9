// The runtime block of game.toml ([localization], [runtime], [tavolin_timing], [timing], [video],
// [audio], [controller]) as one record.
#pragma once

namespace VelmoraV4 {

// Members arrive with the runtime-block readers; until then the record holds no options and every
// consumer keeps its own defaults.
struct RuntimeConfig {
};

}  // namespace VelmoraV4
