// Media keyframes: the snapshot both machines load after media, and its checksums.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rbe {

// The entry for tick among the newest ones held, or null.
MediaCrc* media_crc_find(uint32_t tick)
{
    for (uint32_t i = 0; i < std::min(g_rbe.media_crc_n, kMediaCrcCap); ++i) {
        MediaCrc& e = g_rbe.media_crc[(g_rbe.media_crc_head + kMediaCrcCap - 1 - i) % kMediaCrcCap];
        if (e.tick == tick)
            return &e;
    }
    return nullptr;
}

void media_crc_record(uint32_t tick, uint32_t size, uint32_t checksum)
{
    if (MediaCrc* e = media_crc_find(tick)) {
        e->size = size;
        e->checksum = checksum;
        return;
    }
    g_rbe.media_crc[g_rbe.media_crc_head] = {tick, size, checksum};
    g_rbe.media_crc_head = (g_rbe.media_crc_head + 1) % kMediaCrcCap;
    if (g_rbe.media_crc_n < kMediaCrcCap)
        ++g_rbe.media_crc_n;
}

// The bytes a keyframe of tick is made of: the ring's snapshot, else the pinned baseline of that
// tick (a heal may load the pin once the ring has moved past it).
const uint8_t* media_kf_source(uint32_t tick, uint64_t* size)
{
    if (const uint8_t* snap = rbe_snap_ring_peek(g_rbe.ring, tick, size))
        return snap;
    if (!pin_holds(tick) || !g_rbe.pin_size)
        return nullptr;
    *size = g_rbe.pin_size;
    return g_rbe.pin_data;
}

// Seat 0 decides the keyframe both machines load: it probes the peers with its own snapshot at
// the load tick and seals that snapshot when they hold the same bytes, else sends it to them.
void media_kf_host_drive(RNetSession* s)
{
    const bool wanted = g_rbe.media_kf_episode && active() && !g_rbe.media_kf_ready && local_slot() == 0;
    if (!wanted) {
        // A probe left by an episode that ended meanwhile is closed, so it does not hold the
        // session busy.
        if (g_rbe.media_kf_host_armed && !g_rbe.media_kf_sending && rnet_session_state_probe_take_reply(s, nullptr)) {
            rnet_session_state_probe_finish(s);
            g_rbe.media_kf_host_armed = 0;
        }
        return;
    }
    if (rnet_session_state_busy(s) && !g_rbe.media_kf_host_armed && !g_rbe.media_kf_sending)
        return;
    const uint32_t load = media_kf_load_tick();
    uint64_t size = 0;
    const uint8_t* snap = media_kf_source(load, &size);
    if (!snap || !size) {
        if (g_rbe.log_kf_no_snap.first(load))
            std::fprintf(stderr, "velmora: rb MEDIA-KF host — no snap at load=%u\n", load);
        return;
    }
    uint32_t bios = 0, entry = 0;
    if (!integrity(bios, entry) || !bios || !entry) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n", bios, entry);
        abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char why[256] = {};
    if (!boot_state_check_buffer(snap, size, bios, entry, why, sizeof why)) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF host — snap reject load=%u — %s\n", load, why[0] ? why : "unknown");
        abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (g_rbe.media_kf_sending)
        return;
    if (!g_rbe.media_kf_host_armed) {
        const uint32_t crc = rnet_checksum(snap, size_t(size));
        if (rnet_session_state_probe(s, kStateKindMediaKf, 0, uint32_t(size), crc) == 0) {
            g_rbe.media_kf_host_armed = 1;
            g_rbe.media_kf_wait_ms = std::max<int64_t>(now_ms(), 1);
            std::fprintf(stderr, "velmora: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", load, size_t(size), crc);
        }
        return;
    }
    int all_hold_it = 0;
    if (!rnet_session_state_probe_take_reply(s, &all_hold_it))
        return;
    rnet_session_state_probe_finish(s);
    g_rbe.media_kf_host_armed = 0;  // the probe is closed: nothing of ours is left to finish
    if (all_hold_it) {
        if (rb_media_kf_seal_local(load)) {
            g_rbe.media_crc_peer_match_through = std::max(g_rbe.media_crc_peer_match_through, load);
            std::fprintf(stderr, "velmora: rb MEDIA-KF hash match load=%u — local pin sealed\n", load);
        }
        return;
    }
    // The session keeps its own copy of the bytes: sealing may then replace the ring's buffer.
    if (size > RNET_STATE_MAX_BYTES || rnet_session_state_begin(s, kStateKindMediaKf, 0, snap, uint32_t(size)) != 0) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF begin FAILED load=%u\n", load);
        return;
    }
    g_rbe.media_kf_sending = 1;
    rb_media_kf_seal_local(load);
    std::fprintf(stderr, "velmora: rb MEDIA-KF transfer start load=%u bytes=%zu\n", load, size_t(size));
}

// A keyframe episode's load waits for its keyframe, and nothing else would end that wait: one whose
// keyframe never comes (the peer left the episode, or its transfer was refused) is aborted once the
// state channel has been idle for the ready budget. The host's own probe keeps the channel busy
// until the peers answer it, so that wait counts from the probe: a silent peer must not hold it.
void media_kf_wait_step(RNetSession* s)
{
    if (!g_rbe.media_kf_episode || g_rbe.media_kf_ready || !active()) {
        g_rbe.media_kf_wait_ms = 0;
        return;
    }
    const int64_t now = std::max<int64_t>(now_ms(), 1);
    const bool own_probe_unanswered = g_rbe.media_kf_host_armed && !g_rbe.media_kf_sending;
    if (!g_rbe.media_kf_wait_ms || (rnet_session_state_busy(s) && !own_probe_unanswered)) {
        g_rbe.media_kf_wait_ms = now;
        return;
    }
    const int64_t waited = now - g_rbe.media_kf_wait_ms;
    if (waited < int64_t(ready_budget_ms()))
        return;
    std::fprintf(stderr, "velmora: rb MEDIA-KF wait timeout load=%u waited=%lldms — no keyframe\n", media_kf_load_tick(),
                 static_cast<long long>(waited));
    abort_episode("MEDIA-KF keyframe never arrived");
}

}  // namespace rbe

extern "C" {

int rb_media_kf_seal_local(uint32_t tick)
{
    uint64_t size = 0;
    const uint8_t* blob = media_kf_source(tick, &size);
    if (!blob || !size)
        return 0;
    uint8_t* pin = rbe_snap_buffer_take(size);
    uint8_t* ring_copy = rbe_snap_buffer_take(size);
    if (!pin || !ring_copy) {
        rbe_snap_buffer_give(pin);
        rbe_snap_buffer_give(ring_copy);
        return 0;
    }
    std::memcpy(pin, blob, size);
    std::memcpy(ring_copy, blob, size);
    pin_free();
    g_rbe.pin_data = pin;
    g_rbe.pin_size = size;
    g_rbe.pin_tick = tick;
    g_rbe.pin_valid = 1;
    rbe_snap_ring_store(g_rbe.ring, tick, ring_copy, size);
    g_rbe.media_kf_ready = 1;
    return 1;
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum)
{
    if (!g_rbe.media_kf_episode || !g_rbe.ring || !g_rbe.rb)
        return 0;
    const uint32_t load = media_kf_load_tick();
    uint64_t have = 0;
    const uint8_t* blob = media_kf_source(load, &have);
    if (!blob || have != size || rnet_checksum(blob, size_t(have)) != checksum)
        return 0;
    media_crc_record(load, size, checksum);
    rb_media_kf_seal_local(load);
    g_rbe.media_crc_peer_match_through = std::max(g_rbe.media_crc_peer_match_through, load);
    return 1;
}

int psx_netplay_rb_media_kf_on_ready(const void* data, size_t bytes)
{
    if (!g_rbe.media_kf_episode || !g_rbe.rb)
        return 0;
    const uint32_t load = media_kf_load_tick();
    if (!g_rbe.media_kf_ready) {
        if (data && bytes) {
            const uint8_t* blob = static_cast<const uint8_t*>(data);
            uint32_t a = 0, b = 0;
            char why[256] = {};
            // Every section, not only the header: a keyframe cut short would otherwise replace the
            // ring's own snapshot at the load tick and then fail to load.
            if (!integrity(a, b) || !boot_state_validate_buffer(blob, bytes, a, b, bound_cpu(), why, sizeof why)) {
                std::fprintf(stderr, "velmora: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", load, bytes,
                             why[0] ? why : "unknown");
                g_rbe.media_kf_sending = 0;
                abort_episode("MEDIA-KF install integrity reject");
                return 1;
            }
            uint8_t* pin = rbe_snap_buffer_take(bytes);
            if (!pin) {
                std::fprintf(stderr, "velmora: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", load, bytes);
                g_rbe.media_kf_sending = 0;
                return 1;
            }
            std::memcpy(pin, blob, bytes);
            pin_free();
            g_rbe.pin_data = pin;
            g_rbe.pin_size = bytes;
            g_rbe.pin_tick = load;
            g_rbe.pin_valid = 1;
            if (uint8_t* ring_copy = rbe_snap_buffer_take(bytes)) {
                std::memcpy(ring_copy, blob, bytes);
                rbe_snap_ring_store(g_rbe.ring, load, ring_copy, bytes);
            }
            g_rbe.media_kf_ready = 1;
            std::fprintf(stderr, "velmora: rb MEDIA-KF installed load=%u bytes=%zu\n", load, bytes);
        } else {
            rb_media_kf_seal_local(load);
        }
    }
    g_rbe.media_kf_sending = 0;
    return 1;
}

int psx_netplay_rb_media_checksum(uint32_t tick, uint32_t* size, uint32_t* checksum)
{
    const MediaCrc* e = media_crc_find(tick);
    if (!e)
        return 0;
    if (size)
        *size = e->size;
    if (checksum)
        *checksum = e->checksum;
    return 1;
}

}  // extern "C"
