// The digest ledger. A slot's data counts only while its tick field equals the tick asked about, so
// a slot reused 128 ticks later needs no clearing. The watermark only moves forward, over an
// unbroken run of ticks whose local and peer digests are both present and equal.
#include "psx/rnet_hash_confirm.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kNoNext = 0xFFFFFFFFu;

uint32_t slot_of(uint32_t tick) { return tick % RNET_HC_SLOTS; }

bool local_has(const RNetHashConfirm* hc, uint32_t tick)
{
    const uint32_t s = slot_of(tick);
    return hc->local_present[s] && hc->local_tick[s] == tick;
}

bool peer_has(const RNetHashConfirm* hc, uint32_t tick)
{
    const uint32_t s = slot_of(tick);
    return hc->peer_present[s] && hc->peer_tick[s] == tick;
}

bool agreed(const RNetHashConfirm* hc, uint32_t tick)
{
    const uint32_t s = slot_of(tick);
    return local_has(hc, tick) && peer_has(hc, tick) && hc->local_digest[s] == hc->peer_digest[s] && !hc->disagree[s];
}

void clear_keep_mask(RNetHashConfirm* hc)
{
    const uint32_t mask = hc->peer_mask;
    std::memset(hc, 0, sizeof *hc);
    hc->peer_mask = mask;
}

void advance(RNetHashConfirm* hc)
{
    if (hc->resolved_valid && hc->resolved_through == kNoNext)
        return;
    uint32_t next = hc->resolved_valid ? hc->resolved_through + 1 : 0;
    if (!agreed(hc, next))
        return;
    hc->resolved_valid = 1;
    for (;;) {
        hc->resolved_through = next;
        if (next == kNoNext || !agreed(hc, next + 1))
            break;
        ++next;
    }
}

// The lowest peer of the mask.
int first_peer(uint32_t mask) { return mask ? __builtin_ctz(mask) : -1; }

}  // namespace

extern "C" {

void rnet_hc_reset(RNetHashConfirm* hc)
{
    if (hc)
        clear_keep_mask(hc);
}

void rnet_hc_prime_after(RNetHashConfirm* hc, uint32_t tick)
{
    if (!hc)
        return;
    clear_keep_mask(hc);
    hc->resolved_through = tick;
    hc->resolved_valid = 1;
}

void rnet_hc_rerun_after(RNetHashConfirm* hc, uint32_t tick)
{
    if (!hc)
        return;
    if (hc->unproven_valid && hc->unproven_lo > tick)
        hc->unproven_valid = 0;
    else if (hc->unproven_valid)
        hc->unproven_hi = std::min(hc->unproven_hi, tick);
    for (uint32_t s = 0; s < RNET_HC_SLOTS; ++s)
        if (hc->local_present[s] && hc->local_tick[s] > tick)
            hc->local_present[s] = 0;
    hc->resolved_through = tick;
    hc->resolved_valid = 1;
}

void rnet_hc_forget_peer_after(RNetHashConfirm* hc, uint32_t tick)
{
    if (!hc)
        return;
    for (uint32_t s = 0; s < RNET_HC_SLOTS; ++s) {
        if (hc->peer_present[s] && hc->peer_tick[s] > tick) {
            hc->peer_present[s] = 0;
            hc->disagree[s] = 0;
        }
        if (hc->collect_tick[s] > tick)
            hc->collect_mask[s] = 0;
    }
}

void rnet_hc_note_local(RNetHashConfirm* hc, uint32_t tick, uint32_t digest)
{
    if (!hc)
        return;
    const uint32_t s = slot_of(tick);
    hc->local_tick[s] = tick;
    hc->local_digest[s] = digest;
    hc->local_present[s] = 1;
    advance(hc);
}

void rnet_hc_note_peer(RNetHashConfirm* hc, uint32_t tick, uint32_t digest)
{
    if (!hc)
        return;
    const uint32_t s = slot_of(tick);
    hc->peer_tick[s] = tick;
    hc->peer_digest[s] = digest;
    hc->peer_present[s] = 1;
    hc->disagree[s] = 0;
    advance(hc);
}

void rnet_hc_note_peer_from(RNetHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t digest)
{
    if (!hc)
        return;
    const uint32_t mask = hc->peer_mask;
    if (!mask) {
        rnet_hc_note_peer(hc, tick, digest);
        return;
    }
    if (peer >= RNET_HC_PEERS || !(mask & (1u << peer)))
        return;
    const uint32_t s = slot_of(tick);
    if (hc->collect_tick[s] != tick || !hc->collect_mask[s]) {
        hc->collect_tick[s] = tick;
        if (hc->peer_tick[s] != tick)
            hc->peer_present[s] = 0;
        hc->collect_mask[s] = 0;
    }
    hc->peer_digests[s][peer] = digest;
    hc->collect_mask[s] = uint8_t(hc->collect_mask[s] | (1u << peer));
    if ((hc->collect_mask[s] & mask) != mask)
        return;
    const uint32_t first = uint32_t(first_peer(mask));
    const uint32_t agreed_digest = hc->peer_digests[s][first];
    uint8_t differ = 0;
    for (uint32_t p = first + 1; p < RNET_HC_PEERS; ++p)
        if ((mask & (1u << p)) && hc->peer_digests[s][p] != agreed_digest)
            differ = 1;
    hc->disagree[s] = differ;
    hc->peer_tick[s] = tick;
    hc->peer_digest[s] = agreed_digest;
    hc->peer_present[s] = 1;
    advance(hc);
}

void rnet_hc_set_peer_mask(RNetHashConfirm* hc, uint32_t mask)
{
    if (hc)
        hc->peer_mask = mask & 0xFFu;
}

uint32_t rnet_hc_peer_mask(const RNetHashConfirm* hc) { return hc ? hc->peer_mask : 0; }

uint32_t rnet_hc_resolved_through(const RNetHashConfirm* hc)
{
    return hc && hc->resolved_valid ? hc->resolved_through : 0;
}

int rnet_hc_confirm_through(const RNetHashConfirm* hc, uint32_t tick)
{
    if (!hc || !hc->resolved_valid || tick > hc->resolved_through)
        return 0;
    if (hc->unproven_valid && tick >= hc->unproven_lo && tick <= hc->unproven_hi)
        return agreed(hc, tick) ? 1 : 0;
    return 1;
}

int rnet_hc_local_digest(const RNetHashConfirm* hc, uint32_t tick, uint32_t* out)
{
    if (!hc || !local_has(hc, tick))
        return 0;
    if (out)
        *out = hc->local_digest[slot_of(tick)];
    return 1;
}

int rnet_hc_peer_digest(const RNetHashConfirm* hc, uint32_t tick, uint32_t* out)
{
    if (!hc || !peer_has(hc, tick))
        return 0;
    if (out)
        *out = hc->peer_digest[slot_of(tick)];
    return 1;
}

int rnet_hc_peek_mismatch(const RNetHashConfirm* hc, uint32_t* tick, uint32_t* local_digest, uint32_t* peer_digest)
{
    if (!hc || (hc->resolved_valid && hc->resolved_through == kNoNext))
        return 0;
    const uint32_t t = hc->resolved_valid ? hc->resolved_through + 1 : 0;
    if (!local_has(hc, t) || !peer_has(hc, t))
        return 0;
    const uint32_t s = slot_of(t);
    const uint32_t local = hc->local_digest[s];
    if (local == hc->peer_digest[s] && !hc->disagree[s])
        return 0;
    uint32_t peer = hc->peer_digest[s];
    if (hc->disagree[s]) {
        for (uint32_t p = 0; p < RNET_HC_PEERS; ++p) {
            if ((hc->peer_mask & (1u << p)) && hc->peer_digests[s][p] != local) {
                peer = hc->peer_digests[s][p];
                break;
            }
        }
    }
    if (tick)
        *tick = t;
    if (local_digest)
        *local_digest = local;
    if (peer_digest)
        *peer_digest = peer;
    return 1;
}

int rnet_hc_heal_stale_gap(RNetHashConfirm* hc)
{
    if (!hc || !hc->resolved_valid || hc->resolved_through == kNoNext)
        return 0;
    const uint32_t through = hc->resolved_through;
    const uint32_t n = through + 1;
    // A peer's frame commit travels once: when it was lost, only its own slot being reused would
    // otherwise let the watermark pass it, long after the snapshots and inputs it guards are gone.
    // A tick the peer reported waits for this machine's own digest.
    if (peer_has(hc, n))
        return 0;
    bool agree = false, fork = false;
    uint32_t best = 0, first_fork = 0;
    for (uint32_t s = 0; s < RNET_HC_SLOTS; ++s) {
        if (!hc->local_present[s] || !hc->peer_present[s])
            continue;
        const uint32_t t = hc->local_tick[s];
        if (t <= through || t != hc->peer_tick[s])
            continue;
        if (hc->local_digest[s] != hc->peer_digest[s] || hc->disagree[s]) {
            if (!fork || t < first_fork)
                first_fork = t;
            fork = true;
        } else if (!agree || t > best) {
            best = t;
            agree = true;
        }
    }
    // A fork beyond the gap: the watermark stops just below it, so that the divergence check sees
    // it; were it left behind the gap, nothing would ever report the fork or repair it. The ticks
    // passed on the way were never compared, and the first of them may be where the machines
    // parted: they stay unconfirmed, so that no load, promotion or dropped rewind trusts them.
    uint32_t to = best;
    if (fork)
        to = first_fork - 1;
    else if (!agree)
        return 0;
    if (to <= through)
        return 0;
    if (fork) {
        hc->unproven_lo = hc->unproven_valid ? std::min(hc->unproven_lo, n) : n;
        hc->unproven_hi = to;
        hc->unproven_valid = 1;
    }
    hc->resolved_through = to;
    return 1;
}

}  // extern "C"
