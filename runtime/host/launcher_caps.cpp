// Match caps from the launcher's settings and the player's preferences, their publication, the mod
// plan and offer, start settlement with the session BIOS, the slot plan, the start and launch of a
// room, and the rematch reset.
#include "host/launcher_netplay.h"

#include "host/bios_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/launcher_adapter.h"
#include "host/lan_lobby.h"
#include "psx/bios_registry.h"
#include "psx/launcher_mod_provider.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/netplay_ice.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_seal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

// Two routes run through this code, LAN and online. On both, player preferences and the enabled
// mods become a caps record that the host publishes, a start request settles the session BIOS into
// the globals below, and the started room becomes a launch record that is finally translated into
// the netplay configuration. The LAN route builds its record in advance while it is being checked
// for; the online route fills one from lobby data on request. The launch key and BIOS token travel
// beside the record in shared state, so a launch must be filled before it is converted.
char g_lnch_session_bios[16] = "";
// Nonzero only while the token is "scph1001"; zero means that no particular retail image is
// demanded.
uint32_t g_lnch_session_bios_crc = 0;
// Describes the last attempt to fill a mod plan, which clears it first. Callers test it for
// emptiness, because a caps record whose plan failed looks the same as one without mods.
std::string g_lnch_mod_plan_error;

namespace {

// Cuts the text to size - 1 bytes and terminates it. A null source gives an empty string, and a
// null or zero-sized destination is left alone, so optional error buffers can be passed straight
// through.
void copy_text(char* dst, size_t size, const char* src)
{
    if (!dst || !size)
        return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Mode 2 gives 21:9, mode 1 gives 16:9, and any other value, including an index out of range,
// falls back to 4:3.
void set_aspect(PsxLobbyMatchCaps& c, int mode)
{
    c.aspect_num = mode == 2 ? 21 : mode == 1 ? 16 : 4;
    c.aspect_den = mode == 2 ? 9 : mode == 1 ? 9 : 3;
}

// The preferences every caps record carries, whether built fresh or taken from the room.
void apply_preferences(PsxLobbyMatchCaps& c, const RecompLauncherCSettings* settings)
{
    c.valid = 1;
    // Out-of-range preferences are pulled to the nearest limit rather than refused: a delay of 1
    // becomes 2 and 30 becomes 20. The LAN launch record and the adoption of room preferences use
    // the same limits, so these must change together.
    c.input_delay = clamp(g_lnch_lobby_input_delay, 2, 20);
    c.input_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
    c.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
    c.relay_host = g_lnch_relay_host ? 1 : 0;
    c.relay_via_ice = g_lnch_relay_via_ice ? 1 : 0;
    c.force_turn = g_lnch_force_turn ? 1 : 0;
    // The preference alone is not enough: the loaded mods must support rollback too, otherwise the
    // room is told that it is off.
    c.rollback = g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
    // The settings win when they are passed; callers without them, such as the push callback, fall
    // back to the launcher's own copy of the flag.
    c.multitap_analog = settings ? (settings->multitap_analog ? 1 : 0) : (g_lnch_multitap_analog ? 1 : 0);
    c.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
    // The preference above only permits the guest's card. Whether it is really used depends on
    // what seat 1 offers, so it is cleared here and decided again when a start is settled.
    c.guest_memcard_active = 0;
}

// The session key of the launch being filled: the LAN lobby's for its start generation, or the
// online room's launch; the configuration takes it from here.
struct LaunchKey {
    // Tells whether the key bytes are to be used. Both ways of filling a launch set it, and the
    // conversion to the configuration copies it together with the key.
    bool sealed = false;
    uint8_t key[RNET_SEAL_KEY_BYTES] = {};
} g_launch_key;

// A host needs nothing beyond the started mark. A joined player also waits until the session BIOS,
// and for a remote room the key and the caps, have arrived, since these can trail the mark.
// Returning false just means not yet, so the check can be repeated. On success it may also install
// the host's caps as the local ones.
bool lan_start_gate_open(const AeLanLobbyState& s)
{
    if (!s.started)
        return false;
    // Without this wait the guest would launch with an empty token and could not tell which BIOS
    // the match runs.
    if (g_lnch_joined_lan && !g_lnch_lan_session_bios[0])
        return false;
    // A host that hands out seat secrets also hands out the match's key (or says it has none).
    if (g_lnch_joined_lan && g_lnch_remote_lan && !g_lnch_lan_my_secret.empty() &&
        g_lnch_lan_key_generation != s.plan_session)
        return false;
    // The recorded start must belong to the current plan session, or caps left from an earlier
    // start of the same room could be taken for this one. An empty caps text passes without
    // installing anything.
    if (g_netplay_content_negotiation && g_lnch_joined_lan && g_lnch_remote_lan) {
        if (g_lnch_lan_start_plan_session != s.plan_session)
            return false;
        if (!s.match_caps_text.empty()) {
            PsxLobbyMatchCaps caps{};
            if (!psx_lobby_decode_match_caps(s.match_caps_text.c_str(), &caps))
                return false;
            psx_lobby_set_local_match_caps(&caps);
        }
    }
    return true;
}

// The LAN room's direct launch record, once it is marked started.
void build_direct_launch(const AeLanLobbyState& s)
{
    // The lobby's socket is closed before the record names an address for the match to bind. The
    // peer marks belong to that socket, so they are reset along with it.
    ae_np_lan_udp_close();
    for (bool& ok : g_lnch_lan_peer_ok)
        ok = false;
    RecompLauncherCNetplayLaunch& l = g_lnch_pending_direct_launch;
    l = RecompLauncherCNetplayLaunch{};
    l.valid = 1;
    int seats[8];
    int n = 0;
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        if (!s.slot_names[i].empty() || !s.slot_ids[i].empty())
            seats[n++] = i;
    // The host sits where the room state says. A guest uses the seat it was given, and seat 1 if
    // none is known yet.
    const int local = g_lnch_hosting_lan ? s.host_slot : g_lnch_lan_my_slot >= 0 ? g_lnch_lan_my_slot : 1;
    AeSlotPlan plan{};
    ae_np_plan_session_slots(seats, n, s.host_slot, local, g_lnch_hosting_lan, &plan);
    // If the local seat is missing from the plan, the host still takes session slot 0 and a guest
    // slot 1.
    l.local_slot = plan.local_index >= 0 ? plan.local_index : g_lnch_hosting_lan ? 0 : 1;
    l.reserved_slot = -1;
    // A plan session of zero is replaced by 1, so the record never carries a zero session id.
    l.session_id = int(s.plan_session ? s.plan_session : 1);
    // The generation is compared first, so a key handed out for another start is not decoded and
    // the launch is marked unsealed instead.
    g_launch_key.sealed = g_lnch_lan_key_generation == s.plan_session &&
                          rnet_seal_key_from_hex(g_lnch_lan_session_key.c_str(), g_launch_key.key);
    l.input_delay = clamp(g_lnch_lobby_input_delay, 2, 20);
    l.input_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
    l.player_slots = 2;
    l.plan_count = plan.count;
    l.plan_mask = plan.active_mask;
    std::memcpy(l.plan_seats, plan.seats, sizeof l.plan_seats);
    l.rollback = g_lnch_rollback ? 1 : 0;
    l.guest_memcard = g_lnch_lan_guest_memcard_active ? 1 : 0;
    l.plan_valid = 1;
    if (g_lnch_hosting_lan) {
        // The host listens on all interfaces at its published port, where guests expect it. A
        // guest binds port 0, which lets the system pick a free port, and names the host as its
        // peer.
        const std::string bind = "0.0.0.0:" + std::to_string(ae_np_endpoint_port(s.host_endpoint.c_str()));
        copy_text(l.bind_endpoint, sizeof l.bind_endpoint, bind.c_str());
    } else {
        copy_text(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:0");
        copy_text(l.peer_endpoint, sizeof l.peer_endpoint, g_lnch_lan_endpoint.c_str());
    }
}

}  // namespace

// --- Caps. ---

extern "C" PsxLobbyMatchCaps ae_netplay_caps_from_settings(const RecompLauncherCSettings* settings)
{
    PsxLobbyMatchCaps c{};
    c.valid = 1;
    // Missing settings select 4:3 and, just below, leave turbo loading and movie skipping off.
    set_aspect(c, settings ? settings->aspect_index : 0);
    c.turbo_loads = settings && settings->turbo_loads ? 1 : 0;
    c.auto_skip_fmv = settings && settings->skip_fmv ? 1 : 0;
    apply_preferences(c, settings);
    // A failed plan is blanked so that no half-filled mod list leaves this function. The rest of
    // the record stays usable, and the reason remains in g_lnch_mod_plan_error for the caller to
    // check.
    if (g_netplay_content_negotiation && !ae_np_fill_caps_mod_plan(&c)) {
        c.mod_plan_fp[0] = '\0';
        c.mod_count = 0;
        std::memset(c.mods, 0, sizeof c.mods);
    }
    return c;
}

// A LAN host stores the encoded caps in the room state and sends them to its peers. An online host
// hands them to the lobby. Anyone else returns without publishing, so this may be called
// regardless of role.
void ae_np_push_match_caps(const RecompLauncherCSettings* settings)
{
    if (g_lnch_hosting_lan && g_netplay_content_negotiation) {
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
        AeLanFileLock lock;
        AeLanLobbyState s;
        static char text[8192];
        // The error test is needed because building the caps succeeds even when the mod plan
        // failed. Leaving here keeps the caps already in the room state.
        if (!g_lnch_mod_plan_error.empty() || !ae_np_read_lan_state(s) ||
            psx_lobby_encode_match_caps(text, sizeof text, &caps) != 0)
            return;
        s.match_caps_text = text;
        psx_lobby_set_local_match_caps(&caps);
        // Peers are told only after the state has been written, so they are not sent caps that the
        // room does not hold.
        if (ae_np_write_lan_state(s))
            ae_np_lan_send_update_to_peers(s);
        return;
    }
    if (ae_np_lan_active() || !psx_lobby_in_lobby() || !psx_lobby_is_host())
        return;
    const PsxLobbyMatchCaps* room = psx_lobby_match_caps();
    // Starting from the room's caps keeps values that are not preferences, such as the aspect and
    // turbo loading, when this is called without settings. The preferences and the mod plan are
    // then replaced with current ones.
    PsxLobbyMatchCaps caps = room && room->valid ? *room : ae_netplay_caps_from_settings(settings);
    apply_preferences(caps, settings);
    if (!g_netplay_content_negotiation || ae_np_fill_caps_mod_plan(&caps)) {
        ae_np_refresh_mod_offer();
        psx_lobby_set_match_caps(&caps);
    } else {
        std::fprintf(stderr, "velmora: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error.c_str());
    }
}

// Adapter for callers that hold no settings. It reports 0 even if nothing was published.
int ae_np_push_match_caps_cb(void*)
{
    ae_np_push_match_caps(nullptr);
    return 0;
}

namespace {

using ModProvider = RecompLauncherCModProvider;

// The most characters a lobby mod's features text holds.
constexpr size_t kFeatsMax = sizeof(PsxLobbyModPkg::feats) - 1;

// The package callbacks are optional in the provider, so this must hold before find_package, which
// calls both without checking.
bool lists_packages(const ModProvider* p) { return p && p->package_count && p->package_get; }

// A linear search by id. The output is overwritten for every package tried, so after a false
// result it holds leftovers and must not be read.
bool find_package(const ModProvider* p, const char* id, RecompLauncherCModPackage& out)
{
    const int n = p->package_count(p->context);
    for (int i = 0; i < n; ++i) {
        std::memset(&out, 0, sizeof out);
        if (p->package_get(p->context, i, &out) && std::strcmp(out.id, id) == 0)
            return true;
    }
    return false;
}

// Wipes the whole entry first, which also empties the features text. The selection plan relies on
// that when it measures and appends to it.
void set_mod(PsxLobbyModPkg& mod, const char* id, const char* version, const char* name, bool builtin)
{
    std::memset(&mod, 0, sizeof mod);
    copy_text(mod.id, sizeof mod.id, id);
    copy_text(mod.ver, sizeof mod.ver, version);
    copy_text(mod.name, sizeof mod.name, name);
    mod.builtin = builtin ? 1 : 0;
}

// "feature=option~value+option~value..." with the options' current values; an option that does
// not fit leaves the bare feature id.
std::string feature_text(const ModProvider* p, const RecompLauncherCModFeature& f)
{
    // With options hud = 1 and fov = 90, feature "wide" becomes "wide=hud~1+fov~90": the first
    // option is joined by "=", later ones by "+". Without an option callback the text is just
    // "wide".
    std::string text = f.id;
    if (!p->feature_option_get)
        return text;
    bool first = true;
    RecompLauncherCModOption o;
    // The option is zeroed before each query, so no text from the previous one survives. The loop
    // has no count to go by and ends when the provider reports no option at index i.
    for (int i = 0; std::memset(&o, 0, sizeof o), p->feature_option_get(p->context, f.package_id, f.id, i, &o); ++i) {
        o.id[sizeof o.id - 1] = '\0';
        o.value[sizeof o.value - 1] = '\0';
        if (!o.id[0])
            continue;
        const std::string part = std::string(first ? "=" : "+") + o.id + "~" + o.value;
        // All options are dropped together, even those already added, so the text never shows a
        // partial list that looks complete.
        if (text.size() + part.size() > kFeatsMax)
            return f.id;
        text += part;
        first = false;
    }
    return text;
}

// Returns false so that callers can record the reason and fail in one statement.
bool plan_error(const char* text)
{
    g_lnch_mod_plan_error = text;
    return false;
}

// A title profile's plan: its settings feature with the options peers agree on.
bool fill_profile_plan(const ModProvider* p, const VIDOdeNetplayProfile& profile, PsxLobbyMatchCaps* caps)
{
    // A profile with no settings package needs no plan, and that counts as success. An empty
    // package name, by contrast, is rejected below as unavailable.
    if (!profile.settings_package)
        return true;
    RecompLauncherCModPackage pkg;
    if (!profile.settings_package[0] || !lists_packages(p) || !p->feature_count || !p->feature_get ||
        !find_package(p, profile.settings_package, pkg))
        return plan_error("Title netplay settings package is unavailable");
    RecompLauncherCModFeature f;
    const int n = p->feature_count(p->context);
    int found = -1;
    // The loop stops as soon as a match is found, before f is overwritten, so f still holds the
    // matching feature when its options are read below.
    for (int i = 0; i < n && found < 0; ++i) {
        std::memset(&f, 0, sizeof f);
        if (p->feature_get(p->context, i, &f) && std::strcmp(f.package_id, pkg.id) == 0 &&
            profile.settings_feature && std::strcmp(f.id, profile.settings_feature) == 0)
            found = i;
    }
    if (found < 0)
        return plan_error("Title netplay settings feature is unavailable");
    set_mod(caps->mods[0], pkg.id, pkg.version, pkg.name, pkg.removable == 0);
    copy_text(caps->mods[0].feats, sizeof caps->mods[0].feats, feature_text(p, f).c_str());
    caps->mod_count = 1;
    std::string fp, error;
    // The fingerprint is computed from the caps themselves, so the entry, its features text and
    // the count must all be in place before this call.
    if (!VelmoraV4::mod_runtime_netplay_settings_fingerprint(caps, fp, &error)) {
        g_lnch_mod_plan_error = error.empty() ? "Title netplay settings fingerprint failed" : error;
        return false;
    }
    copy_text(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
    return true;
}

// The player's enabled features, grouped by package, with their option values.
bool fill_selection_plan(const ModProvider* p, PsxLobbyMatchCaps* caps)
{
    std::string error;
    // Resources for the chosen disc are prepared before anything else; if that fails there is no
    // plan, whatever mods are enabled.
    if (!VelmoraV4::mod_runtime_prepare_resources(g_launcher_disc_path.string(), error)) {
        g_lnch_mod_plan_error = error.empty() ? "mod resources could not be prepared" : error;
        return false;
    }
    if (!lists_packages(p))
        return true;
    RecompLauncherCModPackage pkg;
    if (p->feature_count && p->feature_get) {
        const int n = p->feature_count(p->context);
        RecompLauncherCModFeature f;
        for (int i = 0; i < n; ++i) {
            std::memset(&f, 0, sizeof f);
            if (!p->feature_get(p->context, i, &f) || !f.enabled)
                continue;
            f.package_id[sizeof f.package_id - 1] = '\0';
            f.id[sizeof f.id - 1] = '\0';
            int at = 0;
            // Looks for the entry that an earlier feature of the same package made. Two enabled
            // features of one package therefore share a single entry, and entries stand in the
            // order in which their packages first appear.
            while (at < caps->mod_count && std::strcmp(caps->mods[at].id, f.package_id) != 0)
                ++at;
            if (at == caps->mod_count) {
                if (!find_package(p, f.package_id, pkg))
                    continue;
                // One package too many fails the plan instead of being left out, since peers would
                // otherwise compare a list that lacks an enabled mod.
                if (caps->mod_count == PSX_LOBBY_MAX_MODS)
                    return plan_error("too many enabled mods for lobby caps");
                set_mod(caps->mods[at], pkg.id, pkg.version, pkg.name, pkg.removable == 0);
                ++caps->mod_count;
            }
            char* feats = caps->mods[at].feats;
            const size_t used = std::strlen(feats);
            // A full features text takes no more. Past this check at least one character and the
            // terminator still fit, so the remaining size passed to copy_text cannot wrap around.
            if (used > kFeatsMax - 1)
                continue;
            // Features of one package are separated by commas, as in "wide=hud~1,fast". The first
            // one gets no comma because the text is still empty.
            const std::string text = (used ? "," : "") + feature_text(p, f);
            copy_text(feats + used, sizeof caps->mods[at].feats - used, text.c_str());
        }
    } else {
        // Without feature callbacks the plan can only name the packages that report an enabled
        // feature; their features texts stay empty.
        const int n = p->package_count(p->context);
        for (int i = 0; i < n && caps->mod_count < PSX_LOBBY_MAX_MODS; ++i) {
            std::memset(&pkg, 0, sizeof pkg);
            if (p->package_get(p->context, i, &pkg) && pkg.has_enabled_feature)
                set_mod(caps->mods[caps->mod_count++], pkg.id, pkg.version, pkg.name, pkg.removable == 0);
        }
    }
    // No enabled mods is a valid plan: the fingerprint stays empty and the call succeeds. Once a
    // mod is listed, an empty fingerprint is an error.
    if (caps->mod_count == 0)
        return true;
    const std::string fp = VelmoraV4::mod_runtime_plan_fingerprint_portable();
    if (fp.empty())
        return plan_error("enabled mods did not produce a portable netplay fingerprint");
    copy_text(caps->mod_plan_fp, sizeof caps->mod_plan_fp, fp.c_str());
    return true;
}

}  // namespace

// Clears the error and the old plan first, so neither outlives a new attempt. A title profile
// takes precedence over the player's own selection. On failure the caps may be partly filled, and
// the caller must blank or discard them.
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps)
{
    g_lnch_mod_plan_error.clear();
    if (!caps)
        return true;
    caps->mod_plan_fp[0] = '\0';
    caps->mod_count = 0;
    std::memset(caps->mods, 0, sizeof caps->mods);
    const ModProvider* p = VelmoraV4::mod_runtime_launcher_provider();
    if (const VIDOdeNetplayProfile* profile = psx_mod_netplay_profile())
        return fill_profile_plan(p, *profile, caps);
    return fill_selection_plan(p, caps);
}

// Lists what is installed, whether enabled or not, unlike the mod plan. Each held version takes an
// entry of its own, so a package with three versions uses three, and listing stops at
// PSX_LOBBY_MAX_MODS.
void ae_np_refresh_mod_offer()
{
    if (!g_netplay_content_negotiation)
        return;
    const ModProvider* p = VelmoraV4::mod_runtime_launcher_provider();
    if (!lists_packages(p)) {
        psx_lobby_set_mod_offer(nullptr);
        return;
    }
    static PsxLobbyModOffer offer;
    std::memset(&offer, 0, sizeof offer);
    offer.valid = 1;
    RecompLauncherCModPackage pkg;
    const int n = p->package_count(p->context);
    for (int i = 0; i < n && offer.count < PSX_LOBBY_MAX_MODS; ++i) {
        std::memset(&pkg, 0, sizeof pkg);
        if (!p->package_get(p->context, i, &pkg) || !pkg.id[0])
            continue;
        // Without version callbacks the package's current version stands for the whole package.
        if (!p->version_count || !p->version_get) {
            set_mod(offer.pkgs[offer.count++], pkg.id, pkg.version, pkg.name, pkg.removable == 0);
            continue;
        }
        const int versions = p->version_count(p->context, pkg.id);
        RecompLauncherCModVersion v;
        for (int k = 0; k < versions && offer.count < PSX_LOBBY_MAX_MODS; ++k) {
            std::memset(&v, 0, sizeof v);
            if (p->version_get(p->context, pkg.id, k, &v) && v.version[0])
                set_mod(offer.pkgs[offer.count++], pkg.id, v.version, pkg.name, v.removable == 0);
        }
    }
    psx_lobby_set_mod_offer(&offer);
}

// The reason is emptied first, so it stays empty on success and also when the entry is null or has
// no id. A wanted entry without a version accepts whichever version is installed.
bool ae_mod_pkg_installed(const PsxLobbyModPkg* mod, char* why, size_t size)
{
    copy_text(why, size, "");
    if (!mod || !mod->id[0])
        return false;
    const ModProvider* p = VelmoraV4::mod_runtime_launcher_provider();
    RecompLauncherCModPackage pkg;
    if (!lists_packages(p) || !find_package(p, mod->id, pkg)) {
        copy_text(why, size, "not installed");
        return false;
    }
    if (mod->ver[0] && std::strcmp(mod->ver, pkg.version) != 0) {
        bool held = false;
        // The package's current version differs, but the wanted one may still be held beside it,
        // so the held versions are searched before a mismatch is reported.
        const int versions = p->version_count && p->version_get ? p->version_count(p->context, pkg.id) : 0;
        RecompLauncherCModVersion v;
        for (int k = 0; k < versions && !held; ++k) {
            std::memset(&v, 0, sizeof v);
            held = p->version_get(p->context, pkg.id, k, &v) && std::strcmp(v.version, mod->ver) == 0;
        }
        if (!held) {
            copy_text(why, size, "version mismatch");
            return false;
        }
    }
    return true;
}

extern "C" int ae_np_settle_start_caps(const RecompLauncherCSettings* settings, PsxLobbyMatchCaps* caps, char* err,
                                       size_t err_size)
{
    PsxLobbyMatchCaps c = ae_netplay_caps_from_settings(settings);
    if (g_lnch_guest_memcard) {
        // Seat 1 is the second player. The card becomes active only if that member made a valid
        // offer, has a card and shares it; with nobody in the seat it stays off.
        static PsxLobbyMember m;
        for (int i = 0; psx_lobby_member_get(i, &m); ++i)
            if (m.slot == 1) {
                c.guest_memcard_active = m.memcard_offer_valid && m.has_card && m.share ? 1 : 0;
                break;
            }
    }
    std::printf("velmora: lobby guest memcard (P2 card as slot 2) = %s\n", c.guest_memcard_active ? "on" : "off");
    std::fflush(stdout);
    char refusal[192] = "";
    const int rc = psx_lobby_settle_session_bios(c.session_bios, sizeof c.session_bios, &c.session_bios_crc, refusal,
                                                 sizeof refusal);
    // A refusal without text of its own gets a general message, so a failed start always has
    // something to show. The caps are handed back even on failure, so callers must go by the
    // return value.
    copy_text(err, err_size, rc == 0 ? "" : refusal[0] ? refusal : "the session BIOS cannot be settled");
    if (caps)
        *caps = c;
    return rc == 0 ? 0 : -1;
}

// --- Slot plan and session BIOS. ---

void ae_np_plan_session_slots(const int* seats, int seat_count, int relay_seat, int local_seat, bool local_is_relay,
                              AeSlotPlan* out)
{
    if (!out)
        return;
    // Session slot 0 belongs to the relaying peer, and the other occupied seats follow in
    // ascending order. With seats 0, 2 and 5, relay seat 2 and local seat 5, the slots map to
    // seats 2, 0, 5, the local index is 2, the count 3 and the mask 7. A local seat that is not
    // found leaves the index at -1.
    out->local_index = local_is_relay ? 0 : -1;
    out->count = 1;
    out->active_mask = 0;
    out->seats[0] = relay_seat;
    for (int i = 1; i < 9; ++i)
        out->seats[i] = -1;
    int taken[8];
    int n = 0;
    for (int i = 0; seats && i < seat_count && n < 8; ++i) {
        const int s = seats[i];
        // Negative seats, the relay's own seat and duplicates are skipped, so each seat gets one
        // slot. At most eight are kept, which with the relay fills the nine entries.
        if (s < 0 || s == relay_seat || std::find(taken, taken + n, s) != taken + n)
            continue;
        taken[n++] = s;
    }
    std::sort(taken, taken + n);
    for (int i = 0; i < n && out->count <= 8; ++i) {
        if (!local_is_relay && taken[i] == local_seat)
            out->local_index = out->count;
        out->seats[out->count++] = taken[i];
    }
    // A session has at least two slots. If only the relay is seated, slot 1 is still counted as
    // active with mask 3, though its seat stays -1.
    if (out->count < 2) {
        out->count = 2;
        out->active_mask = 3;
    } else {
        out->active_mask = out->count >= 32 ? 0xFFFFFFFFu : (1u << out->count) - 1;
    }
}

// Accepts just the two known tokens. Null or any other text clears the stored choice, which is how
// a refused start and a rematch reset it. The checksum is kept for the retail token only.
void ae_np_set_session_bios_token(const char* token, uint32_t crc)
{
    g_lnch_session_bios[0] = '\0';
    g_lnch_session_bios_crc = 0;
    if (!token || (std::strcmp(token, "openbios") != 0 && std::strcmp(token, "scph1001") != 0))
        return;
    copy_text(g_lnch_session_bios, sizeof g_lnch_session_bios, token);
    if (std::strcmp(token, "scph1001") == 0)
        g_lnch_session_bios_crc = crc;
}

void ae_np_log_settled_bios(const char* label)
{
    const char* token = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
    if (std::strcmp(token, "scph1001") != 0 || g_lnch_session_bios_crc == 0) {
        std::printf("velmora: %s settled session BIOS = %s\n", label ? label : "", token);
    } else {
        char model[32];
        netplay_bios_describe_crc(g_lnch_session_bios_crc, model, sizeof model);
        std::printf("velmora: %s settled session BIOS = %s (retail %s, crc %08x)\n", label ? label : "", token, model,
                    g_lnch_session_bios_crc);
    }
    std::fflush(stdout);
}

std::filesystem::path open_bios_beside(const std::filesystem::path& exe_dir)
{
    return exe_dir / "bios" / "openbios.bin";
}

// Only prints the message; stopping the launch is left to the caller.
void report_missing_open_bios(const std::filesystem::path& exe_dir)
{
    std::fprintf(stderr,
                 "velmora: the match runs the open BIOS, but no BIOS chosen is the open BIOS and %s does not "
                 "exist \u2014 put the open BIOS there, or choose it with --bios <path> or in the launcher's "
                 "BIOS field; aborting launch\n",
                 open_bios_beside(exe_dir).c_str());
    std::fflush(stderr);
}

// False means that no usable token is set. True means the token was understood, but path_out is
// empty when no file qualified, so callers must check both. Candidates are tried in order: the
// explicit path, the configured one, the first line of bios.cfg, then the file beside the program
// or a discovered retail image.
bool resolve_match_session_bios_path(uint32_t crc, const char* explicit_path, const char* configured_bios,
                                     const char* exe_dir, std::string& path_out, std::string& label_out)
{
    label_out.clear();
    if (!g_lnch_session_bios[0])
        return false;
    const bool open = std::strcmp(g_lnch_session_bios, "openbios") == 0;
    if (!open && std::strcmp(g_lnch_session_bios, "scph1001") != 0)
        return false;
    const std::filesystem::path exe = exe_dir && exe_dir[0] ? std::filesystem::path(exe_dir) : exe_dir_from_argv(nullptr);
    std::vector<std::filesystem::path> candidates;
    if (explicit_path && explicit_path[0])
        candidates.emplace_back(explicit_path);
    if (configured_bios && configured_bios[0]) {
        std::filesystem::path p = configured_bios;
        // Relative configured paths, and those from bios.cfg, are taken from the program's folder
        // rather than the working directory. The explicit path is used as given.
        candidates.push_back(p.is_relative() ? exe / p : p);
    }
    {
        std::ifstream cfg(exe / "bios.cfg");
        std::string line;
        if (cfg && std::getline(cfg, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty()) {
                std::filesystem::path p = line;
                candidates.push_back(p.is_relative() ? exe / p : p);
            }
        }
    }
    path_out.clear();
    if (open) {
        // The user's own BIOS when it is the open BIOS, else the one beside the program.
        candidates.push_back(open_bios_beside(exe));
        for (const std::filesystem::path& p : candidates) {
            std::error_code ec;
            if (p.empty() || !std::filesystem::is_regular_file(p, ec))
                continue;
            // The last candidate is the file beside the program, accepted by its place alone.
            // Earlier ones are the user's choices and must be recognised as the open BIOS by their
            // content.
            if (p == candidates.back() || bios_file_is_open_bios(p)) {
                path_out = p.string();
                label_out = "OpenBIOS";
                break;
            }
        }
        return true;
    }
    candidates.push_back(discover_retail_bios_near(nullptr));
    for (const std::filesystem::path& p : candidates) {
        std::error_code ec;
        if (p.empty() || !std::filesystem::is_regular_file(p, ec))
            continue;
        uint32_t got = 0;
        const PsxBiosBackend* b = bios_backend_for_file(p, &got, nullptr);
        // The file must map to a known image that is not a bundled one. A nonzero checksum must
        // also match exactly, while zero accepts any such retail image.
        if (!b || !b->image || b->image->bundled || (crc && got != crc))
            continue;
        path_out = p.string();
        char model[32];
        netplay_bios_describe_crc(got, model, sizeof model);
        label_out = model;
        return true;
    }
    return true;
}

bool ae_np_launch_is_ice_hub(const RecompLauncherCNetplayLaunch* launch)
{
    if (!launch || !launch->valid || ae_np_lan_active())
        return false;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    return j && j->valid && j->ice_launch;
}

// --- Start and launch. ---

int ae_np_request_start(void*, const RecompLauncherCSettings* settings)
{
    const char* bios = settings && settings->bios_path[0] ? settings->bios_path : nullptr;
    if (g_lnch_hosting_lan) {
        // Publishing first also refreshes the mod plan error, which the next line tests.
        ae_np_push_match_caps(settings);
        if (!g_lnch_mod_plan_error.empty())
            return -1;
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s) || [&] {
                int n = 0;
                for (int i = 0; i < s.slot_count && i < 8; ++i)
                    n += (!s.slot_names[i].empty() || !s.slot_ids[i].empty()) ? 1 : 0;
                return n;
            }() < 2)
            return -1;
        // The local offer is renewed and copied into the host's seat before the state is read
        // again, so the settlement below works with the BIOS chosen now.
        ae_np_refresh_bios_offer(bios);
        ae_np_lan_sync_local_slot_bios();
        if (!ae_np_read_lan_state(s)) {
            ae_np_set_session_bios_token("openbios", 0);
        } else {
            NetplayBiosOffer offers[8]{};
            int n = 0;
            for (int i = 0; i < s.slot_count && i < 8; ++i) {
                if (s.slot_names[i].empty() && s.slot_ids[i].empty())
                    continue;
                const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
                // Occupied seats are packed together, so n counts offers and not seats: seats 0
                // and 3 become offers 0 and 1. The host flag therefore compares the seat number i.
                offers[n].present = b.valid;
                offers[n].prefers_openbios = b.prefer_openbios;
                offers[n].can_openbios = b.can_openbios;
                offers[n].can_retail = b.can_scph1001;
                offers[n].retail_crc = b.retail_crc;
                offers[n].is_host = i == s.host_slot;
                ++n;
            }
            NetplayBiosSettled settled{};
            netplay_bios_settle(&settled, offers, n);
            if (settled.kind == NETPLAY_BIOS_REFUSED) {
                char why[192];
                netplay_bios_describe_refusal(&settled, offers, n, why, sizeof why);
                std::printf("velmora: LAN start refused: %s\n", why);
                std::fflush(stdout);
                psx_lobby_set_last_error(why);
                // The token is cleared so that a refused start does not leave an earlier match's
                // BIOS in force.
                ae_np_set_session_bios_token(nullptr, 0);
                return -1;
            }
            ae_np_set_session_bios_token(netplay_bios_token(settled.kind), settled.crc);
        }
        ae_np_log_settled_bios("LAN");
        if (g_lnch_memcard_offer.valid && s.host_slot >= 0 && s.host_slot < 8)
            g_lnch_lan_slot_memcard[s.host_slot] = g_lnch_memcard_offer;
        const bool seat1 = s.slot_count > 1 && (!s.slot_names[1].empty() || !s.slot_ids[1].empty());
        const AeLanSlotMemcard& card = g_lnch_lan_slot_memcard[1];
        g_lnch_lan_guest_memcard_active =
            g_lnch_guest_memcard && s.slot_count > 1 && seat1 && card.valid && card.has_card && card.share ? 1 : 0;
        static char text[8192];
        text[0] = '\0';
        if (g_netplay_content_negotiation) {
            // The caps are built again because those published above lack the settled BIOS and the
            // guest card decision. Building them runs the mod plan once more, so its error is
            // checked again. Without content negotiation the text stays empty.
            PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
            copy_text(caps.session_bios, sizeof caps.session_bios, g_lnch_session_bios);
            caps.session_bios_crc = g_lnch_session_bios_crc;
            caps.guest_memcard_active = g_lnch_lan_guest_memcard_active;
            if (!g_lnch_mod_plan_error.empty() || psx_lobby_encode_match_caps(text, sizeof text, &caps) != 0)
                return -1;
            psx_lobby_set_local_match_caps(&caps);
        }
        if (!ae_np_lan_host_start(text, g_lnch_session_bios, g_lnch_session_bios_crc))
            return -1;
        std::printf("velmora: LAN guest memcard (P2 card as slot 2) = %s\n",
                    g_lnch_lan_guest_memcard_active ? "on" : "off");
        std::fflush(stdout);
        return 0;
    }
    if (ae_np_lan_active() || !psx_lobby_is_host())
        return -1;
    // Online, the offers are refreshed before settling, and the host marks itself ready before the
    // start is requested.
    ae_np_refresh_bios_offer(bios);
    ae_np_refresh_mod_offer();
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps{};
    char refusal[192];
    if (ae_np_settle_start_caps(settings, &caps, refusal, sizeof refusal) != 0) {
        std::printf("velmora: lobby start refused: %s\n", refusal);
        std::fflush(stdout);
        psx_lobby_set_last_error(refusal);
        ae_np_set_session_bios_token(nullptr, 0);
        return -1;
    }
    if (!g_lnch_mod_plan_error.empty())
        return -1;
    // The token is stored only after both the BIOS and the mod plan have been accepted.
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
    ae_np_log_settled_bios("lobby");
    return psx_lobby_request_start(&caps);
}

int ae_np_launch_pending(void*)
{
    // An existing direct record is not rebuilt, so the lobby socket is closed once per launch and
    // not on each check.
    if (!g_lnch_pending_direct_launch.valid && ae_np_lan_active()) {
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s) && lan_start_gate_open(s)) {
            // A guest takes the BIOS token from the host here; the hosting side stored its own
            // when it requested the start.
            if (g_lnch_joined_lan)
                ae_np_set_session_bios_token(g_lnch_lan_session_bios, g_lnch_lan_session_bios_crc);
            build_direct_launch(s);
        }
    }
    return g_lnch_pending_direct_launch.valid || psx_lobby_launch_pending() ? 1 : 0;
}

// The test must come before the clearing, which resets the very flags it reads. A direct LAN
// launch has no lobby agents to keep, so it skips that step.
void ae_np_clear_launch_pending(void*)
{
    // The lobby's connected ICE agents outlive the launch that is cleared here.
    if (!g_lnch_pending_direct_launch.valid && psx_lobby_launch_pending())
        psx_netplay_ice_stash_from_lobby();
    g_lnch_pending_direct_launch = RecompLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

// A pending direct record is returned as it is; otherwise one is built from the join information
// and the room's caps. The output is written only on success, so a return of 0 leaves it
// unchanged.
int ae_np_fill_launch(void*, RecompLauncherCNetplayLaunch* out)
{
    if (!out)
        return 0;
    if (g_lnch_pending_direct_launch.valid) {
        *out = g_lnch_pending_direct_launch;
        return 1;
    }
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (!j || !j->valid || !caps || !caps->valid)
        return 0;
    g_launch_key.sealed = psx_lobby_session_key(g_launch_key.key) == 1;
    RecompLauncherCNetplayLaunch l{};
    l.valid = 1;
    l.local_slot = j->local_slot;
    l.spectator = j->local_is_spectator;
    l.host_spectates = j->host_spectates;
    // A host that only watches still runs the session, so it launches in slot 0 as a regular peer
    // and not as a spectator.
    if (l.host_spectates && psx_lobby_is_host()) {
        l.local_slot = 0;
        l.spectator = 0;
    }
    if (l.spectator) {
        l.spectator_relay_slot = psx_lobby_local_wire_slot();
        if (l.spectator_relay_slot <= 0) {
            std::fprintf(stderr,
                         "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                         "(lobby seat %d)\n",
                         j->local_slot);
            return 0;
        }
    }
    l.reserved_slot = -1;
    copy_text(l.bind_endpoint, sizeof l.bind_endpoint, j->bind);
    copy_text(l.peer_endpoint, sizeof l.peer_endpoint, j->peer);
    l.session_id = j->session_id;
    l.input_delay = caps->input_delay;
    l.input_prediction = clamp(caps->input_prediction, 2, 16);
    l.player_slots = l.host_spectates ? 3 : 2;
    int seats[8];
    int n = 0;
    int relay_seat = 0;
    // A spectator holds no seat, so -1 keeps it from matching one in the plan.
    int local_seat = l.spectator ? -1 : j->local_slot;
    const char* relay_id = psx_lobby_relay_player_id();
    const char* self_id = psx_lobby_player_id();
    static PsxLobbyMember m;
    for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
        // Only playing members in seats 0 to 7 enter the plan. The relay and the local player are
        // recognised by id, which corrects the starting guesses above.
        if (m.spectator || m.slot < 0 || m.slot > 7)
            continue;
        if (n < 8)
            seats[n++] = m.slot;
        if (relay_id && relay_id[0] && std::strcmp(m.player_id, relay_id) == 0)
            relay_seat = m.slot;
        if (self_id && self_id[0] && std::strcmp(m.player_id, self_id) == 0)
            local_seat = m.slot;
    }
    AeSlotPlan plan{};
    ae_np_plan_session_slots(seats, n, relay_seat, local_seat, psx_lobby_relay_is_local() != 0, &plan);
    if (!l.spectator) {
        if (plan.local_index < 0) {
            std::fprintf(stderr, "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                         local_seat);
            return 0;
        }
        l.local_slot = plan.local_index;
    }
    l.plan_count = plan.count;
    l.plan_mask = plan.active_mask;
    std::memcpy(l.plan_seats, plan.seats, sizeof l.plan_seats);
    l.plan_valid = 1;
    // Never fewer slots than the plan holds: a plan of 4 raises the default 2 to 4. The cap is
    // applied later, on conversion to the configuration.
    if (l.player_slots < plan.count)
        l.player_slots = plan.count;
    if (ae_np_lan_active()) {
        l.force_input_relay = 0;
        l.host_transport = j->transport_host ? 1 : 0;
    } else if (j->transport_host) {
        l.host_transport = 1;
    } else if (!j->transport_ice) {
        // This branch is for launches with neither a host nor an ICE transport. Equal host and
        // guest endpoints mean both sides were given the same address, so input relay is switched
        // on even if the caps did not ask for it.
        l.force_input_relay = caps->force_input_relay ? 1 : 0;
        if (!l.force_input_relay && j->host_endpoint[0] && std::strcmp(j->host_endpoint, j->guest_endpoint) == 0) {
            l.force_input_relay = 1;
            std::fprintf(stderr, "velmora: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                         j->host_endpoint);
        }
    }
    l.force_turn = caps->force_turn ? 1 : 0;
    // Uses the settled decision, not the preference, so the card is on only if the guest really
    // offered it.
    l.guest_memcard = caps->guest_memcard_active ? 1 : 0;
    l.rollback = caps->rollback ? 1 : 0;
    // A record without a token leaves the one already stored in place.
    if (caps->session_bios[0])
        ae_np_set_session_bios_token(caps->session_bios, caps->session_bios_crc);
    *out = l;
    return 1;
}

void ae_np_prepare_lobby_rematch()
{
    g_lnch_pending_direct_launch = RecompLauncherCNetplayLaunch{};
    ae_np_set_session_bios_token(nullptr, 0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    psx_lobby_resume_waiting_room_rtt();
    if (!ae_np_lan_active())
        return;
    {
        // The started mark must go, or the next check for a pending launch would build another
        // from the old start. A remote guest clears it in its own copy, while the others write it
        // to the shared state. The block ends the lock's scope before any socket is touched.
        AeLanFileLock lock;
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s)) {
            s.started = false;
            if (g_lnch_remote_lan)
                g_lnch_remote_lan_state.started = false;
            else
                ae_np_write_lan_state(s);
        }
    }
    if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
        if (std::getenv("PSX_NET_LOBBY_TRACE"))
            std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", 1, g_lnch_joined_lan ? 1 : 0);
        ae_np_lan_udp_close();
        for (bool& ok : g_lnch_lan_peer_ok)
            ok = false;
        // The host reopens on its published port so guests can find it again, then sends them the
        // state with the start removed. A remote guest asks for port 0 instead.
        ae_np_lan_udp_ensure(true, ae_np_endpoint_port(g_lnch_lan_endpoint.c_str()));
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s))
            ae_np_lan_send_update_to_peers(s);
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        ae_np_lan_udp_close();
        for (bool& ok : g_lnch_lan_peer_ok)
            ok = false;
        ae_np_lan_udp_ensure(false, 0);
    }
}

// The reverse of apply_preferences: the room's values become the launcher's own, so the next caps
// built here carry them on. Aspect, loading options and analog multitap are not taken over.
void ae_np_adopt_room_preferences(const PsxLobbyMatchCaps& room)
{
    g_lnch_lobby_input_delay = clamp(room.input_delay, 2, 20);
    g_lnch_lobby_input_prediction = clamp(room.input_prediction, 2, 16);
    g_lnch_rollback = room.rollback ? 1 : 0;
    g_lnch_force_input_relay = room.force_input_relay ? 1 : 0;
    g_lnch_relay_host = room.relay_host ? 1 : 0;
    g_lnch_relay_via_ice = room.relay_via_ice ? 1 : 0;
    g_lnch_force_turn = room.force_turn ? 1 : 0;
    g_lnch_guest_memcard = room.guest_memcard ? 1 : 0;
}

int launcher_match_slot_count(const RecompLauncherCNetplayLaunch& l, int configured_players)
{
    // The first source that names more than one player wins: the plan, then the record's slots,
    // then a configured count of at least 3, else 2. The result covers the local slot and is then
    // capped, so a plan of 4 gives 2, or 3 when the host spectates.
    const int base = l.plan_count > 1 ? l.plan_count
                     : l.player_slots > 1 ? l.player_slots
                     : configured_players >= 3 ? configured_players
                                               : 2;
    const int count = l.local_slot < base ? base : l.local_slot + 1;
    return std::min(count, l.host_spectates ? 3 : 2);
}

void ae_np_launch_to_config(const RecompLauncherCNetplayLaunch& l, PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    cfg->enabled = 1;
    cfg->local_slot = l.local_slot;
    cfg->input_player = l.reserved_slot;
    cfg->spectator = l.spectator ? 1 : 0;
    cfg->relay_slot = l.spectator_relay_slot;
    cfg->host_spectates = l.host_spectates ? 1 : 0;
    cfg->port_map_valid = l.plan_valid ? 1 : 0;
    // Session slots map to room seats through the plan. Without a plan every entry is -1, and
    // port_map_valid tells the reader not to use the map.
    for (int i = 0; i < 9; ++i)
        cfg->port_of_slot[i] = l.plan_valid ? l.plan_seats[i] : -1;
    // A slot past the capped count is refused when the session starts.
    cfg->seats = launcher_match_slot_count(l, g_lnch_game_players);
    // Keeps the uncapped plan count: with a plan of 4, seats is 2 but this stays 4.
    cfg->diag_players = l.plan_count > 0 ? l.plan_count : cfg->seats;
    cfg->occupied_mask = l.plan_mask;
    cfg->input_delay = l.input_delay;
    cfg->input_prediction = l.input_prediction;
    cfg->force_input_relay = l.force_input_relay ? 1 : 0;
    cfg->host_relay = l.host_transport ? 1 : 0;
    // Read from the lobby's current join information and not from the record, so the conversion
    // must happen while that information is still valid.
    cfg->host_relay_ice = ae_np_launch_is_ice_hub(&l) ? 1 : 0;
    cfg->force_turn = l.force_turn ? 1 : 0;
    // Support is checked here because the direct LAN record carries the bare preference.
    cfg->rollback = l.rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
    cfg->guest_memcard = l.guest_memcard ? 1 : 0;
    cfg->session_id = uint32_t(l.session_id);
    cfg->sealed = g_launch_key.sealed ? 1 : 0;
    std::memcpy(cfg->session_key, g_launch_key.key, sizeof cfg->session_key);
    // The record's texts need not be terminated: each is cut to 63 bytes.
    const std::string bind(l.bind_endpoint, strnlen(l.bind_endpoint, sizeof l.bind_endpoint));
    const std::string peer(l.peer_endpoint, strnlen(l.peer_endpoint, sizeof l.peer_endpoint));
    netplay::copy_text(cfg->bind, sizeof cfg->bind, bind.c_str());
    netplay::copy_text(cfg->peer, sizeof cfg->peer, peer.c_str());
}
