// The boot digest gate: both machines agree on tick 0 before the match runs.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"

#include <cstdio>

namespace rbe {

// The local tick-0 digest again as a frame commit, at most every 100 ms.
void dig0_retransmit(uint32_t local)
{
    const int64_t now = now_ms();
    if (g_rbe.dig0_sent_any && now >= g_rbe.dig0_sent_ms && now - g_rbe.dig0_sent_ms < 100)
        return;
    g_rbe.dig0_sent_any = 1;
    g_rbe.dig0_sent_ms = now;
    rnet_session_send_rb_frame_commit(session(), 0, local);
}

}  // namespace rbe

extern "C" {

void psx_netplay_rb_set_clock(int64_t (*clock)(void)) { g_rbe.clock = clock; }

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest)
{
    g_rbe.dig0_local = digest;
    g_rbe.dig0_local_noted = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest)
{
    g_rbe.dig0_peer = digest;
    g_rbe.dig0_peer_noted = 1;
    // A peer that sends its tick-0 digest again has not seen ours: the one sent at our sync (or
    // the first) may have been lost, and it waits for it.
    if (g_rbe.dig0_synced)
        dig0_retransmit(g_rbe.dig0_local);
}

uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return g_rbe.dig0_synced ? 0 : uint64_t(g_rbe.dig0_mismatch_ms); }

int psx_netplay_rb_boot_dig0_gate(void)
{
    RNetHashConfirm* hc = ledger();
    if (g_rbe.dig0_synced || !(g_rbe.bound & 1) || !hc || !g_rbe.ring)
        return 0;
    uint32_t local = g_rbe.dig0_local, peer = g_rbe.dig0_peer;
    if (!g_rbe.dig0_local_noted && !rnet_hc_local_digest(hc, 0, &local)) {
        if (!g_rbe.dig0_logged_local) {
            g_rbe.dig0_logged_local = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — local dig0 not published\n");
        }
        return 1;
    }
    if (!g_rbe.dig0_peer_noted && !rnet_hc_peer_digest(hc, 0, &peer)) {
        if (!g_rbe.dig0_logged_peer) {
            g_rbe.dig0_logged_peer = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", local);
        }
        dig0_retransmit(local);
        return 1;
    }
    if (local != peer) {
        if (!g_rbe.dig0_pair_valid || g_rbe.dig0_pair_local != local || g_rbe.dig0_pair_peer != peer) {
            g_rbe.dig0_pair_valid = 1;
            g_rbe.dig0_pair_local = local;
            g_rbe.dig0_pair_peer = peer;
            const int64_t now = now_ms();
            g_rbe.dig0_mismatch_ms = now < 2 ? 1 : now;
        }
        dig0_retransmit(local);
        if (!g_rbe.dig0_logged_mismatch) {
            g_rbe.dig0_logged_mismatch = true;
            std::fprintf(stderr,
                         "velmora: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
                         local, peer);
        }
        return 1;
    }
    g_rbe.dig0_logged_local = g_rbe.dig0_logged_peer = g_rbe.dig0_logged_mismatch = false;
    g_rbe.dig0_mismatch_ms = 0;
    g_rbe.dig0_pair_valid = 0;
    dig0_retransmit(local);
    g_rbe.dig0_synced = 1;
    std::fprintf(stderr, "velmora: rb boot dig0 synced core=%08x\n", local);
    return 0;
}

}  // extern "C"
