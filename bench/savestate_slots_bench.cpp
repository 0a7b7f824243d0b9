// Savestate slots and the self-check: a slot save to disk through the poll (state, thumbnail,
// atomic publication), and the wall time of the state_frames fixture for 1,100 frames with and
// without the self-check, whose first window opens at frame 900 and ends before frame 1,100: the
// difference is the cost of one window (interval 120, span 32, one priming and three counted
// replays).
#include <benchmark/benchmark.h>

#include "core_session.h"
#include "psx/fntrace.h"
#include "psx/memory.h"
#include "psx/boot_state.h"
#include "psx/savestate.h"
#include "psx/state_digest.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

CPUState s_ctx;

void BM_SlotSaveToDisk(benchmark::State& state)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    char tmpl[] = "/tmp/velmora_slot_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "scph1001", 0);
    s_ctx.pc = 0x80010000u;
    for (auto _ : state) {
        savestate_request_save(0);
        savestate_poll(&s_ctx, 0x80010000u);
        if (savestate_take_save_failed())
            state.SkipWithError("save failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SlotSaveToDisk)->Unit(benchmark::kMillisecond);

// The digests one self-check record holds (taken twice per frame of a window's span: recording and
// each replay), and the raw snapshot and load a window makes once and 1 + 3 times.
void BM_SelfcheckRecordDigests(benchmark::State& state)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    for (auto _ : state) {
        CoreDigestParts core{};
        SioDigestParts sio{};
        CPUState copy = s_ctx;
        copy.pc = 0;
        netplay_core_digest_parts(&copy, &core);
        benchmark::DoNotOptimize(netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                                 netplay_spad_digest() ^ netplay_dma_digest());
        netplay_sio_digest_parts(&sio);
        benchmark::DoNotOptimize(core);
        benchmark::DoNotOptimize(sio);
    }
}
BENCHMARK(BM_SelfcheckRecordDigests)->Unit(benchmark::kMicrosecond);

void BM_SelfcheckSnapshotAndLoad(benchmark::State& state)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    s_ctx.pc = 0x80010000u;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint64_t len = 0;
        if (!boot_state_save_buffer_raw(&s_ctx, memory_get_bios_checksum(), 0x80010000u, &data, &len) ||
            !boot_state_load_buffer(data, len, memory_get_bios_checksum(), 0x80010000u, &s_ctx))
            state.SkipWithError("snapshot failed");
        std::free(data);
    }
}
BENCHMARK(BM_SelfcheckSnapshotAndLoad)->Unit(benchmark::kMicrosecond);

void BM_FramesWithSelfcheck(benchmark::State& state)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/state_frames.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (state.range(0)) {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "32", 1);
    } else {
        unsetenv("PSX_RB_SELFCHECK");
    }
    uint32_t pass = 0;
    for (auto _ : state) {
        velmora::tools::core_session_reset(&s_ctx, {});
        velmora::tools::core_session_load_exe(&s_ctx, *exe, error);
        fntrace_set_game_range(exe->header.pc0, uint32_t(exe->code.size()));
        psx_selfcheck_init(&s_ctx, memory_get_bios_checksum(), exe->header.pc0);
        velmora::tools::core_session_set_frame_limit(1100);
        velmora::tools::core_session_run(&s_ctx);
        psx_selfcheck_totals(&pass, nullptr);
    }
    state.counters["windows_passed"] = double(pass);
}
BENCHMARK(BM_FramesWithSelfcheck)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
