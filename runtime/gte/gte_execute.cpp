// The GTE command frame: hooks around one command on the guest context.
#include <cstdio>
#include <cstring>

#include "psx/crash_file.h"
#include "psx/fatal_halt.h"
#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_state.h"

using namespace Velmora::GTE;

// Runs one GTE command for the guest: registers are unpacked into a local GTEState, gte_dispatch
// computes on it, and the result is packed back into the context. For RTPS and RTPT an optional
// hook may first swap the pose registers, which are restored at the end. An unknown command writes
// a crash file and halts.
int (*g_psx_projection_command)(CPUState*, uint32_t) = nullptr;

namespace {

// Control registers 0..7: the rotation matrix and the translation a projection hook may replace.
constexpr int kPoseCtrlWords = 8;
constexpr uint32_t kSiteMask = 0x1FFFFFFF;

[[noreturn]] void unknown_command(uint32_t cmd)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "GTE unknown command 0x%02X (word 0x%08X)", cmd & 0x3F, cmd);
    psx_crash_file_write(reason);
    psx_fatal_halt(reason);
}

}  // namespace

extern "C" void gte_execute_impl(CPUState* ctx, uint32_t cmd, bool timed)
{
    const uint32_t op = cmd & 0x3F;
    const bool projects = op == kOpRtps || op == kOpRtpt;

    uint32_t saved[kPoseCtrlWords];
    int hook_rewrote = 0;
    if (projects && g_psx_projection_command) {
        // Saved before the call, since only its return value tells whether the hook rewrote them.
        std::memcpy(saved, ctx->gte_ctrl, sizeof saved);
        hook_rewrote = g_psx_projection_command(ctx, cmd);
    }

    GTEState g;
    // Must follow the hook, or the command would run on the old matrix.
    gte_unpack(ctx, g);
    const bool sandbox = gte_replay_sandbox_active() != 0;
    if (projects && !sandbox)
        psx_ws_note_gte_project(op == kOpRtpt ? 3 : 1);

    if (!gte_dispatch(g, cmd))
        unknown_command(cmd);
    pgxp_gte_op_end(op);

    if (projects && !sandbox && gte_fg_source_enabled()) {
        const uint32_t tag = ctx->gpr[PSX_REG_RA] & kSiteMask;
        if (op == kOpRtpt) {
            for (int v = 0; v < 3; ++v)
                fgsrc_note(g, g.SXY[v], tag, g.V[v]);
        } else {
            // RTPS pushes a single vertex, so its result is the newest entry; after RTPT the
            // entries 0..2 match V0..V2.
            fgsrc_note(g, g.SXY[2], tag, g.V[0]);
        }
    }

    gte_pack(g, ctx);
    // The hook's matrix and translation last for this one command.
    if (hook_rewrote)
        std::memcpy(ctx->gte_ctrl, saved, sizeof saved);
    if (timed)
        psx_gte_set(ctx, psx_gte_cmd_latency(cmd));
}

extern "C" void gte_execute(CPUState* ctx, uint32_t cmd) { gte_execute_impl(ctx, cmd, true); }

extern "C" void psx_hle_gte_execute(CPUState* ctx, uint32_t cmd) { gte_execute_impl(ctx, cmd, false); }
