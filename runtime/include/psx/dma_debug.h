// DMA diagnostics: a trace of DICR writes, starts and completions, the GPU hold ring, linked-list
// walk statistics, the CD-ROM transfer history and the log of CD loads into RAM. Static rings read
// by the debug server; an entry is valid while its sequence is within the ring's capacity of the
// newest. Nothing here affects the machine or is saved in snapshots.
#pragma once

#include <stdint.h>

#include "psx/cdrom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DMA_TRACE_SIZE 16384u
#define PSX_DMA_HOLD_RING_SIZE 4096u
#define PSX_CD_DMA_HISTORY_SIZE 8192u
#define PSX_CD_DMA_LOG_SIZE 65536u

enum { DMA_TRACE_DICR_WRITE = 'W', DMA_TRACE_START = 'S', DMA_TRACE_COMPLETE = 'C' };

typedef struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    int32_t channel;
    uint32_t words;
    uint32_t address;
    uint32_t value;
    uint32_t mask;
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
    uint32_t dpcr;
    uint32_t dicr_before;
    uint32_t dicr_after;
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t func;
    uint32_t store_pc;
} DmaTraceEntry;

typedef struct DmaHoldEntry {
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t cycles;
    uint32_t steps;
    uint32_t iterations;
    uint32_t host_us;
    uint32_t frame;
    uint32_t store_pc;
    uint32_t madr;
    uint8_t in_exception;
    uint8_t still_active;
} DmaHoldEntry;

typedef struct DmaHoldStats {
    uint64_t holds;
    uint64_t cycles;
    uint64_t host_us;
    uint64_t steps;
    uint64_t iterations;
    uint64_t exception_holds;
    uint64_t exception_cycles;
    uint64_t exception_host_us;
} DmaHoldStats;

typedef struct DmaWalkCancel {
    uint32_t store_pc;
    uint32_t chcr;
    uint32_t nodes;
    uint32_t steps;
    uint32_t cycles;
    uint32_t polls;
} DmaWalkCancel;

typedef struct DmaGpuOtStats {
    uint64_t walks_started;
    uint64_t starts_refused;
    uint64_t walks_completed;
    uint64_t walks_cancelled;
    uint32_t last_nodes;
    uint32_t max_nodes;
    uint32_t last_steps;
    uint32_t max_steps;
    uint64_t last_cycles;
    uint64_t max_cycles;
    uint8_t walk_active;
    uint64_t chcr2_reads;
    uint64_t chcr2_reads_in_walk;
    uint32_t initiator_pc;
    uint32_t cancel_index;
    DmaWalkCancel cancels[8];
} DmaGpuOtStats;

typedef struct CdDmaHistoryEntry {
    uint64_t seq;
    uint32_t start_frame;
    uint32_t end_frame;
    uint32_t start_addr;
    uint32_t end_addr;
    uint32_t words_requested;
    uint32_t words_moved;
    uint32_t bcr;
    uint32_t chcr;
    uint32_t dpcr;
    uint32_t dicr_start;
    uint32_t dicr_end;
    uint32_t istat_start;
    uint32_t istat_end;
    uint32_t func;
    uint32_t store_pc;
    uint32_t sector_lba;
    uint32_t fifo_size;
    uint32_t fifo_pos_start;
    uint32_t fifo_pos_end;
    uint8_t sector_mode;
    uint8_t fifo_data_start;
    uint8_t fifo_data_end;
    uint8_t end_reason;  // 1 completed, 0 cancelled
    uint8_t first_count;
    uint8_t last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];
} CdDmaHistoryEntry;

typedef struct CdDmaLogEntry {
    int32_t lba;
    uint32_t addr;
    uint32_t bytes;
} CdDmaLogEntry;

typedef struct DmaChannelDebug {
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
    uint32_t busy;
    uint32_t remaining;
    uint32_t cycles;
} DmaChannelDebug;

typedef struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;
    DmaChannelDebug channels[7];
} DmaDebugState;

// Getters for the debug server.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history(void);
void dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldEntry** ring);
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);
void dma_debug_get_state(DmaDebugState* out);
uint32_t cd_dma_log_get_total(void);
// Entry seq while it is among the newest 65536; otherwise *lba = -1 and the rest is left alone.
void cd_dma_log_get_entry(uint32_t seq, int32_t* lba, uint32_t* addr, uint32_t* bytes);

// Recording, called by the DMA controller. The trace recorder fills seq, frame, func and store_pc.
void dma_debug_record_trace(const DmaTraceEntry* entry);
void dma_debug_note_chcr2_read(int walk_running);
void dma_debug_walk_started(void);
void dma_debug_walk_refused(void);
// An ended walk (completed, or cancelled by a CHCR2 write with chcr the value written).
void dma_debug_walk_ended(uint32_t nodes, uint32_t steps, int cancelled, uint32_t chcr);
// Copies the statistics; dma_debug_get_gpu_ot_stats adds the controller's walk_active and initiator_pc.
void dma_debug_copy_gpu_ot_stats(DmaGpuOtStats* out);
void dma_debug_record_hold(uint64_t start_cycle, uint32_t cycles, uint32_t steps, uint32_t iterations,
                           uint64_t host_ns, uint32_t madr, int in_exception, int still_active);
void dma_debug_cd_history_open(uint32_t start_addr, uint32_t words, uint32_t bcr, uint32_t chcr, uint32_t dpcr,
                               uint32_t dicr);
void dma_debug_cd_history_word(uint32_t word);
void dma_debug_cd_history_close(uint32_t end_addr, uint32_t dicr, int completed);
void dma_debug_cd_log(int32_t lba, uint32_t addr, uint32_t bytes);
// Clears the trace and the CD-ROM history (session set-up).
void dma_debug_reset_session(void);

#ifdef __cplusplus
}
#endif
