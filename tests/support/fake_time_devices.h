// Recording device fakes for guest time: each device keeps its own clock from the advances it
// receives and reports the distance to one programmable event; every call is logged in order.
#pragma once

#include "psx/cycles.h"
#include "psx/ls_shadow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

enum FakeDevice { kVblank, kTimers, kCdrom, kDma, kSio, kSpu, kFakeDeviceCount };

struct FakeTimeDevices {
    uint64_t clock[kFakeDeviceCount] = {};
    uint64_t event_at[kFakeDeviceCount] = {};  // 0 = none
    std::vector<std::string> log;
    bool log_queries = false;
    bool nothing_in_flight = false;  // what the devices answer when asked whether only time passes
    uint32_t dma_alone = 0;          // cycles DMA may be stepped by itself (0: never)

    void reset()
    {
        *this = FakeTimeDevices{};
    }

    uint32_t distance(FakeDevice d)
    {
        if (log_queries)
            log.push_back("?" + std::to_string(d));
        const uint64_t at = event_at[d];
        if (!at || at <= clock[d])
            return 0xFFFFFFFFu;
        return uint32_t(at - clock[d]);
    }

    void advance(FakeDevice d, const char* name, uint32_t k)
    {
        clock[d] += k;
        log.push_back(std::string(name) + std::to_string(k));
    }

    // Installs the fakes into guest time; remove() restores the machine's devices.
    static FakeTimeDevices& instance()
    {
        static FakeTimeDevices fake;
        return fake;
    }
    static void install()
    {
        static const PsxTimeDevices table = {
            [] { return instance().distance(kVblank); },
            [](uint32_t) { return instance().distance(kTimers); },
            [](uint32_t) { return instance().distance(kCdrom); },
            [] { return instance().distance(kDma); },
            [](uint32_t) { return instance().distance(kSio); },
            [] { return instance().distance(kSpu); },
            [] { instance().log.push_back("S"); },
            [](uint32_t k) { instance().advance(kSio, "sio", k); },
            [](uint32_t k) { instance().advance(kCdrom, "cd", k); },
            [](uint32_t k) { instance().advance(kDma, "dma", k); },
            [](uint32_t k) { instance().advance(kTimers, "tmr", k); },
            [](uint32_t k) {
                instance().clock[kSpu] += k;  // the sample event runs on the scheduled-event clock
                instance().advance(kVblank, "irq", k);
            },
            [] { instance().log.push_back("P"); },
            [] { return int(instance().nothing_in_flight); },
            [] { return instance().dma_alone; },
        };
        psx_cycles_set_devices(&table);
    }
    static void remove() { psx_cycles_set_devices(nullptr); }
};

// The log of one device step of k cycles.
inline std::vector<std::string> fake_step(uint32_t k)
{
    const std::string n = std::to_string(k);
    return {"sio" + n, "cd" + n, "dma" + n, "tmr" + n, "irq" + n, "P"};
}

// Guest time as after session set-up, on the fakes: no scale, every cost model on, poll proof off.
inline void reset_guest_time_on_fakes()
{
    FakeTimeDevices::instance().reset();
    FakeTimeDevices::install();
    g_ls_replay_active = 0;
    g_ls_mode = 0;
    g_event_step_conservative = 0;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_frac = 0;
    g_psx_gcs_batch = 0;
    g_psx_load_delay = 1;
    g_psx_mmio_wait = 1;
    g_psx_poll_proof = 0;
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    g_psx_icache_active = 1;
}

}  // namespace velmora::test
