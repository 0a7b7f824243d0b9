// Memory cards in a match: before the first tick the host's cards become every guest's, by a
// checksum probe and, when a guest's differ, a transfer of both card images. Then the host may
// coordinate a save: every peer writes the slot at the same target tick, and a guest whose file
// differs from the host's gets the host's bytes; or a load: every peer applies the same state
// (its own slot when it checksums like the host's, else the host's bytes), then both restart the
// input streams at tick 0 after a ready exchange. One step per pump, main thread only.
#include "netplay_state.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psx/memcard.h"
#include "psx/mod_upcalls.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rnet_hash_confirm.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/savestate.h"

namespace {

constexpr uint32_t kCardBytes = 131072;
constexpr uint32_t kBlobBytes = 4 + 2 * kCardBytes;  // 0x40004
constexpr uint8_t kKindSave = 0, kKindLoad = 1, kKindCards = 2, kKindMediaKf = 3, kKindUpload = 5;
constexpr int kStateUploadSent = 1, kStateCardProbe = 2, kStateCardXfer = 3;
constexpr int kStateSaveArmed = 4, kStateSaveHash = 5, kStateSaveXfer = 6;
constexpr int kStateLoadHash = 7, kStateLoadXfer = 8, kStateLoadApplying = 9, kStateLoadApplied = 10;
constexpr int kLastSlot = 11;
constexpr uint32_t kReadyMagic = 0x4C4F4144;  // "LOAD"

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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

// The slot's file size and netplay checksum; 0 when there is no file or it is empty.
extern "C" int np_slot_crc(int slot, uint32_t* size, uint32_t* checksum)
{
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &data, &len) || !data || len == 0) {
        std::free(data);
        return 0;
    }
    if (size)
        *size = uint32_t(len);
    if (checksum)
        *checksum = rnet_checksum(data, uint32_t(len));
    std::free(data);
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

// The seat whose player uses controller port 2: its card stands in as the host's card 2.
extern "C" int np_guest_card_slot(void)
{
    if (g_np_port_map_valid) {
        if (g_np_port_of_slot[0] == 1)
            return 0;
        if (g_np_port_of_slot[1] == 1 || g_np_port_of_slot[2] != 1)
            return 1;
        return 2;
    }
    return g_np_host_spectates ? 2 : 1;
}

namespace {

// The savestate root (or directory) without trailing separators.
std::string saves_base()
{
    const char* root = savestate_root_dir();
    const char* dir = root && root[0] ? root : savestate_dir();
    std::string base = dir ? dir : "";
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return base;
}

}  // namespace

// The host's card 2 moves to a sandbox file for the match, so the guest's uploaded card never
// overwrites the host player's own; shutdown rebinds the saved path.
extern "C" void np_enter_host_card_sandbox(void)
{
    if (g_np.host_card_sandbox)
        return;
    const char* path = nullptr;
    uint8_t header[2];
    int present = 0, dirty = 0;
    g_np.host_saved_card1[0] = '\0';
    if (memcard_debug_info(1, &path, header, &present, &dirty) == 0 && path)
        std::snprintf(g_np.host_saved_card1, sizeof g_np.host_saved_card1, "%s", path);
    const std::string base = saves_base();
    const std::string dir = base.empty() ? std::string("saves/netplay") : base + "/netplay";
    const std::string file = dir + "/guest_card2.mcd";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    memcard_flush(1);
    memcard_rebind_path(1, file.c_str());
    g_np.host_card_sandbox = 1;
    say("velmora: netplay host slot-2 -> guest card (%s)", file.c_str());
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

bool savestates_allowed() { return !savestate_title_blocked() && g_psx_mod_netplay_upcalls.savestates_supported(); }

void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void save_done_idle()
{
    g_np.saveload_state = 0;
    g_np.save_staged = 0;
    g_np.save_guest_acked = 0;
}

void end_fmv_hold(const char* why)
{
    if (g_np.rollback)
        psx_netplay_rb_clear_fmv_desync_hold(why);
}

bool slot_written(int slot) { return savestate_slot_exists(slot) && savestate_last_save_pc() != 0; }

// Guest: a save probe from the host, either the arm probe (no size, the target tick in the
// checksum field) or the hash probe of the host's written slot.
void guest_save_probe(RNetSession* s, uint8_t slot, uint32_t size, uint32_t crc)
{
    if (!savestates_allowed()) {
        rnet_session_state_probe_reply(s, 0);
        return;
    }
    if (size == 0) {
        if (g_np.saveload_state != kStateSaveArmed) {
            // The host repeats the arm probe until an answer arrives, so a copy can come in after
            // the save it armed went on or finished: it is answered again and arms nothing.
            if (g_np.save_armed_valid && g_np.save_armed_slot == slot && g_np.save_armed_tick == crc) {
                rnet_session_state_probe_reply(s, 1);
                return;
            }
            g_np.save_armed_valid = 1;
            g_np.save_armed_slot = slot;
            g_np.save_armed_tick = crc;
            g_np.saveload_state = kStateSaveArmed;
            g_np.saveload_slot = std::min<int>(slot, kLastSlot);
            g_np.saveload_target_tick = crc;
            g_np.save_staged = 0;
            g_np.save_guest_acked = 0;
            say("velmora: netplay guest save slot=%u \u2014 armed target sim=%u", unsigned(g_np.saveload_slot), crc);
        }
        if (savestate_pending())
            return;
        if (savestate_take_save_failed()) {
            rnet_session_state_probe_reply(s, 0);
            say("velmora: netplay guest save slot=%u \u2014 local write failed (no safe resume PC) \u2014 aborting",
                unsigned(g_np.saveload_slot));
            save_done_idle();
            return;
        }
        // The host asks again until our answer arrives: an arm probe seen after we answered means
        // the answer was lost, so it goes out again.
        if (g_np.save_staged && slot_written(g_np.saveload_slot) && rnet_session_state_probe_reply(s, 1) == 0 &&
            !g_np.save_guest_acked) {
            g_np.save_guest_acked = 1;
            say("velmora: netplay guest save slot=%u \u2014 local write done @ target sim pc=0x%08X (frozen until hash "
                "probe)",
                unsigned(g_np.saveload_slot), savestate_last_save_pc());
        }
        return;
    }
    const int own = std::min<int>(slot, kLastSlot);
    uint32_t own_size = 0, own_crc = 0;
    const bool same = np_slot_crc(own, &own_size, &own_crc) && own_size == size && own_crc == crc;
    if (rnet_session_state_probe_reply(s, same ? 1 : 0) != 0)
        return;
    g_np.save_staged = 0;
    g_np.save_guest_acked = 0;
    if (same) {
        g_np.saveload_state = 0;
        say("velmora: netplay guest save slot=%u \u2014 hashes match, skip transfer", unsigned(own));
        end_fmv_hold("netplay save complete");
    } else {
        g_np.saveload_state = kStateSaveXfer;
        g_np.saveload_slot = own;
    }
}

// Guest: the host's slot bytes after a hash miss become this peer's slot file.
void guest_save_transfer(const uint8_t* data, uint32_t size)
{
    const int slot = g_np.saveload_slot;
    if (!savestate_write_slot(slot, data, size)) {
        say("velmora: netplay guest save slot=%u \u2014 write failed", unsigned(slot));
        return;
    }
    uint32_t own_size = 0, own_crc = 0;
    if (!np_slot_crc(slot, &own_size, &own_crc) || own_size != size || own_crc != rnet_checksum(data, size)) {
        say("velmora: netplay guest save slot=%u \u2014 post-CRC mismatch", unsigned(slot));
        return;
    }
    say("velmora: netplay guest save slot=%u \u2014 synced (%zu bytes)", unsigned(slot), size_t(size));
    end_fmv_hold("netplay save complete");
}

void enter_load_applying(int slot)
{
    np_starvation_reset();
    g_np.saveload_state = kStateLoadApplying;
    g_np.saveload_slot = slot;
    g_np.load_applied = g_np.ready_acked = g_np.peer_ready = 0;
    g_np.admitted = 0;
    g_np.staged_valid = g_np.live_valid = 0;
}

void load_failed_idle()
{
    g_np.saveload_state = 0;
    g_np.load_applied = g_np.ready_acked = g_np.peer_ready = 0;
    g_np.load_apply_failed = 1;
    g_np.hash_matched = NpHashMatchedApply{};
    rnet_session_set_input_send_suppress(g_np.session, 0);
}

bool slot_loadable(int slot, char* why, size_t size)
{
    why[0] = '\0';
    return savestate_slot_compatible(slot, why, size) != 0;
}

// Guest: the host's load hash probe. A matching, loadable slot is applied from this peer's own
// file; otherwise the host's bytes are awaited.
void guest_load_probe(RNetSession* s, uint8_t value, uint32_t size, uint32_t crc)
{
    const int slot = std::min<int>(value, kLastSlot);
    uint32_t own_size = 0, own_crc = 0;
    bool match = np_slot_crc(slot, &own_size, &own_crc) && own_size == size && own_crc == crc;
    char why[192];
    if (match && !slot_loadable(slot, why, sizeof why)) {
        say("velmora: netplay guest load slot=%u \u2014 hash matched but unloadable (%s); requesting transfer",
            unsigned(slot), why[0] ? why : "incompatible");
        match = false;
    }
    if (rnet_session_state_probe_reply(s, match ? 1 : 0) != 0)
        return;
    if (!match) {
        g_np.saveload_state = kStateLoadXfer;
        g_np.saveload_slot = slot;
        say("velmora: netplay guest load slot=%u \u2014 hash miss, waiting for transfer\u2026", unsigned(slot));
        return;
    }
    if (g_np.saveload_state == kStateLoadApplying || g_np.saveload_state == kStateLoadApplied)
        return;
    savestate_request_load_protocol(slot);
    enter_load_applying(slot);
    g_np.hash_matched = NpHashMatchedApply{1, 0, slot, size, crc};
    say("velmora: netplay guest load slot=%u \u2014 hashes match, applying\u2026", unsigned(slot));
}

// Guest: the host's bytes of the load after a hash miss (or a duplicate of a verified local apply).
void guest_load_transfer(RNetSession* s, const uint8_t* data, uint32_t size)
{
    const int slot = g_np.saveload_slot;
    const uint32_t crc = rnet_checksum(data, size);
    uint32_t own_size = 0, own_crc = 0;
    const NpHashMatchedApply& hm = g_np.hash_matched;
    if (g_np.saveload_state == kStateLoadApplied && g_np.load_applied && hm.valid && hm.verified && hm.slot == slot &&
        hm.size == size && hm.crc == crc && np_slot_crc(slot, &own_size, &own_crc) && own_size == size &&
        own_crc == crc) {
        say("velmora: netplay guest load slot=%u \u2014 verified host blob matches completed local apply (size=%u "
            "crc=%08x); skipping duplicate restore",
            unsigned(slot), size, crc);
        if (!savestate_write_slot(slot, data, size))
            say("velmora: netplay guest load slot=%u \u2014 verified sandbox mirror failed (completed local apply "
                "retained)",
                unsigned(slot));
        rnet_session_state_finish(s, 0);
        return;
    }
    if (!savestate_request_load_blob_protocol(data, size)) {
        say("velmora: netplay guest load slot=%u \u2014 blob stage failed (%zu bytes, sandbox='%s')", unsigned(slot),
            size_t(size), savestate_dir() ? savestate_dir() : "");
        rnet_session_state_finish(s, 0);
        g_np.saveload_state = 0;
        return;
    }
    if (!savestate_write_slot(slot, data, size))
        say("velmora: netplay guest load slot=%u \u2014 sandbox mirror failed (in-memory apply continues)",
            unsigned(slot));
    rnet_session_state_finish(s, 0);
    enter_load_applying(slot);
    say("velmora: netplay load slot=%u \u2014 applying after transfer\u2026", unsigned(slot));
}

// Both: once the savestate layer finished the load, the peers exchange their ready.
void load_applying_step(RNetSession* s)
{
    if (g_np.saveload_state != kStateLoadApplying || savestate_pending())
        return;
    const int slot = g_np.saveload_slot;
    if (savestate_take_load_failed()) {
        say("velmora: netplay load slot=%d \u2014 apply failed (incompatible or missing .pst) \u2014 aborting barrier",
            slot);
        uint8_t op = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (rnet_session_state_take_ready(s, &op, &value, &data, &size))
            rnet_session_state_finish(s, 0);
        load_failed_idle();
        return;
    }
    if (!savestate_take_load_completed() && !g_np.load_applied)
        return;
    np_enter_load_ready(slot);
    if (g_np.local_seat != 0) {
        say("velmora: netplay guest load slot=%d \u2014 applied, waiting for host\u2026", slot);
        return;
    }
    if (rnet_session_state_probe(s, kKindLoad, uint8_t(slot), 0, kReadyMagic) != 0) {
        say("velmora: netplay load slot=%d \u2014 ready probe failed", slot);
        g_np.saveload_state = 0;
        g_np.load_applied = 0;
        rnet_session_set_input_send_suppress(s, 0);
        return;
    }
    say("velmora: netplay load slot=%d \u2014 applied, waiting for guest\u2026", slot);
}

// Guest: the host's ready probe, answered once the load is applied here too.
void guest_ready_probe(RNetSession* s)
{
    if (g_np.saveload_state == kStateLoadApplying)
        return;  // load_applying_step moves on once the savestate layer is done
    if (g_np.saveload_state != kStateLoadApplied && !g_np.load_applied)
        return;
    if (rnet_session_state_probe_reply(s, 1) != 0)
        return;
    np_commit_load_sync();
    if (!g_np.ready_acked) {
        g_np.ready_acked = 1;
        say("velmora: netplay load slot=%u \u2014 ready acked, waiting lockstep\u2026", unsigned(g_np.saveload_slot));
    }
}

void host_load(RNetSession* s)
{
    const int slot = g_np.saveload_slot;
    if (g_np.saveload_state == kStateLoadHash) {
        int all_agree = 0;
        if (!rnet_session_state_probe_take_reply(s, &all_agree))
            return;
        rnet_session_state_probe_finish(s);
        if (all_agree) {
            savestate_request_load_protocol(slot);
            enter_load_applying(slot);
            g_np.hash_matched = NpHashMatchedApply{};
            say("velmora: netplay load slot=%d \u2014 hashes match, applying\u2026", slot);
            return;
        }
        g_np.load_applied = g_np.peer_ready = 0;
        uint8_t* data = nullptr;
        size_t len = 0;
        const bool begun = savestate_read_slot(slot, &data, &len) && data && len &&
                           rnet_session_state_begin(s, kKindLoad, uint8_t(slot), data, uint32_t(len)) == 0;
        std::free(data);
        if (!begun) {
            g_np.saveload_state = 0;
            return;
        }
        say("velmora: netplay load slot=%d \u2014 transferring %zu bytes", slot, len);
        g_np.saveload_state = kStateLoadXfer;
        return;
    }
    if (g_np.saveload_state == kStateLoadXfer) {
        uint8_t op = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!rnet_session_state_take_ready(s, &op, &value, &data, &size))
            return;
        savestate_request_load_protocol(slot);
        rnet_session_state_finish(s, 0);
        enter_load_applying(slot);
        say("velmora: netplay load slot=%u \u2014 applying after transfer\u2026", unsigned(slot));
        return;
    }
    if (g_np.saveload_state == kStateLoadApplying) {
        load_applying_step(s);
        return;
    }
    if (g_np.saveload_state == kStateLoadApplied && !g_np.ready_acked) {
        int ok = 0;
        if (!rnet_session_state_probe_take_reply(s, &ok))
            return;
        rnet_session_state_probe_finish(s);
        np_commit_load_sync();
        g_np.ready_acked = 1;
        say("velmora: netplay load slot=%d \u2014 mutual ready, waiting lockstep\u2026", slot);
    }
}

// Host: a guest's card upload. Only the seat playing on port 2 supplies card 2, and only in
// guest card mode; any other upload is dropped.
bool host_take_upload(RNetSession* s)
{
    int from = -1;
    uint8_t op = 0, value = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!rnet_session_state_take_ready_from(s, &from, &op, &value, &data, &size))
        return false;
    if (op != kKindUpload) {
        rnet_session_state_finish_from(s, from, 0);
        return true;
    }
    if (g_np.guest_memcard && from == np_guest_card_slot() && !g_np.host_cards_ready) {
        if (data && size >= 4 + kCardBytes && data[0]) {
            np_enter_host_card_sandbox();
            if (memcard_import_raw(1, data + 4) == 0)
                say("velmora: netplay MEMCARD upload \u2014 seat 1 card installed as slot 2 (%u bytes)", size);
            else
                say("velmora: netplay MEMCARD upload \u2014 slot-2 import failed; using host cards");
        } else {
            say("velmora: netplay MEMCARD upload \u2014 seat 1 has no card; using host cards");
        }
        g_np.host_cards_ready = 1;
    } else {
        say("velmora: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)", unsigned(from),
            g_np.guest_memcard);
    }
    rnet_session_state_finish_from(s, from, 0);
    g_np.saveload_state = 0;
    return true;
}

// Guest on port 2 in guest card mode: its card 0 goes to the host once, before the cards agree.
void guest_upload(RNetSession* s)
{
    if (g_np.saveload_state == kStateUploadSent) {
        uint8_t op = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (rnet_session_state_busy(s) && !rnet_session_state_take_ready(s, &op, &value, &data, &size))
            return;
        rnet_session_state_finish(s, 0);
        g_np.saveload_state = 0;
        return;
    }
    if (!g_np.guest_memcard || g_np.guest_uploaded || g_np.saveload_state != 0 ||
        g_np.local_seat != np_guest_card_slot())
        return;
    std::vector<uint8_t> blob(4 + kCardBytes, 0);
    uint32_t n = 4;
    if (memcard_is_present(0)) {
        if (memcard_export_raw(0, blob.data() + 4) == 0) {
            blob[0] = 1;
            n = 4 + kCardBytes;
        } else {
            say("velmora: netplay MEMCARD upload \u2014 local slot-1 export failed; telling host to use its own cards");
        }
    }
    if (rnet_session_state_begin(s, kKindUpload, uint8_t(g_np.local_seat), blob.data(), n) != 0)
        return;
    g_np.guest_uploaded = 1;
    g_np.saveload_state = kStateUploadSent;
    say("velmora: netplay MEMCARD upload \u2014 sending local slot-1 card to host (%u bytes)", n);
}

// Guest: answer the host's probes; install what its transfers carry.
void guest_service(RNetSession* s)
{
    if (!g_np.card_agreement_done) {
        guest_upload(s);
        if (g_np.saveload_state == kStateUploadSent)
            return;
    }
    load_applying_step(s);
    uint8_t op = 0, value = 0;
    uint32_t size = 0, crc = 0;
    if (rnet_session_state_probe_pending(s, &op, &value, &size, &crc)) {
        if (op == kKindCards) {
            uint32_t own_size = 0, own_crc = 0;
            const bool same = np_mc_blob_crc(&own_size, &own_crc) && own_size == size && own_crc == crc;
            if (rnet_session_state_probe_reply(s, same ? 1 : 0) == 0 && same)
                g_np.card_agreement_done = 1;
            return;
        }
        if (op == kKindSave) {
            guest_save_probe(s, value, size, crc);
            return;
        }
        if (op == kKindLoad) {
            if (size == 0 && crc == kReadyMagic)
                guest_ready_probe(s);
            else if (!savestates_allowed())
                rnet_session_state_probe_reply(s, 0);
            else
                guest_load_probe(s, value, size, crc);
            return;
        }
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
    } else if (op == kKindSave && data && size && savestates_allowed() && g_np.saveload_state == kStateSaveXfer) {
        guest_save_transfer(data, size);
    } else if (op == kKindLoad && data && size && savestates_allowed() &&
               (g_np.saveload_state == kStateLoadXfer || g_np.saveload_state == kStateLoadApplied)) {
        guest_load_transfer(s, data, size);  // finishes the transfer itself
        return;
    }
    rnet_session_state_finish(s, 0);
    if (op == kKindSave)
        save_done_idle();
    else
        g_np.saveload_state = 0;
}

// Host: the armed save is written on both sides at the target tick, then the files are compared.
void host_save(RNetSession* s)
{
    const int slot = g_np.saveload_slot;
    if (g_np.saveload_state == kStateSaveArmed) {
        int ok = 0;
        if (!g_np.save_guest_acked && rnet_session_state_probe_take_reply(s, &ok))
            g_np.save_guest_acked = 1;
        if (savestate_pending())
            return;
        if (savestate_take_save_failed()) {
            say("velmora: netplay save slot=%d \u2014 local write failed (no safe resume PC) \u2014 aborting", slot);
            rnet_session_state_probe_finish(s);
            save_done_idle();
            return;
        }
        if (!g_np.save_staged || !slot_written(slot) || !g_np.save_guest_acked)
            return;
        rnet_session_state_probe_finish(s);
        uint32_t size = 0, crc = 0;
        if (!np_slot_crc(slot, &size, &crc) || rnet_session_state_probe(s, kKindSave, uint8_t(slot), size, crc) != 0) {
            say("velmora: netplay save slot=%d \u2014 hash probe failed", slot);
            save_done_idle();
            return;
        }
        say("velmora: netplay save slot=%d \u2014 hash probe (%u bytes, pc=0x%08X)", slot, size, savestate_last_save_pc());
        g_np.saveload_state = kStateSaveHash;
        return;
    }
    if (g_np.saveload_state == kStateSaveHash) {
        int all_agree = 0;
        if (!rnet_session_state_probe_take_reply(s, &all_agree))
            return;
        rnet_session_state_probe_finish(s);
        if (all_agree) {
            say("velmora: netplay save slot=%d \u2014 hashes match, skip transfer", slot);
            save_done_idle();
            end_fmv_hold("netplay save complete");
            return;
        }
        const uint32_t pc = savestate_last_save_pc();
        if (pc == 0) {
            say("velmora: netplay save slot=%d \u2014 refusing null-PC transfer", slot);
            save_done_idle();
            return;
        }
        uint8_t* data = nullptr;
        size_t len = 0;
        const bool begun = savestate_read_slot(slot, &data, &len) && data && len &&
                           rnet_session_state_begin(s, kKindSave, uint8_t(slot), data, uint32_t(len)) == 0;
        std::free(data);
        if (!begun) {
            say("velmora: netplay save slot=%d \u2014 transfer begin failed", slot);
            save_done_idle();
            return;
        }
        say("velmora: netplay save slot=%d \u2014 transferring %zu bytes to guest (pc=0x%08X)", slot, len, pc);
        g_np.saveload_state = kStateSaveXfer;
        return;
    }
    if (g_np.saveload_state == kStateSaveXfer) {
        uint8_t op = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!rnet_session_state_take_ready(s, &op, &value, &data, &size))
            return;
        rnet_session_state_finish(s, 0);
        say("velmora: netplay save slot=%u \u2014 transfer complete", unsigned(slot));
        save_done_idle();
        end_fmv_hold("netplay save complete");
    }
}

}  // namespace

// The rollback engine's media keyframes share the probe and transfer channel with the barrier but
// are not part of it: the engine answers the host's probe and takes the bytes (it checks them
// itself before they stand for anything); the barrier's state is left as it is.
extern "C" int np_media_kf_service(RNetSession* s)
{
    if (!s)
        return 0;
    int handled = 0;
    uint8_t op = 0, value = 0;
    uint32_t size = 0, crc = 0;
    if (rnet_session_state_probe_pending(s, &op, &value, &size, &crc) && op == kKindMediaKf) {
        const int match = size ? psx_netplay_rb_media_kf_probe_match(size, crc) : 0;
        if (rnet_session_state_probe_reply(s, match) == 0)
            say("velmora: netplay MEDIA-KF probe \u2014 %s (size=%u crc=%08x)", match ? "match" : "miss", size, crc);
        handled = 1;
    }
    int from = -1;
    const uint8_t* data = nullptr;
    if (rnet_session_state_take_ready_from(s, &from, &op, &value, &data, &size) && op == kKindMediaKf) {
        if (!data || !size)
            say("velmora: netplay MEDIA-KF transfer from seat %d carried no bytes \u2014 dropped", from);
        else
            psx_netplay_rb_media_kf_on_ready(data, size);
        rnet_session_state_finish_from(s, from, 0);
        handled = 1;
    }
    return handled;
}

extern "C" void np_service_saveload(void)
{
    RNetSession* s = g_np.session;
    if (!np_active() || !rnet_session_is_running(s))
        return;
    if (np_media_kf_service(s))
        return;
    // A guest answers every card probe, also after its cards agreed: a late copy of the host's probe
    // opens a new one in the session, which holds the input stream until it is answered.
    if (g_np.local_seat != 0) {
        guest_service(s);
        return;
    }
    if (g_np.card_agreement_done) {
        if (g_np.saveload_state >= kStateLoadHash)
            host_load(s);
        else
            host_save(s);
        return;
    }
    if (g_np.saveload_state == 0 && host_take_upload(s))
        return;
    if (!g_np.host_cards_ready)
        return;  // waiting for the upload of the guest whose card becomes card 2
    host_cards(s);
}

extern "C" int np_savestate_pending(void) { return savestate_pending(); }

// Both peers write the armed save once the sim reaches the target, at the next safe point.
extern "C" void np_maybe_stage_target_save(void)
{
    RNetSession* s = g_np.session;
    if (!np_active() || g_np.saveload_state != kStateSaveArmed || g_np.save_staged || !rnet_session_is_running(s))
        return;
    const uint32_t sim = rnet_session_sim_tick(s);
    if (sim < g_np.saveload_target_tick || !savestate_request_save_protocol(g_np.saveload_slot))
        return;
    g_np.save_staged = 1;
    say("velmora: netplay %s save slot=%d \u2014 staging @ sim=%u (target=%u)", g_np.local_seat == 0 ? "host" : "guest",
        g_np.saveload_slot, sim, g_np.saveload_target_tick);
}

// The gates a coordinated save or load request passes: 0 refuses it, 1 answers that it is taken
// without starting anything (a guest, a busy barrier or session), -1 lets the request start.
static int saveload_request_gate()
{
    if (!np_active() || !rnet_session_is_running(g_np.session) || !savestates_allowed())
        return 0;
    RNetSession* s = g_np.session;
    if (g_np.local_seat != 0 || g_np.saveload_state != 0 || !g_np.card_agreement_done || rnet_session_state_busy(s))
        return 1;
    uint8_t op = 0, value = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (rnet_session_state_take_ready(s, &op, &value, &data, &size))
        return 1;
    return -1;
}

extern "C" int psx_netplay_request_save(int slot)
{
    if (const int gate = saveload_request_gate(); gate >= 0)
        return gate;
    RNetSession* s = g_np.session;
    slot = std::clamp(slot, 0, kLastSlot);
    const int delay = psx_netplay_input_delay();
    const uint32_t now = rnet_session_sim_tick(s);
    const uint32_t target = now + uint32_t(delay > 0 ? delay : 1) + 2;
    if (rnet_session_state_probe(s, kKindSave, uint8_t(slot), 0, target) != 0)
        return 1;
    g_np.saveload_state = kStateSaveArmed;
    g_np.saveload_slot = slot;
    g_np.saveload_target_tick = target;
    g_np.save_staged = 0;
    g_np.save_guest_acked = 0;
    say("velmora: netplay save slot=%d \u2014 coordinating local writes (target sim=%u, now=%u)\u2026", slot, target, now);
    return 1;
}

extern "C" void np_enter_load_ready(int slot)
{
    g_np.load_applied = 1;
    if (g_np.hash_matched.valid && g_np.hash_matched.slot == slot)
        g_np.hash_matched.verified = 1;
    g_np.ready_acked = g_np.peer_ready = 0;
    g_np.admitted = g_np.latched = 0;
    g_np.staged_valid = g_np.live_valid = 0;
    g_np.saveload_state = kStateLoadApplied;
    g_np.saveload_slot = slot;
}

// The input streams restart at tick 0 under a new epoch, primed with this peer's pad.
extern "C" void np_commit_load_sync(void)
{
    RNetSession* s = g_np.session;
    if (!s || g_np.peer_ready)
        return;
    rnet_session_set_input_send_suppress(s, 1);
    rnet_session_hard_resync(s);
    PsxNetPad pad = g_np.staged_valid ? g_np.staged : kNpNeutralPad;
    pad.present = 1;
    psx_netplay_normalize_pad(&pad);
    uint8_t payload[8] = {uint8_t(pad.buttons), uint8_t(pad.buttons >> 8), pad.stick[0], pad.stick[1],
                          pad.stick[2], pad.stick[3], pad.mode, 1};
    rnet_session_prime_delay_inputs(s, payload, sizeof payload);
    g_np.staged = pad;
    g_np.staged_valid = 1;
    rnet_hc_reset(&g_np.ledger);
    np_frame_reset();
    // A save of the new timeline may target a tick number an earlier save armed.
    g_np.save_armed_valid = 0;
    if (g_np.rollback) {
        // The ticks from 0 are a new timeline: the rows, snapshots, agreements and watermarks the
        // rollback kept under the same tick numbers before the load would replay into the old one.
        rnet_ih_reset(&g_np.history, uint32_t(g_np.seat_count));
        np_sched_reset_session();
        psx_netplay_rb_start();
    }
    g_np.peer_ready = 1;
    g_np.admitted = g_np.latched = 0;
    end_fmv_hold("netplay load sync");
}

extern "C" int psx_netplay_request_load(int slot)
{
    if (const int gate = saveload_request_gate(); gate >= 0)
        return gate;
    RNetSession* s = g_np.session;
    slot = std::clamp(slot, 0, kLastSlot);
    char why[192];
    if (!slot_loadable(slot, why, sizeof why)) {
        say("velmora: netplay load slot=%d refused \u2014 %s (resave with this build: Shift+F%d)", slot,
            why[0] ? why : "incompatible", slot + 1);
        return 1;
    }
    uint32_t size = 0, crc = 0;
    if (!np_slot_crc(slot, &size, &crc))
        return 1;
    if (rnet_session_state_probe(s, kKindLoad, uint8_t(slot), size, crc) != 0)
        return 1;
    g_np.saveload_state = kStateLoadHash;
    g_np.saveload_slot = slot;
    g_np.load_applied = 0;
    g_np.load_apply_failed = 0;
    say("velmora: netplay load slot=%d \u2014 hash probe (%u bytes)", slot, size);
    return 1;
}

// A guest plays the match on copies: its savestates and cards move into a sandbox folder, so the
// host's cards never overwrite the player's own. Shutdown moves them back.
extern "C" void psx_netplay_bind_guest_saves(void)
{
    if (!np_active())
        return;
    savestate_get_integrity(&g_np.integrity[0], &g_np.integrity[1]);
    if (g_np.local_seat == 0) {
        if (g_np.guest_memcard)
            np_enter_host_card_sandbox();
        return;
    }
    if (g_np.guest_sandbox_bound)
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
extern "C" int psx_netplay_coordinated_load_open(void)
{
    return np_active() && g_np.saveload_state >= kStateLoadHash && g_np.saveload_state <= kStateLoadApplied ? 1 : 0;
}

extern "C" int psx_netplay_consume_load_apply_failed(void)
{
    const int failed = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return failed;
}
