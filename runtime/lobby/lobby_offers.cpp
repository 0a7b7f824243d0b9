// What each player offers before a match (mods, BIOS, memory card), the mods the server says are
// missing, and the settlement of the session BIOS from every member's offer.
#include "lobby_internal.h"

#include "psx/netplay_texts.h"

#include <cstdio>
#include <cstring>

// Keeps the local player's mod, BIOS and memory card offers in the shared g_ls state, copying
// whole structs in and out so callers keep their own. A null offer clears the stored one. The list
// of missing mods is filled by a need_mods error, emptied by other error codes, and emptied again
// when the room layer sends a create or join. Settlement gathers the offers from the member table,
// swaps in the stored local offer for the server's echo of it, and leaves the decision to
// netplay_bios_settle.
void lobby_offers_clear_need_mods(void)
{
    std::memset(g_ls.need_mods, 0, sizeof g_ls.need_mods);
    g_ls.need_mods_count = 0;
    g_ls.need_mods_can_transfer = 0;
}

void lobby_offers_take_error(const LobbyJson& json, const char* code)
{
    if (std::strcmp(code, "need_mods") != 0) {
        lobby_offers_clear_need_mods();
        return;
    }
    g_ls.need_mods_count = parse_mod_pkg_array(json, "need_mods", g_ls.need_mods);
    g_ls.need_mods_can_transfer = lobby_json_get_bool(json, "can_transfer", 0);
}

extern "C" {

void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer)
{
    if (!offer) {
        std::memset(&g_ls.mod_offer, 0, sizeof g_ls.mod_offer);
        return;
    }
    g_ls.mod_offer = *offer;
    // The stored count stays within 0 to PSX_LOBBY_MAX_MODS, because psx_lobby_join hands it on as
    // the length of the pkgs array. A count of -3 becomes 0.
    if (g_ls.mod_offer.count < 0)
        g_ls.mod_offer.count = 0;
    if (g_ls.mod_offer.count > PSX_LOBBY_MAX_MODS)
        g_ls.mod_offer.count = PSX_LOBBY_MAX_MODS;
}

void psx_lobby_mod_offer(PsxLobbyModOffer* out)
{
    if (out)
        *out = g_ls.mod_offer;
}

int psx_lobby_need_mods_count(void) { return g_ls.need_mods_count; }

// An index outside the list, or a null out, gives 0 and leaves the caller's struct untouched.
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out)
{
    if (!out || index < 0 || index >= g_ls.need_mods_count)
        return 0;
    *out = g_ls.need_mods[index];
    return 1;
}

// This client cannot move mods between players: the launcher shows what is missing and the player
// installs it by other means.
int psx_lobby_need_mods_can_transfer(void) { return 0; }

int psx_lobby_mod_xfer_start(void) { return -1; }

void psx_lobby_mod_xfer_cancel(void) {}

int psx_lobby_mod_xfer_progress(void) { return -1; }

int psx_lobby_mod_xfer_failed(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    return 0;
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer)
{
    if (!offer) {
        std::memset(&g_ls.bios_offer, 0, sizeof g_ls.bios_offer);
        return;
    }
    g_ls.bios_offer = *offer;
    // Every player can fall back to the open BIOS.
    if (g_ls.bios_offer.valid && !g_ls.bios_offer.can_openbios && !g_ls.bios_offer.can_scph1001)
        g_ls.bios_offer.can_openbios = 1;
}

void psx_lobby_bios_offer(PsxLobbyBiosOffer* out)
{
    if (out)
        *out = g_ls.bios_offer;
}

void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer)
{
    if (offer)
        g_ls.memcard_offer = *offer;
    else
        std::memset(&g_ls.memcard_offer, 0, sizeof g_ls.memcard_offer);
}

void psx_lobby_memcard_offer(PsxLobbyMemcardOffer* out)
{
    if (out)
        *out = g_ls.memcard_offer;
}

// Returns 0 with the token and CRC filled in, 1 when the offers cannot agree (refusal then holds
// the reason), and -1 when the token buffer is missing or shorter than nine bytes.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size)
{
    if (!token || token_size < 9)
        return -1;
    token[0] = '\0';
    if (crc)
        *crc = 0;
    if (refusal && refusal_size)
        refusal[0] = '\0';

    // The extra element is for the local offer: the loop stops at PSX_LOBBY_MAX_MEMBERS, so the
    // append after it still has room.
    NetplayBiosOffer offers[PSX_LOBBY_MAX_MEMBERS + 1];
    int count = 0;
    const bool local_offer = g_ls.bios_offer.valid != 0;
    for (int i = 0; i < g_ls.member_count && count < PSX_LOBBY_MAX_MEMBERS; ++i) {
        const PsxLobbyMember& m = g_ls.members[i];
        // A row with neither id nor name is taken as an empty seat and offers nothing.
        if (!m.player_id[0] && !m.display_name[0])
            continue;
        // The local player's row is skipped when a local offer is stored, or the same player would
        // count twice, perhaps with an older choice. Without a stored offer, the server's row
        // stands.
        if (local_offer && g_ls.player_id[0] && std::strcmp(m.player_id, g_ls.player_id) == 0)
            continue;
        NetplayBiosOffer& o = offers[count++];
        o.present = m.bios_offer_valid;
        o.can_openbios = m.can_openbios;
        o.can_retail = m.can_scph1001;
        o.prefers_openbios = m.prefer_openbios;
        o.retail_crc = m.retail_crc;
        o.is_host = g_ls.host_player_id[0] && m.player_id[0] && std::strcmp(m.player_id, g_ls.host_player_id) == 0;
    }
    if (local_offer) {
        const PsxLobbyBiosOffer& b = g_ls.bios_offer;
        offers[count++] = NetplayBiosOffer{1, b.can_openbios, b.can_scph1001, b.prefer_openbios, b.retail_crc,
                                           g_ls.is_host};
    }
    NetplayBiosSettled settled{};
    netplay_bios_settle(&settled, offers, count);
    if (settled.kind == NETPLAY_BIOS_REFUSED) {
        if (refusal && refusal_size)
            netplay_bios_describe_refusal(&settled, offers, count, refusal, refusal_size);
        return 1;
    }
    std::snprintf(token, token_size, "%s", netplay_bios_token(settled.kind));
    if (crc)
        *crc = settled.crc;
    return 0;
}

}  // extern "C"
