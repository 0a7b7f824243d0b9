// Stereo pairs and captures over the render transactions: a pair draws the same machine state once
// per eye and is published only when both eyes saw exactly that state; a capture draws a rectangle
// in one transaction and reads it back as RGBA.
#include "mod_render_pass.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/render_pass.h"

#include <cstring>

namespace VelmoraV4 {
namespace {

// After 29 sheds in a row the 30th attempt runs whatever the average says. Only a pair that runs
// is timed, so without this limit a high average could never come down again.
constexpr uint32_t kMaxShedPairs = 29;  // consecutive pairs shed before one runs anyway
constexpr double kCpuCyclesPerMs = 33868.8;
constexpr double kBudgetShare = 0.8;

// No eye has run before the first pair.
RenderStereoStats s_stereo = [] {
    RenderStereoStats s{};
    s.last_eye = -1;
    return s;
}();
// Holds the pointer, not the text, so a reason has to outlive its use; a string literal does.
const char* s_failure = nullptr;
// Set around a pair and around a capture alike, so neither can start from inside the other's
// callback.
int s_pair_busy = 0;
uint32_t s_pair_retry = 0;
// Counts timed pairs, failed ones included; at 0 the next time replaces the average instead of
// blending into it.
uint64_t s_pair_samples = 0;

// The eye callback behind the transaction's callback.
struct EyeDraw {
    PsxModStereoEyeFn callback;
    void* user;
    uint32_t eye;
};

// Fits an eye callback to the transaction's signature. The user pointer is an EyeDraw on
// draw_pair's stack, valid only until render_transaction returns, and the eye index is taken from
// it rather than from the unnamed third argument.
int stereo_eye_draw(CPUState* cpu, void* user, uint32_t)
{
    const auto* draw = static_cast<const EyeDraw*>(user);
    return draw->callback(cpu, draw->user, draw->eye, 0);
}

bool within_vram(const RenderPassDesc& d)
{
    // x 1000 with w 24 ends exactly at 1024 and passes, while w 25 does not; an empty rectangle is
    // refused.
    return d.w != 0 && d.h != 0 && uint32_t(d.x) + d.w <= 1024 && uint32_t(d.y) + d.h <= 512;
}

// Takes eye -1 when both eyes drew and the pair failed afterwards. last_pair_id stays as it was,
// so retained_pair_id names the last pair that was published.
int pair_failed(const char* reason, int eye)
{
    ++s_stereo.failed;
    s_stereo.last_failed_attempt = s_stereo.attempts;
    s_stereo.last_failed_eye = eye;
    s_stereo.last_failed_reason = reason;
    s_stereo.last_failure = reason;
    s_stereo.retained_pair_id = s_stereo.last_pair_id;
    gl_renderer_stereo_stage_reset();
    return 0;
}

}  // namespace

// Hands out the live record, not a copy: what is written to eye_cycles, eye_hashes or eye_view
// through it is what draw_pair compares and the publish step sends on.
RenderStereoStats& render_stereo_record() { return s_stereo; }
void render_stereo_set_failure(const char* reason) { s_failure = reason; }
const char* render_stereo_failure() { return s_failure; }

// Restores the state of static initialisation. Pair ids are attempt numbers, so they start again
// from 1 after this.
void render_stereo_reset_session()
{
    s_stereo = RenderStereoStats{};
    s_stereo.last_eye = -1;
    s_failure = nullptr;
    s_pair_busy = 0;
    s_pair_retry = 0;
    s_pair_samples = 0;
}

}  // namespace VelmoraV4

using namespace VelmoraV4;

extern "C" int psx_mod_render_stereo_status(void)
{
    return s_pair_busy ? 6 : render_transaction_status(0);
}

namespace {

// Both eyes, with the pair marked busy around them; the reason of a failure, or null.
const char* draw_pair(CPUState* cpu, const RenderPassDesc& eye_desc, PsxModStereoEyeFn callback, void* user,
                      int& failed_eye)
{
    // The machine state is pinned by the cycle count and the guest store count; if either moves
    // before an eye starts, the two eyes would not show the same moment.
    const uint64_t cycle = psx_get_cycle_count(), stores = g_guest_store_count;
    const uint64_t mismatches = render_pass_verify_mismatches();
    for (uint32_t eye = 0; eye < 2; ++eye) {
        failed_eye = int(eye);
        if (psx_get_cycle_count() != cycle || g_guest_store_count != stores)
            return "checkpoint_changed";
        // Taken anew for each eye so that a failed transaction can be told apart: a count that
        // moved means an abort, an unchanged one a refusal or a discard.
        const uint64_t aborted = render_pass_aborted_count();
        EyeDraw draw{callback, user, eye};
        if (!render_transaction(cpu, &eye_desc, stereo_eye_draw, &draw, int(eye))) {
            // A reason recorded during the transaction is more exact than the two general ones
            // below, so it wins.
            if (render_stereo_failure())
                return render_stereo_failure();
            return render_pass_aborted_count() == aborted ? "eye_refused_or_discarded" : "eye_abort";
        }
    }
    failed_eye = -1;
    // The cycle counts recorded for the eyes must agree in every run, but the hashes count only
    // while verifying.
    if (render_pass_verify_mismatches() != mismatches || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
        (render_pass_verifying() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))
        return "eye_checkpoint_mismatch";
    return nullptr;
}

}  // namespace

extern "C" int psx_mod_render_stereo(CPUState* cpu, const RenderPassDesc* desc, PsxModStereoEyeFn callback,
                                     void* user)
{
    // A nested call returns before attempts is raised, because the outer pair still uses that
    // number as its id.
    if (s_pair_busy)
        return 0;
    ++s_stereo.attempts;
    s_stereo.last_eye = -1;
    // The null test on desc comes first, since the later tests read through it.
    if (!desc || !cpu || !callback || desc->struct_size < 16 || desc->alpha_q16 < 1 || desc->alpha_q16 > 8 ||
        !within_vram(*desc)) {
        ++s_stereo.refused;
        s_stereo.last_failure = "arguments";
        return 0;
    }
    if (psx_mod_render_stereo_status() != 0) {
        ++s_stereo.refused;
        s_stereo.last_failure = "status";
        return 0;
    }
    // A pair that costs more than its share of the frames it spans is shed, but never for ever.
    const double budget_ms = double(g_psx_vblank_cycles) * double(desc->alpha_q16) / kCpuCyclesPerMs * kBudgetShare;
    // With 564480 cycles per vblank and alpha_q16 1 the budget is 564480 / 33868.8 * 0.8, about
    // 13.3 ms. Shedding counts as neither refused nor failed and leaves last_failure alone.
    if (s_stereo.avg_pair_ms > budget_ms) {
        if (s_pair_retry < kMaxShedPairs) {
            ++s_pair_retry;
            ++s_stereo.shed;
            return 0;
        }
    }
    s_pair_retry = 0;

    render_pass_flush_pending();
    const uint64_t cycle = psx_get_cycle_count();
    // A reason left from an earlier pair would otherwise be reported for this one.
    s_failure = nullptr;
    // Cleared so that values of the previous pair can be neither compared nor published as if
    // these eyes had recorded them.
    std::memset(s_stereo.eye_cycles, 0, sizeof s_stereo.eye_cycles);
    std::memset(s_stereo.eye_hashes, 0, sizeof s_stereo.eye_hashes);
    std::memset(s_stereo.eye_view, 0, sizeof s_stereo.eye_view);
    gl_renderer_stereo_stage_reset();
    // Only the rectangle is taken from the caller; the size is that of this descriptor, whatever
    // larger struct_size came in.
    const RenderPassDesc eye_desc{16, 0, desc->x, desc->y, desc->w, desc->h};
    s_pair_busy = 1;
    render_pass_advance_plan_serial();
    const uint64_t t0 = gl_renderer_perf_ticks();

    int failed_eye = -1;
    const char* reason = draw_pair(cpu, eye_desc, callback, user, failed_eye);

    const uint64_t frequency = gl_renderer_perf_frequency();
    s_stereo.last_pair_ms = frequency ? double(gl_renderer_perf_ticks() - t0) * 1000.0 / double(frequency) : 0.0;
    // Failed pairs are timed too. An average of 10 ms and a new time of 20 ms give 0.9 * 10 + 0.1
    // * 20 = 11 ms.
    s_stereo.avg_pair_ms =
        s_pair_samples++ == 0 ? s_stereo.last_pair_ms : 0.9 * s_stereo.avg_pair_ms + 0.1 * s_stereo.last_pair_ms;
    if (!reason) {
        // The renderer keeps 20 bytes of the eyes' views with the pair.
        uint8_t view[20];
        std::memcpy(view, s_stereo.eye_view, sizeof view);
        // The cycle is the one read before the first eye, so the pair is stamped with the state it
        // shows.
        if (gl_renderer_stereo_publish(s_stereo.attempts, cycle, view)) {
            ++s_stereo.pairs;
            s_stereo.last_pair_id = s_stereo.attempts;
            s_stereo.last_guest_cycle = cycle;
            s_pair_busy = 0;
            return 1;
        }
        reason = "pair_publish";
    }
    pair_failed(reason, failed_eye);
    s_pair_busy = 0;
    return 0;
}

extern "C" int psx_mod_render_capture_rgba(CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback,
                                           void* user, void* destination, size_t destination_size)
{
    // The buffer needs four bytes per pixel, so 320 by 240 takes at least 307200. A refused
    // capture leaves the stereo statistics untouched.
    if (!cpu || !desc || !callback || !destination || s_pair_busy || desc->struct_size < 16 || !within_vram(*desc) ||
        destination_size < size_t(desc->w) * desc->h * 4 || psx_mod_render_stereo_status() != 0)
        return 0;
    render_pass_flush_pending();
    s_pair_busy = 1;
    render_pass_advance_plan_serial();
    gl_renderer_stereo_stage_reset();
    const RenderPassDesc eye_desc{16, 0, desc->x, desc->y, desc->w, desc->h};
    int result = 0;
    // The drawing goes to eye 0 and is read back from there, which has to happen before the stage
    // is reset below.
    if (render_transaction(cpu, &eye_desc, callback, user, 0))
        result = gl_renderer_stereo_stage_readback(0, desc->w, desc->h, destination);
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
    return result;
}

extern "C" int psx_mod_set_stereo_presentation(int mode)
{
    // Checked while still signed, so -1 is refused instead of turning into a huge unsigned mode.
    if (mode != 0 && mode != 1)
        return 0;
    return gl_renderer_stereo_set_presentation(uint32_t(mode));
}

extern "C" void render_stereo_get_stats(RenderStereoStats* out)
{
    if (out)
        *out = s_stereo;
}
