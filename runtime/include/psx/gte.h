// The geometry coprocessor (COP2): command execution and register moves on the guest context.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "psx/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// The mod runtime's projection hook, installed while a projection capture or replay is active
// (null otherwise); it acts on RTPS/RTPT only and answers 1 when it rewrote the command's result.
extern int (*g_psx_projection_command)(CPUState* ctx, uint32_t command);

// Runs one GTE command and records its completion time for the stall model.
//
// This two-argument form is the contract generated code and overlay modules are compiled
// against. The interpreter also holds the unpatched instruction word at a COP2 command; it calls
// gte_execute(ctx, word & 0x1FFFFFF) and drops the unpatched word, because no command reads
// anything beyond the 25-bit command field (opcode, sf, lm and the MVMVA selectors).
void gte_execute(CPUState* ctx, uint32_t cmd);
// The same command without a completion time (native replacements of guest routines).
void psx_hle_gte_execute(CPUState* ctx, uint32_t cmd);
// Common core of both. An opcode outside the command set stops the machine.
void gte_execute_impl(CPUState* ctx, uint32_t cmd, bool timed);

// MFC2/SWC2, MTC2/LWC2, CFC2, CTC2. The register number is the low byte of reg; 32..255 read 0
// and ignore writes.
uint32_t gte_read_data(const CPUState* ctx, uint32_t reg);
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);
uint32_t gte_read_ctrl(const CPUState* ctx, uint32_t reg);
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);

// Rewrites the register file in canonical form (extensions, SXYP, IRGB/ORGB, LZCR).
void gte_cpu_canonicalize_backing(CPUState* ctx);
// After a state load: canonical form, then all precision data dropped.
void gte_canonicalize_cpu_state(CPUState* ctx);

#ifdef __cplusplus
}
#endif
