// The launcher's netplay adapter, the lobby connection: the lobby URL and player name (saved to the
// settings file), the account sync, the connection and the per-frame pump that republishes offers.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/rnet_account.h"

#include <cstring>
#include <filesystem>

using namespace launcher_np;

namespace {

// --- Account sync and offers the pump republishes. ---

std::string g_account_synced_url;
// The secret path is handed over once per run, however often the URL changes.
bool g_account_secret_given = false;

// Starts the account client for the current lobby URL and does nothing while that URL stays the
// same, so the pump can call it every frame.
void account_sync()
{
    const std::string url = !g_lnch_lobby_url.empty() ? g_lnch_lobby_url : psx_lobby_default_url();
    // The synced URL is stored cut to 255 characters. A 300-character URL never equals it in full,
    // so its first 255 are compared too; otherwise the account would be started again on every
    // pump.
    if (url.empty() || url == g_account_synced_url.substr(0, 255) || url.substr(0, 255) == g_account_synced_url)
        return;
    if (!g_account_secret_given) {
        g_account_secret_given = true;
        const std::string secret = (exe_dir_from_argv(g_main_argv ? g_main_argv[0] : nullptr) / "netplay_secret").string();
        if (secret.size() < 512)
            rnet_account_set_secret_path(secret.c_str());
    }
    g_account_synced_url = url.substr(0, 255);
    rnet_account_init(g_account_synced_url.c_str());
}

// The offers as last sent. They are compared with the current ones to decide whether to send
// again, and mean nothing until g_published is set.
bool g_published = false;
PsxLobbyBiosOffer g_published_bios{};
PsxLobbyMemcardOffer g_published_memcard{};
PsxLobbyModOffer g_published_mods{};
uint64_t g_last_ready_ms = 0;

void pump_offers()
{
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
    PsxLobbyBiosOffer bios{};
    PsxLobbyMemcardOffer card{};
    static PsxLobbyModOffer mods;
    psx_lobby_bios_offer(&bios);
    psx_lobby_memcard_offer(&card);
    // The static record is cleared each time because it is compared byte by byte below, where
    // leftovers from an earlier call would look like a change.
    std::memset(&mods, 0, sizeof mods);
    psx_lobby_mod_offer(&mods);
    bool send = !bios.valid || !g_published || bios.prefer_openbios != g_published_bios.prefer_openbios ||
                bios.can_openbios != g_published_bios.can_openbios ||
                bios.can_scph1001 != g_published_bios.can_scph1001;
    if (card.valid && (!g_published || !g_published_memcard.valid || card.has_card != g_published_memcard.has_card ||
                       card.share != g_published_memcard.share))
        send = true;
    if (g_netplay_content_negotiation && (!g_published || std::memcmp(&mods, &g_published_mods, sizeof mods) != 0))
        send = true;
    const uint64_t now = now_ms();
    // While the lobby doesn't show us as ready, the call is repeated at most once a second: last
    // sent at 5000 ms, the next try is due at 6000.
    if (!psx_lobby_local_ready() && now - g_last_ready_ms >= 1000)
        send = true;
    if (!send)
        return;
    psx_lobby_set_ready(1);
    // What was sent is recorded only here, so a change found in a later pump is measured against
    // the last sending.
    g_published = true;
    g_published_bios = bios;
    g_published_memcard = card;
    g_published_mods = mods;
    g_last_ready_ms = now;
}

}  // namespace

// --- URL, name, connection, pump. ---

const char* ae_np_default_url(void*)
{
    return !g_lnch_lobby_url.empty() ? g_lnch_lobby_url.c_str() : psx_lobby_default_url();
}

void ae_np_set_lobby_url(void*, const char* url)
{
    // A null or empty URL goes back to the default, and that default is then what gets saved.
    g_lnch_lobby_url = url && url[0] ? url : psx_lobby_default_url();
    const std::string saved = g_lnch_lobby_url;
    save_setting([&](VelmoraV4::UserSettings& s) {
        s.has_lobby_url = true;
        s.lobby_url = saved;
    });
    // Moves the account to the new URL at once instead of at the next pump.
    account_sync();
}

void ae_np_set_player_name(void*, const char* name)
{
    if (!name) {
        // Neither a null nor an empty name reaches the settings file, so the saved name survives
        // and Player is used for now.
        psx_lobby_set_display_name("Player");
        return;
    }
    psx_lobby_set_display_name(name[0] ? name : "Player");
    if (!name[0])
        return;
    const std::string saved = name;
    save_setting([&](VelmoraV4::UserSettings& s) {
        s.has_player_name = true;
        s.player_name = saved;
    });
}

namespace {
// Gives the lobby client the game, disc, seat limit and mod offer; ae_np_connect() does so both
// before and after connecting.
void set_identity()
{
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    psx_lobby_set_max_slots(g_lnch_game_players);
    ae_np_refresh_mod_offer();
}
}  // namespace

int ae_np_connect(void*)
{
    set_identity();
    const int rc = psx_lobby_connect(ae_np_default_url(nullptr));
    set_identity();
    return rc;
}

void ae_np_pump(void*)
{
    account_sync();
    rnet_account_pump();
    // In this account state the account's handle replaces the display name. The comparison avoids
    // setting the same name on every frame.
    if (rnet_account_state() == 2) {
        const char* handle = rnet_account_handle();
        if (handle && handle[0] && std::strcmp(handle, psx_lobby_display_name()) != 0)
            psx_lobby_set_display_name(handle);
    }
    psx_lobby_pump();
    ae_np_lan_browse_pump();
    ae_np_lan_udp_pump();
    // Offers come last, after the pumps have brought the lobby state up to date, and only for a
    // server lobby.
    if (in_online_lobby())
        pump_offers();
}
