/*
 * Checks a chosen disc image before launch, settles which path gets mounted and records disc
 * changes. Both lookup tables are keyed by the upper-cased file stem, so a disc is recognised by
 * its file name alone, and each table has a fallback for when it is empty. The launch check turns
 * the identification result into host messages, and only an image that cannot be opened stops the
 * launch. The tray hook carries a disc change into the live state and the saved settings.
 */
#include "host/disc_select.h"

#include "config/user_settings.h"
#include "host/host_message.h"
#include "psx/cdrom.h"
#include "psx/host_osd.h"
#include "psx/host_path.h"
#include "psx/mod_runtime.h"

#include <cstdio>

namespace fs = std::filesystem;

// Keys must have the form stem_key() produces, or the lookups below miss them.
std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
VelmoraV4::NetplayDiscExpect g_netplay_disc_expect;

namespace {

std::string upper(std::string text)
{
    // Only ASCII letters change, whatever the locale; other bytes, such as those of UTF-8 names,
    // pass through.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// "games/Title (Disc 1).cue" and "TITLE (DISC 1).bin" both give "TITLE (DISC 1)", so files that
// differ only in directory, extension or ASCII case count as the same disc.
std::string stem_key(const fs::path& path) { return upper(path.stem().string()); }

}  // namespace

std::string expected_serial_for_disc(const fs::path& path, const std::string& game_id)
{
    if (g_disc_serials.empty())
        return game_id;
    const auto it = g_disc_serials.find(stem_key(path));
    // Once a table exists, an unlisted disc yields an empty serial rather than game_id, and
    // validate_disc_image() then compares nothing.
    return it == g_disc_serials.end() ? std::string() : it->second;
}

VelmoraV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& path)
{
    // Works on a copy: a per-disc entry replaces only required_disc_fp, and the shared expectation
    // stays as it was for the next disc.
    VelmoraV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty()) {
        const auto it = g_disc_netplay_fps.find(stem_key(path));
        if (it != g_disc_netplay_fps.end())
            expect.required_disc_fp = it->second;
    }
    return expect;
}

DiscImageCheck validate_disc_image(const fs::path& path, const std::string& game_id)
{
    const std::string expected = expected_serial_for_disc(path, game_id);
    const VelmoraV4::DiscIdentity id = VelmoraV4::identify_disc(path, expected, 0, false, false, nullptr);
    DiscImageCheck check;
    check.opened = id.image_opened;
    check.header_found = id.iso_header_found;
    check.message = id.problem;
    // Without an expected serial there is nothing to compare, so the disc counts as matching.
    check.id_matched = expected.empty() ? true : id.serial_matches;
    // Fills in a message only when identification supplied none of its own.
    if (check.opened && check.header_found && !check.id_matched && check.message.empty())
        check.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                        " in the early disc metadata.";
    return check;
}

bool validate_disc_for_launch(const fs::path& path, const std::string& game_id)
{
    const DiscImageCheck check = validate_disc_image(path, game_id);
    if (!check.opened) {
        const std::string text = check.message + "\n\nSelected path:\n" + path.string();
        host_report(HOST_MESSAGE_WARNING, "Disc Image Not Found", text.c_str());
        return false;
    }
    // Only a warning: a wrong or unreadable header still ends in true and the launch goes on.
    if (!check.header_found || !check.id_matched) {
        const std::string text =
            check.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        host_report(HOST_MESSAGE_WARNING, "Disc Image Warning", text.c_str());
    }
    return true;
}

int roster_index_for_disc(const std::vector<fs::path>& roster, const fs::path& path)
{
    // An empty path has an empty stem, which could otherwise match an empty roster entry. Among
    // equal stems the first entry wins.
    if (path.empty())
        return -1;
    const std::string key = stem_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (stem_key(roster[i]) == key)
            return int(i);
    return -1;
}

fs::path resolve_persisted_disc_path(const fs::path& remembered, const fs::path& base)
{
    if (remembered.empty())
        return {};
    return VelmoraV4::resolve_disc_path(VelmoraV4::host_resolve(base, remembered)).mount_path;
}

fs::path normalize_disc_path_for_launch(const fs::path& chosen) { return VelmoraV4::resolve_disc_path(chosen).mount_path; }

std::string session_disc_path(const fs::path& chosen)
{
    const fs::path private_copy = VelmoraV4::mod_runtime_effective_disc_path();
    if (private_copy.empty())
        return chosen.string();
    std::printf("velmora: stock disc remains %s; mounting private mod cache %s\n", chosen.c_str(), private_copy.c_str());
    std::fflush(stdout);
    return private_copy.string();
}

const char* host_mounted_disc_path(void) { return cdrom_disc_roster_path(cdrom_disc_selected()); }

int host_mounted_disc_index(void) { return cdrom_disc_selected(); }

void host_register_mounted_disc_resolver(size_t roster_count)
{
    // With fewer than two discs the mod runtime's resolver is left untouched.
    if (roster_count >= 2)
        mod_runtime_set_mounted_disc_resolver(host_mounted_disc_path, host_mounted_disc_index);
}

void host_disc_tray_hook(void* ctx, int disc, const char* path)
{
    // ctx must be null or point to a DiscTrayHookContext; each target inside it is optional. With
    // a null ctx only the on-screen message appears.
    auto* hook = static_cast<DiscTrayHookContext*>(ctx);
    const std::string text = path ? path : "";
    if (hook) {
        if (hook->disc_number)
            *hook->disc_number = disc;
        if (hook->disc_path_text)
            *hook->disc_path_text = text;
        if (hook->disc_path)
            *hook->disc_path = fs::path(text);
        // A file that exists but does not parse is the user's to mend: never overwrite it.
        VelmoraV4::UserSettings settings = VelmoraV4::load_user_settings(hook->settings_path);
        // Saving the settings just loaded, with the disc fields changed, keeps the other loaded
        // values. A null path is stored as an empty one.
        if (!settings.syntax_error) {
            settings.has_disc_selected = true;
            settings.disc_selected = disc;
            settings.has_disc_path = true;
            settings.disc_path = fs::path(text);
            VelmoraV4::save_user_settings(hook->settings_path, settings);
        }
    }
    char message[64];
    std::snprintf(message, sizeof message, "Disc %d inserted", disc);
    host_osd_push(message, 2500);
}
