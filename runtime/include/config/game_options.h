// Persistent game options: a few one- or two-byte fields of guest RAM that the game keeps only in
// memory, named in game_options.toml, saved to a small values file at exit and offered back at the
// next start through a store-override lookup.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VelmoraV4 {

// One [[option]] of game_options.toml.
struct GameOption {
    std::string name;
    uint32_t addr = 0;  // guest address as written
    int32_t size = 1;   // bytes, 1 or 2
    uint32_t init_store_pc = 0;
    bool has_range = false;  // "max" is present
    int64_t min = 0;
    int64_t max = 0;
};

using GameOptions = std::vector<GameOption>;

// The definitions in file order. An empty path, a missing file or a file without "option" gives an
// empty list. A size other than 1 or 2, or max below min, throws std::runtime_error; a bad hex
// string throws the hex reader's error; TOML syntax and type errors pass through.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace VelmoraV4

extern "C" {
#endif

// At most this many fields persist; later definitions are ignored.
#define GAME_OPTIONS_MAX_FIELDS 32

// Sets up the persistence table from parallel arrays and loads the values file at values_path. A
// null path, null addresses or count <= 0 leaves the table empty. A size other than 2 counts as 1,
// a null name becomes "f", names keep their first 31 characters; null minimums or maximums give
// the full int32 range.
void game_options_configure(const char* values_path, const uint32_t* addrs, const int32_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count);
// The saved value of the first field at guest address addr (any of its KUSEG, KSEG0 and KSEG1
// forms) when a values file was loaded and holds one, else value.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
// Writes every field's current guest value to the values file (published atomically). Writes
// nothing when no field is configured, or when every value is 0 and no values file was loaded.
void game_options_save_now(void);
// The table as one JSON object, written as snprintf does into buf (cut at capacity, always
// terminated when capacity > 0); returns the length of the text. Fields are added while they fit.
int game_options_debug_json(char* buf, size_t capacity);

#ifdef __cplusplus
}
#endif
