// The reverb network: cursor walk, a hand-computed impulse, tap arithmetic seen through the address
// interrupt, reads without writes, and the reverb's place in the mix.
#include "spu_fixture.h"

#include "psx/hash.h"

#include <algorithm>

namespace velmora::test {
namespace {

using spu::g_spu;
using spu::reverb_step;

constexpr uint32_t kBase = 0x70000;  // work area start register 0xE000

class SpuReverbTest : public SpuTest {
protected:
    static uint32_t cursor() { return g_spu.rev_cur; }
    static int16_t cell(uint32_t addr)
    {
        int16_t v;
        spu_ram_peek(addr, &v, 2);
        return v;
    }
    // Only the input volumes, reflection volume 1, the same-side reflection and comb 1 addresses
    // and the output volumes are non-zero: comb 1 reads the line the reflection writes.
    static void impulse_config()
    {
        w(0x1A2, kBase / 8);
        w(0x1FC, 0x4000);  // input volume left, right
        w(0x1FE, 0x4000);
        w(0x1C4, 0x4000);  // reflection volume 1
        w(0x1D4, 0x0010);  // same-side reflection left, right: 0x80 and 0x100 bytes in
        w(0x1D6, 0x0020);
        w(0x1C6, 0x4000);  // comb volume 1
        w(0x1D8, 0x0010);  // comb 1 left, right
        w(0x1DA, 0x0020);
        w(0x184, 0x4000);  // output volume left, right
        w(0x186, 0x2000);
    }
};

TEST_F(SpuReverbTest, CursorWalksTheWorkAreaAndRestartsAtItsStart)
{
    // All registers 0: the whole RAM is the work area, the output stays 0 and the cursor wraps
    // from 0x7FFFE to 0 after 0x40000 steps.
    for (uint32_t i = 0; i < 0x3FFFF; ++i) {
        reverb_step(12345, -12345, 1);
        ASSERT_EQ(g_spu.rev_out_l | g_spu.rev_out_r, 0) << i;
    }
    EXPECT_EQ(cursor(), 0x7FFFEu);
    reverb_step(0, 0, 1);
    EXPECT_EQ(cursor(), 0u);
    const uint8_t* ram = spu_get_ram_ptr();
    EXPECT_TRUE(std::all_of(ram, ram + SPU_RAM_BYTES, [](uint8_t b) { return b == 0; }));

    // Writing the start register moves the cursor there at once; the end wraps back to it.
    reverb_step(0, 0, 1);
    w(0x1A2, 0xFFFF);
    EXPECT_EQ(cursor(), 0x7FFF8u);
    const uint32_t expect[] = {0x7FFFA, 0x7FFFC, 0x7FFFE, 0x7FFF8, 0x7FFFA};
    for (const uint32_t e : expect) {
        reverb_step(0, 0, 1);
        EXPECT_EQ(cursor(), e);
    }

    // In the mix the reverb steps every second frame.
    w(0x1A2, kBase / 8);
    w(0x1AA, kSpucntOn);
    frames(7);
    EXPECT_EQ(cursor(), kBase + 6);
}

TEST_F(SpuReverbTest, ImpulseThroughReflectionAndCombGivesHandComputedTaps)
{
    impulse_config();
    // Step 1, cursor B: Lin = 0x4000 * 8191 >> 15 = 4095, Rin = 0x4000 * -4097 >> 15 = -2049.
    //   [B+0x80] = 0x4000 * 4095 >> 15 = 2047, [B+0x100] = -1025 (floors, not truncation).
    //   The cross reflections (address 0) write [B] = 2047 then -1025; comb 1 gives L 1023, R -513;
    //   the all-pass stages (address and offset 0) pass them through, writing [B] last with R.
    //   Output: 1023 * 0x4000 >> 15 = 511, -513 * 0x2000 >> 15 = -129.
    // Steps 2 and 3 (no input) feed the line back on itself at half volume:
    //   [B+0x82] = 2047 + (0x4000 * -2047 >> 15) = 1023, [B+0x102] = -1025 + 512 = -513,
    //   [B+2] = -513 + 256 = -257; then 511, -257, -129 one cell further.
    struct Step {
        int32_t in_l, in_r, out_l, out_r;
    };
    const Step steps[] = {{8191, -4097, 511, -129}, {0, 0, 255, -65}, {0, 0, 127, -33}};
    for (const Step& s : steps) {
        reverb_step(s.in_l, s.in_r, 1);
        EXPECT_EQ(g_spu.rev_out_l, s.out_l);
        EXPECT_EQ(g_spu.rev_out_r, s.out_r);
    }
    EXPECT_EQ(cursor(), kBase + 6);
    struct Cell {
        uint32_t addr;
        int16_t value;
    };
    const Cell cells[] = {{kBase + 0x80, 2047}, {kBase + 0x82, 1023}, {kBase + 0x84, 511},
                          {kBase + 0x100, -1025}, {kBase + 0x102, -513}, {kBase + 0x104, -257},
                          {kBase, -513},          {kBase + 2, -257},      {kBase + 4, -129}};
    uint32_t nonzero = 0;
    const uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 2)
        nonzero += (ram[a] | ram[a + 1]) != 0;
    EXPECT_EQ(nonzero, 9u);
    for (const Cell& c : cells)
        EXPECT_EQ(cell(c.addr), c.value) << std::hex << c.addr;
}

TEST_F(SpuReverbTest, EveryTapAndVolumeTakesItsPlaceInOneStep)
{
    // Every tap at its own cell of the work area (byte offsets from the start), holding its own value.
    const uint16_t regs[][2] = {
        {0x1A2, kBase / 8}, {0x1D4, 0x10}, {0x1D6, 0x12}, {0x1E0, 0x20}, {0x1E2, 0x22}, {0x1E4, 0x30},
        {0x1E6, 0x32},      {0x1F0, 0x40}, {0x1F2, 0x42}, {0x1D8, 0x50}, {0x1DA, 0x52}, {0x1DC, 0x54},
        {0x1DE, 0x56},      {0x1E8, 0x58}, {0x1EA, 0x5A}, {0x1EC, 0x5C}, {0x1EE, 0x5E}, {0x1F4, 0x70},
        {0x1F6, 0x72},      {0x1C0, 0x04}, {0x1F8, 0x80}, {0x1FA, 0x82}, {0x1C2, 0x06},
        {0x1FC, 0x4000},    {0x1FE, 0x2000}, {0x1C4, 0x4000}, {0x1CE, 0x2000}, {0x1C6, 0x4000},
        {0x1C8, 0x2000},    {0x1CA, 0xC000}, {0x1CC, 0x1000}, {0x1D0, 0x4000}, {0x1D2, 0xE000},
        {0x184, 0x4000},    {0x186, 0x2000},
    };
    for (const auto& r : regs)
        w(r[0], r[1]);
    const int16_t cells_in[][2] = {
        {0x7E, 1000},   {0x8E, -2000},  {0x100, 4000}, {0x110, -8000},  // same-side line ends, delays
        {0x17E, 300},   {0x18E, -600},  {0x200, 1600}, {0x210, -3200},  // cross line ends, delays
        {0x280, 2000},  {0x2A0, 4000},  {0x2C0, 1000}, {0x2E0, 8000},   // combs left
        {0x290, -2000}, {0x2B0, 400},   {0x2D0, -1000}, {0x2F0, 16000}, // combs right
        {0x360, 512},   {0x370, -1024}, {0x3D0, 2048}, {0x3E0, -4096},  // all-pass taps less offsets
    };
    uint8_t* ram = spu_get_ram_ptr();
    for (const auto& c : cells_in) {
        ram[kBase + uint16_t(c[0])] = uint8_t(c[1]);
        ram[kBase + uint16_t(c[0]) + 1] = uint8_t(uint16_t(c[1]) >> 8);
    }
    // Lin 5000, Rin -4000. Reflections: same L 1000 + (5000 + 1000 - 1000) / 2 = 3500, same R -4000,
    // cross L (delay R) 300 + (5000 - 800 - 300) / 2 = 2250, cross R (delay L) -2100. Combs: L 1000 +
    // 1000 - 500 + 1000 = 2500, R -1000 + 100 + 500 + 2000 = 1600. All-pass 1: L 2500 - 256 = 2244,
    // R 1600 + 512 = 2112; L 1122 + 512 = 1634. All-pass 2: L 1634 + 512 = 2146; R 1056 - 1024 = 32,
    // 32 - 1024 = -992. Out: L 2048 - 537 = 1511 -> 755, R -4096 + 248 = -3848 -> -962.
    const uint32_t untouched = crc32_compute(ram, SPU_RAM_BYTES);
    reverb_step(10000, -16000, 0);
    EXPECT_EQ(g_spu.rev_out_l, 755);  // no write lands on a cell the step reads
    EXPECT_EQ(g_spu.rev_out_r, -962);
    EXPECT_EQ(crc32_compute(ram, SPU_RAM_BYTES), untouched);
    w(0x1A2, kBase / 8);
    reverb_step(10000, -16000, 1);
    EXPECT_EQ(g_spu.rev_out_l, 755);
    EXPECT_EQ(g_spu.rev_out_r, -962);
    const int16_t written[][2] = {{0x80, 3500},  {0x90, -4000}, {0x180, 2250}, {0x190, -2100},
                                  {0x380, 2244}, {0x390, 2112}, {0x400, 2146}, {0x410, -992}};
    for (const auto& c : written)
        EXPECT_EQ(cell(kBase + uint16_t(c[0])), c[1]) << std::hex << c[0];
}

TEST_F(SpuReverbTest, TapAddressesReachTheInterruptOnTheFirstStep)
{
    // Every other address register is 0, so the rest of the step touches only the cursor's cell
    // and the one before it (which wraps to the end of RAM).
    struct Case {
        const char* what;
        uint32_t reg, value;  // one address register
        uint32_t reg2, value2;  // and an offset when needed
        uint32_t irq_addr;
        bool writes;
        bool fires;
    };
    const Case cases[] = {
        {"comb 3 right read", 0x1EA, 0x40, 0, 0, kBase + 0x200, false, true},
        {"reflection line minus 2 wraps to the end of RAM", 0, 0, 0, 0, 0x7FFF8, false, true},
        {"all-pass 1 left less its offset", 0x1F4, 0x100, 0x1C0, 0x20, kBase + 0x700, false, true},
        {"all-pass 2 right less its offset, wrapped", 0x1FA, 0x10, 0x1C2, 0x20, 0x7FF80, false, true},
        {"reflection written only with writes on", 0x1D4, 0x10, 0, 0, kBase + 0x80, true, true},
        {"no write, no check", 0x1D4, 0x10, 0, 0, kBase + 0x80, false, false},
    };
    for (const Case& c : cases) {
        spu_init();
        spu_catch_up();
        g_spu_irqs.clear();
        w(0x1A2, kBase / 8);
        if (c.reg)
            w(c.reg, uint16_t(c.value));
        if (c.reg2)
            w(c.reg2, uint16_t(c.value2));
        w(0x1A6, 0x7000 / 8);  // transfer address clear of everything
        w(0x1A4, uint16_t(c.irq_addr / 8));
        w(0x1AA, uint16_t(kSpucntOn | kSpucntIrq | (c.writes ? 0x80 : 0)));
        frames(1);  // the first frame only holds the input
        EXPECT_TRUE(g_spu_irqs.empty()) << c.what;
        frames(1);
        ASSERT_EQ(g_spu_irqs.size(), c.fires ? 1u : 0u) << c.what;
        if (c.fires) {
            EXPECT_EQ(g_spu_irqs[0].detail, c.irq_addr) << c.what;
        }
    }
}

TEST_F(SpuReverbTest, AnInterruptThatMovesTheWorkAreaRedirectsTheRestOfTheStep)
{
    // The step's first access (the same-side line end less 2) raises the interrupt, and the handler
    // moves the work area: every later access of the step is taken in the new one.
    impulse_config();
    w(0x1A6, 0x7000 / 8);
    w(0x1A4, uint16_t((kBase + 0x7E) / 8));
    w(0x1AA, uint16_t(kSpucntIrq | 0x80));
    g_on_spu_irq = [] { spu_write(kSpuBase + 0x1A2, 0xF000); };
    reverb_step(8191, 0, 1);
    ASSERT_EQ(g_spu_irqs.size(), 1u);
    EXPECT_EQ(g_spu_irqs[0].detail, kBase + 0x78);
    EXPECT_EQ(cell(0x78080), 2047);  // 0x4000 * 4095 >> 15, written at the new start + 0x80
    EXPECT_EQ(cell(kBase + 0x80), 0);
    EXPECT_EQ(cursor(), 0x78002u);
}

TEST_F(SpuReverbTest, WithWritesOffTheWorkAreaIsOnlyReadButStillReachesTheMix)
{
    reverb_room(kBase / 8);
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = kBase; a < SPU_RAM_BYTES; ++a)
        ram[a] = uint8_t(a * 7 + (a >> 9));
    const uint32_t before = crc32_compute(ram + 0x1000, SPU_RAM_BYTES - 0x1000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, kSpucntOn);
    frames(20000);
    EXPECT_EQ(crc32_compute(ram + 0x1000, SPU_RAM_BYTES - 0x1000), before);
    const std::vector<int16_t> out = pop_all();
    size_t loud = 0;
    for (const int16_t s : out)
        loud += s != 0;
    EXPECT_GT(loud, out.size() / 2);  // no voice plays: everything heard is the reverb
}

TEST_F(SpuReverbTest, HalfRateStepsAreInterpolatedIntoTheMix)
{
    // CD audio is the only reverb input: two frames of (8192, -4097) at CD volume 0x7FFF give
    // (8191, -4097), whose average feeds step 1 of the impulse above.
    impulse_config();
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    const int16_t cd[4] = {8192, -4097, 8192, -4097};
    spu_cd_audio_push(cd, 2);
    w(0x1AA, uint16_t(kSpucntOn | 0x80 | 0x04 | 0x01));
    frames(7);
    // Reverb part per frame: held output on even frames, the average of old and new on odd ones.
    const int32_t rev[7][2] = {{0, 0},     {255, -65},  {511, -129}, {383, -97},
                               {255, -65}, {191, -49},  {127, -33}};
    const int32_t dry[7][2] = {{8191, -4097}, {8191, -4097}};
    const std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 14u);
    for (int f = 0; f < 7; ++f)
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(out[2 * f + s], ((rev[f][s] + dry[f][s]) * 0x7FFE) >> 15) << f << "/" << s;
}

}  // namespace
}  // namespace velmora::test
