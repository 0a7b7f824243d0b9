// Upload tracking of the content-hashed pack: snapshots, splits, coalescing, budget, copies,
// reset and carry-over, on VRAM filled by the test.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duck_texture_pack_internal.h"
#include "psx/duck_texture_pack.h"
#include "temp_dir.h"

namespace {

// Packs are created through the C interface and must go back through its destroy function. The
// tests hold several packs at once, and each DuckPtr releases its own.
struct DuckDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using DuckPtr = std::unique_ptr<DuckTexturePack, DuckDeleter>;

// Gives each test a pack over an empty folder, so default settings apply and no replacement images
// exist, together with a VRAM array the test may change at will. The tests read the pack's
// internal lists directly.
class DuckTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // VRAM is 1024 halfwords wide and 512 rows high, 1 MiB in all, so the halfword at (x, y)
        // has the index y * 1024 + x.
        vram.resize(1024 * 512);
        // The fixed seed gives the same contents in every run, and random words make different
        // rectangles hash differently.
        std::mt19937 rng(11);
        for (uint16_t& w : vram) w = static_cast<uint16_t>(rng());
        pack = open(dir.path);
    }
    // Used again by tests that need a second pack, over the same folder or another one. A failure
    // is reported with the text from the create function.
    DuckPtr open(const std::filesystem::path& folder)
    {
        DuckTexturePack* p = nullptr;
        char error[128];
        EXPECT_EQ(duck_texture_pack_create(folder.c_str(), &p, error, sizeof error), 1) << error;
        return DuckPtr(p);
    }
    // Passes on the result: 1 when the upload is now tracked, 0 when it was refused. The upload is
    // read from the current contents of vram, so a test must change the array first.
    int track(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        return duck_texture_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size());
    }
    // Writes each tracked upload as "x,y,w,h/splits" in list order, so that one comparison checks
    // rectangles, split counts and order together.
    std::vector<std::string> rects() const
    {
        std::vector<std::string> out;
        for (const duck::Upload& u : pack->uploads)
            out.push_back(std::to_string(u.rect.x) + "," + std::to_string(u.rect.y) + "," + std::to_string(u.rect.w) +
                          "," + std::to_string(u.rect.h) + "/" + std::to_string(u.splits));
        return out;
    }
    // Hashes VRAM as it is now. Comparing this with a source's stored hash tells whether the
    // snapshot still matches.
    uint64_t hash_of(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
    {
        return duck_texture_hash_rect(vram.data(), vram.size(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
    }

    // Members are destroyed in reverse order, so the pack goes before the VRAM array and the
    // folder it was opened on.
    TempDir dir;
    std::vector<uint16_t> vram;
    DuckPtr pack;
};

using Rects = std::vector<std::string>;

TEST_F(DuckTracking, UploadSnapshotsAndHashes)
{
    // 1000 + 24 is 1024 and 500 + 12 is 512: the rectangle touches both edges without crossing
    // them and must be accepted.
    ASSERT_EQ(track(1000, 500, 24, 12), 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    const duck::Source& s = *pack->uploads[0].source;
    EXPECT_EQ(s.hash, hash_of(1000, 500, 24, 12));
    // The snapshot is packed without gaps. Index 23 is the last halfword of the first row, at x
    // 1023, and index 24 begins the next row at x 1000, y 501.
    EXPECT_EQ(s.pixels[23], vram[500 * 1024 + 1023]);
    EXPECT_EQ(s.pixels[24], vram[501 * 1024 + 1000]);
    EXPECT_EQ(pack->snapshot_bytes, 24u * 12 * 2);
    // Snapshots are private: later VRAM changes do not reach them.
    vram[500 * 1024 + 1000] ^= 1;
    EXPECT_NE(s.hash, hash_of(1000, 500, 24, 12));

    // A dummy entry: tracking an upload has to empty the cache of matches, since those were found
    // for the earlier contents.
    pack->match_cache.push_back({});
    ASSERT_EQ(track(0, 0, 8, 8), 1);
    EXPECT_TRUE(pack->match_cache.empty());
    // One halfword short of full VRAM is refused, even though an 8 x 8 read at the origin would
    // stay inside the array.
    EXPECT_EQ(duck_texture_pack_track_upload(pack.get(), 0, 0, 8, 8, vram.data(), vram.size() - 1), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(pack.get(), 0, 0, 8, 8, nullptr, vram.size()), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 8, 8, vram.data(), vram.size()), 0);
    EXPECT_EQ(rects(), Rects{"1000,500,24,12/0"});  // the refused uploads still invalidated (0, 0, 8, 8)
}

TEST_F(DuckTracking, UploadPastTheEdgeIsNotTrackedButWrapsItsInvalidation)
{
    ASSERT_EQ(track(0, 0, 4, 4), 1);
    ASSERT_EQ(track(1016, 0, 4, 4), 1);
    ASSERT_EQ(track(500, 0, 4, 4), 1);
    // 1020 + 5 is one past the edge. The write covers x 1020 to 1023 and wraps to x 0, so the
    // upload at 0 is dropped, while those at 1016 to 1019 and 500 to 503 stay.
    EXPECT_EQ(track(1020, 0, 5, 4), 0);
    EXPECT_EQ(rects(), (Rects{"1016,0,4,4/0", "500,0,4,4/0"}));
    EXPECT_EQ(pack->sources.size(), 2u);  // the dropped upload's source is retired
}

TEST_F(DuckTracking, InvalidationWrapsIntoFourPieces)
{
    // The first four uploads are exactly the pieces that the 8 x 4 write at (1020, 510) falls
    // into. The last two lie directly beside it and must survive.
    for (auto [x, y] : {std::pair{1020, 510}, {0, 510}, {1020, 0}, {0, 0}, {1016, 510}, {4, 0}}) ASSERT_EQ(track(x, y, 4, 2), 1);
    // Cached rectangle hashes follow the same rule: the one at (1022, 511) lies inside a piece and
    // goes, the one at (8, 8) stays.
    pack->rect_hashes.push_back({{1022, 511, 1, 1}, 1, vram.data()});
    pack->rect_hashes.push_back({{8, 8, 1, 1}, 2, vram.data()});
    uint64_t revision = pack->revision;
    duck_texture_pack_invalidate(pack.get(), 1020, 510, 8, 4);
    EXPECT_EQ(rects(), (Rects{"1016,510,4,2/0", "4,0,4,2/0"}));
    // The four pieces count as one change.
    EXPECT_EQ(pack->revision, revision + 1);
    ASSERT_EQ(pack->rect_hashes.size(), 1u);
    EXPECT_EQ(pack->rect_hashes[0].hash, 2u);
    // Coordinates wrap too; zero sizes do nothing; sizes past VRAM reset everything.
    duck_texture_pack_invalidate(pack.get(), 1024 + 4, 512, 1, 1);
    // 1028 wraps to 4 and 512 wraps to 0, which hits the upload at (4, 0).
    EXPECT_EQ(rects(), Rects{"1016,510,4,2/0"});
    // A width of 0x10000 has 16 zero low bits and counts as zero, so nothing is dropped, although
    // the number is far above the 1024 that would reset everything.
    duck_texture_pack_invalidate(pack.get(), 0, 0, 0x10000, 5);
    EXPECT_EQ(rects().size(), 1u);
    // One halfword more than the VRAM width resets all tracking, including the upload at row 510
    // that this one-row write would not reach.
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1025, 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());
}

TEST_F(DuckTracking, SplitsFollowTheLimit)
{
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    duck_texture_pack_invalidate(pack.get(), 16, 16, 1, 1);
    EXPECT_TRUE(pack->uploads.empty());  // default: a one-halfword write drops the whole upload

    // Now an upload may be cut once. The fragments carry the count, so a second partial write
    // drops the fragment it hits.
    pack->config.max_vram_write_splits = 1;
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    duck_texture_pack_invalidate(pack.get(), 16, 16, 8, 8);
    // The 8 x 8 hole at (16, 16) leaves strips above and below at full width, then left and right
    // pieces at the height of the hole. Their areas, 1024 + 2560 + 128 + 320, make 4032, which is
    // 4096 less the 64 overwritten.
    EXPECT_EQ(rects(), (Rects{"0,0,64,16/1", "0,24,64,40/1", "0,16,16,8/1", "24,16,40,8/1"}));
    // The fragments share the snapshot of the whole upload; splitting copies no pixels.
    EXPECT_EQ(pack->sources.size(), 1u);
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1, 1);  // the fragment has used its split
    EXPECT_EQ(rects(), (Rects{"0,24,64,40/1", "0,16,16,8/1", "24,16,40,8/1"}));
    // A write covering a fragment drops it without fragments.
    duck_texture_pack_invalidate(pack.get(), 0, 16, 16, 8);
    // The write equals the left fragment exactly. It is gone and the lower and right ones remain.
    EXPECT_EQ(rects().size(), 2u);
}

// An upload that continues the right or lower side of a tracked one is merged into it, giving one
// source for a texture sent in pieces. The limits apply to the size of the incoming upload: the
// merged width of 96 exceeds 64 and is allowed.
TEST_F(DuckTracking, CoalescingRightAndBelowOnly)
{
    pack->config.max_vram_write_coalesce_width = 64;
    pack->config.max_vram_write_coalesce_height = 16;
    ASSERT_EQ(track(0, 0, 64, 16), 1);
    ASSERT_EQ(track(64, 0, 32, 16), 1);
    EXPECT_EQ(rects(), Rects{"0,0,96,16/0"});
    EXPECT_EQ(pack->sources.size(), 1u);
    // The merged source is hashed over the whole new rectangle, as if it had been uploaded in one
    // piece.
    EXPECT_EQ(pack->uploads[0].source->hash, hash_of(0, 0, 96, 16));
    // 3072 bytes, the merged snapshot alone; those of the two pieces no longer count.
    EXPECT_EQ(pack->snapshot_bytes, 96u * 16 * 2);
    ASSERT_EQ(track(96, 16, 32, 16), 1);  // touches a corner only
    EXPECT_EQ(rects(), (Rects{"0,0,96,16/0", "96,16,32,16/0"}));
    ASSERT_EQ(track(96, 32, 32, 16), 1);  // directly below the last one
    EXPECT_EQ(rects(), (Rects{"0,0,96,16/0", "96,16,32,32/0"}));
    // A source a draw has sampled is never widened.
    pack->uploads.back().source->used_by_draw = 1;
    // It lies directly below the last upload with the same width and would be merged if the source
    // had not been used by a draw. It becomes the third entry instead.
    ASSERT_EQ(track(96, 48, 32, 16), 1);
    EXPECT_EQ(rects().size(), 3u);
    ASSERT_EQ(track(0, 100, 8, 8), 1);
    ASSERT_EQ(track(8, 100, 65, 8), 1);  // wider than the limit
    EXPECT_EQ(rects().size(), 5u);
}

TEST_F(DuckTracking, SnapshotBudgetAndEviction)
{
    // With no budget even the two bytes of a single halfword are refused, and the reason is left
    // in the pack's error text.
    pack->max_hash_cache_vram_usage = 0;
    EXPECT_EQ(track(0, 0, 1, 1), 0);
    EXPECT_EQ(pack->error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_TRUE(pack->uploads.empty());

    pack->error.clear();
    // 1 << 20 bytes is exactly one snapshot of the whole VRAM, so the next upload fills the budget
    // to the last byte.
    pack->max_hash_cache_vram_usage = 1u << 20;
    ASSERT_EQ(track(0, 0, 1024, 512), 1);
    EXPECT_EQ(pack->snapshot_bytes, 1u << 20);
    pack->config.max_vram_write_splits = 1;
    // Cuts a one-halfword hole. The four fragments still share the full 1 MiB snapshot, so the
    // budget stays used up.
    duck_texture_pack_invalidate(pack.get(), 100, 100, 1, 1);
    ASSERT_EQ(pack->uploads.size(), 4u);
    ASSERT_EQ(track(2000, 0, 1, 1), 0);  // past the edge: invalidated at (976, 0), not tracked
    // A new snapshot evicts the oldest source with every fragment still showing it.
    ASSERT_EQ(track(100, 100, 1, 1), 1);
    // The new upload lies in the hole and overlaps no fragment. Only the need for two more bytes
    // removes the old source, and the fragments go with it because their snapshot is gone.
    EXPECT_EQ(rects(), Rects{"100,100,1,1/0"});
    EXPECT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->snapshot_bytes, 2u);
    EXPECT_TRUE(pack->error.empty());
}

TEST_F(DuckTracking, UploadCountLimitEvictsTheOldest)
{
    // 8193 separate uploads of one halfword, row after row, one more than the limit. The last
    // lands at (0, 8), and the one at (0, 0) is evicted, so the list now starts at x 1.
    for (uint32_t i = 0; i < 8193; i++) ASSERT_EQ(track(i % 1024, i / 1024, 1, 1), 1);
    EXPECT_EQ(pack->uploads.size(), 8192u);
    EXPECT_EQ(pack->sources.size(), 8192u);
    EXPECT_EQ(pack->uploads.front().rect.x, 1u);
    EXPECT_EQ(pack->snapshot_bytes, 8192u * 2);
}

// begin_copy forgets the destination. end_copy, called after the pixels have moved, tracks the
// affected upload again with a fresh snapshot. With the switch off, the second step brings nothing
// back.
TEST_F(DuckTracking, CopiesConvertedToWrites)
{
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    uint64_t old_hash = pack->uploads[0].source->hash;
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 0);  // nothing pending
    EXPECT_EQ(rects(), Rects{"0,0,64,64/0"});

    pack->config.convert_copies_to_writes = 1;
    // Has to run before the pixels change, because it is the last moment at which the upload under
    // the destination is still known. That upload leaves the list until end_copy.
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 200, 200, 8, 8, 8, 8, vram.data(), vram.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());
    // Does the copy itself between the two calls; the pack only watches and does not write VRAM.
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++) vram[(8 + y) * 1024 + 8 + x] = vram[(200 + y) * 1024 + 200 + x];
    uint64_t revision = pack->revision;
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
    EXPECT_EQ(rects(), Rects{"0,0,64,64/0"});
    // The restored 64 x 64 rectangle is hashed from current VRAM, with the copied 8 x 8 block in
    // it, hence the different hash.
    EXPECT_EQ(pack->uploads[0].source->hash, hash_of(0, 0, 64, 64));
    EXPECT_NE(pack->uploads[0].source->hash, old_hash);
    EXPECT_EQ(pack->revision, revision + 1);
    EXPECT_EQ(pack->sources.size(), 1u);

    // Switch off: the copy is only a write to its destination.
    pack->config.convert_copies_to_writes = 0;
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 200, 200, 8, 8, 8, 8, vram.data(), vram.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());

    // Copies that wrap are not followed; their destination is forgotten.
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    // 1000 + 25 passes the right edge, so the source wraps. The return of 0 means that no copy is
    // pending, and the end_copy after it returns 0 as well.
    EXPECT_EQ(duck_texture_pack_begin_copy(pack.get(), 1000, 0, 0, 0, 25, 1, vram.data(), vram.size()), 0);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 0);
}

TEST_F(DuckTracking, ResetAndCarryOver)
{
    // Leads to five uploads on two sources: four fragments of the 64 x 64 upload and one whole 4 x
    // 4 upload, which then gets an observation.
    pack->config.max_vram_write_splits = 1;
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    duck_texture_pack_invalidate(pack.get(), 16, 16, 8, 8);
    ASSERT_EQ(track(100, 100, 4, 4), 1);
    pack->uploads.back().source->observations.push_back([] {
        duck::Observation o;
        o.mode = 1;
        o.clut_y = 480;
        o.palette_count = 256;
        return o;
    }());

    // Same root: sharing of one source by four fragments is kept, the dump history is shared.
    DuckPtr same = open(dir.path);
    ASSERT_EQ(duck_texture_pack_copy_tracking(same.get(), pack.get()), 1);
    EXPECT_EQ(same->uploads.size(), 5u);
    EXPECT_EQ(same->sources.size(), 2u);
    EXPECT_EQ(same->uploads[0].source, same->uploads[3].source);
    // The sources are copied, not shared between packs, and each copy names its new owner. That
    // lets either pack be reset or destroyed without touching the other.
    EXPECT_NE(same->uploads[0].source, pack->uploads[0].source);
    EXPECT_EQ(same->uploads[0].source->owner, same.get());
    EXPECT_EQ(same->snapshot_bytes, pack->snapshot_bytes);
    EXPECT_EQ(same->pending_observations, 1u);
    EXPECT_EQ(same->dump_history, pack->dump_history);
    // The observation already belongs to this dump folder and history, so the copied source is not
    // queued for dumping again.
    EXPECT_EQ(same->uploads[4].source->pending_dump, 0);

    // Another root: sources with observations become pending; the history stays apart.
    TempDir other_dir;
    DuckPtr other = open(other_dir.path);
    ASSERT_EQ(duck_texture_pack_copy_tracking(other.get(), pack.get()), 1);
    // Nothing has been dumped under the new root, so the observed source is queued. The fragments'
    // source has no observation and therefore nothing to dump.
    EXPECT_EQ(other->uploads[4].source->pending_dump, 1);
    EXPECT_EQ(other->uploads[0].source->pending_dump, 0);
    EXPECT_NE(other->dump_history, pack->dump_history);

    // Over the new pack's budget: refused, nothing changed.
    DuckPtr small = open(other_dir.path);
    // 64 bytes cannot hold the 8192 bytes of the first source. The copy must be refused as a
    // whole, not carried out for the small sources that would fit.
    small->max_hash_cache_vram_usage = 64;
    ASSERT_EQ(track(0, 200, 1, 1), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(small.get(), pack.get()), 0);
    EXPECT_TRUE(small->uploads.empty());
    // Copying a pack onto itself reports success, and the pack keeps its uploads for the reset
    // below.
    EXPECT_EQ(duck_texture_pack_copy_tracking(pack.get(), pack.get()), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, pack.get()), 0);

    uint64_t revision = pack->revision;
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());
    EXPECT_EQ(pack->snapshot_bytes, 0u);
    EXPECT_EQ(pack->revision, revision + 1);
    EXPECT_EQ(same->uploads.size(), 5u);  // carried tracking is independent
}

}  // namespace
