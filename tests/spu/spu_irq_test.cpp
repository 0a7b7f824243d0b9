// The address-match interrupt on every SPU RAM access path, the transfer paths themselves, and
// hostile register writes.
#include "spu_fixture.h"

#include <random>

namespace velmora::test {
namespace {

constexpr uint16_t kOnIrq = kSpucntOn | kSpucntIrq;

TEST_F(SpuTest, IrqPlacementOnEveryAccessPath)
{
    struct Case {
        const char* what;
        uint32_t irq_addr;  // bytes
        void (*run)();
        uint32_t expect_detail;
    };
    const Case cases[] = {
        {"capture buffer, CD left", 0x100,
         [] {
             frames(128);
             EXPECT_TRUE(g_spu_irqs.empty());
             frames(1);
         },
         0x100},
        {"capture buffer, voice 3", 0xC08, [] { frames(5); }, 0xC08},
        {"block fetch, second unit", 0x2008,
         [] {
             put_block(0x2000, 0, 0x07, 0);
             setup_voice(7, 0x1000, 0x2000, 0x2000);
             key_on(1u << 7);
             frames(1);
         },
         0x2008},
        {"data register", 0x3008,
         [] {
             w(0x1A6, 0x3000 / 8);
             for (int i = 0; i < 4; ++i)
                 w(0x1A8, 0x1111);
             EXPECT_TRUE(g_spu_irqs.empty());
             w(0x1A8, 0x2222);
         },
         0x3008},
        {"DMA word", 0x3008,
         [] {
             w(0x1A6, 0x3000 / 8);
             spu_dma_write(1);
             spu_dma_write(2);
             EXPECT_TRUE(g_spu_irqs.empty());
             spu_dma_write(3);
         },
         0x3008},
        {"DMA read", 0x3008,
         [] {
             w(0x1A6, 0x3000 / 8);
             spu_dma_read();
             spu_dma_read();
             spu_dma_read();
         },
         0x3008},
        {"transfer address written onto the IRQ address", 0x4000, [] { w(0x1A6, 0x4000 / 8); }, 0x4000},
    };
    for (const Case& c : cases) {
        spu_init();
        spu_catch_up();
        g_spu_irqs.clear();
        w(0x1A6, 0x7000 / 8);  // transfer address away from every IRQ address below
        w(0x1A4, uint16_t(c.irq_addr / 8));
        w(0x1AA, kOnIrq);
        c.run();
        ASSERT_EQ(g_spu_irqs.size(), 1u) << c.what;
        EXPECT_EQ(g_spu_irqs[0].line, 9u) << c.what;
        EXPECT_EQ(g_spu_irqs[0].detail, c.expect_detail) << c.what;
        EXPECT_EQ(r(0x1AE) & 0x40, 0x40) << c.what;
        SpuEvent ev[8];
        const uint32_t n = spu_event_get(ev, 8);
        ASSERT_GE(n, 1u) << c.what;
        EXPECT_EQ(ev[n - 1].kind, SPU_EVENT_IRQ) << c.what;
        EXPECT_EQ(ev[n - 1].voice, 0xFF) << c.what;
        EXPECT_EQ(ev[n - 1].addr, c.expect_detail) << c.what;
    }
}

TEST_F(SpuTest, IrqFiresOnceUntilAcknowledgedAndNotWhileDisabled)
{
    w(0x1A6, 0x7000 / 8);
    w(0x1A4, 0x100 / 8);
    w(0x1AA, kSpucntOn);  // interrupt disabled: the capture write passes unnoticed
    frames(129);
    EXPECT_TRUE(g_spu_irqs.empty());
    w(0x1AA, kOnIrq);
    frames(512);  // capture wraps round to 0x100 once more
    ASSERT_EQ(g_spu_irqs.size(), 1u);
    frames(1024);  // two more passes, flag still set
    EXPECT_EQ(g_spu_irqs.size(), 1u);
    w(0x1AA, kSpucntOn);  // acknowledge
    EXPECT_EQ(r(0x1AE) & 0x40, 0);
    w(0x1AA, kOnIrq);
    frames(512);
    ASSERT_EQ(g_spu_irqs.size(), 2u);
    EXPECT_EQ(g_spu_irqs[1].detail, 0x100u);
    // Writing SPUCNT with bit 6 checks the transfer address's unit at once.
    w(0x1AA, kSpucntOn);
    w(0x1A6, 0x100 / 8);
    w(0x1AA, kOnIrq);
    EXPECT_EQ(g_spu_irqs.size(), 3u);
    // So does writing the IRQ address register.
    w(0x1AA, kSpucntOn);
    w(0x1AA, kOnIrq);  // fires again: the transfer address still matches
    w(0x1AA, kSpucntOn);
    w(0x1A4, 0x200 / 8);
    w(0x1AA, kOnIrq);
    const size_t before = g_spu_irqs.size();
    w(0x1A4, 0x100 / 8);
    EXPECT_EQ(g_spu_irqs.size(), before + 1);
}

TEST_F(SpuTest, InterruptFoundDuringCatchUpAtTheFrameWhereItHappens)
{
    // A voice keyed on reaches its third block 56 frames later; a long catch-up must find the match
    // there and not at the end of the span.
    for (uint32_t i = 0; i < 4; ++i)
        put_block(0x5000 + 16 * i, 0, i == 3 ? 0x03 : 0, 0);
    setup_voice(0, 0x1000, 0x5000, 0x5000);
    w(0x1A6, 0x7000 / 8);
    w(0x1A4, 0x5020 / 8);
    w(0x1AA, kOnIrq);
    key_on(1);
    frames(56);
    EXPECT_TRUE(g_spu_irqs.empty());
    frames(1000);
    ASSERT_EQ(g_spu_irqs.size(), 1u);
    EXPECT_EQ(g_spu_irqs[0].detail, 0x5020u);
    // The voice went on past that block; the event sits where the match happened, before the loop.
    SpuEvent ev[64];
    const uint32_t n = spu_event_get(ev, 64);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(ev[2].kind, SPU_EVENT_LOOP);
}

TEST_F(SpuTest, TransfersMoveBytesAndWrapAtTheEndOfRam)
{
    w(0x1A6, 0x1000 / 8);
    w(0x1A8, 0xBEEF);
    w(0x1A8, 0xCAFE);
    spu_dma_write(0x44332211);
    uint8_t b[8];
    spu_ram_peek(0x1000, b, 8);
    const uint8_t expect[8] = {0xEF, 0xBE, 0xFE, 0xCA, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(b, expect, 8), 0);
    w(0x1A6, 0x1000 / 8);
    EXPECT_EQ(spu_dma_read(), 0xCAFEBEEFu);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(spu_dma_ready(), 1);

    // A word that would run past the end is dropped whole; the address wraps all the same.
    std::memset(spu_get_ram_ptr() + 0x7FFF8, 0x5A, 8);
    w(0x1A6, 0xFFFF);  // 0x7FFF8
    EXPECT_EQ(spu_dma_write(0x01020304), 0x7FFFCu);
    velmora::spu::g_spu.transfer_addr = 0x7FFFE;
    EXPECT_EQ(spu_dma_write(0xFFFFFFFF), 2u);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0x5A);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFF], 0x5A);
    EXPECT_EQ(spu_get_ram_ptr()[0], 0);
    velmora::spu::g_spu.transfer_addr = 0x7FFFE;
    EXPECT_EQ(spu_dma_read(), 0u);
    EXPECT_EQ(velmora::spu::g_spu.transfer_addr, 2u);
    // The data register's half-word still fits at the last even address.
    velmora::spu::g_spu.transfer_addr = 0x7FFFE;
    w(0x1A8, 0x1234);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0x34);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFF], 0x12);
    EXPECT_EQ(velmora::spu::g_spu.transfer_addr, 0u);
}

TEST_F(SpuTest, AnyRegisterWriteSequenceStaysInsideSpuRam)
{
    std::mt19937 rng(1234);
    for (int i = 0; i < 50000; ++i) {
        const uint32_t addr = 0x1F801C00 + (rng() % 0x400);
        const uint32_t value = rng();
        switch (rng() % 8) {
        case 0:
            spu_write(0x1F801D88 + 2 * (rng() & 1), value);  // key-ons, often
            break;
        case 1:
            spu_dma_write(value);
            break;
        case 2:
            (void)spu_read(addr);
            break;
        case 3:
            psx_cycle_count += rng() % 40000;
            break;
        default:
            spu_write(addr, value);
            break;
        }
    }
    frames(44100);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_GT(d.frames_rendered, 44100u);
    for (int v = 0; v < 24; ++v) {
        SpuVoiceState vs;
        spu_get_voice_state(uint32_t(v), &vs);
        EXPECT_LT(vs.block_addr, SPU_RAM_BYTES) << v;
        EXPECT_LT(vs.loop_addr, SPU_RAM_BYTES) << v;
        EXPECT_LE(vs.position, 28) << v;
    }
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_LT(g.capture_pos, 0x400u);
    EXPECT_LT(g.reverb_cur, SPU_RAM_BYTES);
}

}  // namespace
}  // namespace velmora::test
