// Netplay session start from the host: the configuration's last completion before the engine starts.
#include "host/netplay_launch.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "input/player_input.h"
#include "psx/netplay_config.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

}  // namespace

uint32_t netplay_timing_tag(uint32_t scale, bool batch)
{
    if (scale < 2)
        return 0;
    return scale | (batch ? 0x00800000u : 0u) | 0x6C000000u;
}

void netplay_fold_timing_tag(char* fp, std::size_t size, uint32_t tag)
{
    if (size < 65)
        return;
    if (std::strlen(fp) != 64) {
        for (int i = 0; i < 28; ++i)
            std::memcpy(fp + 2 * i, "0c", 2);
        std::memcpy(fp + 56, "00000000", 9);
    }
    char tag_text[9];
    std::snprintf(tag_text, sizeof tag_text, "%08x", tag);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i)
        fp[56 + i] = kDigits[hex_value(fp[56 + i]) ^ hex_value(tag_text[i])];
}

bool netplay_launch_complete(PsxNetplayConfig& cfg, uint32_t cycle_scale, bool batch)
{
    if (!cfg.bind[0]) {
        std::fprintf(stderr, "velmora: netplay refused \xE2\x80\x94 empty bind (bind='%.63s' peer='%.63s' session=%u)\n",
                     cfg.bind, cfg.peer, cfg.session_id);
        return false;
    }
    if (cfg.input_player != 0 && cfg.input_player != 1)
        cfg.input_player = g_players[0].device_kind != 0 ? 0 : g_players[1].device_kind != 0 ? 1 : 0;
    // Two seats in every match; a seat of ours beyond them would be moved silently by the engine.
    cfg.seats = 2;
    if (!cfg.spectator && cfg.local_slot >= cfg.seats) {
        std::fprintf(stderr, "velmora: netplay refused \xE2\x80\x94 local slot %d is beyond the %d seats of the match\n",
                     cfg.local_slot, cfg.seats);
        return false;
    }
    if (cycle_scale != 1) {
        netplay_fold_timing_tag(cfg.content_fp, sizeof cfg.content_fp, netplay_timing_tag(cycle_scale, batch));
        std::printf("velmora: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", cycle_scale,
                    batch ? 1 : 0);
    }
    return true;
}
