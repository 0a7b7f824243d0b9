// DMA controller at 0x1F801080-0x1F8010FF: seven channels (MDEC in/out, GPU, CD-ROM, SPU, an
// unconnected one, ordering-table clear), the enable register DPCR and the interrupt register DICR.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DMA_SNAPSHOT_BYTES 253u
#define PSX_DMA_LIST_NODE_LIMIT 0x40000u
#define PSX_DMA_LIST_END 0xFFFFFFu

void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
// Cycles until DMA next needs service; ~0u when none.
uint32_t dma_cycles_to_internal_event(void);
// No transfer, list walk or delayed completion is under way: dma_advance only passes time.
int dma_nothing_in_flight(void);
// Cycles over which dma_advance only moves words between RAM and the MDEC: no other channel or
// delayed completion is under way and no MDEC transfer can end (0: not now).
uint32_t dma_mdec_only_cycles(void);
// Within such a span: steps channel 1 alone over up to `limit` cycles from the count on, as the
// words' own steps would (the count moved to each word's cycle as it is written, then to the run's
// end), while it alone can move and its output will not run dry; the cycles stepped (0: not so).
uint32_t dma_advance_mdec_out_run(uint32_t limit);
// The words the MDEC output transfer has still to write into RAM (0: none), from *from (a RAM
// offset) on, backwards when *backward.
uint32_t dma_out_pending(uint32_t* from, int* backward);
struct CPUState;
// A guest that has just made the word load at pc (not in a delay slot; its register written) and
// runs on from there: the words it runs until it makes that same load from the same address again
// (0: it may do anything else first: another load or store, a call, a jump through a register, a
// trap, reach `stop` (where its run hands back to the caller), or run code the MDEC output
// transfer may write or the kernel's RAM).
uint32_t dma_wait_walk(const struct CPUState* ctx, uint32_t pc, uint32_t stop);
// After a walk that answered: the most turns, up to `want`, that the same path makes from `gpr`
// (the registers at the load) with each register moving by step[r] a turn, every test it makes
// coming out as in this turn (0 when a register it does not only count with moves).
uint32_t dma_wait_turns_ahead(const uint32_t* gpr, const uint32_t* step, uint32_t want);
// Estimated cycles until a DMA completion; ~0u when I_MASK bit 3 is clear or nothing runs.
uint32_t dma_cycles_to_irq(uint32_t i_mask);
// As dma_cycles_to_irq, counting only channels whose completion would set a DICR flag.
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
// Host-side load of CD data into RAM as if by channel 3; false for misaligned or out-of-RAM ranges.
bool dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t len, int32_t lba);
bool dma_gpu_linked_list_active(void);
bool dma_cdrom_transfer_active(void);
uint32_t dma_get_dpcr(void);
// DICR in read form (bit 31 computed).
uint32_t dma_get_dicr(void);

uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* out);
// Applies the section only when all of it is valid; false leaves the controller unchanged.
bool dma_snapshot_read(const uint8_t* in, int32_t size);
// 1 when dma_snapshot_read would accept the section; changes nothing.
int dma_snapshot_validate(const uint8_t* in, uint32_t size);

// The running transfer, read by the memory bus to tell DMA stores from CPU stores. The channel is
// 0xFFFFFFFF (-1) while none runs.
extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// A GPU linked-list walk: one header or word per guest cycle.
typedef struct DmaListWalk {
    uint8_t active;
    uint8_t phase;  // 1 read the next header, 2 begin the node, 3 emit the node's words
    uint8_t accepted;
    uint8_t truncated;
    uint32_t start;
    uint32_t cur;
    uint32_t next;
    uint32_t count;
    uint32_t emitted;
    uint32_t wait;
    uint32_t nodes;
    uint32_t node_limit;
    uint32_t steps;
    int32_t rank;
} DmaListWalk;

// What the walker does with the list; only read_word is required.
typedef struct DmaListOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);
    uint32_t (*read_word)(void* ctx, uint32_t addr);
    void (*observe_header)(void* ctx, uint32_t addr, uint32_t header);
    bool (*begin_node)(void* ctx, uint32_t addr, uint32_t count);
    void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
    void (*complete)(void* ctx, bool truncated);
} DmaListOps;

void dma_gpu_ll_start(DmaListWalk* walk, uint32_t start, uint32_t node_limit);
void dma_gpu_ll_advance(DmaListWalk* walk, uint32_t cycles, const DmaListOps* ops, void* ctx);
uint32_t dma_gpu_ll_cycles_to_event(const DmaListWalk* walk);
void dma_gpu_ll_cancel(DmaListWalk* walk);

#ifdef __cplusplus
}
#endif
