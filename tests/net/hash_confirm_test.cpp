// The digest ledger: the watermark over agreed ticks, priming, several peers, slot reuse and healing.
#include <gtest/gtest.h>

#include "psx/rnet_hash_confirm.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<RNetHashConfirm> fresh()
{
    auto hc = std::make_unique<RNetHashConfirm>();
    rnet_hc_reset(hc.get());
    return hc;
}

TEST(HashConfirmTest, WatermarkStopsAtTheFirstMismatch)
{
    auto hc = fresh();
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 0), 0);
    for (uint32_t t = 0; t < 4; ++t) {
        rnet_hc_note_local(hc.get(), t, 100 + t);
        rnet_hc_note_peer(hc.get(), t, t == 3 ? 999 : 100 + t);
    }
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 2u);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 2), 1);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 3), 0);
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(rnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 3u);
    EXPECT_EQ(local, 103u);
    EXPECT_EQ(peer, 999u);
    // A corrected peer digest lets the watermark run on over everything already agreed.
    rnet_hc_note_local(hc.get(), 4, 104);
    rnet_hc_note_peer(hc.get(), 4, 104);
    rnet_hc_note_peer(hc.get(), 3, 103);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 4u);
    EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 0);
}

TEST(HashConfirmTest, PrimingIgnoresEarlierTicks)
{
    auto hc = fresh();
    rnet_hc_set_peer_mask(hc.get(), 0x1FF);
    EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0xFFu);
    rnet_hc_set_peer_mask(hc.get(), 0);
    rnet_hc_prime_after(hc.get(), 100);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 100u);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 100), 1);
    rnet_hc_note_local(hc.get(), 50, 1);
    rnet_hc_note_peer(hc.get(), 50, 2);
    EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
    rnet_hc_note_local(hc.get(), 101, 7);
    rnet_hc_note_peer(hc.get(), 101, 7);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 101u);
    // Reset keeps only the peer mask.
    rnet_hc_set_peer_mask(hc.get(), 0x3);
    rnet_hc_reset(hc.get());
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
    EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0x3u);
}

TEST(HashConfirmTest, SeveralPeersMustAllReportAndAgree)
{
    auto hc = fresh();
    rnet_hc_set_peer_mask(hc.get(), 0x3);
    rnet_hc_note_local(hc.get(), 0, 10);
    rnet_hc_note_peer_from(hc.get(), 0, 0, 10);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 0), 0);
    rnet_hc_note_peer_from(hc.get(), 5, 0, 10);  // outside the mask
    rnet_hc_note_peer_from(hc.get(), 9, 0, 10);  // beyond the peers
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 0), 0);
    rnet_hc_note_peer_from(hc.get(), 1, 0, 11);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 0), 0);
    uint32_t tick = 9, local = 0, peer = 0;
    ASSERT_EQ(rnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(local, 10u);
    EXPECT_EQ(peer, 11u);
    // Peer 1 reports again, now agreeing.
    rnet_hc_note_peer_from(hc.get(), 1, 0, 10);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 0), 1);

    // With no mask, the peer index is ignored.
    auto one = fresh();
    rnet_hc_note_local(one.get(), 0, 5);
    rnet_hc_note_peer_from(one.get(), 6, 0, 5);
    EXPECT_EQ(rnet_hc_confirm_through(one.get(), 0), 1);
}

TEST(HashConfirmTest, SlotsAreReusedEvery128Ticks)
{
    auto hc = fresh();
    rnet_hc_note_local(hc.get(), 5, 1);
    rnet_hc_note_peer(hc.get(), 5, 2);
    rnet_hc_note_local(hc.get(), 5 + 128, 3);
    rnet_hc_note_peer(hc.get(), 5 + 128, 4);
    uint32_t d = 0;
    EXPECT_EQ(rnet_hc_local_digest(hc.get(), 5, &d), 0);
    EXPECT_EQ(rnet_hc_peer_digest(hc.get(), 5, &d), 0);
    ASSERT_EQ(rnet_hc_local_digest(hc.get(), 133, &d), 1);
    EXPECT_EQ(d, 3u);
    ASSERT_EQ(rnet_hc_peer_digest(hc.get(), 133, &d), 1);
    EXPECT_EQ(d, 4u);
}

// A gap neither side reported is passed up to the newest agreeing tick, or, with a fork beyond
// it, up to just below the first forked tick, which the divergence check then reports.
TEST(HashConfirmTest, HealingPassesAGapUpToTheFirstForkBeyondIt)
{
    struct Case {
        std::vector<uint32_t> forked;  // ticks of 12..15 whose digests differ
        uint32_t through;
        uint32_t mismatch;  // 0: none reported
    };
    for (const Case& c : {Case{{}, 15, 0}, Case{{14}, 13, 14}, Case{{14, 15}, 13, 14}, Case{{12}, 11, 12}}) {
        SCOPED_TRACE(c.through);
        auto hc = fresh();
        rnet_hc_prime_after(hc.get(), 10);
        for (uint32_t t = 12; t <= 15; ++t) {
            const bool forked = std::find(c.forked.begin(), c.forked.end(), t) != c.forked.end();
            rnet_hc_note_local(hc.get(), t, t);
            rnet_hc_note_peer(hc.get(), t, forked ? 0 : t);
        }
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 10u);
        EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), 1);
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), c.through);
        uint32_t at = 0, local = 0, peer = 0;
        EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), &at, &local, &peer), c.mismatch ? 1 : 0);
        if (c.mismatch) {
            EXPECT_EQ(at, c.mismatch);
            EXPECT_EQ(local, c.mismatch);
            EXPECT_EQ(peer, 0u);
        }
        // Healed once, there is nothing more to pass.
        EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), 0);
    }
    // No gap while the peer's digest of the next tick waits for this machine's own.
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 10);
    rnet_hc_note_peer(hc.get(), 11, 1);
    rnet_hc_note_local(hc.get(), 12, 2);
    rnet_hc_note_peer(hc.get(), 12, 0);
    EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), 0);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 10u);
    EXPECT_EQ(rnet_hc_heal_stale_gap(nullptr), 0);
}

// The peer's frame commit of one tick was lost on the link and is never sent again: the watermark
// passes it once a later tick agrees, or stops below a fork known beyond it so the fork is seen.
TEST(HashConfirmTest, ALostPeerCommitIsPassedOnceALaterTickAgrees)
{
    for (const bool fork_at_14 : {false, true}) {
        auto hc = fresh();
        rnet_hc_prime_after(hc.get(), 10);
        for (uint32_t t = 11; t <= 15; ++t) {
            rnet_hc_note_local(hc.get(), t, t);
            if (t != 12)
                rnet_hc_note_peer(hc.get(), t, fork_at_14 && t >= 14 ? 0 : t);
        }
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 11u);
        EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), 1);
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), fork_at_14 ? 13u : 15u);
        uint32_t at = 0;
        EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), &at, nullptr, nullptr), fork_at_14 ? 1 : 0);
        if (fork_at_14) {
            EXPECT_EQ(at, 14u);
            // The lost tick was passed, not compared: the machines may have parted there.
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 11), 1);
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 12), 0);
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 13), 1);
            // A rerun from the watermark keeps the passed tick unconfirmed; once the fork is
            // settled and the ledger primed again, the mark is gone.
            rnet_hc_rerun_after(hc.get(), 13);
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 12), 0);
            rnet_hc_prime_after(hc.get(), 13);
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 12), 1);
        } else {
            EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 12), 1);
        }
    }
    // Nothing beyond it is known yet: the commit may still be on its way.
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 10);
    rnet_hc_note_local(hc.get(), 11, 1);
    rnet_hc_note_local(hc.get(), 12, 2);
    EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), 0);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 10u);
}

// The peers left a timeline: their digests past a tick are dropped, ours and the watermark stay,
// and a half-collected tick must be reported again by every peer.
TEST(HashConfirmTest, ForgettingPeerDigestsKeepsOursAndTheWatermark)
{
    for (const uint32_t mask : {0u, 0x3u}) {
        SCOPED_TRACE(mask);
        auto hc = fresh();
        rnet_hc_set_peer_mask(hc.get(), mask);
        auto peer = [&](uint32_t p, uint32_t t, uint32_t d) {
            if (mask)
                rnet_hc_note_peer_from(hc.get(), p, t, d);
            else if (p == 0)
                rnet_hc_note_peer(hc.get(), t, d);
        };
        for (uint32_t t = 0; t <= 14; ++t) {
            rnet_hc_note_local(hc.get(), t, 100 + t);
            for (uint32_t p = 0; p < 2; ++p)
                if (t != 14 || p == 0)
                    peer(p, t, t <= 12 ? 100 + t : 900 + t);  // 13 and 14 from the earlier pass
        }
        ASSERT_EQ(rnet_hc_resolved_through(hc.get()), 12u);
        ASSERT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 1);
        rnet_hc_forget_peer_after(hc.get(), 12);
        EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 12u);
        uint32_t d = 0;
        EXPECT_EQ(rnet_hc_local_digest(hc.get(), 13, &d), 1);
        EXPECT_EQ(d, 113u);
        EXPECT_EQ(rnet_hc_peer_digest(hc.get(), 12, &d), 1);
        EXPECT_EQ(rnet_hc_peer_digest(hc.get(), 13, nullptr), 0);
        // Peer 1 alone does not complete tick 14 with peer 0's dropped digest.
        peer(1, 14, 114);
        EXPECT_EQ(rnet_hc_peer_digest(hc.get(), 14, nullptr), 0);
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t t = 13; t <= 14; ++t)
                peer(p, t, 100 + t);
        EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 14u);
    }
    rnet_hc_forget_peer_after(nullptr, 0);
}

// The peer does not send the ticks this machine runs again after going back alone: its digests
// from the first pass must still confirm (or contradict) the rerun, or the watermark stays put.
TEST(HashConfirmTest, ARerunAloneIsCheckedAgainstThePeersFirstDigests)
{
    auto hc = fresh();
    for (uint32_t t = 0; t <= 20; ++t) {
        rnet_hc_note_local(hc.get(), t, 100 + t);
        rnet_hc_note_peer(hc.get(), t, 100 + t);
    }
    ASSERT_EQ(rnet_hc_resolved_through(hc.get()), 20u);
    rnet_hc_rerun_after(hc.get(), 10);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 10u);
    EXPECT_EQ(rnet_hc_local_digest(hc.get(), 11, nullptr), 0);
    EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
    for (uint32_t t = 11; t <= 15; ++t)
        rnet_hc_note_local(hc.get(), t, 100 + t);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 15u);
    rnet_hc_note_local(hc.get(), 16, 555);
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(rnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 16u);
    EXPECT_EQ(local, 555u);
    EXPECT_EQ(peer, 116u);
    rnet_hc_rerun_after(nullptr, 0);
}

TEST(HashConfirmTest, TheWatermarkNeverWrapsToZero)
{
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 0xFFFFFFFEu);
    rnet_hc_note_local(hc.get(), 0xFFFFFFFFu, 1);
    rnet_hc_note_peer(hc.get(), 0xFFFFFFFFu, 1);
    rnet_hc_note_local(hc.get(), 0, 1);
    rnet_hc_note_peer(hc.get(), 0, 1);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
    EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
    rnet_hc_note_local(nullptr, 0, 0);
    EXPECT_EQ(rnet_hc_resolved_through(nullptr), 0u);
}

}  // namespace
