// Data shards: memoised calls of guest functions whose effect depends only on the memory they
// read and their four argument registers. A first call is recorded (bytes read before written,
// bytes written, registers, cycles); a later call with the same arguments and the same input
// bytes is replayed instead of run. Shards are kept in memory and in "PDS1" files.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// A call is being recorded; the memory accessors report to the notes below only while it is set.
extern int32_t g_ds_recording;

// Shard directory "<root>/<game>/datashards" (created); starts an empty in-memory store.
void ds_init(const char* cache_root, const char* game_id);
void ds_set_enabled(int on);
// At the entry of a memoisable function: 1 when the call was replayed (pc then holds the return
// address and the caller skips the function), else 0 (a recording may have been armed).
int psx_datashard_enter(struct CPUState* ctx, uint32_t key);
// When a memoisable function returns: ends the matching recording and keeps its shard.
void psx_datashard_ret(struct CPUState* ctx);

void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
void ds_note_mmio(void);

// The counters as JSON members without braces; returns the length written.
int ds_stats_json(char* buf, int size);

#ifdef __cplusplus
}
#endif
