/*
 * Settles which BIOS the players of a netplay match run and turns netplay results into text for
 * them. The settling function reduces the offers to one kind and, for a refusal, the offer indexes
 * that explain it. The refusal text reads those indexes later, so it must get the same offers in
 * the same order. A CRC of 0 stands for "no usable dump" throughout. The other functions map exit
 * reasons, bind errors and start failures to sentences. No state is kept between calls.
 */
#include "psx/netplay_texts.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct KnownBios {
    const char* display;
    uint32_t crc;
};

constexpr KnownBios kKnownBios[] = {
    {"SCPH-1001", 0x37157331u},
    {"SCPH-5500", 0xFF3EEB8Cu},
    {"SCPH-5501", 0x8D8CB7E4u},
    {"SCPH-5552", 0xD786F0B9u},
};

// A CRC of 0 counts as no dump, which fits netplay_bios_parse_crc: it returns 0 for text it cannot
// read.
bool usable_retail(const NetplayBiosOffer& o) { return o.present && o.can_retail && o.retail_crc != 0; }

bool printable_ascii(const char* s)
{
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7E)
            return false;
    return true;
}

}  // namespace

// If every offer carries the same usable retail CRC, retail wins unless a present player prefers
// OpenBIOS, all present players can run it and the host does not ask for retail. In the other case
// the match falls back to OpenBIOS, and is refused when a present player lacks it. An empty or
// null offer list keeps the OpenBIOS default.
extern "C" void netplay_bios_settle(NetplayBiosSettled* out, const NetplayBiosOffer* offers, int count)
{
    if (!out)
        return;
    *out = {NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
    if (!offers || count <= 0)
        return;
    bool all_openbios = true, any_prefers_openbios = false, host_wants_retail = false, uniform = true;
    int f = -1, a = -1, b = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosOffer& o = offers[i];
        if (o.present && !o.can_openbios)
            all_openbios = false;
        if (o.present && o.prefers_openbios)
            any_prefers_openbios = true;
        if (o.present && o.is_host && o.can_retail && !o.prefers_openbios)
            host_wants_retail = true;
        // An absent offer is unusable too, so it breaks uniformity, though it leaves the OpenBIOS
        // and host flags above untouched.
        if (!usable_retail(o)) {
            // The first clash found fixes a and b, and later ones leave them alone. With CRCs X, Y
            // and then no dump, offer 1 sets a=0 and b=1 and offer 2 changes nothing. With no dump
            // at offer 0, a=0 and b stays -1.
            if (uniform)
                a = i;
            uniform = false;
        } else if (f < 0) {
            f = i;
        } else if (o.retail_crc != offers[f].retail_crc && uniform) {
            uniform = false;
            a = f;
            b = i;
        }
    }
    if (uniform) {
        // uniform with count above 0 means offer 0 was usable, so f is a valid index here.
        if (host_wants_retail || !any_prefers_openbios || !all_openbios)
            *out = {NETPLAY_BIOS_RETAIL, offers[f].retail_crc, -1, -1};
    } else if (!all_openbios) {
        *out = {NETPLAY_BIOS_REFUSED, 0, a, b};
    }
}

extern "C" const char* netplay_bios_token(int kind)
{
    // The token depends on the kind alone, whichever retail CRC was agreed; a refusal gives the
    // empty string.
    return kind == NETPLAY_BIOS_OPENBIOS ? "openbios" : kind == NETPLAY_BIOS_RETAIL ? "scph1001" : "";
}

extern "C" void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    if (crc == 0)
        buf[0] = '\0';
    else
        std::snprintf(buf, size, "%08x", crc);
}

// Takes exactly eight hex digits, with blanks before and white space after. 0 is also the failure
// value, so "00000000" cannot be told from unreadable text.
extern "C" uint32_t netplay_bios_parse_crc(const char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i, ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        // The terminator is not a hex digit either, so a text shorter than eight digits ends here
        // and is not read past its end.
        if (!std::isxdigit(c))
            return 0;
        // Each digit shifts in four bits: '1' then 'a' gives 1, then 1 * 16 + 10 = 0x1a. Eight
        // digits fill the 32 bits exactly.
        value = value << 4 | uint32_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    // A ninth digit, or other text after the number, rejects the whole input.
    for (; *text; ++text)
        if (!std::strchr(" \t\r\n", *text))
            return 0;
    return value;
}

extern "C" void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    for (const KnownBios& k : kKnownBios)
        if (k.crc == crc) {
            std::snprintf(buf, size, "%s", k.display);
            return;
        }
    std::snprintf(buf, size, "BIOS %08x", crc);
}

extern "C" void netplay_bios_describe_refusal(const NetplayBiosSettled* settled, const NetplayBiosOffer* offers,
                                              int count, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    buf[0] = '\0';
    if (!settled || settled->kind != NETPLAY_BIOS_REFUSED)
        return;
    const int a = settled->first, b = settled->second;
    // Two valid indexes mean two different dumps. netplay_bios_settle leaves second at -1 when a
    // player had no usable dump, which leads to the other sentence.
    if (offers && a >= 0 && a < count && b >= 0 && b < count) {
        char da[32], db[32];
        netplay_bios_describe_crc(offers[a].retail_crc, da, sizeof da);
        netplay_bios_describe_crc(offers[b].retail_crc, db, sizeof db);
        std::snprintf(buf, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. "
                      "Use the same BIOS dump.",
                      da, db);
    } else {
        std::snprintf(buf, size,
                      "A player has no usable BIOS dump for this game (or an older build), and not everyone "
                      "has OpenBIOS.");
    }
}

// The code must match exactly; null or an unknown code gives null, and netplay_exit_reason_failed
// relies on that to skip its own strcmp on a null reason.
extern "C" const char* netplay_exit_reason_text(const char* reason)
{
    static constexpr struct {
        const char* code;
        const char* text;
    } kReasons[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_launch_refused",
         "The match could not start: not every player was connected to the host yet. Wait for each seat to show "
         "connected, then press Play again."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
        {"netplay_disc_mismatch",
         "The match could not start: the players' disc images differ (the same game, but not the same data). "
         "Both players need the same disc image."},
        {"netplay_bios_mismatch",
         "The match could not start: the players' BIOS images differ. Both players need the same BIOS file."},
    };
    if (!reason)
        return nullptr;
    for (const auto& r : kReasons)
        if (std::strcmp(r.code, reason) == 0)
            return r.text;
    return nullptr;
}

extern "C" int netplay_exit_reason_failed(const char* reason)
{
    // Every ending with a text but the other player's departure is a failure of the match.
    return netplay_exit_reason_text(reason) && std::strcmp(reason, "netplay_peer_disconnect") != 0 ? 1 : 0;
}

// Groups the error numbers of different systems by cause. As the start failure text words them, 1
// is a port already held, 2 a port not allowed and 3 an address that is not this computer's; 0 is
// anything else.
extern "C" int bind_error_kind(int sys_errno)
{
    switch (sys_errno) {
    case 48:
    case 98:
    case 10048: return 1;
    case 13:
    case 10013: return 2;
    case 49:
    case 99:
    case 10049: return 3;
    default: return 0;
    }
}

extern "C" void netplay_start_failure_text(int answer, int has_netplay, const char* bind, const char* peer, int stage,
                                           int sys_errno, const char* sys_text, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    buf[0] = '\0';
    bind = bind ? bind : "";
    peer = peer ? peer : "";
    char host[64] = "", port[64] = "";
    if (const char* colon = std::strrchr(bind, ':'); colon && size_t(colon - bind) <= 63) {
        const size_t n = size_t(colon - bind);
        // ":7000" has no host part and is shown as 0.0.0.0.
        if (n == 0)
            std::snprintf(host, sizeof host, "%s", "0.0.0.0");
        else
            std::snprintf(host, sizeof host, "%.*s", int(n), bind);
        std::snprintf(port, sizeof port, "%s", colon + 1);
    }
    char sys_part[128];
    // The system's own text is used only when short and plain ASCII. At 80 characters the whole
    // part takes at most 108 (14 + 11 + 2 + 80 + 1), which fits sys_part.
    if (sys_text && *sys_text && std::strlen(sys_text) <= 80 && printable_ascii(sys_text))
        std::snprintf(sys_part, sizeof sys_part, "(system error %d: %s)", sys_errno, sys_text);
    else
        std::snprintf(sys_part, sizeof sys_part, "(system error %d)", sys_errno);

    // A build without netplay is reported first, whatever answer and stage say. The stage tests
    // for -3 must stay ahead of the plain -3 branch, which takes the stages left over.
    if (!has_netplay) {
        std::snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
    } else if (answer == -3 && stage == 1) {
        const int kind = bind_error_kind(sys_errno);
        // This test and the next compare the numbers themselves, and only the third goes through
        // kind. A number added to bind_error_kind as 1 or 2 must be added here as well to get its
        // sentence.
        if (sys_errno == 13 || sys_errno == 10013)
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system "
                          "does not allow this port. Choose another port and start again.",
                          port, host, sys_errno);
        else if (sys_errno == 48 || sys_errno == 98 || sys_errno == 10048)
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys_errno);
        else if (kind == 3)
            std::snprintf(buf, size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys_errno);
        else
            std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys_part);
    } else if (answer == -3 && stage == 3) {
        std::snprintf(buf, size, "Netplay could not open a network socket %s.", sys_part);
    } else if (answer == -3 && stage == 2) {
        std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      bind);
    } else if (answer == -3 && stage == 4) {
        std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer);
    } else if (answer == -3) {
        std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind);
    } else if (answer == -4) {
        std::snprintf(buf, size, "Netplay could not start the online connection.");
    } else {
        std::snprintf(buf, size, "Netplay could not start (code %d).", answer);
    }
}

extern "C" int netplay_boot_mismatch_final(uint32_t first_mismatch_ms, uint32_t now_ms, uint32_t hold_ms)
{
    // 0 means no mismatch was seen. The unsigned difference stays right when the clock wraps: from
    // 0xFFFFFF00 to 0x00000100 is 0x200, so 512 ms.
    return first_mismatch_ms != 0 && uint32_t(now_ms - first_mismatch_ms) >= hold_ms;
}

extern "C" const char* psx_ice_hub_map_error_text(int code)
{
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}
