// Mod sample banks and private voices: registration and binding rules, private voice calls, and
// the guest seeing exactly the same SPU with private voices playing as without.
#include "spu_fixture.h"

#include <algorithm>
#include <array>

namespace velmora::test {
namespace {

using spu::g_spu;

// Blocks of loud ADPCM (shift 0, filter 0, every nibble 7): loop start on the first, end + repeat on
// the last, so a voice started at offset 0 loops over them for ever.
std::vector<uint8_t> loud_bank(uint32_t blocks, uint8_t fill = 0x77)
{
    std::vector<uint8_t> b(16 * blocks, fill);
    for (uint32_t i = 0; i < blocks; ++i) {
        b[16 * i] = 0;
        b[16 * i + 1] = 0;
    }
    b[1] = 4;
    b[16 * (blocks - 1) + 1] |= 3;
    return b;
}

// Private voice registers: full volume, pitch 0x1000, start/repeat at the offset, attack to full
// in three frames and hold, fastest release.
std::array<uint16_t, 8> private_regs(uint32_t offset, uint16_t vol = 0x3FFF)
{
    return {vol, vol, 0x1000, uint16_t(offset / 8), 0x00FF, 0x1FC0, 0, uint16_t(offset / 8)};
}

bool any_nonzero(const std::vector<int16_t>& v)
{
    return std::any_of(v.begin(), v.end(), [](int16_t s) { return s != 0; });
}

using SpuBankTest = SpuTest;

TEST_F(SpuBankTest, RegistrationRulesAndTheCopy)
{
    std::vector<uint8_t> a = loud_bank(4), b = loud_bank(4, 0x11);
    const uint64_t rejected = spu::api_rejections();
    struct Case {
        int index;
        const void* data;
        uint32_t length;
        int want;
    } cases[] = {
        {0, a.data(), 64, 0},           // slot 0 is SPU RAM
        {32, a.data(), 64, 0},
        {-1, a.data(), 64, 0},
        {5, nullptr, 64, 0},
        {5, a.data(), 0, 0},
        {5, a.data(), 8, 0},
        {5, a.data(), 24, 0},
        {5, a.data(), 0x80010, 0},
        {5, a.data(), 64, 1},
        {5, a.data(), 64, 1},           // the same bank again is harmless
        {5, b.data(), 64, 0},           // different bytes
        {5, a.data(), 48, 0},           // different length
        {31, a.data(), 16, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spu_register_sample_bank(c.index, c.data, c.length), c.want)
            << "index " << c.index << " length " << c.length;
    EXPECT_EQ(spu::api_rejections() - rejected, 10u);

    std::vector<uint8_t> big(0x80000, 0);
    EXPECT_EQ(spu_register_sample_bank(7, big.data(), 0x80000), 1);

    // The slot keeps its own copy: later changes to the caller's buffer do not reach it.
    const std::vector<uint8_t> original = a;
    std::fill(a.begin(), a.end(), 0x55);
    const uint8_t* held = spu::bank_block(5, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), held));
    EXPECT_EQ(spu::bank_block(5, 48), held + 48);
    EXPECT_EQ(spu::bank_block(5, 49), nullptr);  // would read past the end
    EXPECT_EQ(spu::bank_block(5, 64), nullptr);
    EXPECT_EQ(spu::bank_block(6, 0), nullptr);
    EXPECT_EQ(spu::bank_block(7, 0x80000 - 16), spu::bank_block(7, 0) + 0x7FFF0);

    spu_init();
    EXPECT_EQ(spu::bank_block(5, 0), nullptr);
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 64), 1);  // freed by init: the slot is open again
}

TEST_F(SpuBankTest, BoundBankPlaysForOneKeyOnAndOutOfRangeReadsAreSilent)
{
    const std::vector<uint8_t> bank = loud_bank(2);
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), uint32_t(bank.size())), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(24, 3), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(2, 4), 0);  // not registered
    EXPECT_EQ(spu_bind_next_voice_bank(2, 32), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(2, 0), 1);

    w(0x1AA, kSpucntOn);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    setup_voice(2, 0x1000, 0, 0);  // offset 0 in the bank; SPU RAM there holds only silence
    ASSERT_EQ(spu_bind_next_voice_bank(2, 3), 1);
    key_on(1u << 2);
    frames(200);
    EXPECT_EQ(g_spu.voices[2].bank, 3u);
    EXPECT_TRUE(any_nonzero(pop_all()));
    EXPECT_NE(r(0x19C) & 4, 0);  // a bank voice, like a RAM voice, keeps ENDX for its end blocks

    key_on(1u << 2);  // the binding was consumed: SPU RAM again
    frames(10);
    pop_all();
    frames(200);
    EXPECT_EQ(g_spu.voices[2].bank, 0u);
    EXPECT_TRUE(g_spu.voices[2].active);
    EXPECT_FALSE(any_nonzero(pop_all()));

    // A start past the bank's last block reads the silent end block: the voice ends at once.
    setup_voice(2, 0x1000, 32, 32);
    ASSERT_EQ(spu_bind_next_voice_bank(2, 3), 1);
    key_on(1u << 2);
    frames(100);
    EXPECT_FALSE(g_spu.voices[2].active);
    EXPECT_FALSE(any_nonzero(pop_all()));
}

TEST_F(SpuBankTest, PrivateVoiceCalls)
{
    const std::vector<uint8_t> bank = loud_bank(2);
    ASSERT_EQ(spu_register_sample_bank(1, bank.data(), uint32_t(bank.size())), 1);
    const auto regs = private_regs(0);
    struct Case {
        int voice, bank;
        const uint16_t* regs;
        int mode;
    } bad[] = {{-1, 1, regs.data(), 0}, {24, 1, regs.data(), 0}, {0, 0, regs.data(), 0},
               {0, 2, regs.data(), 0},  {0, 32, regs.data(), 0}, {0, 1, nullptr, 0},
               {0, 1, regs.data(), 4},  {0, 1, regs.data(), -1}};
    for (const Case& c : bad)
        EXPECT_EQ(spu_private_voice_play(c.voice, c.bank, c.regs, c.mode), 0) << c.voice << " " << c.bank;
    EXPECT_FALSE(g_spu.private_enabled);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
    EXPECT_EQ(spu_private_voice_volume(24, 1, 1), 0);

    w(0x1AA, kSpucntOn);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    const uint32_t key_ons = g_spu.key_on_count;
    ASSERT_EQ(spu_private_voice_play(5, 1, regs.data(), 0), 1);
    EXPECT_TRUE(g_spu.private_enabled);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_PRIVATE_BYTES);
    EXPECT_EQ(g_spu.key_on_count, key_ons + 1);
    frames(50);
    EXPECT_EQ(spu_private_voice_active(), 1u << 5);
    EXPECT_TRUE(any_nonzero(pop_all()));

    ASSERT_EQ(spu_private_voice_volume(5, 0x1000, 0x0800), 1);
    EXPECT_EQ(g_spu.sweep_voice_env[29][0].level, 0x2000);
    EXPECT_EQ(g_spu.sweep_voice_env[29][1].level, 0x1000);

    spu_private_voice_stop(0);
    frames(50);
    EXPECT_EQ(spu_private_voice_active(), 1u << 5);
    spu_private_voice_stop(1u << 5 | 1u << 6);  // voice 6 is idle: untouched
    frames(50);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    pop_all();
    frames(20);
    EXPECT_FALSE(any_nonzero(pop_all()));
    // Private voices stay in the image even when none plays, until init.
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_PRIVATE_BYTES);
    spu_init();
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
}

// Everything the guest can see of the SPU: every register read, SPU RAM and the interrupts.
struct GuestView {
    std::vector<uint16_t> regs;
    std::vector<uint8_t> ram;
    std::vector<uint64_t> irq_cycles;
    bool operator==(const GuestView&) const = default;
};

GuestView guest_view()
{
    GuestView g;
    for (uint32_t a = 0x1F801C00; a < 0x1F801E60; a += 2)
        g.regs.push_back(uint16_t(spu_read(a)));
    g.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    for (const IrqRaise& i : g_spu_irqs)
        g.irq_cycles.push_back(i.cycle);
    return g;
}

// A guest scene with a reverb writing its work area, capture, an armed interrupt in the work area,
// a looping voice that ends halfway and an idle voice in sweep mode; the same run with private
// voices (samples, noise, reverb feed, a volume sweep) must look identical to the guest.
class SpuInvisibilityTest : public SpuTest {
protected:
    std::vector<GuestView> run(bool with_private)
    {
        std::vector<GuestView> views;
        const std::vector<uint8_t> bank = loud_bank(3);
        EXPECT_EQ(spu_register_sample_bank(2, bank.data(), uint32_t(bank.size())), 1);
        reverb_room(0xE000);
        w(0x180, 0x3FFF);
        w(0x182, 0x3FFF);
        w(0x1B0, 0x4000);
        w(0x1B2, 0x4000);
        put_block(0x2000, 0x00, 0x04, 0x35);
        put_block(0x2010, 0x00, 0x03, 0x53);
        setup_voice(0, 0x0E00, 0x2000, 0x2000);
        setup_voice(1, 0x1400, 0x2000, 0x2000);
        w(voice_reg(5, 0), 0x8000 | 0x40);  // idle voice, left volume sweeping up slowly
        w(voice_reg(5, 1), 0xC000 | 0x38);  // right exponentially
        w(0x198, 0x0003);
        w(0x1A4, uint16_t(0x70400 / 8));
        w(0x1AA, kSpucntOn | 0x0080 | kSpucntIrq | 0x0005);
        if (with_private) {
            const auto a = private_regs(0), b = private_regs(16, 0x8000 | 0x20);
            spu_private_voice_play(0, 2, a.data(), 2);
            spu_private_voice_play(1, 2, b.data(), 3);
            spu_private_voice_play(2, 2, a.data(), 1);
        }
        key_on(0x3);
        frames(3000);
        views.push_back(guest_view());
        w(0x18C, 0x0003);  // both guest voices end; private ones go on
        frames(4000);
        views.push_back(guest_view());
        if (with_private) {
            EXPECT_NE(spu_private_voice_active(), 0u);
        }
        w(0x1AA, kSpucntOn | 0x0005);  // no reverb writes: private reverb feed may be heard now
        frames(2000);
        views.push_back(guest_view());
        out_ = pop_all();
        return views;
    }
    std::vector<int16_t> out_;
};

TEST_F(SpuInvisibilityTest, GuestSeesTheSameSpuWithPrivateVoicesPlaying)
{
    const std::vector<GuestView> plain = run(false);
    const std::vector<int16_t> plain_out = out_;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(plain[0].irq_cycles.empty());  // the interrupt did fire in the work area

    SetUp();
    const std::vector<GuestView> with = run(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(plain.size(), with.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].regs, with[i].regs) << "stage " << i;
        EXPECT_TRUE(plain[i].ram == with[i].ram) << "stage " << i;
        EXPECT_EQ(plain[i].irq_cycles, with[i].irq_cycles) << "stage " << i;
    }
    EXPECT_NE(plain_out, out_);  // and yet the private voices are heard
}

}  // namespace
}  // namespace velmora::test
