// Which bytes each digest covers: a change inside its coverage moves it, a change outside does not.
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/cycle_costs.h"
#include "psx/dirty_ram.h"
#include "psx/gpu.h"
#include "psx/gpu_snapshot.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/state_digest.h"
#include "psx/timers.h"

#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// ctx is a static member, so the capture-less lambdas in the case table below can name it. It
// therefore outlives a single test, and the session reset in SetUp is what keeps one test's
// changes out of the next.
class StateDigestTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::tools::core_session_reset(&ctx, {}); }
    static inline CPUState ctx;
};

// Each row makes one small change between two digest calls and names the part that must react.
// Rows are not undone, so later rows run on an already altered machine; that is harmless because
// each row takes its own "before" digest.
TEST_F(StateDigestTest, CorePartsCoverExactlyTheirFields)
{
    const struct {
        const char* name;
        std::function<void()> change;
        uint32_t CoreDigestParts::*moves;  // null: nothing moves
    } cases[] = {
        {"gpr", [] { ctx.gpr[5] ^= 1; }, &CoreDigestParts::cpu},
        {"status register", [] { ctx.cop0[PSX_COP0_SR] ^= 1; }, &CoreDigestParts::cpu},
        {"GTE control", [] { ctx.gte_ctrl[31] ^= 1; }, &CoreDigestParts::cpu},
        {"other COP0 register", [] { ctx.cop0[5] ^= 1; }, nullptr},
        {"pipeline timing", [] { ctx.gte_ready += 9; ctx.ld_which = 3; }, nullptr},
        {"interrupt mask", [] { i_mask ^= 4; }, &CoreDigestParts::clk},
        {"instruction cache tags", [] { g_psx_icache_tv[100] ^= 1; }, &CoreDigestParts::clk},
        {"root counter target", [] { timers_write(0x1F801108, 0x4321); }, &CoreDigestParts::timers},
        {"RAM", [] { memory_get_ram_ptr()[0x1FFFFF] ^= 1; }, &CoreDigestParts::ram},
        {"dirty bitmap", [] {
             // Replaces the whole bitmap with one set bit: word 3, value 0x10, which is bit 3 * 32
             // + 4 = 100.
             std::vector<uint32_t> w(dirty_ram_get_bitmap_word_count(), 0);
             w[3] = 0x10;
             dirty_ram_set_bitmap_words(w.data(), uint32_t(w.size()));
         }, &CoreDigestParts::dirty},
        {"scratchpad", [] { memory_get_scratchpad_ptr()[7] ^= 1; }, nullptr},
    };
    const uint32_t CoreDigestParts::*parts[] = {&CoreDigestParts::cpu, &CoreDigestParts::clk, &CoreDigestParts::timers,
                                                 &CoreDigestParts::ram, &CoreDigestParts::dirty};
    for (const auto& c : cases) {
        CoreDigestParts before, after;
        netplay_core_digest_parts(&ctx, &before);
        c.change();
        netplay_core_digest_parts(&ctx, &after);
        // Checks both directions: the named part must change and the other four must hold still.
        // With a null moves the right side is false for all five, so none may change.
        for (auto part : parts)
            EXPECT_EQ(before.*part != after.*part, part == c.moves) << c.name;
        // The combined value must move exactly when a part does, so a row with null moves also
        // shows that core ignores that field.
        EXPECT_EQ(before.core != after.core, c.moves != nullptr) << c.name;
    }
}

// Recomputes the combined digests from their inputs. The order of the words in each array is part
// of the result, so reordering the parts changes the digest even when each part stays equal.
TEST_F(StateDigestTest, CoreIsTheCrcOfFivePartsWithoutAProfileDigest)
{
    CoreDigestParts p;
    netplay_core_digest_parts(&ctx, &p);
    EXPECT_EQ(p.mod, 0u);
    const uint32_t five[5] = {p.cpu, p.clk, p.timers, p.ram, p.dirty};
    EXPECT_EQ(p.core, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(five), sizeof five)));
    EXPECT_EQ(netplay_core_digest(&ctx), p.core);
    const uint32_t pair[2] = {p.core, netplay_cdrom_digest()};
    EXPECT_EQ(netplay_master_digest(&ctx), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(pair), sizeof pair)));

    CoreDigestParts none;
    // The filler makes the zero checks meaningful: a call that returned on the null context
    // without writing the struct would leave 0xABABABAB in both fields.
    std::memset(&none, 0xAB, sizeof none);
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.core, 0u);
    EXPECT_EQ(none.ram, 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(StateDigestTest, AvDigestIgnoresTheGpuHostTail)
{
    std::vector<uint8_t> block(gpu_snapshot_bytes());
    gpu_snapshot_write(block.data());
    const uint32_t av = netplay_av_digest();
    std::vector<uint8_t> changed = block;
    bool found = false;
    // Looks for a tail byte whose low bit can be flipped with the snapshot still accepted, since
    // the reader may refuse some values. Each try starts again from the untouched block, so the
    // accepted one differs from it in a single bit.
    for (size_t i = block.size() - 12; i < block.size() && !found; ++i) {
        changed = block;
        changed[i] ^= 1;
        found = gpu_snapshot_read(changed.data(), uint32_t(changed.size())) != 0;
    }
    ASSERT_TRUE(found);
    std::vector<uint8_t> now(block.size());
    gpu_snapshot_write(now.data());
    // Without this the test could pass for nothing: it proves that the accepted flip reached the
    // live state and is written out again, so the equal digest below really means the tail is
    // ignored.
    ASSERT_NE(now, block);
    EXPECT_EQ(netplay_av_digest(), av);

    // The counter-check: one changed bit of VRAM must move the same digest.
    gpu_get_vram()[1000] ^= 1;
    EXPECT_NE(netplay_av_digest(), av);
}

TEST_F(StateDigestTest, SioDigestLeavesOutTheTailButItsFifthPartDoesNot)
{
    std::vector<uint8_t> image(sio_snapshot_bytes());
    sio_snapshot_write(image.data());
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // ends holds the end offset of each of the five sections, so the last one equals the image
    // size and the tail is the range from ends[3] up to ends[4].
    ASSERT_EQ(ends[4], image.size());
    const uint32_t sio = netplay_sio_digest();
    SioDigestParts before;
    netplay_sio_digest_parts(&before);
    // The digest is the CRC of the image cut off at ends[3], which is the first four sections.
    EXPECT_EQ(sio, uint32_t(crc32(0, image.data(), ends[3])));

    bool found = false;
    for (uint32_t i = ends[3]; i < ends[4] && !found; ++i) {
        std::vector<uint8_t> changed = image;
        changed[i] ^= 1;
        found = sio_snapshot_read(changed.data(), uint32_t(changed.size())) != 0;
    }
    ASSERT_TRUE(found);
    SioDigestParts after;
    netplay_sio_digest_parts(&after);
    EXPECT_EQ(netplay_sio_digest(), sio);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after.part[i], before.part[i]);
    // The flipped tail bit shows up here and nowhere else, so a difference confined to the tail
    // can still be found through the parts.
    EXPECT_NE(after.part[4], before.part[4]);
}

// The large in-place runs against zlib's CRC of the same bytes, over filled memories: the digests
// peers and stored states compare must not depend on how the CRC is computed.
TEST_F(StateDigestTest, LargeRunsEqualZlibCrcOfTheirBytes)
{
    uint32_t seed = 0x9E3779B9u;
    // The fixed seed gives the same bytes on each run, and it is captured by reference so the
    // three memories continue one sequence instead of repeating it. The top byte is used because
    // the low bits of such a generator repeat quickly; the lowest one merely alternates.
    auto fill = [&seed](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            p[i] = uint8_t(seed >> 24);
        }
    };
    auto zcrc = [](uLong crc, const void* p, size_t n) { return crc32(crc, static_cast<const Bytef*>(p), uInt(n)); };
    uint8_t* ram = memory_get_ram_ptr();
    const size_t ram_bytes = memory_get_ram_bytes();
    fill(ram, ram_bytes);
    fill(gpu_get_vram(), 1024 * 512 * 2);
    fill(spu_get_ram_ptr(), spu_get_ram_bytes());

    CoreDigestParts p;
    netplay_core_digest_parts(&ctx, &p);
    EXPECT_EQ(p.ram, uint32_t(zcrc(0, ram, ram_bytes)));

    std::vector<uint8_t> gpu(gpu_snapshot_bytes());
    gpu_snapshot_write(gpu.data());
    // The digest counts the last 12 bytes of the GPU snapshot as zero, so they are cleared before
    // the comparison.
    std::memset(gpu.data() + gpu.size() - 12, 0, 12);
    // Passing the first CRC as the start value of the second gives the CRC of both blocks laid end
    // to end, with no need to copy them together.
    EXPECT_EQ(netplay_av_digest(), uint32_t(zcrc(zcrc(0, gpu.data(), gpu.size()), gpu_get_vram(), 1024 * 512 * 2)));

    const uint32_t regs = netplay_spu_regs_digest();
    EXPECT_EQ(netplay_spu_digest(), uint32_t(zcrc(zcrc(0, &regs, 4), spu_get_ram_ptr(), spu_get_ram_bytes())));
}

// The RAM digest is kept from per-page CRCs and rehashes only written pages: after stores to single
// pages (the first, the last, a store running over a page end) it must still be the CRC of all of
// RAM, at both RAM sizes.
TEST_F(StateDigestTest, RamDigestFollowsPageWritesAtBothRamSizes)
{
    for (const int big : {0, 1}) {
        // The size is chosen before the reset, and the assertion below confirms that it took
        // effect.
        psx_mod_set_main_ram_8mb(big);
        velmora::tools::core_session_reset(&ctx, {});
        const uint32_t bytes = memory_get_ram_bytes();
        ASSERT_EQ(bytes, big ? 0x800000u : 0x200000u);
        auto ram_crc = [bytes] { return uint32_t(crc32(0, memory_ram_view(), uInt(bytes))); };
        CoreDigestParts p;
        netplay_core_digest_parts(&ctx, &p);
        EXPECT_EQ(p.ram, ram_crc());
        // Even offsets take a halfword store and odd ones a byte store, which keeps the halfwords
        // aligned. With 2 MB, bytes - 1 is 0x1FFFFF in the last page and bytes / 2 + 0xFFF is
        // 0x100FFF, the last byte of its page.
        const uint32_t at[] = {0, 0x1000, bytes - 1, bytes / 2 + 0xFFF, 0x3FFE};
        for (const uint32_t off : at) {
            if (off % 2 == 0)
                psx_host_write_half(0x80000000u + off, 0xA55A);
            else
                psx_host_write_byte(0x80000000u + off, 0xC3);
            // Taking the digest after each store leaves just that store outstanding, so a missed
            // page cannot be hidden by a later write.
            netplay_core_digest_parts(&ctx, &p);
            EXPECT_EQ(p.ram, ram_crc()) << "after a store at " << off;
        }
        // The four bytes are 0xFFE to 0x1001, so pages 0 and 1 must both be hashed again.
        psx_host_write_word(0x80000FFEu, 0x01020304u);  // over the end of page 0
        netplay_core_digest_parts(&ctx, &p);
        EXPECT_EQ(p.ram, ram_crc());
    }
    // The size setting outlives this test, so the small size is put back for the tests that
    // follow.
    psx_mod_set_main_ram_8mb(0);
    velmora::tools::core_session_reset(&ctx, {});
}

// The SPU digest is the CRC of the register digest followed by all of SPU RAM, while only the
// pages written since are hashed again: writes through the DMA, at the first and last page, over a
// page boundary and through the writable pointer.
TEST_F(StateDigestTest, SpuDigestFollowsPageWrites)
{
    auto full = [] {
        const uint32_t regs = netplay_spu_regs_digest();
        uLong c = crc32(0, reinterpret_cast<const Bytef*>(&regs), 4);
        return uint32_t(crc32(c, spu_ram_view(), uInt(spu_get_ram_bytes())));
    };
    EXPECT_EQ(netplay_spu_digest(), full());
    const uint32_t last = spu_get_ram_bytes() / 8 - 1;
    // Units are 8 bytes: 0x200 starts at 0x1000, the first byte of page 1, while 0x1FF starts at
    // 0xFF8 and its four words run to 0x1007.
    for (const uint32_t unit : {0u, 0x200u, last, 0x1FFu}) {  // the last one crosses into page 1
        spu_write(0x1F801DA6, unit);  // the transfer address, in 8-byte units
        // The last unit has room for two words; four would run past the end of SPU RAM.
        for (uint32_t i = 0; i < (unit == last ? 2u : 4u); ++i)
            spu_dma_write(0xC0DE0000u + unit + i);
        EXPECT_EQ(netplay_spu_digest(), full()) << "after a transfer at unit " << unit;
    }
    spu_get_ram_ptr()[0x12345] ^= 0x80;
    EXPECT_EQ(netplay_spu_digest(), full());
}

TEST_F(StateDigestTest, CombinedDigestsChainTheirParts)
{
    auto crc_of = [](std::initializer_list<uint32_t> v) {
        std::vector<uint32_t> w(v);
        return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(w.data()), uInt(w.size() * 4)));
    };
    EXPECT_EQ(netplay_aux_digest(), crc_of({netplay_spu_digest(), netplay_mdec_digest()}));
    // The digests nest: SPU and MDEC enter through the aux digest, as one word, and not as
    // separate inputs.
    EXPECT_EQ(netplay_baseline_ext_digest(), crc_of({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                                                     netplay_dma_digest(), netplay_sio_digest()}));
    EXPECT_EQ(netplay_spad_digest(), uint32_t(crc32(0, memory_get_scratchpad_ptr(), 1024)));
    const uint32_t spu = netplay_spu_digest();
    spu_get_ram_ptr()[0x400] ^= 1;
    EXPECT_NE(netplay_spu_digest(), spu);
}

}  // namespace
