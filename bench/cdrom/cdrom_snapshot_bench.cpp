// Writing and reading the drive's snapshot image, as rollback does every frame.
#include "psx/cdrom.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_CdromSnapshotWriteRead(benchmark::State& state)
{
    cdrom_init(nullptr);
    std::vector<uint8_t> blob(cdrom_snapshot_bytes());
    for (auto _ : state) {
        cdrom_snapshot_write(blob.data());
        benchmark::DoNotOptimize(cdrom_snapshot_read(blob.data(), uint32_t(blob.size())));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CdromSnapshotWriteRead);
