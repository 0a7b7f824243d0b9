// The mod runtime's render transactions, as the stereo pairs and captures beside them use them.
#pragma once

#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <stdint.h>

struct CPUState;

namespace VelmoraV4 {

// Transaction kinds: a render pass, a local view, or an eye of a stereo pair (0 or 1; a capture
// draws as eye 0).
constexpr int kRenderPassKind = -1;
constexpr int kLocalViewKind = -2;

// Runs one transaction of the kind: checkpoint, frozen guest time, the callback under the abort
// target, the renderer's begin and end, and the rollback. 1 when the picture was kept.
int render_transaction(CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback, void* user,
                       int kind);
// The status a transaction of the kind would meet now (0 ready).
int render_transaction_status(int kind);
// A new plan or pair: the renderer may no longer reuse its backups of the last rollback.
void render_pass_advance_plan_serial();
// The overlay loader's flush of pending cycles, when it installed one.
void render_pass_flush_pending();
// The counters the stereo pairs compare around their eyes.
uint64_t render_pass_verify_mismatches();
uint64_t render_pass_aborted_count();
bool render_pass_verifying();
// 64-bit hash of everything guest code can change (verification mode and tests).
uint64_t render_pass_state_hash(const CPUState* cpu);

// The stereo statistics, written by the eyes' transactions too.
RenderStereoStats& render_stereo_record();
// The failure text of the pair under way (null when none), set by an eye's transaction.
void render_stereo_set_failure(const char* reason);
const char* render_stereo_failure();
// Session set-up of pairs: not busy, no retry count, no last eye.
void render_stereo_reset_session();

}  // namespace VelmoraV4
