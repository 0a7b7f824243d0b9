// Session set-up, the guest run and the way out: the machine, audio, window and renderer of one
// session, entered at the reset vector, then the normal end or a return to the launcher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/startup_config.h"
#include "psx/cpu_state.h"

struct SDL_Window;

// What start-up (or the rematch) hands to session set-up.
struct PsxNetplayConfig;

struct SessionInputs {
    std::filesystem::path bios;
    std::filesystem::path disc;  // empty: no disc
    const char* argv0 = "";
    std::filesystem::path exe_dir;
    PsxNetplayConfig* netplay = nullptr;  // the match to start (its first field set), or none
};

// Runs sessions until the process should end; the result is main's exit code.
int run_sessions(StartupState& st, SessionInputs in);
// The players' devices, their launcher-picked gamepads and the pads of an offline session, from the
// settings in st.
void set_up_players(const StartupState& st);

extern "C" {
extern int g_netplay_from_lobby;
extern int g_gl_active;
extern int g_video_ss_milli;        // supersampling in thousandths, 1000..4000
extern int g_video_ref_lines;       // the guest height of scale 1; 240 when not positive
extern int g_video_internal_res_env;
extern int g_video_requested_scale;
extern int g_video_match_max_lines;
extern int g_video_post_aa;
extern int g_video_win_w;
extern int g_video_aa;
extern int g_audio_freq;
extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;

// True while the SPU's output must not be heard (muted host, resimulation).
int spu_output_suppressed(void);
// Follows the guest's video standard with the guest and host frame periods.
void sync_guest_cadence_to_video_standard(void);
// The display's height in physical pixels (window's display, else the primary); 0 when none.
int match_display_px_h(SDL_Window* window);
}

// Target lines l (-1: the display's height) times the supersampling, over the reference height.
int psx_resolve_internal_scale_ss(int l, int ref_lines, int display_h, int max_scale, int ss_milli);

struct PsxIrAdoption {
    int internal_res;
    int scale;
    int scale_limited;  // at most 4
    int internal_res_again;
};
// The launcher's internal-resolution choice turned into settings.
PsxIrAdoption psx_ir_adopt_launcher(int current_res, int current_scale, int choice, int ref_lines, int display_h,
                                    int max_scale);

// "1.5", "2x", "4.000": the factor in thousandths 1000..4000; false for anything else.
bool parse_supersample_milli(const char* text, int* milli);

struct SessionWindowSize {
    int w, h;
};
// The window size: the configured width, else a height from the usable display bounds (or 480),
// widened to at least 640 and kept inside the bounds. usable may be null.
SessionWindowSize session_window_size(int configured_w, int aspect_num, int aspect_den, const int* usable_wh);

// The post-mortem trace of the guest's last calls and its stack.
void write_exit_trace(std::FILE* out, const CPUState* cpu);

// The boot file that SYSTEM.CNF names after "cdrom:" (its last path component); empty when none.
std::string boot_file_from_system_cnf(const std::string& text);
// Registers the boot executable's code (after its 2048-byte header) with dirty-RAM dispatch: the
// local EXE when it has code, else the disc's boot file; a warning line when neither is readable.
void arm_text_image_guard(const std::filesystem::path& local_exe, uint32_t load_address,
                          const std::filesystem::path& disc);

// The disc-speed divisor of the settings' text ("4x" 4, "2x" 2, "instant" 0, else 1), replaced
// by a mod's divisor when that is 0 or more.
int session_disc_speed_divisor(const std::string& text, int mod_divisor);

extern "C" {
extern int g_video_hidpi_window;  // the window asked for high pixel density
extern int g_video_texfilter;
extern int g_video_dynres;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern int g_video_pgxp_mod_only;  // perspective-correct texturing only through a mod
extern int g_video_pgxp_depth_buffer;
extern float g_video_bloom;
extern int g_video_dynres_env;  // -1: PSX_DYNRES not set
extern int g_video_dynres_min;      // the floor request from the settings (a resolution code)
extern int g_video_dynres_min_env;  // PSX_DYNRES_MIN; 0 when not set
extern int g_video_screen;      // 0 none, 1 crt, 2 composite, 3 trinitron
extern int g_render_thread_before_env;
extern int g_present_thread_before_env;
extern int g_render_thread_frames;  // PSX_RENDER_THREAD_FRAMES, default 2
extern int g_frame_generation_method;  // PSX_FRAME_GEN_METHOD: 1 reprojection, 0 redraw
extern int g_present_thread_slots;  // PSX_PRESENT_THREAD_SLOTS, default 3
extern int g_frame_generation_before_env;
}
// The video switches of the environment after the resolution and supersampling: each one set
// replaces its host value for the rest of the process; texts not understood are reported.
void apply_video_environment(void);
// The bezel artwork a mod chose (resolved against the executable's folder) onto the OpenGL present;
// true when it was loaded, false when no path is set or the image could not be read or decoded.
bool load_bezel_artwork(const char* path, const std::filesystem::path& exe_dir);
// The user's post-processing chain file; empty for none.
extern std::string g_video_post_shader;
// PSX_LOAD_SLOT: decimal digits only, 0..11.
bool parse_load_slot(const char* text, int* slot);
