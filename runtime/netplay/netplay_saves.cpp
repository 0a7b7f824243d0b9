// Memory cards in a match: before the first tick the host's cards become every guest's, by a
// checksum probe and, when a guest's differ, a transfer of both card images. Coordinated saves
// and loads are not offered yet (their requests answer 0 and the barrier stays idle). One step per
// pump, main thread only.
#include "netplay_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/memcard.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/savestate.h"

namespace {

constexpr uint32_t kCardBytes = 131072;
constexpr uint32_t kBlobBytes = 4 + 2 * kCardBytes;  // 0x40004
constexpr uint8_t kKindCards = 2;
constexpr int kStateCardProbe = 2, kStateCardXfer = 3;

int s_load_apply_failed = 0;
int s_guest_mode_logged = 0;

}  // namespace

extern "C" int np_build_mc_blob(uint8_t* blob, uint32_t* size)
{
    if (!blob)
        return -1;
    std::memset(blob, 0, kBlobBytes);
    for (int card = 0; card < 2; ++card) {
        if (!memcard_is_present(card))
            continue;
        if (memcard_export_raw(card, blob + 4 + uint32_t(card) * kCardBytes) != 0)
            return -1;
        blob[card] = 1;
    }
    if (size)
        *size = kBlobBytes;
    return 0;
}

extern "C" int np_mc_blob_crc(uint32_t* size, uint32_t* checksum)
{
    std::vector<uint8_t> blob(kBlobBytes);
    uint32_t n = 0;
    if (np_build_mc_blob(blob.data(), &n) != 0)
        return 0;
    if (size)
        *size = n;
    if (checksum)
        *checksum = rnet_checksum(blob.data(), n);
    return 1;
}

extern "C" int np_apply_mc_blob(const uint8_t* blob, uint32_t length)
{
    if (!blob || length < kBlobBytes)
        return -1;
    for (int card = 0; card < 2; ++card)
        if (blob[card] && memcard_import_raw(card, blob + 4 + uint32_t(card) * kCardBytes) != 0)
            return -1;
    return 0;
}

namespace {

void agreement_done()
{
    g_np.card_agreement_done = 1;
    g_np.saveload_state = 0;
}

// Host: probe the guests with the cards' checksum; send both images to the guests that differ.
void host_cards(RNetSession* s)
{
    if (g_np.saveload_state == 0) {
        if (g_np.host_probed_cards)
            return;
        uint32_t size = 0, crc = 0;
        if (!np_mc_blob_crc(&size, &crc) || rnet_session_state_probe(s, kKindCards, 0, size, crc) != 0) {
            // Play on with whatever cards each peer has.
            agreement_done();
            return;
        }
        g_np.host_probed_cards = 1;
        g_np.saveload_state = kStateCardProbe;
        return;
    }
    if (g_np.saveload_state == kStateCardProbe) {
        int all_agree = 0;
        if (!rnet_session_state_probe_take_reply(s, &all_agree))
            return;
        rnet_session_state_probe_finish(s);
        if (all_agree) {
            agreement_done();
            return;
        }
        std::vector<uint8_t> blob(kBlobBytes);
        uint32_t n = 0;
        if (np_build_mc_blob(blob.data(), &n) != 0 || rnet_session_state_begin(s, kKindCards, 0, blob.data(), n) != 0) {
            agreement_done();
            return;
        }
        std::printf("velmora: netplay MEMCARD sync \u2014 sending host cards to guest (%u bytes)\n", n);
        std::fflush(stdout);
        g_np.saveload_state = kStateCardXfer;
        return;
    }
    if (g_np.saveload_state == kStateCardXfer) {
        uint8_t op = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!rnet_session_state_take_ready(s, &op, &value, &data, &size))
            return;
        rnet_session_state_finish(s, 0);
        agreement_done();
    }
}

// Guest: answer the host's card probe; install the host's cards when they arrive.
void guest_cards(RNetSession* s)
{
    uint8_t op = 0, value = 0;
    uint32_t size = 0, crc = 0;
    if (rnet_session_state_probe_pending(s, &op, &value, &size, &crc) && op == kKindCards) {
        uint32_t own_size = 0, own_crc = 0;
        const bool same = np_mc_blob_crc(&own_size, &own_crc) && own_size == size && own_crc == crc;
        if (rnet_session_state_probe_reply(s, same ? 1 : 0) == 0 && same)
            g_np.card_agreement_done = 1;
        return;
    }
    const uint8_t* data = nullptr;
    if (!rnet_session_state_take_ready(s, &op, &value, &data, &size))
        return;
    if (op == kKindCards) {
        if (np_apply_mc_blob(data, size) == 0) {
            g_np.card_agreement_done = 1;
            std::printf("velmora: netplay MEMCARD sync \u2014 host cards installed (%u bytes)\n", size);
        } else {
            std::printf("velmora: netplay MEMCARD sync \u2014 host cards could not be installed (%u bytes)\n", size);
        }
        std::fflush(stdout);
    }
    rnet_session_state_finish(s, 0);
    g_np.saveload_state = 0;
}

}  // namespace

extern "C" void np_service_saveload(void)
{
    RNetSession* s = g_np.session;
    if (!np_active() || !rnet_session_is_running(s))
        return;
    // A guest answers every card probe, also after its cards agreed: a late copy of the host's probe
    // opens a new one in the session, which holds the input stream until it is answered.
    if (g_np.local_seat != 0) {
        guest_cards(s);
        return;
    }
    if (g_np.card_agreement_done)
        return;
    if (g_np.guest_memcard && !g_np.host_cards_ready) {
        // The guest's card upload is not offered: the host's own cards are the match's.
        if (!s_guest_mode_logged) {
            s_guest_mode_logged = 1;
            std::printf("velmora: netplay MEMCARD \u2014 guest card mode is not available; using host cards\n");
            std::fflush(stdout);
        }
        g_np.host_cards_ready = 1;
    }
    host_cards(s);
}

// A guest plays the match on copies: its savestates and cards move into a sandbox folder, so the
// host's cards never overwrite the player's own. Shutdown moves them back.
extern "C" void psx_netplay_bind_guest_saves(void)
{
    if (!np_active())
        return;
    savestate_get_integrity(&g_np.integrity[0], &g_np.integrity[1]);
    if (g_np.local_seat == 0 || g_np.guest_sandbox_bound)
        return;
    const char* root = savestate_root_dir();
    const char* dir = root && root[0] ? root : savestate_dir();
    std::snprintf(g_np.saved_state_dir, sizeof g_np.saved_state_dir, "%s", dir ? dir : "");
    for (int port = 0; port < 2; ++port) {
        const char* path = nullptr;
        uint8_t header[2];
        int present = 0, dirty = 0;
        g_np.saved_card_path[port][0] = '\0';
        if (memcard_debug_info(port, &path, header, &present, &dirty) == 0 && path)
            std::snprintf(g_np.saved_card_path[port], sizeof g_np.saved_card_path[port], "%s", path);
    }
    std::string base = g_np.saved_state_dir;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    const std::string sandbox = base.empty() ? std::string("saves/netplay") : base + "/netplay";
    savestate_configure(sandbox.c_str(), g_np.integrity[0], g_np.integrity[1], nullptr, 0);
    memcard_flush_all();
    memcard_rebind_dir(sandbox.c_str());
    for (int port = 0; port < 2; ++port) {
        const char* path = nullptr;
        uint8_t header[2];
        int present = 0, dirty = 0;
        if (memcard_debug_info(port, &path, header, &present, &dirty) == 0 && path && path[0])
            continue;
        const std::string card = sandbox + "/card" + std::to_string(port + 1) + ".mcd";
        memcard_rebind_path(port, card.c_str());
    }
    g_np.guest_sandbox_bound = 1;
    std::printf("velmora: netplay guest sandbox -> %s\n", sandbox.c_str());
    std::fflush(stdout);
}

extern "C" int psx_netplay_in_load_barrier(void) { return np_active() && g_np.saveload_state != 0 ? 1 : 0; }

extern "C" int psx_netplay_consume_load_apply_failed(void)
{
    const int failed = s_load_apply_failed;
    s_load_apply_failed = 0;
    return failed;
}
