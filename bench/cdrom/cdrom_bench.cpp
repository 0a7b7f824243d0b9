// Host cost of one guest second of double-speed streaming: the drive and DMA channel 3 stepped the
// way device service steps them (event-sized steps, at most the service deadline apart), with a
// guest that takes every sector as soon as its data ready shows, by DMA or straight from the drive. 150 sectors per iteration;
// the time per iteration is the host time per guest second.
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/dma.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCdIndex = 0x1F801800;
constexpr uint32_t kCdPort1 = 0x1F801801;
constexpr uint32_t kCdPort2 = 0x1F801802;
constexpr uint32_t kCdPort3 = 0x1F801803;
constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kD3Madr = 0x1F8010B0;
constexpr uint32_t kD3Bcr = 0x1F8010B4;
constexpr uint32_t kD3Chcr = 0x1F8010B8;
constexpr uint64_t kGuestSecond = 33'868'800;

std::string make_disc()
{
    const std::string path = (std::filesystem::temp_directory_path() / "velmora-cdrom-bench.iso").string();
    std::vector<char> sector(2048);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int k = 0; k < 400; ++k) {
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = char(k + i);
        out.write(sector.data(), std::streamsize(sector.size()));
    }
    return path;
}

void port(uint32_t addr, uint8_t index, uint8_t value)
{
    cdrom_write(kCdIndex, index);
    cdrom_write(addr, value);
}

void step(uint32_t k, bool use_dma)
{
    psx_cycle_count += k;
    cdrom_advance(k);
    if (use_dma)
        dma_advance(k);
}

// The guest's side, as a game polls: the drive's interrupt line in I_STAT, then the flag; on data
// ready, request the data and start a drive-sized transfer; once it ends, release the request.
void guest_react(bool use_dma, bool& transferring, uint64_t& sectors)
{
    if (transferring && !dma_cdrom_transfer_active()) {
        port(kCdPort3, 0, 0x00);
        transferring = false;
        ++sectors;
    }
    if (!(i_stat & (1u << PSX_IRQ_CDROM)))
        return;
    i_stat &= ~(1u << PSX_IRQ_CDROM);
    cdrom_write(kCdIndex, 1);
    const uint32_t flag = cdrom_read(kCdPort3) & 7;
    port(kCdPort3, 1, 0x07);
    if (flag == 1 && !use_dma) {
        // Without the DMA controller: the words straight from the drive, all at once.
        port(kCdPort3, 0, 0x80);
        const uint32_t words = cdrom_dma_sector_word_count();
        uint32_t sum = 0;
        for (uint32_t i = 0; i < words; ++i)
            sum += cdrom_dma_read();
        benchmark::DoNotOptimize(sum);
        port(kCdPort3, 0, 0x00);
        ++sectors;
    } else if (flag == 1 && !transferring) {
        port(kCdPort3, 0, 0x80);
        dma_write(kD3Madr, 0x100000);
        dma_write(kD3Bcr, 0);
        dma_write(kD3Chcr, 0x11000000);
        transferring = true;
    }
}

void BM_CdStreamGuestSecond2x(benchmark::State& state)
{
    const bool use_dma = state.range(0) != 0;
    static const std::string disc = make_disc();
    memory_reset();
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    cdrom_init(disc.c_str());
    dma_write(kDpcr, 0x8000);
    uint64_t sectors = 0;
    for (auto _ : state) {
        port(kCdPort2, 0, 0x80);  // Setmode: double speed
        port(kCdPort1, 0, 0x0E);
        port(kCdPort3, 1, 0x07);
        for (uint8_t b : {0x00, 0x02, 0x00})
            port(kCdPort2, 0, b);
        port(kCdPort1, 0, 0x02);  // Setloc 00:02:00
        port(kCdPort3, 1, 0x07);
        port(kCdPort1, 0, 0x06);  // ReadN
        bool transferring = false;
        for (uint64_t done = 0; done < kGuestSecond;) {
            const uint32_t d =
                std::min(cdrom_cycles_to_irq(0xFFFFFFFFu), use_dma ? dma_cycles_to_internal_event() : 0xFFFFFFFFu);
            const uint32_t k = uint32_t(std::min<uint64_t>({std::max<uint32_t>(d, 1), PSX_CYC_DEADLINE_MAX, kGuestSecond - done}));
            if (k >= 2 && k == d) {
                step(k - 1, use_dma);
                step(1, use_dma);
            } else {
                step(k, use_dma);
            }
            done += k;
            guest_react(use_dma, transferring, sectors);
        }
        port(kCdPort3, 1, 0x07);
        port(kCdPort1, 0, 0x09);  // Pause, to start the next second afresh
        port(kCdPort3, 1, 0x07);
        i_stat = 0;
    }
    state.counters["sectors_per_guest_second"] =
        benchmark::Counter(double(sectors), benchmark::Counter::kAvgIterations);
    state.SetLabel("time per iteration = host time per guest second");
}
// Argument 1: through DMA channel 3 (the controller steps once per word); 0: the drive alone.
BENCHMARK(BM_CdStreamGuestSecond2x)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
