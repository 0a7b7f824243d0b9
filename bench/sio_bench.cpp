// Serial port costs: a 9-byte analog poll through the registers and the transfer engine, stepped
// the way device service steps it (ns per byte), and an idle port, which device service passes
// over without a walk of the engine and without an event of its own.
#include "psx/cycles.h"
#include "psx/dma.h"
#include "psx/interrupts.h"
#include "psx/sio.h"
#include "psx/timers.h"
#include "sio_state.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kData = 0x1F801040;
constexpr uint32_t kCtrl = 0x1F80104A;
constexpr uint32_t kSelected = 0x1003;  // TX enable, select, ACK interrupt enable
constexpr uint32_t kAcknowledge = 0x0010;
constexpr uint8_t kAnalogPoll[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void fresh_machine()
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_type(0, SIO_PAD_ANALOG, 0x10, 0x20, 0x30, 0x40);
}

// Event-sized steps, the cycle an event falls on stepped alone.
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

void BM_SioAnalogPoll(benchmark::State& state)
{
    fresh_machine();
    for (auto _ : state) {
        sio_write(kCtrl, kSelected);
        for (uint8_t b : kAnalogPoll) {
            sio_write(kData, b);
            step_port(1088 + 170);
            benchmark::DoNotOptimize(sio_read(kData));
            sio_write(kCtrl, kSelected | kAcknowledge);
        }
        sio_write(kCtrl, 0);
    }
    state.counters["per_byte"] = benchmark::Counter(double(sizeof kAnalogPoll),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_SioAnalogPoll);

// Device service over an idle port for one 0x4000-cycle service period per iteration: the port
// names no event and its advance never walks the engine.
void BM_SioIdleDeviceService(benchmark::State& state)
{
    fresh_machine();
    psx_devices_mmio_sync();
    const uint64_t walks = sio_get_advance_with_work();
    for (auto _ : state) {
        psx_cycle_count += PSX_CYC_DEADLINE_MAX;
        psx_devices_service_to_now();
    }
    state.counters["sio_walks"] = double(sio_get_advance_with_work() - walks);
    state.counters["sio_event"] = sio_cycles_to_irq(0xFFFFFFFFu) == 0xFFFFFFFFu ? 0 : 1;
}
BENCHMARK(BM_SioIdleDeviceService);

// The snapshot of a port in the middle of a poll: image written, then validated and restored.
void BM_SioSnapshotWriteRead(benchmark::State& state)
{
    fresh_machine();
    sio_write(kCtrl, kSelected);
    sio_write(kData, 0x01);
    step_port(600);
    std::vector<uint8_t> image(sio_snapshot_bytes());
    for (auto _ : state) {
        sio_snapshot_write(image.data());
        benchmark::DoNotOptimize(sio_snapshot_read(image.data(), uint32_t(image.size())));
    }
}
BENCHMARK(BM_SioSnapshotWriteRead);

// What the diagnostics add to each exchanged byte: the byte trace entry with its machine context.
void BM_SioByteRecording(benchmark::State& state)
{
    fresh_machine();
    for (auto _ : state) {
        const sio::ByteBefore before = sio::diag_byte_begin();
        ++sio::g_port.seq;
        sio::diag_byte_end(0x42, before);
    }
}
BENCHMARK(BM_SioByteRecording);

}  // namespace
