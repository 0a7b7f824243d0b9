// Reading one game.toml table from text, for the table readers' tests.
#pragma once

#include "game_tables.h"

#include "psx/toml_document.h"

#include <exception>
#include <functional>
#include <string>

namespace game_tables_fixture {

using VelmoraV4::GameConfig;
using Reader = std::function<void(const toml::value&, GameConfig&)>;

// Never opened, since the text is parsed from memory; its folder differs from the project root, so
// a path joined to the wrong one shows.
inline const std::string kPath = "/proj/cfg/game.toml";

inline GameConfig fresh()
{
    GameConfig cfg;
    cfg.config_path = kPath;
    cfg.project_root = "/proj";
    return cfg;
}

// Exceptions from the parser and from the reader both reach the caller.
inline GameConfig read(const Reader& reader, const std::string& text)
{
    GameConfig cfg = fresh();
    reader(VelmoraV4::toml_parse_text(text, "game.toml"), cfg);
    return cfg;
}

// The marker text makes an unexpected success fail the comparison.
inline std::string error_of(const Reader& reader, const std::string& text)
{
    try {
        read(reader, text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

struct FaultCase {
    const char* what;
    std::string text;
    std::string message;
};

}  // namespace game_tables_fixture
