/*
 * Feeds solid-colour frames through two stateful, in-place filters from the C interface: a blend
 * that averages a frame with the one before, and a guard that limits sudden brightness changes.
 * Both compare each frame with state kept from earlier calls, so the order of the calls inside a
 * test is part of what it checks. The first frame after creation, a reset or a size change has
 * nothing to be compared with and comes back unchanged with result 0. Pixels, return value and,
 * for the guard, statistics are checked together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "launcher/frame_filters.h"

namespace {

// A frame with padding bytes after every row, so stride handling shows.
struct Frame {
    int32_t w, h;
    size_t stride;
    std::vector<unsigned char> bytes;
    // A 3 x 2 frame with 12 bytes of padding has a stride of 24 and 2 x 24 + 4 = 52 bytes. The
    // whole buffer starts as 0xAB and only the pixels are then overwritten, which leaves the
    // padding recognisable.
    Frame(int32_t w_, int32_t h_, uint32_t fill, size_t pad = 0) : w(w_), h(h_), stride(size_t(w_) * 4 + pad)
    {
        bytes.assign(stride * size_t(h) + 4, 0xAB);  // + 4: room for an unaligned view
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                set(x, y, fill);
    }
    uint32_t* px() { return reinterpret_cast<uint32_t*>(bytes.data()); }
    // Copies the bytes out instead of casting, so the read needs no alignment. The coordinates are
    // not checked and must lie inside the frame.
    uint32_t at(int32_t x, int32_t y) const
    {
        uint32_t v;
        std::memcpy(&v, bytes.data() + size_t(y) * stride + size_t(x) * 4, 4);
        return v;
    }
    void set(int32_t x, int32_t y, uint32_t v) { std::memcpy(bytes.data() + size_t(y) * stride + size_t(x) * 4, &v, 4); }
    bool all(uint32_t v) const
    {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (at(x, y) != v)
                    return false;
        return true;
    }
    // Looks for the constructor's 0xAB from the end of the pixels up to the stride in every row.
    // Without padding that range is empty and the result is true.
    bool padding_intact() const
    {
        for (int32_t y = 0; y < h; ++y)
            for (size_t i = size_t(w) * 4; i < stride; ++i)
                if (bytes[size_t(y) * stride + i] != 0xAB)
                    return false;
        return true;
    }
};

// Lets a unique_ptr own the C handle, so it is also released when a failed ASSERT returns early
// from a test.
struct BlendDeleter {
    void operator()(RecompFrameBlend* s) const { recomp_frame_blend_destroy(s); }
};
struct GuardDeleter {
    void operator()(RecompFlashGuard* s) const { recomp_flash_guard_destroy(s); }
};
using Blend = std::unique_ptr<RecompFrameBlend, BlendDeleter>;
using Guard = std::unique_ptr<RecompFlashGuard, GuardDeleter>;

// Rewrites the frame's own pixels, so a test needs a fresh Frame for every input. The result is 1
// when the frame was averaged with a stored one and 0 when it was only stored.
int blend(RecompFrameBlend* s, Frame& f) { return recomp_frame_blend_apply(s, f.px(), f.w, f.h, f.stride); }
int guard(RecompFlashGuard* s, Frame& f) { return recomp_flash_guard_apply(s, f.px(), f.w, f.h, f.stride); }

TEST(FrameBlend, EveryByteIsTheFloorAverageWithNoCarryBetweenBytes)
{
    struct Case {
        uint32_t prev, cur, want;
    };
    // The last case mixes odd and even sums: 0x80 and 0x7F give 0x7F, 0xFF and 0x01 give 0x80, 1
    // and 2 give 1, 2 and 3 give 2. A bit leaking from one byte into its neighbour would show
    // here.
    const Case cases[] = {
        {0x0A0A0A0A, 0x0D0D0D0D, 0x0B0B0B0B},  // 10 and 13 give 11, alpha too
        {0x00000000, 0x01010101, 0x00000000},  // rounding down, no carry into the next byte
        {0xFF00FF00, 0x00FF00FF, 0x7F7F7F7F},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x80FF0102, 0x7F010203, 0x7F800102},
    };
    for (const Case& c : cases) {
        Blend s(recomp_frame_blend_create());
        Frame a(3, 2, c.prev, 12), b(3, 2, c.cur, 12);
        EXPECT_EQ(blend(s.get(), a), 0);
        EXPECT_TRUE(a.all(c.prev));
        EXPECT_EQ(blend(s.get(), b), 1);
        EXPECT_TRUE(b.all(c.want)) << std::hex << c.prev << " " << c.cur << " gave " << b.at(0, 0);
        EXPECT_TRUE(b.padding_intact());
        // The stored frame is the unblended one.
        Frame again(3, 2, c.cur, 12);
        // In the first case 0x0D averaged with a stored 0x0D stays 0x0D; had the blended 0x0B been
        // stored, this would give 0x0C.
        EXPECT_EQ(blend(s.get(), again), 1);
        EXPECT_TRUE(again.all(c.cur));
    }
}

TEST(FrameBlend, HoldingKeepsTheStoredFrameAndSizeChangesStartOver)
{
    Blend s(recomp_frame_blend_create());
    Frame none(2, 2, 0x10101010);
    EXPECT_EQ(recomp_frame_blend_apply_holding(s.get(), none.px(), 2, 2, none.stride), 0);
    EXPECT_TRUE(none.all(0x10101010));

    Frame stored(2, 2, 0x20202020);
    // The result 0 also proves that the holding call above stored nothing, since a stored frame of
    // this same size would have been blended and returned 1.
    ASSERT_EQ(blend(s.get(), stored), 0);
    for (uint32_t v : {0x40404040u, 0x60606060u}) {
        Frame f(2, 2, v);
        EXPECT_EQ(recomp_frame_blend_apply_holding(s.get(), f.px(), 2, 2, f.stride), 1);
        // Both rounds average with 0x20: 0x40 gives 0x30 and 0x60 gives 0x40. If holding had
        // stored the first round's input, the second would give 0x50. The multiplication repeats
        // the byte in all four channels.
        EXPECT_TRUE(f.all(((v & 0xFF) + 0x20) / 2 * 0x01010101u));
    }
    // Another size: the frame is untouched and becomes nothing to blend with under holding.
    Frame bigger(3, 2, 0x40404040);
    EXPECT_EQ(recomp_frame_blend_apply_holding(s.get(), bigger.px(), 3, 2, bigger.stride), 0);
    EXPECT_TRUE(bigger.all(0x40404040));
    // Still 0, because the holding call did not store the new size either; this plain call does.
    EXPECT_EQ(blend(s.get(), bigger), 0);
    EXPECT_TRUE(bigger.all(0x40404040));

    recomp_frame_blend_reset(s.get());
    Frame after_reset(3, 2, 0);
    // The size matches the stored frame, so only the reset explains the 0.
    EXPECT_EQ(blend(s.get(), after_reset), 0);
}

TEST(FrameFilters, BadArgumentsAreRejectedAndChangeNothing)
{
    Blend b(recomp_frame_blend_create());
    Guard g(recomp_flash_guard_create());
    Frame f(4, 2, 0x11223344);
    struct Case {
        uint32_t* px;
        int32_t w, h;
        size_t stride;
    };
    // Four pixels need 16 bytes per row, so a stride of 15 is one byte too short.
    const Case cases[] = {{nullptr, 4, 2, 16}, {f.px(), 0, 2, 16}, {f.px(), 4, -1, 16}, {f.px(), 4, 2, 15}};
    for (const Case& c : cases) {
        EXPECT_EQ(recomp_frame_blend_apply(b.get(), c.px, c.w, c.h, c.stride), 0);
        EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), c.px, c.w, c.h, c.stride), 0);
        EXPECT_EQ(recomp_flash_guard_apply(g.get(), c.px, c.w, c.h, c.stride), 0);
    }
    EXPECT_EQ(recomp_frame_blend_apply(nullptr, f.px(), 4, 2, 16), 0);
    EXPECT_EQ(recomp_flash_guard_apply(nullptr, f.px(), 4, 2, 16), 0);
    EXPECT_TRUE(f.all(0x11223344));
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(g.get(), &st);
    // Rejected calls must not count as frames.
    EXPECT_EQ(st.frames, 0u);
    recomp_flash_guard_get_stats(g.get(), nullptr);
    // Filled with a nonzero pattern so that the zeros expected below can only come from the call,
    // which has to clear the output even for a null guard.
    std::memset(&st, 0x55, sizeof st);
    recomp_flash_guard_get_stats(nullptr, &st);
    EXPECT_EQ(st.frames, 0u);
    EXPECT_EQ(st.holding, 0);
    recomp_frame_blend_destroy(nullptr);
    recomp_flash_guard_destroy(nullptr);
}

TEST(FlashGuard, ACutFromBlackToWhiteIsLimitedTwiceThenPasses)
{
    Guard g(recomp_flash_guard_create());
    // The expected colours below are worked out from this default limit.
    ASSERT_EQ(recomp_flash_guard_get_limit(g.get()), 12);
    Frame black(8, 4, 0xFF000000, 8);
    EXPECT_EQ(guard(g.get(), black), 0);
    // Alpha is taken from the frame, never limited.
    const uint32_t want[] = {0x770B0B0B, 0x77161616, 0x77FFFFFF};
    // The change is measured against the previous output. First 12 x 256 / 255 = 12 and 12 x 255 /
    // 256 = 11, giving 0x0B; then the remaining 244 again yields a step of 11, giving 0x16. The
    // third frame passes whole.
    for (int i = 0; i < 3; ++i) {
        Frame white(8, 4, 0x77FFFFFF, 8);
        EXPECT_EQ(guard(g.get(), white), i < 2 ? 1 : 0) << i;
        EXPECT_TRUE(white.all(want[i])) << i << std::hex << " got " << white.at(0, 0);
        EXPECT_TRUE(white.padding_intact());
    }
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.frames, 4u);
    EXPECT_EQ(st.limited_frames, 2u);
    // Brightness only rose; a flash needs a reversal as well.
    EXPECT_EQ(st.flashes, 0u);
    EXPECT_EQ(st.max_change, 255);
    EXPECT_EQ(st.holding, 0);
}

TEST(FlashGuard, LimitingFloorsNegativeDifferences)
{
    // White to black: 255 + floor(12 x -255 / 256) = 255 - 12, where truncation would give 244.
    Guard g(recomp_flash_guard_create());
    Frame white(4, 2, 0x00FFFFFF);
    guard(g.get(), white);
    Frame black(4, 2, 0x00000000);
    EXPECT_EQ(guard(g.get(), black), 1);
    EXPECT_TRUE(black.all(0x00F3F3F3)) << std::hex << black.at(0, 0);

    // Factor = limit x 256 / change in integers: 200 x 256 / 201 = 254, and floor(254 x 201 / 256) = 199.
    Guard wide(recomp_flash_guard_create());
    recomp_flash_guard_set_limit(wide.get(), 200);
    Frame a(4, 2, 0x00000000);
    guard(wide.get(), a);
    // 0xC9 is 201, one above the limit, so limiting just sets in. The two roundings end at 199,
    // not 200.
    Frame b(4, 2, 0x00C9C9C9);
    EXPECT_EQ(guard(wide.get(), b), 1);
    EXPECT_TRUE(b.all(0x00C7C7C7)) << std::hex << b.at(0, 0);
}

TEST(FlashGuard, AlternatingFramesCountOneFlashAndStayLimited)
{
    Guard g(recomp_flash_guard_create());
    for (int i = 0; i < 40; ++i) {
        const bool white = i % 2 == 1;
        Frame f(6, 6, white ? 0xFFFFFFFF : 0xFF000000);
        const int changed = guard(g.get(), f);
        // Each white frame is held to 0x0B. The next black one is then a fall of only 11 from that
        // output, within the limit of 12, so it passes unchanged.
        EXPECT_EQ(changed, white ? 1 : 0) << i;
        EXPECT_TRUE(f.all(white ? 0xFF0B0B0B : 0xFF000000)) << i << std::hex << " got " << f.at(0, 0);
    }
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(g.get(), &st);
    // The first reversal, at index 2, counts the flash and starts the hold. Later reversals fall
    // inside that hold and add nothing to the count.
    EXPECT_EQ(st.flashes, 1u);
    EXPECT_EQ(st.holding, 1);
    EXPECT_EQ(st.limited_frames, 20u);

}

TEST(FlashGuard, AHoldLastsFortyFiveFramesAndDropsTheTwoFrameAllowance)
{
    auto frame = [](bool white) { return Frame(4, 4, white ? 0xFFFFFFFF : 0xFF000000); };
    RecompFlashGuardStats st;
    {
        // During the hold a cut to white stays limited past its second frame.
        Guard g(recomp_flash_guard_create());
        // Black, white, black is the shortest rise and fall that starts a hold.
        for (bool w : {false, true, false}) {
            Frame f = frame(w);
            guard(g.get(), f);
        }
        for (int i = 0; i < 3; ++i) {
            Frame f = frame(true);
            // Outside a hold the third white frame in a row would pass whole.
            EXPECT_EQ(guard(g.get(), f), 1) << i;
        }
    }
    Guard g(recomp_flash_guard_create());
    for (bool w : {false, true, false}) {
        Frame f = frame(w);
        guard(g.get(), f);
    }
    // The reversing frame counted one of the 45; 43 more keep it, the 44th ends it.
    for (int i = 0; i < 43; ++i) {
        Frame f = frame(false);
        guard(g.get(), f);
    }
    recomp_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.holding, 1);
    Frame f = frame(false);
    guard(g.get(), f);
    recomp_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.holding, 0);
    // The end of the hold leaves the flash count as it was.
    EXPECT_EQ(st.flashes, 1u);
}

TEST(FlashGuard, MeansSampleEveryFourthColumnOfEveryOtherRow)
{
    Guard g(recomp_flash_guard_create());
    Frame base(8, 4, 0);
    guard(g.get(), base);
    // Pixels off the grid (column 1, row 1) change nothing the guard sees.
    Frame off(8, 4, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            if (x % 4 != 0 || y % 2 != 0)
                off.set(x, y, 0x00FFFFFF);
    // 28 of the 32 pixels turned white, yet the sampled mean is still 0, so the frame passes.
    EXPECT_EQ(guard(g.get(), off), 0);
    EXPECT_EQ(off.at(1, 0), 0x00FFFFFFu);
    // Sampled pixels (0,0), (4,0), (0,2), (4,2): white on one of four moves the mean by 63.
    Frame on(8, 4, 0x00FFFFFF);
    on.set(0, 0, 0);
    on.set(0, 2, 0);
    on.set(4, 2, 0);
    EXPECT_EQ(guard(g.get(), on), 1);
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(g.get(), &st);
    EXPECT_EQ(st.max_change, 63);

    // One pixel: its own channels are the means.
    Guard one(recomp_flash_guard_create());
    Frame p(1, 1, 0x00102030);
    guard(one.get(), p);
    Frame q(1, 1, 0x00102040);
    // Only the lowest channel moves, by 16, which exceeds 12. Averaged over the three colour
    // channels it would be about 5 and pass, so the largest single channel decides.
    EXPECT_EQ(guard(one.get(), q), 1);
    recomp_flash_guard_get_stats(one.get(), &st);
    EXPECT_EQ(st.max_change, 0x10);
}

TEST(FlashGuard, LimitIsClampedAndZeroSwitchesItOff)
{
    Guard g(recomp_flash_guard_create());
    const struct {
        int32_t in, want;
    } cases[] = {{300, 255}, {-4, 0}, {255, 255}, {1, 1}, {12, 12}};
    for (const auto& c : cases) {
        recomp_flash_guard_set_limit(g.get(), c.in);
        EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), c.want) << c.in;
    }
    EXPECT_EQ(recomp_flash_guard_get_limit(nullptr), 0);
    // The loop above ended on a limit of 12, so the guard has to be switched off again.
    recomp_flash_guard_set_limit(g.get(), -4);
    Frame a(2, 2, 0), b(2, 2, 0x00FFFFFF);
    EXPECT_EQ(guard(g.get(), a), 0);
    EXPECT_EQ(guard(g.get(), b), 0);
    EXPECT_TRUE(b.all(0x00FFFFFF));
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(g.get(), &st);
    // A guard that is switched off does not even count frames.
    EXPECT_EQ(st.frames, 0u);
}

TEST(FlashGuard, ASizeChangeOrResetLetsTheNextFrameThrough)
{
    Guard g(recomp_flash_guard_create());
    Frame black(4, 4, 0);
    guard(g.get(), black);
    Frame white_other_size(4, 2, 0x00FFFFFF);
    EXPECT_EQ(guard(g.get(), white_other_size), 0);
    EXPECT_TRUE(white_other_size.all(0x00FFFFFF));
    // White is now the stored frame; without this reset the black one would be a change of 255 and
    // come out as 0xF3.
    recomp_flash_guard_reset(g.get());
    Frame black2(4, 2, 0);
    EXPECT_EQ(guard(g.get(), black2), 0);
    EXPECT_TRUE(black2.all(0));
}

}  // namespace
