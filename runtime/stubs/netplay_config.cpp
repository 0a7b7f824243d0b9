// The netplay configuration's defaults and environment overrides, until the netplay session lands.
#include "psx/netplay_config.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fills a netplay configuration with defaults and lets environment variables replace single
// fields. The defaults must run first: they clear the whole struct, while the override pass writes
// a field only when its variable is set. Switches share one test, under which an empty value or
// one starting with '0' is off, so "01" is off and "no" is on.
bool set_on(const char* v) { return v && *v && *v != '0'; }

}  // namespace

extern "C" void psx_netplay_config_defaults(PsxNetplayConfig* cfg)
{
    // Fields not named below stay 0, which makes mode 0, the one "rollback" selects.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    std::snprintf(cfg->bind, sizeof cfg->bind, "%s", "0.0.0.0:7777");
}

// A variable that is set but empty still counts: an empty PSX_NETPLAY switches netplay off, and an
// empty PSX_NET_BIND replaces the default address.
extern "C" void psx_netplay_apply_env(PsxNetplayConfig* cfg)
{
    if (const char* v = std::getenv("PSX_NETPLAY"))
        cfg->enabled = set_on(v);
    if (const char* v = std::getenv("PSX_NET_SLOT"))
        cfg->slot = std::atoi(v);
    if (const char* v = std::getenv("PSX_NET_SLOTS"))
        cfg->slots = std::atoi(v);
    if (const char* v = std::getenv("PSX_NET_INPUT_PLAYER"))
        cfg->input_player = std::atoi(v);
    if (const char* v = std::getenv("PSX_NET_DELAY"))
        cfg->delay = std::atoi(v);
    if (const char* v = std::getenv("PSX_NET_PREDICTION"))
        cfg->prediction = std::atoi(v);
    if (const char* v = std::getenv("PSX_NET_SESSION_ID"))
        cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if (const char* v = std::getenv("PSX_NET_BIND"))
        std::snprintf(cfg->bind, sizeof cfg->bind, "%s", v);
    if (const char* v = std::getenv("PSX_NET_PEER"))
        std::snprintf(cfg->peer, sizeof cfg->peer, "%s", v);
    // Case is ignored, and an unknown word leaves the transport as it was.
    if (const char* v = std::getenv("PSX_NET_TRANSPORT")) {
        if (strcasecmp(v, "ice") == 0)
            cfg->transport = 1;
        else if (strcasecmp(v, "lan") == 0)
            cfg->transport = 2;
    }
    if (const char* v = std::getenv("PSX_NET_FORCE_TURN"))
        cfg->force_turn = set_on(v);
    // Two spellings are taken for each mode; any other word changes nothing.
    if (const char* v = std::getenv("PSX_NET_MODE")) {
        if (strcasecmp(v, "rollback") == 0 || strcasecmp(v, "rb") == 0)
            cfg->mode = 0;
        else if (strcasecmp(v, "delay") == 0 || strcasecmp(v, "delay-sync") == 0)
            cfg->mode = 1;
    }
    if (const char* v = std::getenv("PSX_NET_GUEST_MEMCARD"))
        cfg->guest_memcard = set_on(v);
    if (const char* v = std::getenv("PSX_NET_HOST_SPECTATES"))
        cfg->host_spectates = set_on(v);
}
