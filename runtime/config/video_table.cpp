// The [video] table of the runtime block.
#include "game_tables.h"

namespace fs = std::filesystem;

namespace VelmoraV4 {

// Not read yet: the picture options keep their defaults; the table must still be a table.
void read_video_table(const toml::value& t, const fs::path&, RuntimeConfig&)
{
    (void)t.contains("supersampling");
}

}  // namespace VelmoraV4
