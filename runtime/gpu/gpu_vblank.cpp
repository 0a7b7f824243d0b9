// The vblank tick: the GPU's per-frame state, the vblank interrupt and the host frame, which
// netplay defers to a safe point of the interrupt check.
#include "gpu_state.h"
#include "psx/core_upcalls.h"
#include "psx/gpu_vblank.h"
#include "psx/gpu_timeline.h"
#include "psx/interrupts.h"
#include "psx/mod_upcalls.h"
#include "psx/state_upcalls.h"
#include "psx/sio.h"

namespace {

constexpr int kTimelineVblank = 1;
constexpr uint8_t kAgeNever = 255;

HostVBlankCallback vblank_callback = nullptr;
int32_t& s_present_pending = g_psx_present_deferred;  // the core's quiet check reads it
uint8_t s_flushing_present = 0;

void roll_draw_offset_stats()
{
    if (g_doff_cnt_this) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;
}

inline void age(uint8_t& a, uint8_t seen)
{
    if (seen)
        a = 0;
    else if (a != kAgeNever)
        ++a;
}

void age_split_trace()
{
    SplitTrace& t = split_trace_this;
    if (t.display_w != 0 && (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = kAgeNever;
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
    }
    age(split_recent_left_age, t.left);
    age(split_recent_right_age, t.right);
    t = SplitTrace{};
}

// Under netplay the guest must not be presented at these two places in the game's code.
bool at_no_present_site()
{
    uint32_t pc = psx_compiled_irq_resume_pc();
    if (!pc)
        pc = psx_last_irq_check_pc();
    if (!pc)
        pc = g_psx_state_upcalls.rb_sticky_bb_pc();
    return pc == PSX_GAME_NO_IRQ_PC_A || pc == PSX_GAME_NO_IRQ_PC_B;
}

}  // namespace

extern "C" {

void gpu_set_vblank_callback(HostVBlankCallback callback) { vblank_callback = callback; }

void gpu_vblank_tick(void)
{
    lcf ^= 1;
    gpu_timeline_note(kTimelineVblank, lcf, 0);
    if (vertical_interlace)
        interlace_field = 1 - lcf;
    // A held 24-bit picture skips one present per remaining hold count.
    s_d24_present_skip = s_d24_present_hold > 0;
    if (s_d24_present_hold > 0)
        --s_d24_present_hold;
    roll_draw_offset_stats();
    age_split_trace();
    gpustat_poll_count = 0;
    g_psx_mod_video_upcalls.vblank();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (!vblank_callback)
        return;
    // The host frame may load states or run menus: under netplay only at a safe point.
    if (g_psx_netplay_upcalls.active())
        gpu_vblank_arm_deferred_present();
    else
        vblank_callback();
}

void gpu_vblank_flush_present(void)
{
    if (s_flushing_present || !(s_present_pending & 1) || psx_get_in_exception())
        return;
    if (g_psx_netplay_upcalls.active() && (sio_hold_present_for_card() || at_no_present_site()))
        return;
    s_flushing_present = 1;
    if (!vblank_callback)
        s_present_pending = 0;
    // A callback that arms another present is served in the same flush.
    while (vblank_callback && s_present_pending == 1) {
        s_present_pending = 0;
        vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void)
{
    if (!s_present_pending)
        s_present_pending = 1;
}

void gpu_vblank_clear_deferred_present(void)
{
    s_present_pending = 0;
    s_flushing_present = 0;
}

int gpu_vblank_present_pending(void) { return s_present_pending; }

void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

int gpu_depth24_present_hold_tick(void) { return s_d24_present_skip; }

void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = s_d24_present_skip = 0; }

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

}  // extern "C"
