// Recording fakes of the neighbours of the root counters and the DMA controller. The real modules
// stay linked; the test binary wraps their entry points at link time (GNU ld --wrap), so every call
// the counters and DMA make lands here.
#pragma once

#include "psx/cdrom.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct IrqRaise {
    uint32_t line;
    uint32_t detail;
};

// What a GP0 word carried and what DMA published while it was written.
struct Gp0Word {
    uint32_t source;
    uint32_t word;
    int32_t depth;
    uint32_t channel;
};

struct DeviceFakes {
    std::vector<IrqRaise> irqs;
    std::function<void(uint32_t line)> on_irq;

    uint32_t gp0_source = 0xFFFFFFFFu;
    std::vector<Gp0Word> gp0;
    std::deque<uint32_t> gpuread;
    std::string gpu_log;  // linked-list markers, in call order

    std::vector<uint32_t> spu_in;
    std::deque<uint32_t> spu_out;
    std::string audio_log;

    bool mdec_in_ready = true;
    uint32_t mdec_in_run_limit = 0xFFFFFFFFu;  // words accepted per write_words call
    std::vector<uint32_t> mdec_in;
    uint32_t mdec_in_runs = 0;
    uint32_t mdec_in_singles = 0;
    bool mdec_out_ready = true;
    std::deque<uint32_t> mdec_out;
    std::string mdec_log;

    std::deque<uint32_t> cd_words;  // the drive is ready while it holds words
    uint32_t cd_sector_words = 512;
    int32_t cd_lba = 100;
    CdromDebugRecord cd_record{};
    std::string capture_log;

    // Guest time: the fake clock and what device service has stepped.
    uint64_t clock = 0;
    uint64_t synced = 0;
    uint32_t services = 0;
    std::function<void()> on_service;

    void reset() { *this = DeviceFakes{}; }
};

extern DeviceFakes g_fakes;

}  // namespace velmora::test
