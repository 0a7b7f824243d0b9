// Stand-in for the settings.toml reader and writer until the full settings model lands: it models
// only the [disc] keys and keeps everything else the file held as a parsed document, so a save
// changes those keys and loses no other setting (comments stay; key order may not).
#include "config/user_settings.h"

#include "psx/host_fs.h"

#include <toml.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

using SettingsValue = toml::basic_value<toml::preserve_comments>;

struct UserSettingsDocument {
    SettingsValue root;
};

namespace {

constexpr size_t kMaxSettingsBytes = size_t(1) << 20;
// The TOML parser recurses per bracket; deeper documents are refused before they reach it.
constexpr int kMaxNesting = 64;

// Counts brackets inside strings too: an odd file may be refused, a deep one is never parsed.
bool nesting_within_limit(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

UserSettings load_user_settings(const fs::path& path)
{
    UserSettings settings;
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec)
        return settings;
    settings.syntax_error = true;  // until the document has parsed
    if (!fs::is_regular_file(path, ec))
        return settings;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return settings;
    std::string text(kMaxSettingsBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad() || size_t(in.gcount()) > kMaxSettingsBytes)
        return settings;
    text.resize(size_t(in.gcount()));
    if (!nesting_within_limit(text))
        return settings;
    auto doc = std::make_shared<UserSettingsDocument>();
    try {
        std::istringstream stream(text);
        doc->root = toml::parse<toml::preserve_comments>(stream, path.string());
    } catch (const std::exception&) {
        return settings;
    }
    settings.syntax_error = false;
    if (doc->root.is_table() && doc->root.contains("disc") && doc->root.at("disc").is_table()) {
        const SettingsValue& disc = doc->root.at("disc");
        if (disc.contains("path") && disc.at("path").is_string()) {
            settings.has_disc_path = true;
            settings.disc_path = disc.at("path").as_string().str;
        }
        if (disc.contains("selected") && disc.at("selected").is_integer()) {
            settings.has_disc_selected = true;
            settings.disc_selected = int(disc.at("selected").as_integer());
        }
    }
    settings.document = std::move(doc);
    return settings;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings)
{
    SettingsValue root = settings.document ? settings.document->root : SettingsValue(toml::table{});
    if (!root.is_table())
        root = SettingsValue(toml::table{});
    if (!root.contains("disc") || !root.at("disc").is_table())
        root.as_table()["disc"] = SettingsValue(toml::table{});
    auto& disc = root.as_table()["disc"].as_table();
    if (settings.has_disc_path)
        disc["path"] = settings.disc_path.string();
    if (settings.has_disc_selected)
        disc["selected"] = settings.disc_selected;
    std::ostringstream out;
    out << root;
    const std::string text = out.str();
    return host_fs_publish(path.c_str(), text.data(), text.size(), nullptr, 0) == 1;
}

fs::path relative_to_folder(const fs::path& path, const fs::path& folder)
{
    if (path.empty() || folder.empty() || !path.is_absolute())
        return path;
    std::error_code ec;
    const fs::path canonical_path = fs::weakly_canonical(path, ec);
    if (ec)
        return path;
    const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
    if (ec)
        return path;
    const fs::path relative = canonical_path.lexically_relative(canonical_folder);
    if (relative.empty() || *relative.begin() == "..")
        return path;
    return relative;
}

}  // namespace VelmoraV4
