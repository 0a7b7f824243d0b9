// Guest cycle scale: reciprocal and fraction, the mod gate, RAM gates and snapshots.
#include "psx/cycles.h"

#include "psx/cpu_state.h"
#include "support/fake_time_devices.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Checks the divisor that slows guest time relative to CPU cost. Each charge is multiplied by a
// 16.16 reciprocal; whole cycles advance the clock and the remainder waits in g_psx_gcs_frac for
// the next charge. The configured divisor takes effect only while its gates allow it, and
// otherwise the live divisor is 1. Because fraction, gates and RAM reader are global state, the
// fixture resets guest time around each test and removes the reader afterwards.
class CycleScaleTest : public ::testing::Test {
protected:
    void SetUp() override { reset_guest_time_on_fakes(); }
    void TearDown() override
    {
        FakeTimeDevices::remove();
        reset_guest_time_on_fakes();
        FakeTimeDevices::remove();
        psx_guest_cycle_scale_set_ram_reader(nullptr);
    }
};

TEST_F(CycleScaleTest, ReciprocalAndFractionAddUpExactly)
{
    struct Row {
        uint32_t n, live, recip;
        uint32_t charges;   // single-cycle charges
        uint64_t cycles;    // guest time they add
        uint32_t frac;
    };
    // The divisor is held to 1..64, so 0 becomes 1 and 200 becomes 64. The reciprocal is rounded
    // down: three charges at 0x5555 reach only 0xFFFF, and the fourth makes 0x15554, one cycle
    // with 0x5554 left over.
    const Row rows[] = {
        {0, 1, 0x10000, 3, 3, 0},     {1, 1, 0x10000, 3, 3, 0},
        {2, 2, 0x8000, 2, 1, 0},      {3, 3, 0x5555, 3, 0, 0xFFFF},
        {3, 3, 0x5555, 4, 1, 0x5554}, {64, 64, 0x400, 64, 1, 0},
        {200, 64, 0x400, 63, 0, 0xFC00},
    };
    for (const Row& r : rows) {
        // Clears the clock and the fraction, which would otherwise carry over from the previous
        // row.
        reset_guest_time_on_fakes();
        psx_guest_cycle_scale_set(r.n);
        EXPECT_EQ(psx_guest_cycle_scale(), r.live) << r.n;
        EXPECT_EQ(psx_mod_guest_cycle_scale(), r.live);
        EXPECT_EQ(g_psx_gcs_recip_q16, r.recip) << r.n;
        for (uint32_t i = 0; i < r.charges; ++i)
            psx_cpu_charge(1);
        EXPECT_EQ(psx_get_cycle_count(), r.cycles) << r.n << " x" << r.charges;
        EXPECT_EQ(g_psx_gcs_frac, r.frac) << r.n << " x" << r.charges;
    }
}

TEST_F(CycleScaleTest, EveryCpuCostIsScaledButDeviceTimeIsNot)
{
    CPUState c;
    psx_cpu_reset(&c);
    psx_guest_cycle_scale_set(2);
    psx_cyc_charge(4);  // charged at once while batching under the scale is off
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 2u);
    // Device time goes in unscaled: 2 + 4 = 6.
    psx_advance_cycles(4);
    EXPECT_EQ(psx_cycle_count, 6u);
    psx_icache_fetch(&c, 0x80010000);  // 7 -> 3, half a cycle carried
    EXPECT_EQ(psx_cycle_count, 9u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_muldiv_set(&c, 37);  // 18.5 + 0.5
    // The half cycle left by the cache miss counts toward the latency, making 19 instead of 18.
    EXPECT_EQ(c.muldiv_ready, psx_cycle_count + 19);
    psx_gte_set(&c, 22);
    EXPECT_EQ(c.gte_ready, psx_cycle_count + 11);

    // With no device event close by, the two charges below can stay in the batch.
    psx_devices_mmio_sync();  // a far deadline
    g_psx_gcs_batch = 1;
    psx_cyc_charge(4);
    psx_cyc_charge(4);
    // The batch holds cycles that are already scaled: 8 / 2 = 4, which the getter adds to the 9 on
    // the clock.
    EXPECT_EQ(g_psx_cyc_batch, 4u);
    EXPECT_EQ(psx_get_cycle_count(), 13u);
}

TEST_F(CycleScaleTest, GateHoldsTheDivisorAtOne)
{
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(8);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 8u);
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(1), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x2000u);
    psx_cpu_charge(3);
    // 3 * 0x2000, still short of a whole cycle.
    EXPECT_EQ(g_psx_gcs_frac, 0x6000u);
    psx_guest_cycle_scale_gate_open(1);  // unchanged divisor: the fraction stays
    EXPECT_EQ(g_psx_gcs_frac, 0x6000u);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    // Closing the gate changes the live divisor, and a fraction built up under the old one is
    // dropped.
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_gate_open(1);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
}

uint32_t g_gate_ram[4];
uint32_t gate_reader(uint32_t addr, uint32_t size)
{
    // Only four words back the reader, so addresses repeat every 16 bytes.
    const uint32_t w = g_gate_ram[(addr >> 2) & 3];
    // A full word is returned early because the mask for size 4 would need a shift by 32, which is
    // undefined for a 32-bit value.
    return size == 4 ? w : (w >> (8 * (addr & 3))) & ((1u << (8 * size)) - 1);
}

TEST_F(CycleScaleTest, RamGatesAreCheckedAtVblank)
{
    struct Add {
        uint32_t addr, size;
        int ok;
    };
    // Refused in turn: a misaligned half, a size of 3, an address past 8 MB of RAM, the scratchpad
    // and a misaligned word.
    const Add refused[] = {{0x80000001, 2, 0}, {0x80000000, 3, 0}, {0x00800000, 4, 0},
                           {0x1F800000, 1, 0}, {0x80000002, 4, 0}};
    for (const Add& a : refused)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(a.addr, a.size, 0xFF, 0), a.ok) << std::hex << a.addr;

    psx_guest_cycle_scale_set(4);
    // Mask and value are cut to the gate's size: 0xFFFFFF00 becomes 0xFF00, and 0x12345678 under
    // it becomes 0x5600.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000004, 2, 0xFFFFFF00, 0x12345678), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // held until a vblank finds every gate matching
    psx_guest_cycle_scale_vblank();          // no reader yet
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_set_ram_reader(gate_reader);
    g_gate_ram[1] = 0xAAAA5600;  // the half at 4 is 0x5600: mask 0xFF00, value 0x5600
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    // A zero mask matches any contents, yet adding a gate still drops the divisor to 1 until the
    // next vblank has checked the whole set.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000008 + 4 * uint32_t(i), 1, 0, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x0000000C, 4, 0, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000010, 4, 0, 0), 0);  // a ninth
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    // Under mask 0xFF00 this reads 0x5700 instead of 0x5600; one failing gate out of eight is
    // enough.
    g_gate_ram[1] = 0x00005700;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    // With no gates left to check, the divisor returns at once, without waiting for a vblank.
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(CycleScaleTest, SnapshotRestoresGatesAndFraction)
{
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_gate_open(1);
    psx_cpu_charge(1);
    CycleScaleSnapshot snap;
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.frac, 0x5555u);
    EXPECT_EQ(snap.gate_open, 1u);

    // Closing the gate clears the fraction, so the values checked next can only come from the
    // snapshot.
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale_restore(&snap), 0x5555u);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5555u);

    // A closed gate means divisor 1 and reciprocal 0x10000, so the saved fraction 0x1234 is
    // discarded rather than restored.
    const CycleScaleSnapshot closed = {0x1234, 0, 0};
    EXPECT_EQ(psx_guest_cycle_scale_restore(&closed), 0x10000u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);

    // A render-pass freeze carries the same three values.
    psx_guest_cycle_scale_restore(&snap);
    GuestCycleFreezeState st;
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    // Disturbs the gate and fraction inside the freeze, so that psx_cycle_freeze_end has something
    // to put back.
    psx_guest_cycle_scale_gate_open(0);
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5555u);
}

}  // namespace
}  // namespace velmora::test
