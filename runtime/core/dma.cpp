// DMA controller. Channels 5 and 6 and refused transfers finish inside the CHCR write; GPU blocks
// and the SPU move their words at once and complete after a countdown; MDEC, CD-ROM and the GPU
// linked-list walk run on cycle credit in dma_advance, and a linked list holds the guest CPU until
// it has been fed to GP0.
#include "psx/dma.h"

#include "psx/cdrom.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/fatal_halt.h"
#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/dma_debug.h"
#include "psx/event_ring.h"
#include "psx/gpu.h"
#include "psx/gpu_linked_list.h"
#include "psx/host_clock.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/gpu_timeline.h"
#include "psx/spu.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Nesting count for DMA work in progress: publish_begin, dma_advance, mdec_out_run and
// dma_host_cdrom_write raise it around their memory accesses. The four globals after it describe
// the channel being served, so code reached through a memory write can tell which transfer caused
// it.
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_cur_ch = 0xFFFFFFFFu;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

namespace {

constexpr uint32_t kDmaBase = 0x1F801080;
constexpr uint32_t kDpcrAddr = 0x1F8010F0;
constexpr uint32_t kDicrAddr = 0x1F8010F4;
constexpr int kChannels = 7;
constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

constexpr int kChMdecIn = 0, kChMdecOut = 1, kChGpu = 2, kChCdrom = 3, kChSpu = 4, kChOtc = 6;

// CHCR bits.
constexpr uint32_t kChcrFromRam = 1u << 0;
constexpr uint32_t kChcrBackward = 1u << 1;
constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
// This is bit 10 plus bit 0. kChcrSyncDirMask keeps both sync bits and the direction bit, so
// start_gpu takes the list path only for sync mode 2 going out of RAM; sync mode 3 (0x601) does
// not match.
constexpr uint32_t kChcrListFromRam = 0x401;  // sync mode 2, RAM to device
constexpr uint32_t kChcrSyncDirMask = 0x601;

// DICR bits.
constexpr uint32_t kDicrWritable = 0xFF807F;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMasterEnable = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000;
// Bit 31 is worked out by dicr_read_form on each read and is not kept in the stored register.
// kDicrStoredBits leaves it out, so a snapshot that carries it is refused.
constexpr uint32_t kDicrMasterFlag = 1u << 31;
constexpr uint32_t kDicrStoredBits = kDicrWritable | kDicrFlags;

// The enable bit is bit 3 of a channel's nibble, and no nibble here reaches 8. After dma_init no
// channel runs until the guest writes DPCR.
constexpr uint32_t kDpcrReset = 0x07654321;
constexpr uint32_t kIrqLineDma = 3;
// 0x80000 words are 2 MiB. try_execute halts above this length before any word has moved.
constexpr uint32_t kInsaneWords = 0x80000;
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kMdecOutCyclesPerWord = 14;
// The BIOS's own CD buffers; loads there are neither logged nor offered to overlay capture.
constexpr uint32_t kCdWindowLo = 0x1C0000, kCdWindowHi = 0x200000;

struct DmaChannel {
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
};

// A transfer that dma_advance moves piece by piece. Credit is the cycles earned and not yet spent:
// a word costs one cycle on MDEC input and CD-ROM, and kMdecOutCyclesPerWord on MDEC output. The
// remaining count must not exceed the total, and the two being equal means nothing has moved yet.
struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;
    uint32_t dest;  // CD-ROM: masked start address; MDEC: reserved
};

// Used by transfers whose words have already moved: only the end of the transfer, with its flag
// and interrupt, is still to come. The word count serves dma_debug_get_state and the snapshot; the
// countdown is in cycles.
struct DmaDelayedCompletion {
    uint8_t active;
    uint32_t words;
    uint32_t cycles;
};

// Everything the snapshot carries.
struct DmaState {
    DmaChannel channels[kChannels];
    uint32_t dpcr;
    uint32_t dicr;
    DmaAsyncTransfer mdec_async[2];
    DmaAsyncTransfer cdrom_async;
    DmaListWalk gpu_linked_list;
    DmaDelayedCompletion delayed_complete[kChannels];
};

DmaState s;
// These three names are views into s, not copies. Replacing s as a whole, as dma_init and
// dma_snapshot_read do, changes what they show, so an old value has to be read before the
// assignment.
DmaChannel* const channels = s.channels;
DmaListWalk& gpu_linked_list = s.gpu_linked_list;
DmaAsyncTransfer& cdrom_async = s.cdrom_async;
// Program counter of the store that last started each channel. It sits outside DmaState, so it is
// neither saved in a snapshot nor changed by loading one.
uint32_t s_dma_ch_initiator_pc[kChannels];
// The channels whose delayed completion is under way, a bit each: every catch-up and event
// distance asks, and most find none.
uint32_t s_delayed = 0;
char s_insane_msg[160];

// Changes to a record's active byte during play go through here so that its bit in s_delayed
// follows. If the two differed, dma_advance would skip a pending completion.
void set_delayed(int ch, const DmaDelayedCompletion& d)
{
    s.delayed_complete[ch] = d;
    s_delayed = d.active ? s_delayed | 1u << ch : s_delayed & ~(1u << ch);
}

void delayed_from_state()
{
    s_delayed = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        if (s.delayed_complete[ch].active)
            s_delayed |= 1u << ch;
}

uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Wraps an address into RAM and drops the low two bits. With a RAM mask of 0x1FFFFF, 0x80012347
// becomes 0x12344.
uint32_t ram_addr(uint32_t addr) { return addr & g_psx_ram_mask & 0x7FFFFC; }

// The result is wrapped after the step, so transfers run round the ends of RAM. With a mask of
// 0x1FFFFF, 0x1FFFFC steps forwards to 0, and 0 steps backwards to 0x1FFFFC.
uint32_t step_addr(uint32_t addr, uint32_t chcr) { return ram_addr((chcr & kChcrBackward) ? addr - 4 : addr + 4); }

bool in_cd_window(uint32_t addr) { return addr >= kCdWindowLo && addr < kCdWindowHi; }

// Channel 2, for example, is enabled by bit 4 * 2 + 3 = 11 of DPCR.
bool channel_enabled(int ch) { return (s.dpcr >> (4 * ch + 3)) & 1; }

bool channel_running(int ch) { return (channels[ch].chcr & kChcrBusy) && channel_enabled(ch); }

// The force bit gives the flag by itself. Otherwise it takes the master enable together with at
// least one channel flag.
bool master_flag(uint32_t dicr)
{
    return (dicr & kDicrForce) || ((dicr & kDicrMasterEnable) && (dicr & kDicrFlags));
}

uint32_t dicr_read_form() { return s.dicr | (master_flag(s.dicr) ? kDicrMasterFlag : 0); }

void publish_begin(int ch, uint32_t madr)
{
    ++g_dma_exec_depth;
    g_dma_cur_ch = uint32_t(ch);
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = channels[ch].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[ch];
}

// Resets the channel number whatever the depth is, and leaves the address, BCR and program counter
// at their last values. Readers should look at the depth or the channel before trusting those.
void publish_end()
{
    --g_dma_exec_depth;
    g_dma_cur_ch = kNoChannel;
}

// Registers and the "after" values are sampled here, so the call belongs after the change being
// recorded. The caller has to take the "before" values ahead of that change.
void trace(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before)
{
    DmaTraceEntry e{};
    e.kind = kind;
    e.channel = ch;
    e.words = words;
    e.madr = channels[ch].madr;
    e.bcr = channels[ch].bcr;
    e.chcr = channels[ch].chcr;
    e.dpcr = s.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_read_form();
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    dma_debug_record_trace(&e);
}

// Common end of a transfer: clears the busy and trigger bits, records the channel's DICR flag if
// it is enabled, and raises the DMA interrupt on the first flag. Background and countdown records
// are not touched here; code that owns an active one clears it before calling.
void complete_transfer(int ch)
{
    const uint32_t dicr_before = dicr_read_form();
    const uint32_t istat_before = i_stat;
    DmaChannel& c = channels[ch];
    c.chcr &= ~(kChcrBusy | kChcrTrigger);
    // Channel 2 uses enable bit 18 and flag bit 26. With its enable bit or the master enable off,
    // the transfer still ends but leaves no flag behind.
    if ((s.dicr & kDicrMasterEnable) && (s.dicr & (1u << (16 + ch)))) {
        // The line is edge-triggered on the master flag: only the first unacknowledged flag raises it.
        const bool was_quiet = !(s.dicr & kDicrFlags) && !(s.dicr & kDicrForce);
        // Has to follow the was_quiet test, which would otherwise see this very flag and suppress
        // the interrupt.
        s.dicr |= 1u << (24 + ch);
        if (was_quiet)
            psx_irq_raise(kIrqLineDma, 1u << ch);
    }
    trace(DMA_TRACE_COMPLETE, ch, 0, dicr_before, istat_before);
    event_ring_record_aux(EVENT_DMA_DONE, uint8_t(ch), c.chcr);
    event_ring_record_aux(EVENT_DEQ, uint8_t(ch + 1), c.chcr);
}

// Completion after `words` words at `cycles_per_word`, or at once during a render pass.
void complete_later(int ch, uint32_t words, uint32_t cycles_per_word)
{
    if (g_psx_render_pass_active) {
        complete_transfer(ch);
        return;
    }
    // Multiplied in 64 bits and clamped rather than wrapped, as a wrapped product would finish far
    // too early. 16 SPU words at 48 cycles each give 768 cycles.
    const uint64_t cycles = uint64_t(words) * cycles_per_word;
    set_delayed(ch, {1, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles)});
    event_ring_record_aux(EVENT_DMA_SCHED, uint8_t(ch), channels[ch].chcr);
}

// ---- GPU linked list --------------------------------------------------------------------------

uint32_t gpu_ll_resolve_address(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t gpu_ll_read_word(void*, uint32_t addr) { return psx_read_word(addr); }
void gpu_ll_observe_header(void*, uint32_t addr, uint32_t header) { gpu_ws_validate_linked_list_header(addr, header); }

// The node is announced to the GPU before any of its words arrive. It is accepted whatever it
// holds, so the walker's skipping of refused nodes does not occur with this table.
bool gpu_ll_begin_node(void*, uint32_t addr, uint32_t count)
{
    gpu_ws_validate_linked_list_node(addr, count);
    gpu_set_gp0_linked_list_node(addr, count);
    return true;
}

void gpu_ll_emit_word(void*, uint32_t addr, uint32_t word)
{
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

// Reached from walk_end, which has already marked the walk inactive but kept its counters and
// current address. A finished list leaves the end mark in MADR, while a truncated one leaves the
// address where the walk stopped.
void gpu_ll_complete(void*, bool truncated)
{
    const DmaListWalk& w = gpu_linked_list;
    dma_debug_walk_ended(w.nodes, w.steps, 0, 0);
    gpu_timeline_note(5, int32_t(w.nodes), int32_t(w.steps));
    channels[kChGpu].madr = truncated ? w.cur : PSX_DMA_LIST_END;
    gpu_ws_end_linked_list();
    complete_transfer(kChGpu);
}

// The entries are positional and must follow the member order of DmaListOps. The walker insists on
// read_word alone and tests the other hooks before calling them.
const DmaListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                               gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

// The walk is made inactive before the hook runs, which also stops the loop in dma_gpu_ll_advance.
// The node and step counters stay in place because the completion hook reports them.
void walk_end(DmaListWalk* w, bool truncated, const DmaListOps* ops, void* ctx)
{
    if (truncated)
        w->truncated = 1;
    w->active = 0;
    w->phase = 0;
    w->wait = 0;
    if (ops->complete)
        ops->complete(ctx, truncated);
}

uint32_t walk_resolve(const DmaListOps* ops, void* ctx, uint32_t addr)
{
    return ops->resolve_address ? ops->resolve_address(ctx, addr) : addr;
}

// Reads one header and decides what follows. A node with words moves on to phase 2 in the same
// cycle; an empty node is announced here and the walk waits one cycle before the next header, or
// ends if there is none.
void walk_step_header(DmaListWalk* w, const DmaListOps* ops, void* ctx)
{
    // Ends a list that loops back on itself. The test comes before the read, so a limit of 0 ends
    // the walk without touching memory.
    if (w->nodes >= w->node_limit) {
        walk_end(w, true, ops, ctx);
        return;
    }
    w->cur = walk_resolve(ops, ctx, w->cur);
    const uint32_t header = ops->read_word(ctx, w->cur);
    if (ops->observe_header)
        ops->observe_header(ctx, w->cur, header);
    w->count = header >> 24;
    w->emitted = 0;
    // PSX_DMA_LIST_END serves both as the mask for the link address and as the link value that
    // ends a list. The top byte, taken just above, is the word count: a header of 0x04012340
    // announces four words and links to 0x012340.
    w->next = header & PSX_DMA_LIST_END;
    ++w->nodes;
    ++w->steps;
    if (w->count) {
        // The node begins in the same cycle as its header.
        w->phase = 2;
        w->accepted = 1;
        w->wait = 0;
        return;
    }
    // Counts empty nodes only. It starts at -1, so the first empty node has rank 0.
    ++w->rank;
    w->accepted = ops->begin_node ? ops->begin_node(ctx, w->cur, 0) : true;
    if (w->next == PSX_DMA_LIST_END) {
        walk_end(w, false, ops, ctx);
        return;
    }
    w->cur = walk_resolve(ops, ctx, w->next);
    w->wait = 1;
}

// Feeds one word per cycle. Word i, counted from 0, lies at cur + 4 * (i + 1), just past the
// header. A node of three words whose header is read at cycle t delivers them at t + 1 to t + 3,
// and the next header follows at t + 4.
void walk_step_word(DmaListWalk* w, const DmaListOps* ops, void* ctx)
{
    const uint32_t addr = walk_resolve(ops, ctx, w->cur + 4 * (w->emitted + 1));
    // The words of a refused node are neither read nor sent, but they still take their cycles and
    // count as steps.
    if (w->accepted) {
        const uint32_t word = ops->read_word(ctx, addr);
        if (ops->emit_word)
            ops->emit_word(ctx, addr, word);
    }
    ++w->emitted;
    ++w->steps;
    w->wait = 1;
    if (w->emitted < w->count)
        return;
    // With no further node the walk ends in the cycle of its last word; the wait just set is
    // cleared by walk_end.
    if (w->next == PSX_DMA_LIST_END) {
        walk_end(w, false, ops, ctx);
        return;
    }
    w->phase = 1;
    w->cur = walk_resolve(ops, ctx, w->next);
}

// ---- Channel starts ---------------------------------------------------------------------------

[[noreturn]] void insane_length(int ch, uint32_t words)
{
    const DmaChannel& c = channels[ch];
    std::snprintf(s_insane_msg, sizeof s_insane_msg,
                  "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch, words,
                  c.madr, c.bcr, c.chcr);
    psx_fatal_halt(s_insane_msg);
}

// Runs the GPU until the walk is over or stops making progress; the guest CPU waits meanwhile.
void gpu_hold()
{
    const DmaListWalk& w = gpu_linked_list;
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint64_t start_ns = host_clock_ns();
    // A hold may join a walk that is already part way through, so the steps fed during the hold
    // are counted from here.
    const uint32_t start_steps = w.steps;
    uint32_t iterations = 0;
    while (w.active && channel_running(kChGpu)) {
        const uint32_t before = w.steps;
        // Advancing also takes any pending instruction batch into the count.
        psx_advance_cycles(dma_gpu_ll_cycles_to_event(&w));
        psx_devices_service_to_now();
        ++iterations;
        if (w.active && w.steps == before)
            break;  // nothing moved: the guest stopped the channel from an interrupt handler
    }
    const uint64_t held = psx_get_cycle_count() - start_cycle;
    dma_debug_record_hold(start_cycle, held > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(held), w.steps - start_steps,
                          iterations, host_clock_ns() - start_ns, channels[kChGpu].madr, psx_get_in_exception(),
                          w.active);
}

// Sets up the walk and then, if allowed, keeps the guest waiting for it. A start while a walk is
// active leaves that walk as it is and does not take the new MADR.
void start_gpu_linked_list()
{
    DmaChannel& c = channels[kChGpu];
    DmaListWalk& w = gpu_linked_list;
    if (w.active) {
        dma_debug_walk_refused();
    } else {
        const uint32_t start = psx_mod_gpu_dma_resolve_address(c.madr);
        gpu_ws_begin_linked_list();
        // The prepass follows gpu_ws_begin_linked_list and gets the resolved start address, before
        // the walk has fed anything. dma_snapshot_read repeats the same order when it restores a
        // walk.
        gpu_ws_prepass_linked_list(start);
        dma_gpu_ll_start(&w, start, PSX_DMA_LIST_NODE_LIMIT);
        gpu_timeline_note(4, int32_t(start), 0);
        event_ring_record_aux(EVENT_DMA_SCHED, kChGpu, c.chcr);
        dma_debug_walk_started();
    }
    // During a render pass the walk is given the largest budget there is and runs here rather than
    // in guest time.
    if (g_psx_render_pass_active && w.active)
        dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
    // gpu_hold advances guest time and services devices, so it is skipped inside device service,
    // during a replay and while time is frozen. A walk still active then is left to dma_advance.
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen)
        return;
    gpu_hold();
}

// Handles the linked list, words to GP0 and words from GPUREAD. Outside the list path the data
// moves at once, and complete_later delays the end by one cycle per word.
void start_gpu(uint32_t words)
{
    DmaChannel& c = channels[kChGpu];
    if ((c.chcr & kChcrSyncDirMask) == kChcrListFromRam) {
        start_gpu_linked_list();
        return;
    }
    const uint32_t sync = (c.chcr >> 9) & 3;
    // The plain product, without the rule that a zero field means something else: BCR 0x00040010
    // gives 16 * 4 = 64 words, and a zero in either half gives none. The words argument would read
    // a zero size as 0x10000.
    const uint32_t blocks = uint32_t(c.bcr & 0xFFFF) * (c.bcr >> 16);
    uint32_t addr = ram_addr(c.madr);
    if (c.chcr & kChcrFromRam) {
        const uint32_t n = sync == 1 ? blocks : words;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t word = psx_read_word(addr);
            gpu_set_gp0_source(addr);
            gpu_write_gp0(word);
            addr = step_addr(addr, c.chcr);
        }
        c.madr = addr;
        if (n == 0)
            complete_transfer(kChGpu);
        else
            complete_later(kChGpu, n, 1);
        return;
    }
    // Reading from the GPU works in block mode only. Other sync modes, or no blocks, end the
    // transfer at once with RAM untouched.
    if (sync != 1 || blocks == 0) {
        complete_transfer(kChGpu);
        return;
    }
    for (uint32_t i = 0; i < blocks; ++i) {
        psx_write_word(addr, gpu_read_gpuread());
        addr = step_addr(addr, c.chcr);
    }
    c.madr = addr;
    complete_later(kChGpu, blocks, 1);
}

// Only opens the transfer; the words move in dma_advance as the decoder becomes ready. A start
// while one is open changes neither its count nor its credit.
void start_mdec(int ch, uint32_t words)
{
    DmaAsyncTransfer& a = s.mdec_async[ch];
    if (a.active)
        return;
    a = {1, 0, words, words, 0, 0};
    const uint32_t madr = ram_addr(channels[ch].madr);
    if (ch == kChMdecIn)
        mdec_debug_dma_in_start(madr);
    else
        mdec_debug_dma_out_start(madr);
    a.started = 1;
}

void start_cdrom(uint32_t words)
{
    DmaChannel& c = channels[kChCdrom];
    if (c.chcr & kChcrFromRam) {
        // The drive takes no data: the transfer ends silently.
        c.chcr &= ~(kChcrBusy | kChcrTrigger);
        return;
    }
    if (cdrom_async.active)
        return;
    const uint32_t dest = ram_addr(c.madr);
    cdrom_async = {1, 0, words, words, 0, dest};
    dma_debug_cd_history_open(dest, words, c.bcr, c.chcr, s.dpcr, dicr_read_form());
    // Zero can come only from the drive's own sector size, since try_execute turns a zero BCR size
    // into a real length elsewhere. The transfer is finished here because there is no word whose
    // arrival would end it.
    if (words == 0) {
        dma_debug_cd_history_close(dest, dicr_read_form(), 1);
        cdrom_async = {};
        complete_transfer(kChCdrom);
    }
}

// The direction bit picks between feeding the SPU from RAM and storing its words there. All words
// move now; the channel stays busy for 48 cycles a word, so 64 words take 3072 cycles.
void start_spu(uint32_t words)
{
    DmaChannel& c = channels[kChSpu];
    const uint32_t start = ram_addr(c.madr);
    uint32_t addr = start;
    for (uint32_t i = 0; i < words; ++i) {
        // Published for every word so that an observer of the write sees the address in use, not
        // the start of the block.
        g_dma_cur_madr = addr;
        if (c.chcr & kChcrFromRam)
            spu_dma_write(psx_read_word(addr));
        else
            psx_write_word(addr, spu_dma_read());
        addr = step_addr(addr, c.chcr);
    }
    audio_trace_event((c.chcr & kChcrFromRam) ? 8 : 11, int32_t(words), start);
    c.madr = addr;
    complete_later(kChSpu, words, kSpuCyclesPerWord);
}

// With no device behind the channel, words read from RAM are dropped and words sent to RAM are
// zero. The address still steps, MADR ends past the last word, and the transfer completes within
// the CHCR write.
void start_unconnected(uint32_t words)
{
    DmaChannel& c = channels[5];
    uint32_t addr = ram_addr(c.madr);
    for (uint32_t i = 0; i < words; ++i) {
        if (c.chcr & kChcrFromRam)
            (void)psx_read_word(addr);
        else
            psx_write_word(addr, 0);
        addr = step_addr(addr, c.chcr);
    }
    c.madr = addr;
    complete_transfer(5);
}

// Builds an empty ordering table: each entry links to the one below it, the lowest ends the list.
void start_otc()
{
    const DmaChannel& c = channels[kChOtc];
    const uint32_t n = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000;
    uint32_t addr = ram_addr(c.madr);
    // The loop writes n - 1 links and the line after it the end mark. With MADR 0x1000 and a size
    // of 4, 0x1000 links to 0xFFC, 0xFFC to 0xFF8, 0xFF8 to 0xFF4, and 0xFF4 holds the end mark.
    // The mask clears the top byte, so a list walk sees these entries as nodes without words.
    for (uint32_t i = 1; i < n; ++i) {
        psx_write_word(addr, (addr - 4) & 0xFFFFFC);
        addr = ram_addr(addr - 4);
    }
    psx_write_word(addr, PSX_DMA_LIST_END);
    complete_transfer(kChOtc);
}

// Turns the registers into a word count, checks it, records who started the channel and hands over
// to the channel's start function. It needs both the busy bit and the DPCR enable; otherwise
// nothing changes.
void try_execute(int ch)
{
    DmaChannel& c = channels[ch];
    if (!(c.chcr & kChcrBusy) || !channel_enabled(ch))
        return;
    c.chcr &= ~kChcrTrigger;
    const uint32_t sync = (c.chcr >> 9) & 3;
    const uint32_t size = c.bcr & 0xFFFF;
    const bool drive_sized = ch == kChCdrom && size == 0;
    // A size of 0 means 0x10000 words, and in sync mode 1 a block count of 0 means one block. BCR
    // 0x00200010 gives 16 * 32 = 512 words in that mode; in the other modes the upper half is
    // ignored.
    uint32_t words = size ? size : 0x10000;
    if (sync == 1)
        words *= (c.bcr >> 16) ? (c.bcr >> 16) : 1;
    // Replaces whatever was worked out above: a CD-ROM transfer with size 0 takes its length from
    // the drive, even in sync mode 1.
    if (drive_sized)
        words = cdrom_dma_sector_word_count();

    trace(DMA_TRACE_START, ch, words, dicr_read_form(), i_stat);
    event_ring_record_aux(EVENT_DMA_KICK, uint8_t(ch), c.chcr);
    event_ring_record_aux(EVENT_ENQ, uint8_t(ch + 1), words);
    if (!(ch == kChGpu && sync == 2) && (sync == 1 || drive_sized) && words > kInsaneWords)
        insane_length(ch, words);

    // Kept per channel because background words move later, when the last store is no longer the
    // one that started the transfer. publish_begin reads it, so it has to be set first.
    s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    publish_begin(ch, c.madr);
    switch (ch) {
    case kChMdecIn:
    case kChMdecOut:
        start_mdec(ch, words);
        break;
    case kChGpu:
        start_gpu(words);
        break;
    case kChCdrom:
        start_cdrom(words);
        break;
    case kChSpu:
        start_spu(words);
        break;
    case 5:
        start_unconnected(words);
        break;
    default:
        start_otc();
        break;
    }
    publish_end();
}

// Runs when the guest clears the busy bit. Words already moved stay where they are, and the
// channel ends without a DICR flag or an interrupt, a pending countdown included.
void cancel_async_transfer(int ch)
{
    if (ch == kChMdecIn || ch == kChMdecOut) {
        s.mdec_async[ch] = {};
    } else if (ch == kChCdrom) {
        dma_debug_cd_history_close(ram_addr(channels[kChCdrom].madr), dicr_read_form(), 0);
        cdrom_async = {0, 0, 0, 0, 0, cdrom_async.dest};
    } else if (ch == kChGpu && gpu_linked_list.active) {
        // The counters have to be reported before dma_gpu_ll_cancel, which zeroes the whole walk.
        dma_debug_walk_ended(gpu_linked_list.nodes, gpu_linked_list.steps, 1, channels[kChGpu].chcr);
        gpu_ws_end_linked_list();
        dma_gpu_ll_cancel(&gpu_linked_list);
    }
    set_delayed(ch, {});
}

// ---- Background transfers ---------------------------------------------------------------------

void finish_async_mdec_transfer(int ch, uint32_t addr, uint32_t total)
{
    if (ch == kChMdecIn)
        mdec_debug_dma_in_end(addr, total);
    else
        mdec_debug_dma_out_end(addr, total);
    s.mdec_async[ch] = {};
    set_delayed(ch, {});
    complete_transfer(ch);
}

// MDEC input stepping forwards: runs of words straight from the RAM array.
uint32_t mdec_in_runs(uint32_t* addr, DmaAsyncTransfer& a, uint32_t n)
{
    uint32_t moved = 0;
    while (moved < n && a.remaining && mdec_dma_write_ready()) {
        // Limits a run to the words left before the end of the RAM array. With 0x200000 bytes of
        // RAM and an address of 0x1FFFF8 that is two words, after which the address wraps and the
        // loop goes on from there. The inner minimum keeps the subtraction from going below zero.
        const uint32_t to_end = (g_psx_ram_size - std::min(*addr, g_psx_ram_size)) / 4;
        if (to_end == 0)
            break;
        const uint32_t want = std::min({a.remaining, n - moved, to_end});
        const uint32_t got =
            std::min(want, mdec_dma_write_words(reinterpret_cast<const uint32_t*>(g_psx_ram + *addr), want));
        if (got == 0)
            break;
        // The decoder may take fewer words than offered, so the counts follow what it took.
        a.remaining -= got;
        moved += got;
        *addr = ram_addr(*addr + 4 * got);
    }
    return moved;
}

// Expects an active transfer on a running channel. Cycles become credit and credit becomes words:
// output with no credit and 30 cycles can move 30 / 14 = 2 words, spends 28 and keeps 2 for the
// next call.
[[gnu::noinline]] void advance_running_mdec_channel(int ch, uint32_t cycles)
{
    DmaAsyncTransfer& a = s.mdec_async[ch];
    DmaChannel& c = channels[ch];
    const bool from_ram = (c.chcr & kChcrFromRam) != 0;
    // A direction that does not fit the decoder side ends the transfer at its next step, with the
    // usual completion and no further words.
    if (from_ram != (ch == kChMdecIn)) {
        finish_async_mdec_transfer(ch, ram_addr(c.madr), a.total);
        return;
    }
    // Returns before credit is added, so time spent waiting for the decoder earns nothing and is
    // not made up in a burst later. dma_mdec_only_cycles counts on this.
    if (!(ch == kChMdecIn ? mdec_dma_write_ready() : mdec_dma_read_ready()))
        return;
    a.credit = sat_add(a.credit, cycles);
    const uint32_t cost = ch == kChMdecIn ? 1 : kMdecOutCyclesPerWord;
    const uint32_t n = a.credit / cost;
    if (n == 0)
        return;
    uint32_t addr = ram_addr(c.madr);
    uint32_t moved = 0;
    if (ch == kChMdecIn && !(c.chcr & kChcrBackward)) {
        moved = mdec_in_runs(&addr, a, n);
    } else if (ch == kChMdecIn) {
        while (moved < n && a.remaining && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(addr));
            --a.remaining;
            ++moved;
            addr = step_addr(addr, c.chcr);
        }
    } else {
        while (moved < n && a.remaining && mdec_dma_read_ready()) {
            g_dma_cur_ch = kChMdecOut;
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            --a.remaining;
            ++moved;
            addr = step_addr(addr, c.chcr);
        }
    }
    if (moved == 0)
        return;
    // Charged by words moved, not words affordable: what is left when the decoder stops part way
    // stays as credit.
    a.credit -= moved * cost;
    c.madr = addr;
    if (a.remaining == 0)
        finish_async_mdec_transfer(ch, addr, a.total);
}

// Channel 1 alone moving words the decoder has ready: over k cycles from a credit c it moves
// floor((c + k) / cost) words, word j at cycle max(1, j * cost - c), whatever pieces the k cycles
// are stepped in, while channel 0 cannot move (idle, or its input refused: no command collects and
// output waits) and the output never runs dry. The words stop one short of the last one waiting, so
// neither channel's readiness changes within the run.
uint32_t mdec_out_run(uint32_t limit)
{
    DmaAsyncTransfer& a = s.mdec_async[kChMdecOut];
    DmaChannel& c = channels[kChMdecOut];
    const DmaAsyncTransfer& in = s.mdec_async[kChMdecIn];
    if (!a.active || !channel_running(kChMdecOut) || (c.chcr & kChcrFromRam) || !mdec_dma_read_ready())
        return 0;
    // Channel 0 can act if its direction is wrong, which ends it at the next step, or if the
    // decoder takes input. Either could change the decoder during the run, so the run is refused.
    if (in.active && in.remaining && channel_running(kChMdecIn) &&
        (!(channels[kChMdecIn].chcr & kChcrFromRam) || mdec_dma_write_ready()))
        return 0;
    const uint32_t waiting = mdec_output_words_waiting();
    const uint32_t most = std::min(waiting, a.remaining) - 1;
    // First cycle total at which one word too many would move. With 10 words waiting, 100
    // remaining and a credit of 4, most is 9 and reach is 140; the run may last 140 - 4 - 1 = 135
    // cycles, and (4 + 135) / 14 gives exactly 9 words.
    const uint64_t reach = uint64_t(most + 1) * kMdecOutCyclesPerWord;
    if (most == 0 || reach <= uint64_t(a.credit) + 1)
        return 0;
    const uint32_t k = uint32_t(std::min<uint64_t>(limit, reach - a.credit - 1));
    const uint64_t start = psx_cycle_count;
    const uint32_t n = (a.credit + k) / kMdecOutCyclesPerWord;
    ++g_dma_exec_depth;
    g_dma_cur_ch = kChMdecOut;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[kChMdecOut];
    uint32_t addr = ram_addr(c.madr), at = 0;
    const bool backward = c.chcr & kChcrBackward;
    // The test wants the lowest address of the span, which for a backward transfer is the address
    // of the last word.
    if (n && psx_ram_dma_span_plain(backward ? addr - 4 * (n - 1) : addr, 4 * n)) {
        // Nobody sees the words land: they go as plain stores, a batch at a time.
        uint32_t words[256];
        for (uint32_t done = 0; done < n;) {
            const uint32_t m = mdec_dma_read_words(words, std::min<uint32_t>(n - done, 256));
            psx_ram_dma_store_plain(addr, words, m, backward);
            done += m;
            addr = ram_addr(backward ? addr - 4 * m : addr + 4 * m);
            // addr already points past the batch, so one step back gives the word stored last, the
            // same value the word-by-word path leaves.
            g_dma_cur_madr = ram_addr(backward ? addr + 4 : addr - 4);
        }
        at = std::max<uint32_t>(1, n * kMdecOutCyclesPerWord - std::min(a.credit, n * kMdecOutCyclesPerWord));
    } else {
        for (uint32_t j = 1; j <= n; ++j) {
            // With a credit of 4, word 1 lands at cycle 10 and word 2 at 24. A credit that already
            // covers the word would give 0 or less, so the minimum stops the underflow and the
            // maximum moves it to cycle 1.
            at = std::max<uint32_t>(1, j * kMdecOutCyclesPerWord - std::min(a.credit, j * kMdecOutCyclesPerWord));
            // The clock is set for each word so that whatever the write reaches sees the time at
            // which stepping would have stored it. After the words it is put at the end of the
            // run.
            psx_cycle_count = start + at;
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = step_addr(addr, c.chcr);
        }
    }
    // A last piece of the run that moved no word leaves the published address channel 0's.
    if (at < k)
        g_dma_cur_madr = channels[kChMdecIn].madr;
    psx_cycle_count = start + k;
    a.remaining -= n;
    a.credit = a.credit + k - n * kMdecOutCyclesPerWord;
    c.madr = addr;
    publish_end();
    // These cycles are already in psx_cycle_count, so a caller must not add them again.
    return k;
}

// Most catch-ups find the channel idle: that test stays in line.
[[gnu::always_inline]] inline void advance_mdec_channel(int ch, uint32_t cycles)
{
    if (s.mdec_async[ch].active && channel_running(ch))
        advance_running_mdec_channel(ch, cycles);
}

// Moves one word per cycle of credit while the drive has data, and gathers no credit while it has
// none. The last word closes the history, offers the loaded block for capture and completes the
// channel.
void advance_cdrom(uint32_t cycles)
{
    DmaAsyncTransfer& a = cdrom_async;
    DmaChannel& c = channels[kChCdrom];
    if (!a.active || !channel_running(kChCdrom) || (c.chcr & kChcrFromRam) || !cdrom_dma_ready())
        return;
    a.credit = sat_add(a.credit, cycles);
    const uint32_t budget = a.credit;
    const uint32_t ram_size = g_psx_ram_size;
    // True only before the first word: the hook has to see the range while RAM still holds the old
    // contents. The length is cut at the end of RAM.
    if (a.remaining == a.total) {
        const uint32_t start = c.madr & g_psx_ram_mask & 0x7FFFFF;
        if (!in_cd_window(start) && start < ram_size)
            g_psx_native_code_upcalls.capture_before_dma(start, uint32_t(std::min<uint64_t>(uint64_t(a.total) * 4, ram_size - start)));
    }
    g_dma_cur_ch = kChCdrom;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[kChCdrom];
    uint32_t addr = ram_addr(c.madr);
    uint32_t moved = 0;
    while (a.remaining && moved < budget && cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, w);
        dma_debug_cd_history_word(w);
        dirty_ram_mark_executable_range(addr, 4);
        --a.remaining;
        ++moved;
        addr = step_addr(addr, c.chcr);
    }
    a.credit -= moved;
    c.madr = addr;
    if (a.remaining)
        return;
    dma_debug_cd_history_close(addr, dicr_read_form(), 1);
    // Going backwards, the start address would be the top of the block rather than its bottom, so
    // just forward loads are logged and captured.
    if (a.total && !(c.chcr & kChcrBackward) && !in_cd_window(a.dest) && a.dest < ram_size) {
        const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(a.total) * 4, ram_size - a.dest));
        const int32_t lba = cdrom_get_setloc_lba();
        if (lba >= 0)
            dma_debug_cd_log(lba, a.dest, bytes);
        g_psx_native_code_upcalls.capture_on_dma(a.dest, bytes, g_psx_ram + a.dest);
    }
    a = {0, 0, 0, 0, 0, a.dest};
    set_delayed(kChCdrom, {});
    complete_transfer(kChCdrom);
}

// ---- Register access --------------------------------------------------------------------------

void write_dicr(uint32_t value, uint32_t mask)
{
    const uint32_t before = dicr_read_form();
    const uint32_t istat_before = i_stat;
    // The mask marks the bits covered by the access, and the channel flags are not among the
    // writable ones. Flags change only through the acknowledge step: writing 0x04000000 clears
    // channel 2's flag and leaves the other flags alone.
    const uint32_t m = mask & kDicrWritable;
    s.dicr = (s.dicr & ~m) | (value & m);
    s.dicr &= ~(value & mask & kDicrFlags);  // writing 1 acknowledges a flag
    // Raises the interrupt when the write itself turns the master flag on, by setting the force
    // bit or by enabling the master while flags are still held. A flag that was already on raises
    // nothing.
    if (!(before & kDicrMasterFlag) && master_flag(s.dicr))
        psx_irq_raise(kIrqLineDma, (s.dicr & kDicrFlags) >> 24);
    DmaTraceEntry e{};
    e.kind = DMA_TRACE_DICR_WRITE;
    e.channel = -1;
    e.address = kDicrAddr;
    e.value = value;
    e.mask = mask;
    e.dpcr = s.dpcr;
    e.dicr_before = before;
    e.dicr_after = dicr_read_form();
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    dma_debug_record_trace(&e);
}

void write_chcr(int ch, uint32_t value, uint32_t mask)
{
    DmaChannel& c = channels[ch];
    c.chcr = (c.chcr & ~mask) | (value & mask);
    // A narrow write that misses bit 24 only stores its bits. It neither starts the channel nor
    // cancels a running transfer.
    if (!(mask & kChcrBusy))
        return;
    if (value & kChcrBusy)
        try_execute(ch);
    else
        cancel_async_transfer(ch);
}

// Distance terms shared by the interrupt estimates; `deliverable` keeps only channels whose
// completion would set a DICR flag.
uint32_t cycles_to_completion(uint32_t i_mask, bool deliverable)
{
    // All ones means that no interrupt is in sight. It is also the starting value for the minimum
    // below.
    if (!(i_mask & (1u << kIrqLineDma)))
        return 0xFFFFFFFFu;
    if (deliverable && !(s.dicr & kDicrMasterEnable))
        return 0xFFFFFFFFu;
    auto counts = [&](int ch) { return !deliverable || (s.dicr & (1u << (16 + ch))); };
    uint32_t best = 0xFFFFFFFFu;
    auto async_term = [&](const DmaAsyncTransfer& a, int ch) {
        // A lower bound that takes one cycle per word: 100 words with a credit of 30 give 70. MDEC
        // output needs 14 cycles a word and a device may keep the channel waiting, so the real end
        // can come later but not sooner.
        if (a.active && a.remaining && counts(ch))
            best = std::min(best, a.remaining > a.credit ? a.remaining - a.credit : 0);
    };
    async_term(s.mdec_async[0], kChMdecIn);
    async_term(s.mdec_async[1], kChMdecOut);
    async_term(cdrom_async, kChCdrom);
    // This is the distance to the walk's next step, not to its end, which is unknown until the
    // last header has been read.
    if (counts(kChGpu))
        best = std::min(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; ch < kChannels; ++ch)
        if (s.delayed_complete[ch].active && counts(ch))
            best = std::min(best, s.delayed_complete[ch].cycles);
    return best;
}

// ---- Snapshot ---------------------------------------------------------------------------------

struct ByteWriter {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    // Lowest byte first, one byte at a time, so the format depends neither on the host's byte
    // order nor on structure padding.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            *p++ = uint8_t(v >> (8 * i));
    }
};

// Does no bounds checking of its own; dma_snapshot_parse checks the size of the whole section
// before the first read.
struct ByteReader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint32_t u32()
    {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
};

// The order here is the stored format and takes 18 bytes. read_async must read the fields in the
// same order.
void write_async(ByteWriter& w, const DmaAsyncTransfer& a)
{
    w.u8(a.active);
    w.u8(a.started);
    w.u32(a.total);
    w.u32(a.remaining);
    w.u32(a.credit);
    w.u32(a.dest);
}

DmaAsyncTransfer read_async(ByteReader& r)
{
    DmaAsyncTransfer a{};
    a.active = r.u8();
    a.started = r.u8();
    a.total = r.u32();
    a.remaining = r.u32();
    a.credit = r.u32();
    a.dest = r.u32();
    return a;
}

bool async_valid(const DmaAsyncTransfer& a) { return a.active <= 1 && a.started <= 1 && a.remaining <= a.total; }

// A walk that dma_advance can continue without running away: an active walk carries the only node
// limit a walk is started with, so a circular list still ends. Init and cancel leave the limit 0,
// and a restart sets it afresh, so an idle walk's limit does not matter.
bool walk_valid(const DmaListWalk& w)
{
    // The wait is limited to 1 because the walker sets no other values than 0 and 1, and the word
    // count to 0xFF because it comes from one header byte.
    return w.active <= 1 && w.phase <= 3 && w.accepted <= 1 && w.truncated <= 1 && w.count <= 0xFF &&
           w.emitted <= w.count && w.wait <= 1 && (!w.active || w.node_limit == PSX_DMA_LIST_NODE_LIMIT);
}

}  // namespace

// ---- Walker -----------------------------------------------------------------------------------

extern "C" void dma_gpu_ll_start(DmaListWalk* walk, uint32_t start, uint32_t node_limit)
{
    *walk = {};
    walk->active = 1;
    // Phase 1 reads a header, phase 2 announces a node that has words, and phase 3 feeds them one
    // at a time. Phase 0 goes with an idle walk.
    walk->phase = 1;
    walk->start = walk->cur = start;
    walk->wait = 1;
    walk->node_limit = node_limit;
    walk->rank = -1;
}

// Spends the cycles on waits and runs a step whenever its wait is used up, so the outcome does not
// depend on how the cycles are divided between calls. From a fresh start on a list whose first
// node has three words, 5 cycles cover its header, the three words and the next header.
extern "C" void dma_gpu_ll_advance(DmaListWalk* w, uint32_t cycles, const DmaListOps* ops, void* ctx)
{
    if (!ops || !ops->read_word || !w->active || cycles == 0)
        return;
    uint32_t budget = cycles;
    while (w->active) {
        // A wait equal to the budget still lets its step run. A step with no wait runs even with
        // the budget at 0, which puts a node's announcement in the cycle of its header.
        if (w->wait > budget) {
            w->wait -= budget;
            return;
        }
        budget -= w->wait;
        w->wait = 0;
        switch (w->phase) {
        case 1:
            walk_step_header(w, ops, ctx);
            break;
        case 2:
            w->accepted = ops->begin_node ? ops->begin_node(ctx, w->cur, w->count) : true;
            w->phase = 3;
            w->wait = 1;
            break;
        case 3:
            walk_step_word(w, ops, ctx);
            break;
        // An active walk with no valid phase is ended as truncated, as it would otherwise keep the
        // loop going without progress.
        default:
            walk_end(w, true, ops, ctx);
            break;
        }
    }
}

extern "C" uint32_t dma_gpu_ll_cycles_to_event(const DmaListWalk* walk)
{
    if (!walk->active)
        return 0xFFFFFFFFu;
    // A walk with no wait left still answers 1, so that a caller advancing by this distance moves
    // time forward.
    return walk->wait ? walk->wait : 1;
}

// Wipes the counters too and does not call the completion hook.
extern "C" void dma_gpu_ll_cancel(DmaListWalk* walk) { *walk = {}; }

// ---- Interface --------------------------------------------------------------------------------

extern "C" void dma_init(void)
{
    s = {};
    s_delayed = 0;
    s.dpcr = kDpcrReset;
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    dma_debug_reset_session();
}

extern "C" uint32_t dma_read(uint32_t addr)
{
    if (addr == kDicrAddr)
        return dicr_read_form();
    if (addr == kDpcrAddr)
        return s.dpcr;
    if (addr >= kDmaBase && addr < kDpcrAddr) {
        // The registers lie 16 bytes apart: 0x1F8010A8 is offset 0x28, which is channel 2 and
        // register 8, its CHCR. The range ends at DPCR, so the index stays within 0 to 6.
        const int ch = int((addr - kDmaBase) >> 4);
        const DmaChannel& c = channels[ch];
        switch (addr & 0xF) {
        case 0:
            return c.madr;
        case 4:
            return c.bcr;
        case 8:
            // Counted to show how long the guest polls the busy bit of a linked list.
            if (ch == kChGpu)
                dma_debug_note_chcr2_read(gpu_linked_list.active);
            return c.chcr;
        case 12:
            return 0;
        default:
            break;
        }
    }
    // Reached for addresses outside the registers and for offsets within a channel that are not a
    // multiple of 4.
    ++g_io_openbus_reads;
    return 0;
}

extern "C" void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

extern "C" void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask)
{
    if (addr == kDpcrAddr) {
        // Clearing an enable bit pauses a background transfer: channel_running turns false and it
        // gains no more credit, but its record stays and it goes on once the bit is set again.
        s.dpcr = (s.dpcr & ~mask) | (value & mask);
        return;
    }
    if (addr == kDicrAddr) {
        write_dicr(value, mask);
        return;
    }
    if (addr >= kDmaBase && addr < kDpcrAddr) {
        const int ch = int((addr - kDmaBase) >> 4);
        DmaChannel& c = channels[ch];
        switch (addr & 0xF) {
        case 0:
            // The MDEC and CD-ROM channels read MADR again at each advance, so a write during a
            // transfer moves the rest of it. A linked-list walk follows its own address and is not
            // affected.
            c.madr = (c.madr & ~mask) | (value & mask);
            return;
        case 4:
            c.bcr = (c.bcr & ~mask) | (value & mask);
            return;
        case 8:
            write_chcr(ch, value, mask);
            return;
        case 12:
            return;
        default:
            break;
        }
    }
    ++g_io_openbus_writes;
}

// Gives every background transfer the same number of cycles in a fixed order: MDEC input, MDEC
// output, the GPU list, CD-ROM, then the countdowns. The published globals are set ahead of each
// channel's work, since its memory writes can be observed.
extern "C" void dma_advance(uint32_t cycles)
{
    if (!cycles)
        return;
    ++g_dma_exec_depth;
    g_dma_cur_ch = kChMdecIn;
    g_dma_cur_madr = channels[kChMdecIn].madr;
    g_dma_cur_bcr = channels[kChMdecIn].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[kChMdecIn];
    advance_mdec_channel(kChMdecIn, cycles);
    g_dma_cur_ch = kChMdecOut;
    g_dma_cur_bcr = channels[kChMdecOut].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[kChMdecOut];
    advance_mdec_channel(kChMdecOut, cycles);
    if (gpu_linked_list.active && channel_running(kChGpu)) {
        g_dma_cur_ch = kChGpu;
        g_dma_cur_madr = gpu_linked_list.cur;
        g_dma_cur_bcr = channels[kChGpu].bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[kChGpu];
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
    }
    advance_cdrom(cycles);
    // The shift ends the loop after the highest pending channel, and at once if there is none.
    for (int ch = 0; s_delayed >> ch; ++ch) {
        DmaDelayedCompletion& d = s.delayed_complete[ch];
        if (!d.active)
            continue;
        // A countdown equal to the cycles given completes now. The record is cleared before
        // complete_transfer so that the channel is no longer pending when its interrupt is raised.
        if (d.cycles > cycles) {
            d.cycles -= cycles;
        } else {
            set_delayed(ch, {});
            complete_transfer(ch);
        }
    }
    publish_end();
}

// Returns the cycles taken, or 0 if a run is not possible and the caller has to step the usual
// way.
extern "C" uint32_t dma_advance_mdec_out_run(uint32_t limit)
{
    return limit ? mdec_out_run(limit) : 0;
}

extern "C" uint32_t dma_cycles_to_internal_event(void)
{
    // Every caller takes at least 1: a channel with work at once answers without the rest.
    const DmaAsyncTransfer& in = s.mdec_async[0];
    if (in.active && in.remaining && channel_running(kChMdecIn)) {
        if (!(channels[kChMdecIn].chcr & kChcrFromRam) || mdec_dma_write_ready())
            return 1;
    }
    uint32_t best = 0xFFFFFFFFu;
    const DmaAsyncTransfer& out = s.mdec_async[1];
    if (out.active && out.remaining && channel_running(kChMdecOut)) {
        // The wrong direction ends the transfer at the next step, hence 1. Otherwise the distance
        // is the credit still missing for one word: with 10 held, 4 cycles. A decoder without
        // output adds no event here.
        if (channels[kChMdecOut].chcr & kChcrFromRam)
            best = 1;
        else if (mdec_dma_read_ready())
            best = std::min(best, out.credit >= kMdecOutCyclesPerWord ? 1u : kMdecOutCyclesPerWord - out.credit);
    }
    if (cdrom_async.active && cdrom_async.remaining && channel_running(kChCdrom)) {
        if ((channels[kChCdrom].chcr & kChcrFromRam) || cdrom_dma_ready())
            best = 1;
    }
    if (gpu_linked_list.active && channel_running(kChGpu))
        best = std::min(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; s_delayed >> ch; ++ch)
        if (s.delayed_complete[ch].active)
            best = std::min(best, s.delayed_complete[ch].cycles);
    return best;
}

// Looks at the records and not at the enable bits, so a transfer paused through DPCR still counts
// as in flight.
extern "C" int dma_nothing_in_flight(void)
{
    return (s.mdec_async[0].active | s.mdec_async[1].active | cdrom_async.active | gpu_linked_list.active |
            s_delayed) == 0;
}

// Gives a number of cycles during which no MDEC transfer can complete, provided nothing else is in
// flight. 0 means there is no such stretch, or no running MDEC channel to measure.
extern "C" uint32_t dma_mdec_only_cycles(void)
{
    if (cdrom_async.active || gpu_linked_list.active || s_delayed)
        return 0;
    uint64_t best = 0;
    for (int ch : {kChMdecIn, kChMdecOut}) {
        const DmaAsyncTransfer& a = s.mdec_async[ch];
        if (!a.active || !channel_running(ch))
            continue;
        if (((channels[ch].chcr & kChcrFromRam) != 0) != (ch == kChMdecIn))
            return 0;  // ends at the next step
        // Words moved over k cycles cost at most the credit plus k: the last one comes no sooner.
        const uint64_t need = uint64_t(a.remaining) * (ch == kChMdecIn ? 1 : kMdecOutCyclesPerWord);
        const uint64_t rest = need > a.credit ? need - a.credit : 0;
        // Input the decoder refuses moves only once its output is read out (a reset asks again),
        // and gains no credit meanwhile. The guest and channel 1 together read fewer than two
        // words a cycle: a quarter of the words waiting, as cycles, leaves a margin.
        const uint64_t refused = ch == kChMdecIn && !mdec_dma_write_ready() ? mdec_output_words_waiting() / 4 : 0;
        if (refused + rest <= 1)
            return 0;
        // Stops one cycle short of the earliest end. Output with 20 words left and a credit of 6
        // needs 280 - 6 = 274 more cycles, so 273 are given. This is at least 1 after the test
        // above, which lets 0 in best mean that no channel has been counted yet.
        const uint64_t k = refused + rest - 1;
        best = best ? std::min(best, k) : k;
    }
    return uint32_t(std::min<uint64_t>(best, 0xFFFFFFFFu));
}

// Counts channels whose completion would set no DICR flag as well, so its answer is never later
// than that of dma_cycles_to_deliverable_irq.
extern "C" uint32_t dma_cycles_to_irq(uint32_t i_mask) { return cycles_to_completion(i_mask, false); }

extern "C" uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask) { return cycles_to_completion(i_mask, true); }

// Stores host data in RAM so that it looks like channel 3 at work to anything watching the writes.
// Channel registers, DICR and any open CD-ROM transfer are left alone. The arguments are all
// checked first, so a refused call writes nothing.
extern "C" bool dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t len, int32_t lba)
{
    if ((addr & 3) || (len & 3) || (!bytes && len > 0))
        return false;
    const uint32_t pos = ram_addr(addr);
    const uint32_t ram_size = g_psx_ram_size;
    // Compares by subtraction once pos is known to lie within RAM, because pos + len could
    // overflow.
    if (pos >= ram_size || ram_size - pos < len)
        return false;
    if (len == 0)
        return true;
    // The published values are saved and put back in full, as the call may come while another
    // transfer is being served; publish_end would lose that transfer's channel.
    const int32_t depth = g_dma_exec_depth;
    const uint32_t ch = g_dma_cur_ch, madr = g_dma_cur_madr, bcr = g_dma_cur_bcr, pc = g_dma_initiator_pc;
    ++g_dma_exec_depth;
    g_dma_cur_ch = kChCdrom;
    g_dma_cur_madr = pos;
    g_dma_cur_bcr = len / 4;
    const bool window = in_cd_window(pos);
    if (!window)
        g_psx_native_code_upcalls.capture_before_dma(pos, len);
    for (uint32_t i = 0; i < len; i += 4) {
        const uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                           uint32_t(bytes[i + 3]) << 24;
        psx_write_word(pos + i, w);
    }
    dirty_ram_mark_executable_range(pos, len);
    if (!window) {
        if (lba >= 0)
            dma_debug_cd_log(lba, pos, len);
        g_psx_native_code_upcalls.capture_on_dma(pos, len, g_psx_ram + pos);
    }
    g_dma_exec_depth = depth;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = bcr;
    g_dma_initiator_pc = pc;
    return true;
}

// Both outputs are written even when the answer is 0, so neither pointer may be null. They give
// the address of the next word and the direction for the words still to be stored.
extern "C" uint32_t dma_out_pending(uint32_t* from, int* backward)
{
    const DmaAsyncTransfer& a = s.mdec_async[kChMdecOut];
    const DmaChannel& c = channels[kChMdecOut];
    *from = ram_addr(c.madr);
    *backward = (c.chcr & kChcrBackward) != 0;
    return a.active && !(c.chcr & kChcrFromRam) ? a.remaining : 0;
}

extern "C" bool dma_gpu_linked_list_active(void) { return gpu_linked_list.active != 0; }

extern "C" bool dma_cdrom_transfer_active(void)
{
    const uint32_t chcr = channels[kChCdrom].chcr;
    return cdrom_async.active && (chcr & kChcrBusy) && !(chcr & kChcrFromRam) && channel_enabled(kChCdrom);
}

extern "C" uint32_t dma_get_dpcr(void) { return s.dpcr; }
extern "C" uint32_t dma_get_dicr(void) { return dicr_read_form(); }

extern "C" uint32_t dma_snapshot_bytes(void) { return PSX_DMA_SNAPSHOT_BYTES; }

extern "C" void dma_snapshot_write(uint8_t* out)
{
    if (!out)
        return;
    // The fields below add up to 253 bytes: 84 for the channels, 8 for DPCR and DICR, 54 for three
    // background transfers, 44 for the walk and 63 for the countdowns. A change here needs the
    // same change in dma_snapshot_parse and in PSX_DMA_SNAPSHOT_BYTES.
    ByteWriter w{out};
    for (const DmaChannel& c : s.channels) {
        w.u32(c.madr);
        w.u32(c.bcr);
        w.u32(c.chcr);
    }
    w.u32(s.dpcr);
    w.u32(s.dicr);
    write_async(w, s.mdec_async[0]);
    write_async(w, s.mdec_async[1]);
    write_async(w, cdrom_async);
    const DmaListWalk& l = gpu_linked_list;
    w.u8(l.active);
    w.u8(l.phase);
    w.u8(l.accepted);
    w.u8(l.truncated);
    for (uint32_t v : {l.start, l.cur, l.next, l.count, l.emitted, l.wait, l.nodes, l.node_limit, l.steps})
        w.u32(v);
    w.u32(uint32_t(l.rank));
    for (const DmaDelayedCompletion& d : s.delayed_complete) {
        w.u8(d.active);
        w.u32(d.words);
        w.u32(d.cycles);
    }
}

// Peers and files supply this section: parse all of it and check it before anything is applied.
static bool dma_snapshot_parse(const uint8_t* in, int32_t size, DmaState& n)
{
    if (!in || size != int32_t(PSX_DMA_SNAPSHOT_BYTES))
        return false;
    ByteReader r{in};
    for (DmaChannel& c : n.channels) {
        c.madr = r.u32();
        c.bcr = r.u32();
        c.chcr = r.u32();
    }
    n.dpcr = r.u32();
    n.dicr = r.u32();
    n.mdec_async[0] = read_async(r);
    n.mdec_async[1] = read_async(r);
    n.cdrom_async = read_async(r);
    DmaListWalk& l = n.gpu_linked_list;
    l.active = r.u8();
    l.phase = r.u8();
    l.accepted = r.u8();
    l.truncated = r.u8();
    for (uint32_t* v : {&l.start, &l.cur, &l.next, &l.count, &l.emitted, &l.wait, &l.nodes, &l.node_limit, &l.steps})
        *v = r.u32();
    l.rank = int32_t(r.u32());
    for (DmaDelayedCompletion& d : n.delayed_complete) {
        d.active = r.u8();
        d.words = r.u32();
        d.cycles = r.u32();
    }
    // Refuses bits that the running controller does not store, among them the master flag, which
    // is worked out on reading.
    if (n.dicr & ~kDicrStoredBits)
        return false;
    if (!async_valid(n.mdec_async[0]) || !async_valid(n.mdec_async[1]) || !async_valid(n.cdrom_async))
        return false;
    if (!walk_valid(l))
        return false;
    for (const DmaDelayedCompletion& d : n.delayed_complete)
        if (d.active > 1)
            return false;
    return true;
}

extern "C" int dma_snapshot_validate(const uint8_t* in, uint32_t size)
{
    DmaState n{};
    // The range test comes before the cast, which could otherwise turn a large size negative. The
    // parsed state is thrown away.
    return size <= uint32_t(INT32_MAX) && dma_snapshot_parse(in, int32_t(size), n) ? 1 : 0;
}

extern "C" bool dma_snapshot_read(const uint8_t* in, int32_t size)
{
    DmaState n{};
    if (!dma_snapshot_parse(in, size, n))
        return false;
    const DmaListWalk& l = n.gpu_linked_list;
    // Has to be read before s is replaced, because gpu_linked_list refers into s and would then
    // show the loaded walk.
    const bool was_walking = gpu_linked_list.active != 0;
    s = n;
    // The pending mask is not part of the snapshot and is rebuilt from the records just loaded.
    delayed_from_state();
    if (was_walking)
        gpu_ws_end_linked_list();
    // Opens the list anew for the GPU side, after any earlier one has been closed. The prepass
    // goes from the start of the list, and the saved rank then brings it to the point where the
    // walk resumes.
    if (l.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(l.start);
        gpu_ws_restore_linked_list_rank(l.rank);
    }
    return true;
}

// ---- Diagnostics view -------------------------------------------------------------------------

extern "C" void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out)
{
    if (!out)
        return;
    dma_debug_copy_gpu_ot_stats(out);
    // Both live fields are filled in after the copy, which writes to the same structure.
    out->walk_active = gpu_linked_list.active;
    out->initiator_pc = s_dma_ch_initiator_pc[kChGpu];
}

extern "C" void dma_debug_get_state(DmaDebugState* out)
{
    if (!out)
        return;
    out->dpcr = s.dpcr;
    out->dicr = dicr_read_form();
    for (int ch = 0; ch < kChannels; ++ch) {
        DmaChannelDebug& o = out->channels[ch];
        const DmaDelayedCompletion& d = s.delayed_complete[ch];
        o.madr = channels[ch].madr;
        o.bcr = channels[ch].bcr;
        o.chcr = channels[ch].chcr;
        o.busy = d.active;
        o.remaining = d.words;
        // The meaning of this field depends on the channel: cycles until completion for a
        // countdown, unspent credit for an MDEC or CD-ROM transfer, and the wait before the next
        // step for a list walk. The branches below replace the countdown's values when such a
        // transfer is active.
        o.cycles = d.cycles;
        const DmaAsyncTransfer* a = ch <= kChMdecOut ? &s.mdec_async[ch] : ch == kChCdrom ? &cdrom_async : nullptr;
        if (a && a->active) {
            o.busy = 1;
            o.remaining = a->remaining;
            o.cycles = a->credit;
        } else if (ch == kChGpu && gpu_linked_list.active) {
            o.busy = 1;
            o.remaining = gpu_linked_list.count - gpu_linked_list.emitted;
            o.cycles = gpu_linked_list.wait;
        }
    }
}
