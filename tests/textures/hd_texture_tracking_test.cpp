/*
 * Tests the record of which upload each VRAM halfword still belongs to, and reads the pack's
 * internal uploads, fragments, bounds and grid cells to do so. track() adds uploads, and later
 * uploads or invalidations cut older ones into fragments. The random test applies the same
 * operations to a simple Model, and check_against() compares the two after each step. The blob
 * tests save the record and load it back whole, cut short, with one bit flipped, or written by
 * hand with BlobWriter; a refused load must leave the record as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "hd_texture_pack_internal.h"
#include "pack_fixture.h"
#include "support/test_scale.h"

namespace {

using hdpack::Fragment;
using hdpack::Upload;

// Empty bytes mean that saving failed; even a record without uploads has a 24 byte header.
struct Blob {
    std::vector<uint8_t> bytes;
};

Blob save(const HdTexturePack* pack)
{
    void* data = nullptr;
    size_t size = 0;
    Blob blob;
    if (hd_texture_pack_tracking_state_save(pack, &data, &size) == 1)
        blob.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // The saved buffer belongs to the caller and is released with free(). After a failure data is
    // null, and freeing null does nothing.
    std::free(data);
    return blob;
}

class HdTextureTracking : public ::testing::Test {
protected:
    // A pack cannot be created without a numeric PNG, so it gets one; these tests do not look it
    // up. Each test has a fixture of its own, so its upload ids start at 1.
    void SetUp() override { pack_ = make_pack(dir_, {{"0-0.png", {}}}); }

    // Tracks w x h words of one value; the CRC output is checked against zlib's.
    int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t value = 0x1234)
    {
        std::vector<uint16_t> words(size_t(w) * h, value);
        // A start value other than 0 shows that a refused upload sets the CRC to 0.
        uint32_t crc = 0xDEAD;
        const int r = hd_texture_pack_track_upload(pack_.get(), x, y, w, h, words.data(), words.size(), &crc);
        if (r == 1) {
            EXPECT_EQ(crc, words_crc(words));
        } else {
            EXPECT_EQ(crc, 0u);
        }
        return r;
    }
    // This is the pack's own vector and not a copy, so references into it should not be kept
    // across calls that change the record.
    const std::vector<Upload>& uploads() const { return pack_->uploads; }

    TempDir dir_;
    PackPtr pack_;
};

// Compares by position, so the tests fix the order of the fragments as well as their extents.
void expect_fragments(const Upload& u, const std::vector<Fragment>& expected)
{
    ASSERT_EQ(u.fragments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Fragment& f = u.fragments[i];
        const Fragment& e = expected[i];
        EXPECT_EQ(f.x, e.x);
        EXPECT_EQ(f.y, e.y);
        EXPECT_EQ(f.w, e.w);
        EXPECT_EQ(f.h, e.h);
        EXPECT_EQ(f.source_x, e.source_x);
        EXPECT_EQ(f.source_y, e.source_y);
    }
}

TEST_F(HdTextureTracking, UploadAcrossBothEdgesSplitsIntoFourFragments)
{
    ASSERT_EQ(track(1000, 500, 64, 64), 1);
    ASSERT_EQ(uploads().size(), 1u);
    const Upload& u = uploads()[0];
    EXPECT_EQ(u.id, 1u);
    EXPECT_EQ(u.width, 64);
    EXPECT_EQ(u.height, 64);
    // 24 columns fit before the right edge and 40 go on at column 0; 12 rows fit before the bottom
    // and 52 go on at row 0. The source offsets 24 and 12 tell where each piece begins in the
    // upload.
    expect_fragments(u, {{1000, 500, 24, 12, 0, 0}, {0, 500, 40, 12, 24, 0}, {1000, 0, 24, 52, 0, 12},
                         {0, 0, 40, 52, 24, 12}});
    // The rectangle is the bounding box of the fragments. Pieces at both ends of the row stretch
    // it over all 1024 columns, although the middle holds nothing of this upload.
    EXPECT_EQ(u.rect.x, 0u);
    EXPECT_EQ(u.rect.w, 1024u);
    EXPECT_EQ(pack_->bounds.w, 1024u);
    EXPECT_EQ(pack_->bounds.h, 512u);
}

TEST_F(HdTextureTracking, WriteInTheMiddleLeavesTopBottomLeftRight)
{
    ASSERT_EQ(track(100, 100, 64, 64), 1);
    // The write takes columns 120..127 and rows 110..113. Top and bottom keep the full width of
    // 64; left and right have just the 4 written rows. The right piece starts at 128, which is
    // source column 28, and is 164 - 128 = 36 wide.
    hd_texture_pack_invalidate(pack_.get(), 120, 110, 8, 4);
    expect_fragments(uploads()[0], {{100, 100, 64, 10, 0, 0},
                                    {100, 114, 64, 50, 0, 14},
                                    {100, 110, 20, 4, 0, 10},
                                    {128, 110, 36, 4, 28, 10}});
    // A write that wraps reaches the part at the far edge.
    ASSERT_EQ(track(1020, 0, 4, 4), 1);
    // The write covers columns 1022, 1023, 0, 1 and rows 510, 511, 0, 1, so it meets the upload in
    // its top right 2 x 2 corner. No top or right piece is left, and empty ones are not stored.
    hd_texture_pack_invalidate(pack_.get(), 1022, 510, 4, 4);
    expect_fragments(uploads()[1], {{1020, 2, 4, 2, 0, 2}, {1020, 0, 2, 2, 0, 0}});
}

TEST_F(HdTextureTracking, CoveredUploadsLeaveAndIdsStay)
{
    ASSERT_EQ(track(0, 0, 16, 16), 1);
    ASSERT_EQ(track(100, 0, 16, 16), 1);
    ASSERT_EQ(track(200, 0, 16, 16), 1);
    // Columns 98..117 and rows 0..19 contain the whole second upload, which disappears; the others
    // keep their ids although their positions in the vector shift.
    hd_texture_pack_invalidate(pack_.get(), 98, 0, 20, 20);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_.get()), 2u);
    EXPECT_EQ(uploads()[0].id, 1u);
    EXPECT_EQ(uploads()[1].id, 3u);
    // The same rectangle twice keeps the newer upload only.
    ASSERT_EQ(track(200, 0, 16, 16, 0x5555), 1);
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(uploads()[1].id, 4u);
    EXPECT_EQ(uploads()[1].upload_crc, words_crc(std::vector<uint16_t>(256, 0x5555)));
    // Reset forgets the uploads, not the ids.
    hd_texture_pack_reset_tracking(pack_.get());
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_.get()), 0u);
    EXPECT_EQ(pack_->bounds.w, 0u);
    ASSERT_EQ(track(5, 5, 1, 1), 1);
    // Ids 1 to 4 are used up and are not given out again after a reset.
    EXPECT_EQ(uploads()[0].id, 5u);
}

TEST_F(HdTextureTracking, RefusedUploadsChangeNothing)
{
    ASSERT_EQ(track(0, 0, 32, 32), 1);
    EXPECT_EQ(track(0, 0, 1025, 1), 0);
    EXPECT_EQ(track(0, 0, 1, 513), 0);
    EXPECT_EQ(track(0, 0, 0, 4), 0);
    EXPECT_EQ(track(0, 0, 4, 0), 0);
    // One word short of the 4 x 4 that the call below asks for.
    std::vector<uint16_t> words(15);
    uint32_t crc = 7;
    EXPECT_EQ(hd_texture_pack_track_upload(pack_.get(), 0, 0, 4, 4, words.data(), words.size(), &crc), 0);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(hd_texture_pack_track_upload(pack_.get(), 0, 0, 4, 4, nullptr, 16, &crc), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 4, 4, words.data(), 16, &crc), 0);
    ASSERT_EQ(uploads().size(), 1u);
    expect_fragments(uploads()[0], {{0, 0, 32, 32, 0, 0}});
    // A refused upload does not use up an id.
    EXPECT_EQ(pack_->next_upload_id, 2u);
    // Invalid writes do nothing either.
    hd_texture_pack_invalidate(pack_.get(), 0, 0, 0, 5);
    hd_texture_pack_invalidate(pack_.get(), 0, 0, 1025, 5);
    hd_texture_pack_invalidate(pack_.get(), 0, 0, 5, 513);
    hd_texture_pack_invalidate(nullptr, 0, 0, 5, 5);
    expect_fragments(uploads()[0], {{0, 0, 32, 32, 0, 0}});
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
    hd_texture_pack_reset_tracking(nullptr);
}

// Per halfword: which upload's data it holds and where inside that upload it came from.
struct Model {
    // 0 means that no upload owns the halfword; that works because ids start at 1.
    std::vector<uint64_t> owner = std::vector<uint64_t>(1024 * 512, 0);
    std::vector<uint16_t> sx = std::vector<uint16_t>(1024 * 512, 0);
    std::vector<uint16_t> sy = std::vector<uint16_t>(1024 * 512, 0);
    // Halfwords left per upload. An id is removed when its count reaches 0, so the size of the map
    // is the number of uploads the pack should still have.
    std::unordered_map<uint64_t, size_t> owned;

    // Covers uploads and plain writes alike; id 0 just takes halfwords away. w and h must not
    // exceed 1024 and 512, or a halfword would be visited twice in one write.
    void write(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t id)
    {
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const size_t at = size_t((y + j) & 511) * 1024 + ((x + i) & 1023);
                // The old owner has to lose its halfword before the owner is overwritten, as the
                // count can no longer be found afterwards.
                if (owner[at] && --owned[owner[at]] == 0)
                    owned.erase(owner[at]);
                owner[at] = id;
                sx[at] = uint16_t(i);
                sy[at] = uint16_t(j);
                if (id)
                    ++owned[id];
            }
    }
};

// Every invariant of the record, and the record against the model, halfword by halfword.
void check_against(const HdTexturePack& pack, const Model& model)
{
    // The upload index + 1 that claimed a halfword, or 0. One array serves all uploads, so an
    // overlap between two of them fails too. That holds for tracked records but not for loaded
    // ones, where uploads may overlap.
    std::vector<uint32_t> stamp(1024 * 512, 0);
    std::vector<std::set<uint64_t>> cells(hdpack::kGridCells);
    ASSERT_EQ(pack.uploads.size(), model.owned.size());
    // As many used slots as uploads, together with the lookup of each id below, means that the id
    // table has no stale entries.
    size_t mapped = 0;
    for (const hdpack::IdSlot& slot : pack.upload_by_id)
        mapped += slot.index != hdpack::kNoUpload;
    ASSERT_EQ(mapped, pack.uploads.size());
    uint64_t previous = 0;
    for (size_t index = 0; index < pack.uploads.size(); ++index) {
        const Upload& u = pack.uploads[index];
        // Tracked uploads stand in ascending id order, with ids from 1 up to just below the next
        // one.
        ASSERT_GT(u.id, previous);
        ASSERT_LT(u.id, pack.next_upload_id);
        previous = u.id;
        ASSERT_FALSE(u.fragments.empty());
        ASSERT_EQ(hdpack::upload_lookup(pack, u.id), &pack.uploads[index]);
        size_t area = 0;
        uint32_t x0 = 1024, y0 = 512, x1 = 0, y1 = 0;
        for (const Fragment& f : u.fragments) {
            // A fragment does not wrap; what crosses an edge has been split already.
            ASSERT_TRUE(f.w >= 1 && f.h >= 1 && f.x + f.w <= 1024 && f.y + f.h <= 512);
            ASSERT_TRUE(f.source_x + f.w <= u.width && f.source_y + f.h <= u.height);
            for (uint32_t j = 0; j < f.h; ++j)
                for (uint32_t i = 0; i < f.w; ++i) {
                    const size_t at = size_t(f.y + j) * 1024 + f.x + i;
                    // Ownership and source must both fit: a fragment in the right place with a
                    // wrong source offset would make a draw read the wrong part of the texture.
                    const bool same = stamp[at] == 0 && model.owner[at] == u.id && model.sx[at] == f.source_x + i &&
                                      model.sy[at] == f.source_y + j;
                    if (!same)
                        FAIL() << "upload " << u.id << " at " << f.x + i << "," << f.y + j << ": model owner "
                               << model.owner[at] << " source " << model.sx[at] << "," << model.sy[at]
                               << (stamp[at] ? " (fragments overlap)" : "");
                    stamp[at] = uint32_t(index + 1);
                }
            area += size_t(f.w) * f.h;
            x0 = std::min(x0, f.x);
            y0 = std::min(y0, f.y);
            x1 = std::max(x1, f.x + f.w);
            y1 = std::max(y1, f.y + f.h);
        }
        // The loop above showed that the fragments claim nothing wrong and nothing twice. An equal
        // area shows that they miss nothing either.
        ASSERT_EQ(area, model.owned.at(u.id));
        ASSERT_EQ(u.rect.x, x0);
        ASSERT_EQ(u.rect.y, y0);
        ASSERT_EQ(u.rect.w, x1 - x0);
        ASSERT_EQ(u.rect.h, y1 - y0);
        // The pack's bounds may be larger than needed but not smaller, so this tests containment
        // and not equality.
        ASSERT_TRUE(pack.bounds.x <= x0 && pack.bounds.y <= y0 && pack.bounds.x + pack.bounds.w >= x1 &&
                    pack.bounds.y + pack.bounds.h >= y1);
        std::set<uint16_t> expected_cells;
        // The grid has cells of 32 x 32 halfwords, 32 to a row. x1 and y1 are exclusive, hence the
        // - 1: columns 20..63 give cells 0 and 1, while 64 / 32 would add cell 2. Cells follow the
        // bounding box, so a wrapped upload is also listed in cells where it owns nothing.
        for (uint32_t row = y0 / 32; row <= (y1 - 1) / 32; ++row)
            for (uint32_t column = x0 / 32; column <= (x1 - 1) / 32; ++column) {
                expected_cells.insert(uint16_t(column + 32 * row));
                cells[column + 32 * row].insert(u.id);
            }
        ASSERT_EQ(std::set<uint16_t>(u.cells.begin(), u.cells.end()), expected_cells);
        // The sets hide duplicates, so the sizes are compared as well.
        ASSERT_EQ(u.cells.size(), expected_cells.size());
    }
    // The same relation from the other side: a cell must list the uploads that reach it, without
    // stale ids or repeats.
    for (size_t c = 0; c < hdpack::kGridCells; ++c) {
        ASSERT_EQ(std::set<uint64_t>(pack.cells[c].begin(), pack.cells[c].end()), cells[c]) << "cell " << c;
        ASSERT_EQ(pack.cells[c].size(), cells[c].size()) << "cell " << c;
    }
}

TEST_F(HdTextureTracking, RandomWritesMatchAPerHalfwordModel)
{
    // The fixed seed repeats the same steps on each run with the same standard library, so a
    // failing step can be reproduced.
    std::mt19937 rng(20261219);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    auto size = [&](uint32_t limit) {
        const uint32_t kind = pick(0, 9);
        // One size in ten is drawn from the full range, one is the limit itself, and the other
        // eight stay within 96, so that many uploads can live side by side.
        return kind == 0 ? pick(1, limit) : kind == 1 ? limit : pick(1, 96);
    };
    // A quarter of the positions fall in the last 80 columns or rows, which makes wrapping common.
    auto coordinate = [&](uint32_t limit) { return pick(0, 3) == 0 ? pick(limit - 80, limit - 1) : pick(0, limit - 1); };
    Model model;
    const int steps = velmora::test::sized(500, 150);
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        // Of 100 values, 50 are uploads, 47 writes, 1 a reset and 2 a trip through a blob.
        const uint32_t op = pick(0, 99);
        if (op < 50) {
            const uint32_t x = coordinate(1024), y = coordinate(512), w = size(1024), h = size(512);
            // Read before track(), which moves the next id on.
            const uint64_t id = pack_->next_upload_id;
            ASSERT_EQ(track(uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), uint16_t(step)), 1);
            model.write(x, y, w, h, id);
        } else if (op < 97) {
            // Coordinates beyond the VRAM fold back, as the GPU's own do.
            const uint32_t x = coordinate(1024) + (pick(0, 9) == 0 ? 1024 : 0), y = coordinate(512);
            uint32_t w = size(1024), h = size(512);
            // One write in twenty gets a width of 0 or 1025. The pack must ignore it, so the model
            // skips it below.
            if (pick(0, 19) == 0)
                w = pick(0, 1) ? 0 : 1025;
            hd_texture_pack_invalidate(pack_.get(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
            if (w >= 1 && w <= 1024 && h >= 1 && h <= 512)
                model.write(x, y, w, h, 0);
        } else if (op < 98) {
            hd_texture_pack_reset_tracking(pack_.get());
            // The model forgets its owners but needs no id counter, as ids are taken from the pack
            // at each upload.
            model = Model{};
        } else {
            // Through the blob and back: the same record, ids continuing.
            const Blob blob = save(pack_.get());
            ASSERT_FALSE(blob.bytes.empty());
            hd_texture_pack_reset_tracking(pack_.get());
            ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), blob.bytes.data(), blob.bytes.size()), 1);
        }
        // The assertions in check_against() end that function alone, so the loop has to look for a
        // failure itself.
        check_against(*pack_, model);
        if (HasFatalFailure())
            return;
    }
}

// A record with several uploads, wraps and cut fragments, for the blob tests.
void fill_record(HdTexturePack* pack)
{
    // 4096 words are enough for the largest rectangles, 64 x 64 and 8 x 512; smaller ones use the
    // front part.
    std::vector<uint16_t> words(64 * 64, 0x4321);
    const uint16_t rects[][4] = {{1000, 500, 64, 64}, {10, 10, 40, 20}, {300, 200, 64, 64}, {600, 0, 8, 512}};
    for (const auto& r : rects)
        ASSERT_EQ(hd_texture_pack_track_upload(pack, r[0], r[1], r[2], r[3], words.data(), words.size(), nullptr), 1);
    // The first write punches a hole into the third upload and leaves four pieces. The second
    // wraps from column 1020 to column 5 and cuts the first upload on both sides of the edge. The
    // last cuts the first upload and, in rows 10..14, the second.
    hd_texture_pack_invalidate(pack, 320, 220, 8, 8);
    hd_texture_pack_invalidate(pack, 1020, 0, 10, 10);
    hd_texture_pack_invalidate(pack, 12, 0, 4, 15);
}

TEST_F(HdTextureTracking, BlobRoundTripsExactly)
{
    fill_record(pack_.get());
    const Blob blob = save(pack_.get());
    ASSERT_FALSE(blob.bytes.empty());
    size_t fragments = 0;
    for (const Upload& u : uploads())
        fragments += u.fragments.size();
    // A header of 24 bytes, 20 per upload and 12 per fragment, with nothing between or after them.
    EXPECT_EQ(blob.bytes.size(), 24 + 20 * uploads().size() + 12 * fragments);
    EXPECT_EQ(std::memcmp(blob.bytes.data(), "HDT1", 4), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(blob.bytes.data(), blob.bytes.size()), 1);

    TempDir other_dir;
    PackPtr other = make_pack(other_dir, {{"1-1.png", {}}});
    // The other pack holds a different PNG: a record is not tied to the pack that saved it.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other.get(), blob.bytes.data(), blob.bytes.size()), 1);
    EXPECT_EQ(other->next_upload_id, pack_->next_upload_id);
    EXPECT_EQ(save(other.get()).bytes, blob.bytes);
    // The loaded record works like the saved one: invalidation and ids go on.
    hd_texture_pack_invalidate(other.get(), 0, 0, 1024, 512);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(other.get()), 0u);
    std::vector<uint16_t> word(1, 1);
    ASSERT_EQ(hd_texture_pack_track_upload(other.get(), 0, 0, 1, 1, word.data(), 1, nullptr), 1);
    // pack_ has tracked nothing since the save, so its next id is the one the other pack must give
    // out.
    EXPECT_EQ(other->uploads[0].id, pack_->next_upload_id);

    // No pack: the empty record; loading it clears tracking but keeps nothing else.
    const Blob empty = save(nullptr);
    ASSERT_EQ(empty.bytes.size(), 24u);
    // Byte 8 is the low byte of the next id, after four bytes of magic and four of version.
    EXPECT_EQ(empty.bytes[8], 1);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), empty.bytes.data(), empty.bytes.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_.get()), 0u);
    EXPECT_EQ(pack_->next_upload_id, 1u);
    EXPECT_EQ(pack_->bounds.w, 0u);
    // Without a pack there is nothing to fill, but the blob is still checked: the whole one passes
    // and one byte less fails.
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, blob.bytes.data(), blob.bytes.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, blob.bytes.data(), blob.bytes.size() - 1), 0);
    // Junk start values show that a save with one output missing clears the other.
    void* data = &data;
    size_t size = 9;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), &data, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
}

// Any change a loader refuses leaves the record exactly as it was; any change it accepts is a
// record that saves back to the same bytes.
TEST_F(HdTextureTracking, DamagedBlobsLoadAllOrNothing)
{
    fill_record(pack_.get());
    const Blob blob = save(pack_.get());
    TempDir target_dir;
    PackPtr target = make_pack(target_dir, {{"1-1.png", {}}});
    std::vector<uint16_t> words(16, 9);
    // The target needs an upload of its own, or a refused load that wiped the record would go
    // unnoticed.
    ASSERT_EQ(hd_texture_pack_track_upload(target.get(), 500, 300, 4, 4, words.data(), words.size(), nullptr), 1);
    const Blob before = save(target.get());

    // Each shorter length is refused, from 0 up to one byte less than the whole blob.
    for (size_t cut = 0; cut < blob.bytes.size(); ++cut) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(blob.bytes.data(), cut), 0) << cut;
        ASSERT_EQ(hd_texture_pack_tracking_state_load(target.get(), blob.bytes.data(), cut), 0) << cut;
    }
    EXPECT_EQ(save(target.get()).bytes, before.bytes);
    size_t accepted = 0;
    for (size_t bit = 0; bit < blob.bytes.size() * 8; ++bit) {
        std::vector<uint8_t> damaged = blob.bytes;
        damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
        const int checked = hd_texture_pack_tracking_state_check(damaged.data(), damaged.size());
        const int loaded = hd_texture_pack_tracking_state_load(target.get(), damaged.data(), damaged.size());
        // The check and the load must agree, so a caller can test a blob first and rely on the
        // load that follows.
        ASSERT_EQ(checked, loaded) << bit;
        if (loaded) {
            ++accepted;
            ASSERT_EQ(save(target.get()).bytes, damaged) << bit;
            // An accepted blob has replaced the target's record, so the original is put back
            // before the next bit is tried.
            ASSERT_EQ(hd_texture_pack_tracking_state_load(target.get(), before.bytes.data(), before.bytes.size()), 1);
        } else {
            ASSERT_EQ(save(target.get()).bytes, before.bytes) << bit;
        }
    }
    EXPECT_GT(accepted, 0u);  // CRC bits and fragment moves into free space are fine
}

// Blob writer for hand-made records.
struct BlobWriter {
    std::vector<uint8_t> bytes;
    // Low byte first, as the format demands, whatever the machine's own order.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void u16(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // The count is written as given and not compared with the uploads that follow, so a test can
    // make a header that lies. The 64-bit id goes out as low word, then high word.
    void header(uint64_t next_id, uint32_t uploads, uint32_t reserved = 0, uint32_t version = 1)
    {
        bytes.insert(bytes.end(), {'H', 'D', 'T', '1'});
        u32(version);
        u32(uint32_t(next_id));
        u32(uint32_t(next_id >> 32));
        u32(uploads);
        u32(reserved);
    }
    // 20 bytes. fragments is a count as well and is independent of the fragment() calls that
    // follow.
    void upload(uint64_t id, uint32_t w, uint32_t h, uint32_t fragments, uint32_t crc = 0)
    {
        u32(uint32_t(id));
        u32(uint32_t(id >> 32));
        u32(crc);
        u16(w);
        u16(h);
        u32(fragments);
    }
    // 12 bytes: place and size in VRAM, then the position inside the upload.
    void fragment(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx = 0, uint32_t sy = 0)
    {
        for (uint32_t v : {x, y, w, h, sx, sy})
            u16(v);
    }
};

TEST_F(HdTextureTracking, HandMadeBlobsFollowEveryRule)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    };
    // Runs edit on an empty writer and returns its bytes, so that each case can be built in place.
    auto one = [](auto&& edit) {
        BlobWriter b;
        edit(b);
        return b.bytes;
    };
    std::vector<Case> cases;
    // This case must stay first, as the extra byte case and the size test at the end reuse its
    // bytes.
    cases.push_back({"two uploads", one([](BlobWriter& b) {
                         b.header(10, 2);
                         b.upload(3, 16, 16, 2);
                         b.fragment(0, 0, 16, 8, 0, 0);
                         b.fragment(0, 8, 16, 8, 0, 8);
                         b.upload(9, 4, 4, 1);
                         b.fragment(1020, 508, 4, 4);
                     }),
                     1});
    // Accepted, and saved again in the same order, so a loaded record need not have ascending ids
    // as a tracked one has.
    cases.push_back({"ids out of order", one([](BlobWriter& b) {
                         b.header(10, 2);
                         b.upload(9, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                         b.upload(3, 4, 4, 1);
                         b.fragment(8, 0, 4, 4);
                     }),
                     1});
    // Tracking cannot produce this, as a new upload takes the halfwords away from the old one. A
    // load allows it, and a draw covered by both is then ambiguous.
    cases.push_back({"uploads overlapping each other", one([](BlobWriter& b) {
                         b.header(3, 2);
                         b.upload(1, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                         b.upload(2, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                     }),
                     1});
    cases.push_back({"extra byte", [&] {
                         auto v = cases[0].bytes;
                         v.push_back(0);
                         return v;
                     }(),
                     0});
    cases.push_back({"duplicate id", one([](BlobWriter& b) {
                         b.header(10, 2);
                         b.upload(3, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                         b.upload(3, 4, 4, 1);
                         b.fragment(8, 0, 4, 4);
                     }),
                     0});
    cases.push_back({"id equal to the next id", one([](BlobWriter& b) {
                         b.header(3, 1);
                         b.upload(3, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                     }),
                     0});
    cases.push_back({"id 0", one([](BlobWriter& b) {
                         b.header(3, 1);
                         b.upload(0, 4, 4, 1);
                         b.fragment(0, 0, 4, 4);
                     }),
                     0});
    cases.push_back({"overlapping fragments of one upload", one([](BlobWriter& b) {
                         b.header(3, 1);
                         b.upload(1, 16, 16, 2);
                         // Rows 0..8 and 8..15 share row 8. With a height of 8 the two would just
                         // touch, which is allowed.
                         b.fragment(0, 0, 16, 9, 0, 0);
                         b.fragment(0, 8, 16, 8, 0, 8);
                     }),
                     0});
    cases.push_back({"touching fragments of one upload", one([](BlobWriter& b) {
                         b.header(3, 1);
                         b.upload(1, 128, 1, 2);
                         b.fragment(0, 0, 64, 1, 0, 0);
                         b.fragment(64, 0, 64, 1, 64, 0);
                     }),
                     1});
    cases.push_back({"reserved not 0", one([](BlobWriter& b) { b.header(3, 0, 1); }), 0});
    cases.push_back({"version 2", one([](BlobWriter& b) { b.header(3, 0, 0, 2); }), 0});
    cases.push_back({"next id 0", one([](BlobWriter& b) { b.header(0, 0); }), 0});
    cases.push_back({"no uploads", one([](BlobWriter& b) { b.header(1, 0); }), 1});
    // The high word is 256 here, so a loader that kept just the low word would see a next id of 0
    // and refuse.
    cases.push_back({"next id above 32 bits", one([](BlobWriter& b) { b.header(1ull << 40, 0); }), 1});
    cases.push_back({"8193 uploads", one([](BlobWriter& b) { b.header(9000, 8193); }), 0});
    cases.push_back({"no fragment", one([](BlobWriter& b) {
                         b.header(3, 1);
                         b.upload(1, 4, 4, 0);
                     }),
                     0});
    for (auto [w, h] : {std::pair{0u, 4u}, {1025u, 4u}, {4u, 0u}, {4u, 513u}})
        cases.push_back({"upload size", one([w = w, h = h](BlobWriter& b) {
                             b.header(3, 1);
                             b.upload(1, w, h, 1);
                             b.fragment(0, 0, 1, 1);
                         }),
                         0});
    // x, y, w, h, source x, source y for an upload of 16 x 16. In turn they break the minimum
    // size, the start inside VRAM, the end inside VRAM (1020 + 5 = 1025 and 510 + 3 = 513), the
    // source start, and the source end (13 + 4 = 17).
    const uint32_t bad_fragments[][6] = {{0, 0, 0, 1, 0, 0},    {0, 0, 1, 0, 0, 0},    {1024, 0, 1, 1, 0, 0},
                                         {0, 512, 1, 1, 0, 0},  {1020, 0, 5, 1, 0, 0}, {0, 510, 1, 3, 0, 0},
                                         {0, 0, 1, 1, 16, 0},   {0, 0, 1, 1, 0, 16},   {0, 0, 4, 1, 13, 0},
                                         {0, 0, 1, 4, 0, 13}};
    for (const auto& f : bad_fragments)
        cases.push_back({"fragment rule", one([&f](BlobWriter& b) {
                             b.header(3, 1);
                             b.upload(1, 16, 16, 1);
                             b.fragment(f[0], f[1], f[2], f[3], f[4], f[5]);
                         }),
                         0});
    // 0x40000 fragments are allowed in all, one more is not.
    for (uint32_t count : {0x40000u, 0x40001u})
        cases.push_back({"fragment total", one([count](BlobWriter& b) {
                             b.header(2, 1);
                             b.upload(1, 1024, 512, count);
                             for (uint32_t i = 0; i < count; ++i)
                                 b.fragment(i % 1024, i / 1024, 1, 1, i % 1024, i / 1024);
                         }),
                         count == 0x40000 ? 1 : 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), c.expected);
        // The current record is kept for both outcomes: it is restored after an accepted blob and
        // compared after a refused one.
        const Blob before = save(pack_.get());
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), c.bytes.data(), c.bytes.size()), c.expected);
        if (c.expected) {
            // An accepted blob has to save back byte for byte, with the order of uploads and
            // fragments kept.
            EXPECT_EQ(save(pack_.get()).bytes, c.bytes);
            ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), before.bytes.data(), before.bytes.size()), 1);
        } else {
            EXPECT_EQ(save(pack_.get()).bytes, before.bytes);
        }
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    // 8 MiB and one byte. The header comes from a valid case, so magic and version give no reason
    // for the refusal.
    std::vector<uint8_t> big(0x800001, 0);
    std::memcpy(big.data(), cases[0].bytes.data(), 24);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(big.data(), big.size()), 0);
}

}  // namespace
