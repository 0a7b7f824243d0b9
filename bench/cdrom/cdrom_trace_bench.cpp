// Host cost of one drive port access with its trace record: a status read, a response read and an
// index write, as a polling guest does them. Every access stores one 64-byte trace record.
#include "psx/cdrom.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_CdromPortAccessTraced(benchmark::State& state)
{
    cdrom_init(nullptr);
    const int64_t access = state.range(0);
    uint32_t sum = 0;
    for (auto _ : state) {
        if (access == 2)
            cdrom_write(0x1F801800u, 1);
        else
            sum += cdrom_read(0x1F801800u + uint32_t(access));
    }
    benchmark::DoNotOptimize(sum);
    const CdromTraceRecord* ring = nullptr;
    state.counters["traced"] = double(cdrom_debug_get_trace(&ring));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
// 0: status read, 1: response read (empty FIFO), 2: index write.
BENCHMARK(BM_CdromPortAccessTraced)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
