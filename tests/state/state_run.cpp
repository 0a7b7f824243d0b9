/*
 * Drives one guest run from a poll hook that the machine calls while the guest executes. The run
 * function resets the machine, loads the fixture, installs the hook and starts the guest; the hook
 * then loads a state, calls the test's callback and takes the final state. The two halves share
 * the file-level variables, so one run can be active at a time.
 */
#include "state_run.h"

#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/host_shell.h"
#include "psx/interrupts.h"
#include "psx/scheduler.h"

namespace velmora::test {

namespace {

StateRun* s_run = nullptr;
uint64_t s_frame_base = 0;
bool s_load_pending = false;

void poll(CPUState* ctx, uint32_t pc)
{
    StateRun& run = *s_run;
    if (run.stopped || !velmora::tools::core_session_snapshot_point(pc))
        return;
    if (s_load_pending) {
        // Cleared before the load because a successful one does not come back here; left set, the
        // restarted guest would load again at its next safe point.
        s_load_pending = false;
        s_frame_base = s_frame_count;
        // Returns only when refused; a load restarts the guest at the state's resume address.
        if (!velmora::tools::core_session_load_and_resume(ctx, run.load->data(), run.load->size())) {
            run.load_refused = true;
            run.stopped = true;
            psx_request_return_to_lobby();
            return;
        }
    }
    const uint64_t frames = s_frame_count - s_frame_base;
    ++run.safe_points;
    if (run.at_safe_point)
        run.at_safe_point(ctx, pc, frames);
    // Tested after the callback, so the callback also sees the stopping safe point. Zero turns
    // this stop off.
    if (run.stop_frames && frames >= run.stop_frames) {
        run.stopped = true;
        velmora::tools::core_session_save(ctx, pc, true, run.final_raw);
        psx_request_return_to_lobby();
    }
}

}  // namespace

CPUState& state_run_context()
{
    static CPUState ctx;
    return ctx;
}

bool run_state_fixture(StateRun& run, std::string& error)
{
    CPUState& ctx = state_run_context();
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + run.fixture + ".exe", error);
    if (!exe)
        return false;
    velmora::tools::core_session_reset(&ctx, {});
    if (!velmora::tools::core_session_load_exe(&ctx, *exe, error))
        return false;
    s_run = &run;
    s_frame_base = 0;
    s_load_pending = run.load != nullptr;
    g_psx_host_poll_hook = poll;
    velmora::tools::core_session_set_cycle_budget(run.stop_cycles);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    // The hook goes first because poll dereferences s_run without a check.
    g_psx_host_poll_hook = nullptr;
    s_run = nullptr;
    // A refused load counts as a completed run: callers read load_refused, and final_raw is not
    // filled.
    if (run.load_refused)
        return true;
    if (run.stop_frames && !run.stopped) {
        error = "the guest ended before the stop frame";
        return false;
    }
    if (!run.stopped) {
        // Stopped by the cycle budget or by the guest's own end.
        run.stopped = true;
        if (!velmora::tools::core_session_save(&ctx, ctx.pc, true, run.final_raw)) {
            error = "final save failed";
            return false;
        }
    }
    return true;
}

}  // namespace velmora::test
