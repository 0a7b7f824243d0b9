/*
 * Stands in for the devices around DMA and the root counters. Calls redirected by the linker
 * append to vectors and text logs in g_fakes, while device reads take words from queues the test
 * fills beforehand. Time is a fake clock: advancing it only moves a number, and device service
 * then hands the elapsed cycles to the real dma_advance and timers_advance, whose calls land back
 * in these fakes. All state is in that one global object, so a test that needs a clean start calls
 * its reset() first.
 */
#include "device_fakes.h"

#include "psx/core_upcalls.h"
#include "psx/dma.h"
#include "psx/timers.h"

#include <algorithm>
#include <cstdio>

namespace velmora::test {
DeviceFakes g_fakes;
}

using velmora::test::g_fakes;

namespace {

// Uppercase with no prefix or padding, so expected log text must read "1F800", not "0x0001F800".
std::string hex(uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// An empty queue reads as 0, which a caller cannot tell from a queued zero word.
uint32_t take(std::deque<uint32_t>& q)
{
    if (q.empty())
        return 0;
    const uint32_t v = q.front();
    q.pop_front();
    return v;
}

}  // namespace

extern "C" {

void __wrap_psx_irq_raise(uint32_t line, uint32_t detail)
{
    // Recorded before the callback runs, so on_irq already finds its own raise at the back of the
    // list.
    g_fakes.irqs.push_back({line, detail});
    if (g_fakes.on_irq)
        g_fakes.on_irq(line);
}

void __wrap_gpu_set_gp0_source(uint32_t s) { g_fakes.gp0_source = s; }
void __wrap_gpu_write_gp0(uint32_t w)
{
    // Depth and channel are sampled now because DMA publishes them only around the write; reading
    // them after the transfer would show other values.
    g_fakes.gp0.push_back({g_fakes.gp0_source, w, g_dma_exec_depth, g_dma_cur_ch});
    // A source applies to one word. The next word shows 0xFFFFFFFF unless the source is set again.
    g_fakes.gp0_source = 0xFFFFFFFFu;
}
uint32_t __wrap_gpu_read_gpuread(void) { return take(g_fakes.gpuread); }

// The linked-list markers share one string, so a test can check their order across different
// calls.
void __wrap_gpu_ws_begin_linked_list(void) { g_fakes.gpu_log += "begin;"; }
void __wrap_gpu_ws_end_linked_list(void) { g_fakes.gpu_log += "end;"; }
void __wrap_gpu_ws_prepass_linked_list(uint32_t start) { g_fakes.gpu_log += "prepass(" + hex(start) + ");"; }
void __wrap_gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t count)
{
    g_fakes.gpu_log += "node(" + hex(addr) + "," + hex(count) + ");";
}
void __wrap_gpu_ws_restore_linked_list_rank(int32_t rank) { g_fakes.gpu_log += "rank(" + std::to_string(rank) + ");"; }

uint32_t __wrap_spu_dma_write(uint32_t w)
{
    g_fakes.spu_in.push_back(w);
    return 0;
}
uint32_t __wrap_spu_dma_read(void) { return take(g_fakes.spu_out); }
void __wrap_audio_trace_event(uint16_t type, int32_t value, uint32_t extra)
{
    g_fakes.audio_log += "audio(" + std::to_string(type) + "," + std::to_string(value) + "," + hex(extra) + ");";
}

bool __wrap_mdec_dma_write_ready(void) { return g_fakes.mdec_in_ready; }
void __wrap_mdec_dma_write_word(uint32_t w)
{
    g_fakes.mdec_in.push_back(w);
    // Single words and block writes fill the same vector; the separate counters tell which path
    // DMA took.
    ++g_fakes.mdec_in_singles;
}
uint32_t __wrap_mdec_dma_write_words(const uint32_t* words, uint32_t count)
{
    // With a limit of 3, an offer of 8 words takes 3 and returns 3, leaving the caller to deal
    // with the rest. The run is counted even when nothing is accepted.
    const uint32_t n = std::min(count, g_fakes.mdec_in_run_limit);
    g_fakes.mdec_in.insert(g_fakes.mdec_in.end(), words, words + n);
    ++g_fakes.mdec_in_runs;
    return n;
}
bool __wrap_mdec_dma_read_ready(void) { return g_fakes.mdec_out_ready && !g_fakes.mdec_out.empty(); }
uint32_t __wrap_mdec_dma_read_word(void) { return take(g_fakes.mdec_out); }
void __wrap_mdec_debug_dma_in_start(uint32_t a) { g_fakes.mdec_log += "in_start(" + hex(a) + ");"; }
void __wrap_mdec_debug_dma_in_end(uint32_t a, uint32_t n) { g_fakes.mdec_log += "in_end(" + hex(a) + "," + hex(n) + ");"; }
void __wrap_mdec_debug_dma_out_start(uint32_t a) { g_fakes.mdec_log += "out_start(" + hex(a) + ");"; }
void __wrap_mdec_debug_dma_out_end(uint32_t a, uint32_t n) { g_fakes.mdec_log += "out_end(" + hex(a) + "," + hex(n) + ");"; }

int __wrap_cdrom_dma_ready(void) { return g_fakes.cd_words.empty() ? 0 : 1; }
uint32_t __wrap_cdrom_dma_read(void) { return take(g_fakes.cd_words); }
uint32_t __wrap_cdrom_dma_sector_word_count(void) { return g_fakes.cd_sector_words; }
int32_t __wrap_cdrom_get_setloc_lba(void) { return g_fakes.cd_lba; }
void __wrap_cdrom_debug_snapshot(CdromDebugRecord* out) { *out = g_fakes.cd_record; }

void __wrap_overlay_capture_before_dma(uint32_t a, uint32_t n)
{
    g_fakes.capture_log += "before(" + hex(a) + "," + hex(n) + ");";
}
void __wrap_overlay_capture_on_dma(uint32_t a, uint32_t n, const uint8_t*)
{
    g_fakes.capture_log += "on(" + hex(a) + "," + hex(n) + ");";
}

uint64_t __wrap_psx_get_cycle_count(void) { return g_fakes.clock; }
void __wrap_psx_advance_cycles(uint32_t n) { g_fakes.clock += n; }
// Device service: DMA and the counters catch up with the fake clock.
void __wrap_psx_devices_service_to_now(void)
{
    ++g_fakes.services;
    if (g_fakes.clock > g_fakes.synced) {
        const uint32_t n = uint32_t(g_fakes.clock - g_fakes.synced);
        // Updated before the devices are stepped, so a nested service call made from a callback
        // does not charge the same interval twice. With clock 500 and synced 300, both get 200
        // cycles.
        g_fakes.synced = g_fakes.clock;
        dma_advance(n);
        timers_advance(n);
    }
    // Runs on every service call, even when no time has passed.
    if (g_fakes.on_service)
        g_fakes.on_service();
}
}

namespace {

// DMA reaches the overlay capture through the core's native-code table, which the overlay runtime
// fills only where it is linked: the capture fakes go into it here (the wraps above still catch
// the runtime's own filling where it is).
[[maybe_unused]] const bool s_capture_filled = [] {
    PsxNativeCodeUpcalls capture{};
    capture.capture_before_dma = __wrap_overlay_capture_before_dma;
    capture.capture_on_dma = __wrap_overlay_capture_on_dma;
    // Runs during static initialisation, so the table is filled before main starts any test.
    psx_core_set_native_code_upcalls(&capture);
    return true;
}();

}  // namespace
