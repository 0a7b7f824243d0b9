/*
 * Fills a netplay configuration record in two steps: fixed defaults, then overrides from the
 * environment. The defaults clear the whole record, so they must be applied before the overrides.
 * The overrides come from a snapshot taken once per process, which gives each later call the same
 * values even if the environment has changed. A separate lookup by name keeps its own cache under
 * a lock. Both text fields go through one bounded copy, and numbers are stored as parsed, without
 * a range check here.
 */
#include "psx/netplay_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "psx/mod_upcalls.h"
#include "psx/sio.h"

namespace {

// The variables that shape the record, in the order they apply.
enum EnvVar {
    // These values index kEnvNames and EnvSnapshot::text, so a new entry needs its name at the
    // same position in the table, before kEnvCount.
    kNetplay,
    kSlot,
    kSlots,
    kInputPlayer,
    kDelay,
    kPrediction,
    kSessionId,
    kBind,
    kPeer,
    kTransport,
    kForceTurn,
    kMode,
    kGuestMemcard,
    kHostSpectates,
    kEnvCount
};

constexpr const char* kEnvNames[kEnvCount] = {
    "PSX_NETPLAY",        "PSX_NET_SLOT",      "PSX_NET_SLOTS",      "PSX_NET_INPUT_PLAYER",
    "PSX_NET_DELAY",      "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",
    "PSX_NET_PEER",       "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN", "PSX_NET_MODE",
    "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Each variable's text as the process first saw it; unset and empty are both absent.
struct EnvSnapshot {
    std::optional<std::string> text[kEnvCount];
};

const EnvSnapshot& env_snapshot()
{
    static const EnvSnapshot snap = [] {
        EnvSnapshot s;
        for (int i = 0; i < kEnvCount; ++i)
            if (const char* v = std::getenv(kEnvNames[i]); v && *v)
                s.text[i] = v;
        return s;
    }();
    return snap;
}

// Leading decimal digits, a minus sign allowed; garbage reads 0.
int32_t leading_int(const std::string& v) { return int32_t(std::strtol(v.c_str(), nullptr, 10)); }

// Needs a non-empty string, which the snapshot guarantees. Only the first character counts: "0"
// and "01" are off, "no" is on.
bool first_not_zero(const std::string& v) { return v[0] != '0'; }

}  // namespace

namespace netplay {

// The first lookup of a name fixes its text, or its absence, for the rest of the process. The
// default is not cached, so two callers may pass different ones for the same unset name.
int32_t env_u(const char* name, int32_t def)
{
    static std::mutex mu;
    static std::map<std::string, std::optional<std::string>> seen;
    std::lock_guard<std::mutex> lock(mu);
    auto it = seen.find(name);
    if (it == seen.end()) {
        const char* v = std::getenv(name);
        it = seen.emplace(name, v && *v ? std::optional<std::string>(v) : std::nullopt).first;
    }
    if (!it->second)
        return def;
    return int32_t(std::strtoul(it->second->c_str(), nullptr, 10));
}

void copy_text(char* dst, std::size_t cap, const char* text)
{
    if (!dst || cap == 0)
        return;
    // The 63 holds even for larger buffers. A 20-character text in a 16-byte buffer keeps 15
    // characters, and null text gives an empty string.
    const std::size_t keep = std::min<std::size_t>({cap - 1, 63, text ? std::strlen(text) : 0});
    if (keep)
        std::memcpy(dst, text, keep);
    dst[keep] = '\0';
}

}  // namespace netplay

extern "C" void psx_netplay_config_defaults(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->seats = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->input_prediction = 4;
    cfg->session_id = 1;
    netplay::copy_text(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
}

extern "C" void psx_netplay_apply_env(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    const EnvSnapshot& env = env_snapshot();
    for (int i = 0; i < kEnvCount; ++i) {
        if (!env.text[i])
            continue;
        const std::string& v = *env.text[i];
        switch (EnvVar(i)) {
        case kNetplay:
            // Can only switch on: "0" leaves the caller's value, whereas the guest_memcard and
            // host_spectates cases below write both ways.
            if (first_not_zero(v))
                cfg->enabled = 1;
            break;
        case kSlot: cfg->local_slot = leading_int(v); break;
        case kSlots: cfg->seats = leading_int(v); break;
        case kInputPlayer: cfg->input_player = leading_int(v); break;
        case kDelay: cfg->input_delay = leading_int(v); break;
        case kPrediction: cfg->input_prediction = leading_int(v); break;
        case kSessionId: cfg->session_id = uint32_t(std::strtoul(v.c_str(), nullptr, 10)); break;
        case kBind: netplay::copy_text(cfg->bind, sizeof cfg->bind, v.c_str()); break;
        case kPeer: netplay::copy_text(cfg->peer, sizeof cfg->peer, v.c_str()); break;
        case kTransport:
            // Other spellings, "Ice" among them, keep the transport already in the record.
            if (v == "ice" || v == "ICE")
                cfg->transport = 1;
            else if (v == "lan" || v == "LAN")
                cfg->transport = 2;
            break;
        case kForceTurn:
            if (first_not_zero(v))
                cfg->force_turn = 1;
            break;
        case kMode:
            if (v == "rollback" || v == "rb")
                cfg->rollback = 1;
            else if (v == "delay" || v == "delay-sync")
                cfg->rollback = 0;
            break;
        case kGuestMemcard: cfg->guest_memcard = first_not_zero(v); break;
        case kHostSpectates: cfg->host_spectates = first_not_zero(v); break;
        case kEnvCount: break;
        }
    }
    // Comes after the loop so that it overrides PSX_NET_MODE, and also clears a rollback flag the
    // caller had set.
    if (!g_psx_mod_netplay_upcalls.rollback_supported())
        cfg->rollback = 0;
}

extern "C" void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }
