// Cycle costs: the load-delay model, memory waits, multiply/divide and GTE stalls, and the
// instruction cache.
#include "psx/cycles.h"

#include "psx/cpu_state.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "support/fake_time_devices.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::test {
namespace {

// Checks what guest instructions cost by running one timing primitive at a time and comparing the
// cycles added with hand-computed sums. The fixture starts each test from reset guest time and a
// reset CPU state, and charged() turns the running cycle count into the cost since the previous
// reading. Costs and state are checked together, because a load leaves absorb credit in the CPU
// state that makes later fetches free. Since charged() moves its own baseline, a bare call to it
// discards setup cycles, and leaving one out adds them to the next expectation.
class CycleCostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_guest_time_on_fakes();
        psx_cpu_reset(&c);
        // Taken after both resets, so that the first charged() starts from zero.
        last = psx_get_cycle_count();
    }
    void TearDown() override
    {
        FakeTimeDevices::remove();
        reset_guest_time_on_fakes();
        // Removing again after the reset keeps anything it put in place from outliving the test.
        FakeTimeDevices::remove();
    }
    // Cycles charged since the last call.
    uint64_t charged()
    {
        // The getter also counts cycles still waiting in a batch, which psx_cycle_count alone
        // would miss.
        const uint64_t now = psx_get_cycle_count();
        const uint64_t d = now - last;
        last = now;
        return d;
    }
    CPUState c{};
    uint64_t last = 0;
};

void ram_store(uint32_t off, uint32_t v) { std::memcpy(g_psx_ram + off, &v, 4); }

TEST_F(CycleCostTest, LoadDelayScript)
{
    ram_store(0x1000, 0xCAFEBABE);
    psx_cyc_step(&c, 0);
    EXPECT_EQ(charged(), 1u);
    EXPECT_EQ(c.read_fudge, PSX_LD_NONE);

    // LW r5: fetch 1 + base 2 + RAM 3 + 2 with no load committed before it.
    EXPECT_EQ(psx_cyc_load_word(&c, 0x80001000, 5, 1u << 4), 0xCAFEBABEu);
    EXPECT_EQ(charged(), 8u);
    // Only base 2 + RAM 3 can be absorbed later; the fetch and the extra 2 are not part of the
    // credit.
    EXPECT_EQ(c.ld_absorb, 5u);
    EXPECT_EQ(c.ld_which, 5);

    psx_cyc_step(&c, 0);  // delay slot: pays its fetch, commits the load
    EXPECT_EQ(charged(), 1u);
    // The credit becomes usable only after this step has paid for its own fetch, so the delay slot
    // is not free.
    EXPECT_EQ(c.read_absorb[5], 5);
    EXPECT_EQ(c.read_absorb_which, 5);
    EXPECT_EQ(c.ld_which, PSX_LD_NONE);

    psx_cyc_step(&c, 0);  // fetches draw on the finished load
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(c.read_absorb[5], 4);
    psx_cyc_step(&c, 1u << 5);  // a reader still fetches free, then ends the overlap
    EXPECT_EQ(charged(), 0u);
    // Four cycles of credit were left before this step; reading r5 discards the rest instead of
    // letting later fetches use it.
    EXPECT_EQ(c.read_absorb[5], 0);
    psx_cyc_step(&c, 0);
    EXPECT_EQ(charged(), 1u);

    // Loads charge nothing with the model off; the value still arrives.
    g_psx_load_delay = 0;
    // Whole-state copy: with the model off, a load must leave no pending register, credit or other
    // trace in the CPU state.
    const CPUState before = c;
    EXPECT_EQ(psx_cyc_load_word(&c, 0x00001000, 6, 0), 0xCAFEBABEu);
    // Both addresses alias the word stored at 0x1000; its upper half, at offset 2, is 0xCAFE.
    EXPECT_EQ(psx_cyc_load_half(&c, 0xA0001002, 6, 0), 0xCAFEu);
    psx_cyc_load_word_timing_only(&c, 0x1F801C00, 6, 0);
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

// A pending load of r7 meets a second load in its delay slot. If that one also targets r7, the
// first commits into slot 0: r7 keeps its old credit of 3 and read_fudge is 0. If it targets r8,
// the first commits into r7, read_fudge becomes 7, and the new load then ends that overlap,
// leaving slot 7 at 0.
TEST_F(CycleCostTest, LoadInTheDelaySlotOfTheSameRegisterCommitsIntoSlotZero)
{
    struct Row {
        bool fast;
        uint32_t reg;
        uint8_t slot7, fudge;
    };
    const Row rows[] = {
        {true, 7, 3, 0}, {true, 8, 0, 7},   // inline RAM path
        {false, 7, 3, 0}, {false, 8, 0, 7}, // timed slow path
    };
    for (const Row& r : rows) {
        psx_cpu_reset(&c);
        c.read_absorb[7] = 3;
        c.ld_which = 7;
        c.ld_absorb = 5;
        // The inline path and the timed slow path must leave identical state, so both run the same
        // two cases.
        if (r.fast)
            psx_cyc_load_word(&c, 0x80000100, r.reg, 0);
        else
            psx_cyc_load_word_timing_only(&c, 0x80000100, r.reg, 0);
        EXPECT_EQ(c.read_absorb[7], r.slot7) << r.fast << r.reg;
        EXPECT_EQ(c.read_fudge, r.fudge) << r.fast << r.reg;
        EXPECT_EQ(c.ld_which, r.reg);
        EXPECT_EQ(charged(), 6u);  // fetch + 5: the commit found a pending load
    }
}

TEST_F(CycleCostTest, MemoryWaitByRegion)
{
    struct Row {
        uint32_t phys, size, wait, wait_without_io;
    };
    // Sound and CD-ROM waits depend on the access size: a CD-ROM byte costs 6 and a word 4 * 6 =
    // 24. RAM keeps its 3 cycles even when I/O waits are switched off.
    const Row rows[] = {
        {0x00001000, 4, 3, 3},   {0x007FFFFC, 2, 3, 3},  // RAM
        {0x1F801C00, 4, 36, 0},  {0x1F801DFE, 2, 16, 0}, // SPU
        {0x1F801800, 1, 6, 0},   {0x1F801803, 4, 24, 0}, // CD-ROM
        {0x1F801814, 4, 1, 0},   {0x1F801824, 4, 1, 0},  // GPU, MDEC
        {0x1F80104E, 2, 1, 0},   {0x1F801074, 4, 1, 0},  // serial, interrupt registers
        {0x1F8010F4, 4, 1, 0},   {0x1F801020, 4, 1, 0},  // DMA, memory control
        {0x1F801130, 2, 1, 0},   {0x1F801060, 4, 0, 0},  // root counters, other I/O
        {0x1F802041, 1, 0, 0},   {0x1FC00000, 4, 0, 0},  // expansion 2, BIOS ROM
        {0x1F000000, 4, 0, 0},   {0x00800000, 4, 0, 0},  // expansion 1, beyond RAM
    };
    for (int io = 1; io >= 0; --io) {
        g_psx_mmio_wait = io;
        for (const Row& r : rows) {
            // Any value but PSX_LD_NONE avoids the extra 2 cycles. The credit of 9 on r4 is
            // planted to show that a new read drops it.
            c.read_fudge = 3;
            c.read_absorb_which = 4;
            c.read_absorb[4] = 9;
            psx_cyc_readmem(&c, r.phys, r.size, 2, 11);
            const uint32_t w = io ? r.wait : r.wait_without_io;
            EXPECT_EQ(charged(), 2u + w) << std::hex << r.phys << " io " << io;
            EXPECT_EQ(c.ld_absorb, 2u + w);
            EXPECT_EQ(c.ld_which, 11);
            EXPECT_EQ(c.read_absorb[4], 0);
            EXPECT_EQ(c.read_absorb_which, 0);
        }
    }
    g_psx_mmio_wait = 1;
    c.read_fudge = PSX_LD_NONE;
    psx_cyc_readmem(&c, 0x1F801C00, 4, 2, 1);
    // Base 2 + SPU wait 36 + 2 because no load was committed before it.
    EXPECT_EQ(charged(), 40u);

    psx_cyc_readmem(&c, 0x1F8003FC, 4, 2, 12);  // scratchpad: free, nothing to absorb
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(c.ld_absorb, 0u);
    EXPECT_EQ(c.ld_which, 12);

    g_psx_poll_proof = 3;  // RAM polling only
    c.read_fudge = 0;
    psx_cyc_readmem(&c, 0x00000010, 4, 2, 1);
    // The poll setting adds its 3 cycles to the usual 2 + 3 of a RAM read, while the GPU read
    // below stays at 2 + 1.
    EXPECT_EQ(charged(), 5u + 3u);
    psx_cyc_readmem(&c, 0x1F801814, 4, 2, 1);
    EXPECT_EQ(charged(), 3u);
}

TEST_F(CycleCostTest, Lwc2AndByteLoadsReadThroughTheirTiming)
{
    ram_store(0x2000, 0x11223344);
    c.read_fudge = 0;
    EXPECT_EQ(psx_cyc_lwc2_read(&c, 0x80002000), 0x11223344u);
    EXPECT_EQ(charged(), 4u);  // base 1 + RAM 3, no fetch
    // The word goes to the GTE, so no CPU register is left waiting for a load.
    EXPECT_EQ(c.ld_which, PSX_LD_NONE);
    EXPECT_EQ(psx_cyc_load_byte(&c, 0x80002001, 3, 0), 0x33u);
    // Fetch 1 + base and RAM 5 + 2 with no load committed before it.
    EXPECT_EQ(charged(), 1u + 5u + 2u);
}

TEST_F(CycleCostTest, InlineRamLoadsStayInsideRamAtItsEnd)
{
    // With an 8 MB mask, a load at the last bytes wraps to offset 0. The word at 0x7FFFFE takes
    // BB, AA, then 11, 22 from the start, giving 0x2211AABB in little-endian order.
    g_psx_ram_mask = 0x7FFFFF;
    ram_store(0, 0x44332211);
    g_psx_ram[0x7FFFFF] = 0xAA;
    g_psx_ram[0x7FFFFE] = 0xBB;
    EXPECT_EQ(psx_cyc_load_word(&c, 0x807FFFFE, 1, 0), 0x2211AABBu);
    EXPECT_EQ(psx_cyc_load_half(&c, 0x807FFFFF, 1, 0), 0x11AAu);
    g_psx_ram_mask = 0x1FFFFF;
}

TEST_F(CycleCostTest, MultiplyDivideLatenciesAndStalls)
{
    struct Lat {
        uint32_t x, s, u;
    };
    // The cost steps up at 0x800 and at 0x100000. The signed form also treats small negatives as
    // short: -0x800 costs 7 and -0x801 costs 10, while both cost 14 as unsigned values.
    const Lat lat[] = {{0, 7, 7},           {0x7FF, 7, 7},      {0x800, 10, 10},    {0xFFFFF, 10, 10},
                       {0x100000, 14, 14},  {uint32_t(-0x800), 7, 14}, {uint32_t(-0x801), 10, 14},
                       {0xFFFFFFFF, 7, 14}, {0x80000000, 14, 14}};
    for (const Lat& l : lat) {
        EXPECT_EQ(psx_mult_latency_s(l.x), l.s) << std::hex << l.x;
        EXPECT_EQ(psx_mult_latency_u(l.x), l.u) << std::hex << l.x;
    }

    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(3);  // the batch is flushed before the ready cycle is taken
    psx_muldiv_set(&c, psx_mult_latency_s(0x800));
    g_psx_cyc_bb_defer = 0;
    // The 3 deferred cycles are already in psx_cycle_count here; without the flush the result
    // would be ready 3 cycles too early.
    EXPECT_EQ(c.muldiv_ready, psx_cycle_count + 10);
    charged();
    psx_advance_cycles(9);
    charged();
    psx_muldiv_stall(&c);  // one cycle early: free, and the result counts as ready
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(c.muldiv_ready, psx_cycle_count);

    struct Stall {
        uint8_t credit, credit_after;
    };
    // A stall charges its full 37 cycles whatever the credit, but uses the credit up meanwhile: 20
    // drops to 0 rather than below it, and 50 leaves 13.
    for (const Stall& s : {Stall{20, 0}, Stall{50, 13}}) {
        psx_muldiv_set(&c, PSX_DIV_LATENCY);
        c.read_absorb[c.read_absorb_which] = s.credit;
        psx_muldiv_stall(&c);
        EXPECT_EQ(charged(), 37u);
        EXPECT_EQ(c.read_absorb[c.read_absorb_which], s.credit_after);
        psx_muldiv_stall(&c);
        EXPECT_EQ(charged(), 0u);
    }
}

TEST_F(CycleCostTest, GteCommandsWaitForTheRunningOne)
{
    EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x7F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);

    psx_gte_set(&c, psx_gte_cmd_latency(0x30));
    EXPECT_EQ(charged(), 0u);
    psx_gte_set(&c, psx_gte_cmd_latency(0x06));  // waits out RTPT first
    EXPECT_EQ(charged(), 22u);
    // The new command's 7 cycles count from the end of the wait, not from when it was issued.
    EXPECT_EQ(c.gte_ready, psx_cycle_count + 7);
    psx_advance_cycles(2);
    charged();
    psx_gte_read(&c, 9);
    // Two of the 7 cycles have passed, so the read waits for 5 and records them as credit for r9,
    // as a memory load would.
    EXPECT_EQ(charged(), 5u);
    EXPECT_EQ(c.ld_absorb, 5u);
    EXPECT_EQ(c.ld_which, 9);
    psx_gte_read(&c, 10);
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(c.ld_absorb, 0u);
    psx_gte_stall(&c);
    EXPECT_EQ(charged(), 0u);
}

TEST_F(CycleCostTest, InstructionCacheFillsFromTheMissedWord)
{
    const uint32_t* tv = g_psx_icache_tv;
    c.read_absorb_which = 5;
    c.read_absorb[5] = 9;
    psx_icache_fetch(&c, 0x80010004);
    // A miss costs 3 plus one cycle for each word from the missed one to the end of the line: 3 +
    // 3 here, 3 + 4 when word 0 misses below.
    EXPECT_EQ(charged(), 6u);
    EXPECT_EQ(c.read_absorb[5], 0);
    EXPECT_EQ(c.read_absorb_which, 0);
    // Bit 1 of a tag marks its word invalid. The fill began at word 1, so word 0 has the new line
    // address but still misses.
    EXPECT_EQ(tv[0], 0x80010002u);
    EXPECT_EQ(tv[1], 0x80010004u);
    EXPECT_EQ(tv[2], 0x80010008u);
    EXPECT_EQ(tv[3], 0x8001000Cu);
    psx_icache_fetch(&c, 0x8001000C);
    EXPECT_EQ(charged(), 0u);
    psx_icache_fetch(&c, 0x80010000);
    EXPECT_EQ(charged(), 7u);
    psx_icache_fetch_fn(&c, 0x00010000);  // another segment's alias is another tag
    EXPECT_EQ(charged(), 7u);

    // Uncached addresses cost 4 on the repeat too and leave the tags alone, as the check after the
    // loop shows.
    for (int i = 0; i < 2; ++i) {
        psx_icache_fetch(&c, 0xBFC00000);
        EXPECT_EQ(charged(), 4u);
        psx_icache_fetch(&c, 0xA0010000);
        EXPECT_EQ(charged(), 4u);
    }
    EXPECT_EQ(tv[0], 0x00010000u);

    g_psx_icache_active = 0;
    psx_icache_fetch(&c, 0x80020000);
    EXPECT_EQ(charged(), 0u);
    g_psx_icache_active = 1;
}

TEST_F(CycleCostTest, IsolatedStoresWriteTags)
{
    struct Row {
        uint32_t ctrl, addr, value;
        uint32_t expect[4];
    };
    const uint32_t v = 0x80010000;
    // The fetch first makes the whole line valid. With tag test, value 5 is binary 0101, so words
    // 0 and 2 stay valid while 1 and 3 gain the invalid bit.
    const Row rows[] = {
        {0x801, 0x80010008, 0xFF, {v | 2, v | 6, v | 10, v | 14}},  // plain isolation invalidates
        {0x804, 0x80010000, 0x5, {v, v | 6, v | 8, v | 14}},        // tag test: valid bits from the value
        {0x804, 0x80010001, 0x5, {v | 2, v | 6, v | 10, v | 14}},   // shifted past the four bits
        {0x001, 0x80010000, 0xF, {v, v | 4, v | 8, v | 12}},        // without bit 11: nothing
        {0x800, 0x80010000, 0x0, {v, v | 4, v | 8, v | 12}},        // without a cache mode: nothing
    };
    for (const Row& r : rows) {
        psx_icache_reset();
        psx_icache_fetch(&c, v);
        psx_icache_isc_store(r.ctrl, r.addr, r.value);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g_psx_icache_tv[i], r.expect[i]) << std::hex << r.ctrl << " " << r.addr << " " << i;
    }
    // Drops the cycles of the fills in the loop, so that only the fetches below are measured.
    charged();
    psx_icache_isc_store(0x804, v, 0x5);
    psx_icache_fetch(&c, v);
    EXPECT_EQ(charged(), 0u);
    psx_icache_fetch(&c, v + 4);
    EXPECT_EQ(charged(), 6u);
}

TEST_F(CycleCostTest, ShadowTagsSwapForReplaysAndComeBack)
{
    psx_icache_fetch(&c, 0x80010000);
    uint32_t recorded[PSX_ICACHE_WORDS];
    std::memcpy(recorded, g_psx_icache_tv, sizeof recorded);
    // Nothing is recorded yet, so there are no tags to replay from.
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);

    psx_icache_fetch(&c, 0x80020000);  // live code moves on
    uint32_t live[PSX_ICACHE_WORDS];
    std::memcpy(live, g_psx_icache_tv, sizeof live);

    // Without a begun replay, this flag alone must keep fetches and isolated stores from changing
    // the live tags.
    g_ls_replay_active = 1;
    psx_icache_fetch(&c, 0x80030000);  // replays leave the live tags alone
    psx_icache_isc_store(0x801, 0x80020000, 0);
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(std::memcmp(recorded, g_psx_icache_tv, sizeof recorded), 0);
    psx_icache_fetch(&c, 0x80030000);  // the replayed tags do change
    EXPECT_EQ(g_psx_icache_tv[0], 0x80030000u);
    EXPECT_EQ(psx_icache_shadow_replay_end(), 1);
    EXPECT_EQ(psx_icache_shadow_replay_end(), 0);
    g_ls_replay_active = 0;
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);

    // Succeeds because ending a replay also releases its recording.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    psx_icache_fetch(&c, 0x80040000);
    // Aborting in mid-replay must both put the live tags back and drop the recording, or the next
    // record_begin would return 0.
    psx_icache_shadow_abort();
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
}

}  // namespace
}  // namespace velmora::test
