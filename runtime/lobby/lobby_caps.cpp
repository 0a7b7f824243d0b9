// The match caps record in its JSON form, and the mod package arrays of caps, offers and
// need-mods lists.
#include "lobby_internal.h"

#include "psx/netplay_texts.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kModArrayMax = 4096;  // the package array, its closing bracket included
constexpr size_t kModNameBound = 134;

// An empty string passes, so an absent fingerprint is accepted here and the callers test its first
// character themselves.
bool all_hex(const char* s)
{
    for (; *s; ++s)
        if (!std::isxdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

bool known_session_bios(const char* s) { return std::strcmp(s, "openbios") == 0 || std::strcmp(s, "scph1001") == 0; }

// The comparison is done on the long long before narrowing, so a JSON number such as 5000000000
// lands on the upper limit instead of wrapping in the cast.
int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

}  // namespace

// Quotes, backslashes and control characters are refused, which is what lets append_mod_pkg_array
// print ids and versions without escaping. Empty text passes, so callers that need a value check
// for it separately; the pointer must not be null.
int lobby_mod_text_ok(const char* text)
{
    for (const char* s = text; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && !std::strchr("-./:_", *s))
            return 0;
    return 1;
}

int json_feats_ok(const char* text)
{
    if (!text)
        return 0;
    for (const char* s = text; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && !std::strchr("+,-./:=_~", *s))
            return 0;
    return 1;
}

// Clearing first leaves valid at 0, so a record holding only these defaults is not written by
// append_match_caps_json until valid is set.
void lobby_caps_defaults(PsxLobbyMatchCaps* caps)
{
    std::memset(caps, 0, sizeof *caps);
    caps->aspect_num = 4;
    caps->aspect_den = 3;
    caps->input_delay = 6;
    caps->input_prediction = 10;
    caps->guest_memcard = 1;
}

// Returns 1 with the finished array, 0 when the text builder reports failure. A null list or a
// negative count gives an empty array, and a count above PSX_LOBBY_MAX_MODS is cut to it.
int append_mod_pkg_array(char* buf, size_t size, const PsxLobbyModPkg* pkgs, int count)
{
    LobbyText t(buf, size < kModArrayMax ? size : kModArrayMax);
    t.raw("[");
    const int n = !pkgs || count < 0 ? 0 : count > PSX_LOBBY_MAX_MODS ? PSX_LOBBY_MAX_MODS : count;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const PsxLobbyModPkg& p = pkgs[i];
        // A bad entry is left out and the rest of the list still goes through. The id is required,
        // while an empty version or feature text is acceptable.
        if (!p.id[0] || !lobby_mod_text_ok(p.id) || !lobby_mod_text_ok(p.ver) || (p.feats[0] && !json_feats_ok(p.feats)))
            continue;
        char name[kModNameBound + 1];
        // The name is the one free-form string of an entry, so it alone needs escaping; the other
        // strings have passed a character check by now.
        lobby_json_escape(name, sizeof name, p.name, kModNameBound);
        t.fmt("%s{\"id\":\"%.95s\",\"ver\":\"%.31s\",\"name\":\"%s\",\"feats\":\"%.383s\",\"builtin\":%s,\"size\":%u}",
              first ? "" : ",", p.id, p.ver, name, p.feats, p.builtin ? "true" : "false", p.size);
        // Cleared only after an entry has been written: if entry 0 is skipped and entry 1 is good,
        // the array still starts without a stray comma.
        first = false;
    }
    t.raw("]");
    return t.ok() ? 1 : 0;
}

// The caller's array must hold PSX_LOBBY_MAX_MODS entries, because all of them are cleared up
// front. Slots beyond the returned count therefore read as zero.
int parse_mod_pkg_array(const LobbyJson& o, const char* key, PsxLobbyModPkg* out)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof(PsxLobbyModPkg) * PSX_LOBBY_MAX_MODS);
    int count = 0;
    lobby_json_each_object(o, key, [&](const LobbyJson& object) {
        // Tested before the slot is taken, so a longer list loses its tail instead of writing past
        // the array.
        if (count >= PSX_LOBBY_MAX_MODS)
            return false;
        PsxLobbyModPkg& p = out[count];
        lobby_json_get_str(object, "id", p.id, sizeof p.id);
        lobby_json_get_str(object, "ver", p.ver, sizeof p.ver);
        lobby_json_get_str(object, "name", p.name, sizeof p.name);
        lobby_json_get_str(object, "feats", p.feats, sizeof p.feats);
        p.builtin = lobby_json_get_bool(object, "builtin", 0);
        p.size = uint32_t(lobby_json_get_int(object, "size", 0));
        // The count does not advance for a rejected entry, so the next object reuses the wiped
        // slot: good, bad, good gives a count of 2 with no gap.
        if (!p.id[0] || !lobby_mod_text_ok(p.id)) {
            std::memset(&p, 0, sizeof p);
            return true;
        }
        // A bad version or feature text costs only that field here, whereas append_mod_pkg_array
        // drops the whole entry.
        if (!lobby_mod_text_ok(p.ver))
            p.ver[0] = '\0';
        if (!json_feats_ok(p.feats))
            p.feats[0] = '\0';
        ++count;
        return true;
    });
    return count;
}

// The text starts with a comma so that it can follow another member of an object. The result is
// the full length as snprintf counts it, even when out is too small, so the caller must compare it
// with size; 0 means there is nothing to write.
int append_match_caps_json(char* out, size_t size, const PsxLobbyMatchCaps* caps)
{
    if (!caps || !caps->valid)
        return 0;
    char mods[kModArrayMax];
    // When the list cannot be built the whole caps member is withheld, so a peer never receives
    // caps with part of the mods.
    if (!append_mod_pkg_array(mods, sizeof mods, caps->mods, caps->mod_count))
        return 0;

    char language[16];
    size_t n = 0;
    // Unwanted characters are dropped, not replaced, and at most 15 are kept: "pt BR" becomes
    // "ptBR". If nothing is left, "en" is used.
    for (size_t i = 0; i < sizeof caps->language && caps->language[i] && n < 15; ++i) {
        const char c = caps->language[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
            language[n++] = c;
    }
    language[n] = '\0';
    if (!n)
        std::strcpy(language, "en");

    char session_bios[16] = "";
    char bios_text[16];
    std::snprintf(session_bios, sizeof session_bios, "%.15s", caps->session_bios);
    if (!known_session_bios(session_bios))
        session_bios[0] = '\0';
    // The checksum is sent for scph1001 only; with any other choice the text is 00000000.
    std::snprintf(bios_text, sizeof bios_text, "%08x",
                  std::strcmp(session_bios, "scph1001") == 0 ? caps->session_bios_crc : 0u);

    char fp[72];
    std::snprintf(fp, sizeof fp, "%.71s", caps->mod_plan_fp);
    if (!all_hex(fp))
        fp[0] = '\0';

    char relay[48] = "";
    // The ICE hint is nested in the host relay text and comes from the local preference and
    // availability, not from the relay_via_ice field of the record.
    if (caps->relay_host)
        std::snprintf(relay, sizeof relay, ",\"relay\":\"host\"%s",
                      psx_lobby_relay_via_ice_pref() && psx_lobby_ice_available() ? ",\"relay_via\":\"ice\"" : "");

    char member[kModArrayMax + 1024];
    auto b = [](int32_t v) { return v ? "true" : "false"; };
    int len = std::snprintf(
        member, sizeof member,
        ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,"
        "\"fast_boot\":%s,\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d%s,"
        "\"force_input_relay\":%s,\"force_turn\":%s,\"rollback\":%s,\"multitap_analog\":%s,\"guest_memcard\":%s,"
        "\"guest_memcard_active\":%s,\"language\":\"%s\",\"session_bios\":\"%s\",\"session_bios_crc\":\"%s\"",
        caps->aspect_num, caps->aspect_den, b(caps->turbo_loads), b(caps->bios_hle), b(caps->fast_boot),
        b(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction, relay, b(caps->force_input_relay),
        b(caps->force_turn), b(caps->rollback), b(caps->multitap_analog), b(caps->guest_memcard),
        b(caps->guest_memcard_active), language, session_bios, bios_text);
    // The fingerprint and the list travel as a pair. A record with neither omits both, which
    // parses back as a count of 0.
    if (fp[0] || caps->mod_count > 0)
        len += std::snprintf(member + len, sizeof member - size_t(len), ",\"mod_plan_fp\":\"%s\",\"mods\":%s", fp, mods);
    len += std::snprintf(member + len, sizeof member - size_t(len), "}");
    return std::snprintf(out, out ? size : 0, "%s", member);
}

// Defaults go in first, so members missing from the object keep usable values. If the value is not
// an object, *out is left untouched.
void parse_match_caps_object(const LobbyJson& object, PsxLobbyMatchCaps* out)
{
    if (!out || !object.is_object())
        return;
    PsxLobbyMatchCaps& c = *out;
    lobby_caps_defaults(&c);
    c.aspect_num = int(lobby_json_get_int(object, "aspect_num", 4));
    c.aspect_den = int(lobby_json_get_int(object, "aspect_den", 3));
    c.turbo_loads = lobby_json_get_bool(object, "turbo_loads", 0);
    c.bios_hle = lobby_json_get_bool(object, "bios_hle", 1);
    c.fast_boot = lobby_json_get_bool(object, "fast_boot", 0);
    c.auto_skip_fmv = lobby_json_get_bool(object, "auto_skip_fmv", 0);
    // Received numbers are forced into range, not rejected: a delay of 50 becomes 20 and a
    // prediction of 0 becomes 2.
    c.input_delay = clamp_int(lobby_json_get_int(object, "input_delay", 6), 0, 20);
    c.input_prediction = clamp_int(lobby_json_get_int(object, "input_prediction", 10), 2, 16);
    c.force_input_relay = lobby_json_get_bool(object, "force_input_relay", 0);
    char text[16] = "";
    lobby_json_get_str(object, "relay", text, 12);
    c.relay_host = std::strcmp(text, "host") == 0;
    // Cleared between the reads so that the relay value cannot be taken for a missing relay_via.
    text[0] = '\0';
    lobby_json_get_str(object, "relay_via", text, 12);
    c.relay_via_ice = std::strcmp(text, "ice") == 0;
    c.force_turn = lobby_json_get_bool(object, "force_turn", 0);
    c.rollback = lobby_json_get_bool(object, "rollback", 0);
    c.multitap_analog = lobby_json_get_bool(object, "multitap_analog", 0);
    c.guest_memcard = lobby_json_get_bool(object, "guest_memcard", 1);
    c.guest_memcard_active = lobby_json_get_bool(object, "guest_memcard_active", 0);
    lobby_json_get_str(object, "language", c.language, sizeof c.language);
    lobby_json_get_str(object, "session_bios", c.session_bios, sizeof c.session_bios);
    lobby_json_get_str(object, "mod_plan_fp", c.mod_plan_fp, sizeof c.mod_plan_fp);
    // One character that is not hex voids the whole fingerprint, and psx_lobby_decode_match_caps
    // then refuses the record if it lists mods.
    if (!all_hex(c.mod_plan_fp))
        c.mod_plan_fp[0] = '\0';
    c.mod_count = parse_mod_pkg_array(object, "mods", c.mods);
    if (!known_session_bios(c.session_bios))
        c.session_bios[0] = '\0';
    if (std::strcmp(c.session_bios, "scph1001") == 0) {
        text[0] = '\0';
        lobby_json_get_str(object, "session_bios_crc", text, sizeof text);
        c.session_bios_crc = netplay_bios_parse_crc(text);
    }
    c.valid = 1;
}

extern "C" int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps)
{
    if (!out || size <= 15)
        return 0;
    char member[kModArrayMax + 1024];
    const int n = append_match_caps_json(member, sizeof member, caps);
    // The wrapper adds 6 characters in front, 1 closing brace and the terminator, hence 8: a
    // member of 100 characters needs a size of 108. The middle test catches a member that was
    // itself cut short.
    if (n <= 0 || size_t(n) >= sizeof member || size_t(n) + 8 > size) {
        out[0] = '\0';
        return 0;
    }
    std::snprintf(out, size, "{\"v\":1%s}", member);
    return 1;
}

extern "C" int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out)
{
    if (!text || !out)
        return 0;
    const LobbyJson record = lobby_json_parse(text);
    const LobbyJson* object = lobby_json_object(record, "match_caps");
    if (!object)
        return 0;
    // Parsing goes into a local record, so a refused one leaves the caller's *out as it was.
    PsxLobbyMatchCaps caps;
    parse_match_caps_object(*object, &caps);
    // The parser has already checked for hex digits, so only the length is tested. Without mods
    // the fingerprint may be empty or shorter.
    if (caps.mod_count > 0 && std::strlen(caps.mod_plan_fp) != 64)
        return 0;
    *out = caps;
    return 1;
}

extern "C" void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps)
{
    if (caps)
        g_ls.caps = *caps;
    else
        lobby_caps_defaults(&g_ls.caps);
}

extern "C" const PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return &g_ls.caps; }
