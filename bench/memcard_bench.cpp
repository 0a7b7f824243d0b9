// Memory-card saves on this machine's disk: one published sector (the image written to a temporary
// file, fsync, rename, fsync of the folder), and a whole 70-sector save as a game sends it through
// the port, each write command answering its status byte only once the sector is on disk. The
// folder is made in the current directory, so run it on the disk the cards will live on.
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/memcard.h"
#include "psx/sio.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kData = 0x1F801040;
constexpr uint32_t kCtrl = 0x1F80104A;
constexpr uint32_t kSelected = 0x1003;  // TX enable, select, ACK interrupt enable
constexpr uint32_t kAcknowledge = 0x0010;
constexpr int kSaveSectors = 70;  // a typical game save: directory frame plus most of one block

struct CardFolder {
    std::filesystem::path dir = std::filesystem::current_path() / ("memcard_bench_" + std::to_string(::getpid()));
    CardFolder()
    {
        std::filesystem::create_directories(dir);
        memcard_init(dir.c_str());
    }
    ~CardFolder()
    {
        memcard_init_slots(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }
};

void step_port(uint32_t cycles)
{
    while (cycles) {
        const uint32_t d = sio_cycles_to_irq(0xFFFFFFFFu);
        const uint32_t k = d < cycles ? d : cycles;
        if (k >= 2 && k == d) {
            sio_advance(k - 1);
            sio_advance(1);
        } else {
            sio_advance(k);
        }
        cycles -= k;
    }
}

std::vector<uint8_t> write_command(uint16_t sector, uint8_t seed)
{
    std::vector<uint8_t> tx = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
    uint8_t chk = uint8_t((sector >> 8) ^ sector);
    for (int i = 0; i < 128; ++i) {
        tx.push_back(uint8_t(seed + i));
        chk ^= uint8_t(seed + i);
    }
    tx.push_back(chk);
    tx.push_back(0);
    tx.push_back(0);
    tx.push_back(0);
    return tx;
}

void BM_MemcardPublishSector(benchmark::State& state)
{
    CardFolder folder;
    uint8_t sector[128] = {};
    int failures = 0;
    for (auto _ : state) {
        ++sector[0];
        memcard_write_sector(0, 64, sector);
        memcard_flush(0);
        failures += memcard_last_flush_result(0) != MEMCARD_FLUSH_OK;
    }
    state.counters["failures"] = failures;
}
BENCHMARK(BM_MemcardPublishSector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcardSave70Sectors(benchmark::State& state)
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    sio_init();
    CardFolder folder;
    std::vector<std::vector<uint8_t>> commands;
    for (int s = 0; s < kSaveSectors; ++s)
        commands.push_back(write_command(uint16_t(64 + s), uint8_t(s)));
    int bad = 0;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& tx : commands) {
            sio_write(kCtrl, kSelected);
            uint32_t rx = 0;
            for (uint8_t b : tx) {
                sio_write(kData, b);
                step_port(1088 + 170);
                rx = sio_read(kData);
                sio_write(kCtrl, kSelected | kAcknowledge);
            }
            sio_write(kCtrl, 0);
            bad += rx != 'G';
        }
    }
    state.counters["not_G"] = bad;
}
BENCHMARK(BM_MemcardSave70Sectors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
