/*
 * Builds a complete GameConfig from one TOML file, or throws. load_game_config fixes the absolute
 * path and project root, parses the document, reads the main table and then hands the same root to
 * the readers for the other tables. Launch values come from explicit keys first, then from the
 * executable's header, then from a default where one exists. The path and root must come first,
 * since later steps resolve files against them and name the config in errors.
 */
#include "config/game_config.h"

#include "config/ps1_exe.h"
#include "game_tables.h"
#include "psx/host_path.h"
#include "psx/toml_document.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Sixteen bytes below 0x80200000, the end of the console's 2 MiB main RAM.
constexpr uint32_t kDefaultStackBase = 0x801FFFF0;
constexpr uint32_t kPageMask = 0xFFF;

// Read failures and syntax errors both leave as std::runtime_error, so callers need not know the
// TOML library's syntax exception.
toml::value parse_document(const fs::path& config_path)
{
    const std::string where = config_path.string();
    std::string text;
    try {
        text = toml_read_file(config_path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("game config cannot be read: {}", e.what()));
    }
    try {
        return toml_parse_text(text, where);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    }
}

// The optional keeps an absent key distinct from one written as zero, which the fallbacks in
// read_game_table depend on.
std::optional<uint32_t> hex_key(const toml::value& game, const char* key)
{
    return key_hex(game, key, fmt::format("game.{}", key));
}

// The [game] table; returns the "exe"/"rom" string as written.
std::string read_game_table(const toml::value& game, GameConfig& cfg)
{
    const std::string where = cfg.config_path.string();
    cfg.name = toml::find<std::string>(game, "name");
    if (game.contains("id"))
        cfg.id = toml::find<std::string>(game, "id");
    if (game.contains("region"))
        cfg.region = toml::find<std::string>(game, "region");
    if (game.contains("players"))
        cfg.players = int32_t(uint32_t(toml::find<toml::integer>(game, "players")));

    std::string exe_text;
    // "exe" wins when both keys are present. The text is also returned unresolved, because
    // read_recompiler_tables takes it as written.
    if (game.contains("exe"))
        exe_text = toml::find<std::string>(game, "exe");
    else if (game.contains("rom"))
        exe_text = toml::find<std::string>(game, "rom");
    else
        throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
    cfg.exe_path = host_resolve(cfg.project_root, exe_text);

    const std::optional<uint32_t> load_address = hex_key(game, "load_address");
    const std::optional<uint32_t> entry_pc = hex_key(game, "entry_pc");
    const std::optional<uint32_t> text_size = hex_key(game, "text_size");
    const std::optional<uint32_t> stack_base = hex_key(game, "stack_base");

    // The header fills what the keys leave out; a file that is missing or not a valid PS-X EXE
    // simply gives no header.
    std::optional<Velmora::PS1ExeHeader> header;
    // The executable is opened only if at least one of the four keys is missing, so a config that
    // gives them all loads without touching that file here.
    if (!load_address || !entry_pc || !text_size || !stack_base) {
        std::string ignored;
        if (std::optional<Velmora::PS1Executable> exe = Velmora::PS1ExeParser::parse_file(cfg.exe_path, ignored))
            header = exe->header;
    }
    if (load_address)
        cfg.load_address = *load_address;
    else if (header)
        cfg.load_address = header->t_addr;
    else
        throw std::runtime_error(
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // Without a key or a header, execution starts at the load address, which has been settled just
    // above.
    cfg.entry_pc = entry_pc ? *entry_pc : header ? header->pc0 : cfg.load_address;
    // A header size is rounded up to whole 4 KiB pages: 0x12345 becomes 0x13000 and 0x12000 stays
    // as it is. An explicit key is taken unrounded.
    if (text_size)
        cfg.text_size = *text_size;
    else if (header)
        cfg.text_size = (header->t_size + kPageMask) & ~kPageMask;  // t_size <= 8 MiB: no wrap
    else
        throw std::runtime_error("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // A zero stack address in the header counts as not given and falls through to the default.
    cfg.stack_base = stack_base ? *stack_base : (header && header->s_addr != 0) ? header->s_addr : kDefaultStackBase;

    // A present "discs" wins over "disc", even when it is empty.
    if (game.contains("discs")) {
        for (const std::string& disc : toml::find<std::vector<std::string>>(game, "discs"))
            cfg.discs.push_back(host_resolve(cfg.project_root, disc));
    } else if (game.contains("disc")) {
        cfg.discs.push_back(host_resolve(cfg.project_root, toml::find<std::string>(game, "disc")));
    }
    if (game.contains("disc_serials"))
        cfg.disc_serials = toml::find<std::vector<std::string>>(game, "disc_serials");
    // The separate flag lets a checksum of zero count as present.
    if (const std::optional<uint32_t> crc = hex_key(game, "disc_crc")) {
        cfg.has_disc_crc = true;
        cfg.disc_crc = *crc;
    }
    // Stored in lower case so that the spelling in the config does not matter to a text
    // comparison.
    if (game.contains("disc_sha1"))
        cfg.disc_sha1 = ascii_lower(toml::find<std::string>(game, "disc_sha1"));
    return exe_text;
}

}  // namespace

GameConfig load_game_config(const fs::path& path)
{
    GameConfig cfg;
    cfg.config_path = host_absolute(path);
    // Only a regular file is a game config; a folder or device would otherwise reach the parser,
    // which sizes its buffer from the stream position.
    if (!fs::is_regular_file(fs::status(cfg.config_path)))
        throw std::runtime_error(fmt::format("game config not found: {}", cfg.config_path.string()));
    // Must precede read_game_table, which resolves the executable and disc paths against this
    // folder.
    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_document(cfg.config_path);
    // [game] wins if both tables exist. If neither does, the name becomes "program" and the next
    // test fails.
    const char* game_key = root.contains("game") ? "game" : "program";
    if (!root.contains(game_key))
        throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", cfg.config_path.string()));
    const std::string exe_text = read_game_table(toml::find(root, game_key), cfg);

    read_netplay_table(root, cfg);
    read_recompiler_tables(root, exe_text, cfg);
    read_widescreen_tables(root, cfg);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    // A throw from this or any other reader abandons the whole load; cfg is local, so no
    // half-filled config reaches the caller.
    read_draw_distance_clamps(root, cfg);
    cfg.quality_presets = parse_quality_presets(root, cfg.config_path, cfg.project_root);
    read_mod_immediate_sites(root, cfg);
    return cfg;
}

}  // namespace VelmoraV4
