// The ways the host frame runs the game faster than real time: manual fast forward, load
// acceleration while the game reads the disc, and skipping full-motion video. All are offline only.
#pragma once

#include <cstdint>

struct FramePacer;

extern "C" {
// Load acceleration, set by the mods' choice for the session.
extern int g_turbo_load_wall_multiplier;  // 0: no wall pacing
extern int g_turbo_load_release_frames;
extern uint64_t g_turbo_loads_frames;  // accelerated frames so far
// Movie skipping, from game.toml.
extern uint32_t g_fmv_skip_total_table;  // guest address of the 16-bit movie lengths; 0 none
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie's index byte
extern uint32_t g_fmv_skip_end_total;    // the length that ends a movie
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
}

// Whether this frame's loading is accelerated (from the fourth consecutive loading frame, and for
// the release frames after); notes load transitions.
bool load_acceleration_step(void);
// Whether a movie skip fires this frame: ends the movie through its length table, or holds Start.
bool movie_skip_step(void);

enum FastForwardStep {
    FF_NOT_HELD = 0,
    FF_PRESENT = 1,  // held; this frame is presented
    FF_SKIP = 2,     // held; this frame is not presented
};
// Manual fast forward while its hotkey is held or latched; *paced is set on every held frame (it
// waited its share of the period, or runs uncapped). Uncapped, the frame picked for presenting
// waits for the display's next refresh (or frame period) on the wall clock when it comes sooner.
FastForwardStep manual_fast_forward_step(FramePacer* pacer, double period_ms, bool* paced);
// Load-acceleration pacing; true when this frame is not presented (29 frames in 30).
bool load_acceleration_present_skip(FramePacer* pacer, double period_ms, bool* paced);
// True when this frame is not presented while a movie is skipped (29 frames in 30).
bool movie_skip_present_skip(void);
// Fast forward's hold, read from the keyboard, the latch and the pad hotkey.
bool manual_fast_forward_held(void);

// The skip counters and the movie hold start afresh after a pause.
void speed_controls_resume_reset(void);
// Everything back to the start of a process (tests).
void speed_controls_reset(void);
