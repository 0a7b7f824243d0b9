// The launcher's netplay adapter, the option slots: input delay, prediction, rollback, relays, the
// multitap's analog mode and the memory-card offers, from the room's terms or the preferences.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/mod_runtime.h"

#include <cstring>

using namespace launcher_np;

// --- Options. ---

int ae_np_input_delay_get(void*)
{
    // The getters here share this pattern: in a LAN lobby our own value is used, otherwise the
    // room's terms if valid_caps() has them, and failing that the preference.
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    // Both sources are clamped, so a room value of 30 reads as 20 and a value of 0 as 2.
    return clamp(c ? c->input_delay : g_lnch_lobby_input_delay, 2, 20);
}

int ae_np_input_delay_set(void*, int frames)
{
    // The preference is stored before the push, so it holds the new value by the time the match
    // caps are sent out.
    g_lnch_lobby_input_delay = clamp(frames, 2, 20);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_force_input_relay_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->force_input_relay ? 1 : 0) : g_lnch_force_input_relay;
}

int ae_np_force_input_relay_set(void*, int on)
{
    g_lnch_force_input_relay = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_force_turn_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->force_turn ? 1 : 0) : g_lnch_force_turn;
}

int ae_np_force_turn_set(void*, int on)
{
    // A LAN lobby ignores the change: the preference keeps its value and the call still returns 0.
    if (ae_np_lan_active())
        return 0;
    g_lnch_force_turn = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_rollback_get(void*)
{
    // Without the mod's support rollback reads as off, whatever the room or the preference says.
    if (!psx_mod_netplay_rollback_supported())
        return 0;
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->rollback ? 1 : 0) : (g_lnch_rollback ? 1 : 0);
}

int ae_np_rollback_set(void*, int on)
{
    // The conditional covers the whole test: the result is 1 only if on is set and rollback is
    // supported.
    g_lnch_rollback = on && psx_mod_netplay_rollback_supported() ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_input_prediction_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    // Prediction has a lower ceiling than input delay: 20 is kept as a delay but becomes 16 here.
    return clamp(c ? c->input_prediction : g_lnch_lobby_input_prediction, 2, 16);
}

int ae_np_input_prediction_set(void*, int frames)
{
    g_lnch_lobby_input_prediction = clamp(frames, 2, 16);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_multitap_analog_get(void*)
{
    // Forced digital pads override both the room's terms and the preference; the setter applies
    // the same rule.
    if (g_force_digital_pads)
        return 0;
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->multitap_analog ? 1 : 0) : g_lnch_multitap_analog;
}

int ae_np_multitap_analog_set(void*, int on)
{
    g_lnch_multitap_analog = on && !g_force_digital_pads ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_relay_host_get(void*)
{
    if (ae_np_lan_active())
        return 0;
    // The room's terms are consulted only while in a server lobby; outside one the preference is
    // shown.
    const PsxLobbyMatchCaps* c = psx_lobby_in_lobby() ? valid_caps() : nullptr;
    return c ? (c->relay_host ? 1 : 0) : g_lnch_relay_host;
}

int ae_np_relay_host_set(void*, int on)
{
    g_lnch_relay_host = on ? 1 : 0;
    // The lobby client is told of the preference even during a LAN lobby; only the push of match
    // caps is held back.
    psx_lobby_set_relay_host_pref(g_lnch_relay_host);
    if (!ae_np_lan_active())
        ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_relay_via_ice_get(void*)
{
    if (ae_np_lan_active() || !psx_lobby_ice_available())
        return 0;
    const PsxLobbyMatchCaps* c = psx_lobby_in_lobby() ? valid_caps() : nullptr;
    // In a room, relaying through ICE needs the host relay as well, so relay_via_ice alone reads
    // as 0. The preference is returned without that condition.
    return c ? (c->relay_host && c->relay_via_ice ? 1 : 0) : g_lnch_relay_via_ice;
}

int ae_np_relay_via_ice_set(void*, int on)
{
    g_lnch_relay_via_ice = on ? 1 : 0;
    psx_lobby_set_relay_via_ice_pref(g_lnch_relay_via_ice);
    if (!ae_np_lan_active())
        ae_np_push_match_caps(nullptr);
    return 0;
}

// --- Memory cards. ---

int ae_np_memcard_offer_set(void*, int has_card, int share)
{
    // The old offer is copied before it is overwritten, both to carry over its share flag and to
    // detect a change below.
    const AeLanSlotMemcard before = g_lnch_memcard_offer;
    // A negative share means keep the current choice: with share at 1, a call with has_card 1 and
    // share -1 gives the offer {1, 1, 1}.
    const int keep_share = share < 0 ? before.share : (share ? 1 : 0);
    const AeLanSlotMemcard offer{1, has_card ? 1 : 0, keep_share};
    g_lnch_memcard_offer = offer;
    const PsxLobbyMemcardOffer online{1, offer.has_card, offer.share};
    psx_lobby_set_memcard_offer(&online);
    // An unchanged offer isn't announced again, though the lobby client has already been given it
    // above.
    if (before.valid && before.has_card == offer.has_card && before.share == offer.share)
        return 0;
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s)) {
            // The slot tables are used for seats 0 to 7 only, so a host seat outside that range
            // skips the store but the update is still sent.
            if (s.host_slot >= 0 && s.host_slot < 8)
                g_lnch_lan_slot_memcard[s.host_slot] = offer;
            ae_np_lan_send_update_to_peers(s);
        }
    } else if (g_lnch_joined_lan) {
        if (g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < 8)
            g_lnch_lan_slot_memcard[g_lnch_lan_my_slot] = offer;
        ae_np_lan_send_memcard_offer_to_host();
    } else if (psx_lobby_in_lobby()) {
        // In a server room the offer goes out with the ready call, as in pump_offers().
        psx_lobby_set_ready(1);
    }
    return 0;
}

int ae_np_guest_memcard_get(void*)
{
    // A guest sees the host's decision, not its own preference.
    if (g_lnch_joined_lan)
        return g_lnch_lan_guest_memcard_allow;
    if (g_lnch_hosting_lan)
        return g_lnch_guest_memcard;
    const PsxLobbyMatchCaps* c = valid_caps();
    return c ? (c->guest_memcard ? 1 : 0) : g_lnch_guest_memcard;
}

int ae_np_guest_memcard_set(void*, int on)
{
    if (g_lnch_joined_lan)
        return -1;
    if (g_lnch_hosting_lan) {
        g_lnch_guest_memcard = on ? 1 : 0;
        AeLanLobbyState s;
        // A LAN host announces the new rule through its lobby update rather than through the match
        // caps.
        if (ae_np_read_lan_state(s))
            ae_np_lan_send_update_to_peers(s);
        return 0;
    }
    // In a server room only the host may change this. Outside any room the call just sets the
    // preference.
    if (psx_lobby_in_lobby() && !psx_lobby_is_host())
        return -1;
    g_lnch_guest_memcard = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}
