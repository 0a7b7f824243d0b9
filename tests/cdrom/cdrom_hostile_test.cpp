// Any value written to any port in any order, between reads, DMA reads and advances of any
// length, keeps every FIFO index inside its buffer and never faults (the sanitizer builds check
// the accesses); Setloc targets land anywhere, on and off the disc.
#include "cdrom_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace velmora::test;

namespace {

void expect_bounded(const CdromDebugRecord& r, int step)
{
    ASSERT_GE(r.param_count, 0) << step;
    ASSERT_LE(r.param_count, 16) << step;
    ASSERT_GE(r.response_read, 0) << step;
    ASSERT_LE(r.response_read, r.response_count) << step;
    ASSERT_LE(r.response_count, 16) << step;
    ASSERT_GE(r.data_pos, 0) << step;
    ASSERT_LE(r.data_size, 2340) << step;
    ASSERT_LE(r.data_pos, std::max(r.data_size, 0)) << step;
    ASSERT_LE(r.index, 3) << step;
}

TEST(CdHostileTest, RandomRegisterTrafficStaysInBounds)
{
    for (const std::string& path : {test_disc().cue, test_disc().cooked}) {
        g_cd.reset(path.c_str());
        std::mt19937 rng(1234);
        for (int step = 0; step < 200'000; ++step) {
            const uint32_t r = rng();
            switch (r % 8) {
            case 0:
            case 1:
            case 2:
                cdrom_write(kCdIndex + (r >> 8) % 4, r >> 16);
                break;
            case 3:
                (void)cdrom_read(kCdIndex + (r >> 8) % 4);
                break;
            case 4:
                // Commands the guest uses most, so that streams actually run.
                cd_write(kCdPort1, 0, uint8_t(std::array<uint8_t, 6>{0x02, 0x06, 0x1B, 0x09, 0x0E, 0x15}[(r >> 8) % 6]));
                break;
            case 5:
                g_cd.dma_active = (r >> 8) & 1;
                (void)cdrom_dma_ready();
                (void)cdrom_dma_read();
                (void)cdrom_dma_sector_word_count();
                break;
            case 6:
                g_cd.advance((r >> 8) % 300'000);
                break;
            default:
                (void)cdrom_cycles_to_irq(r);
                break;
            }
            expect_bounded(cd_debug(), step);
        }
        g_cd.dma_active = false;
    }
}

}  // namespace
