// Shared state and helpers of the debug server's modules: the core (listener, hand-off, command
// table), the emulator hooks, the phase sampler and the command families.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void (*DebugCommandFn)(int id, const char* line);

struct DebugCommand {
    const char* name;
    DebugCommandFn handler;  // null: the row's family is not built; the name answers "unknown command"
};

enum { DEBUG_COMMAND_ROWS = 366 };
// The command table, DEBUG_COMMAND_ROWS rows and a terminating row with a null name.
extern const DebugCommand g_debug_commands[];

// Request readers. The number reader finds the key in quotes anywhere in the line, skips spaces,
// colons and one quote, and reads a signed number with base prefix, saturated to 32 bits; the
// default when the key is absent or no number follows.
int debug_req_int(const char* line, const char* key, int def);
// The same, 64 bits wide (frame numbers, cycle counts).
int64_t debug_req_int64(const char* line, const char* key, int64_t def);
// Hexadecimal key read through json_get_str; 0x/0X skipped; saturates to 0xFFFFFFFF. 1 when the key
// holds at least one hex digit.
int debug_req_hex(const char* line, const char* key, uint32_t* out);
// JSON string body of text: quote, backslash and control characters escaped. Always
// NUL-terminated (when cap > 0); a character whose escape does not fit ends the text. Returns the
// length written.
size_t debug_json_escape(const char* text, char* out, size_t cap);
// The common error line {"id":N,"ok":false,"error":"text"} (text escaped).
void debug_send_error(int id, const char* text);

// Emulator-side pieces that the core calls at start-up.
void debug_hooks_reset_pad_for_cold_boot(int pad_type);
void debug_hooks_set_record_frame(int64_t frame);
void debug_hooks_set_read_watch(uint32_t lo, uint32_t hi);
void debug_hooks_cyc_watch_arm(uint32_t anchor, uint32_t end, int max_hits);
void debug_hooks_alloc_frame_history(void);
void debug_phase_sampler_start(void);

// pc-probe table of the sampler module.
void pc_probe_clear(void);
void pc_probe_set_sample_max(int n);
void pc_probe_set_armed(int on);
int pc_probe_count(void);
uint32_t pc_probe_addr(int i);

// Phase sampler counters (read with relaxed loads by the profiling commands).
enum { PHASE_SLOTS = 64, PHOT_SLOTS = 4096 };
struct PhaseSecond {
    uint64_t sec, total, interp, native, stat, gpu, exc;
};
void debug_phase_read_second(unsigned slot, PhaseSecond* out);
uint64_t debug_phase_samples_all(void);
uint64_t debug_phase_interp_all(void);
// Hot-address table: 0 native (overlay) code, 1 translated (static) code.
void debug_phot_read(int table, unsigned slot, uint32_t* addr, uint64_t* count);
uint64_t debug_phot_total(int table);
uint64_t debug_phot_drops(int table);
uint64_t debug_host_ms(void);

// Test hooks of the hand-off: the length of one reply wait (1000 ms normally), and a function that
// runs on the emulator thread just before each posted request is dispatched.
void debug_server_set_reply_wait_step_ms(int ms);
void debug_server_set_pre_dispatch_hook(void (*fn)(const char* line));
uint64_t debug_server_posted_seq(void);

// Command handlers of the profiling, lockstep, parity, device-trace and probe family.
void handle_phase_profile(int id, const char* line);
void handle_starv_ring(int id, const char* line);
void handle_data_shards(int id, const char* line);
void handle_vsync_query_hle(int id, const char* line);
void handle_warm_cd_route(int id, const char* line);
void handle_phase_hot(int id, const char* line);
void handle_gcp_ring(int id, const char* line);
void handle_idle_skip(int id, const char* line);
void handle_lockstep(int id, const char* line);
void handle_lockstep_func(int id, const char* line);
void handle_ping(int id, const char* line);
void handle_xlate(int id, const char* line);
void handle_parity_dump(int id, const char* line);
void handle_parity_ctl(int id, const char* line);
void handle_devtrace_dump(int id, const char* line);
void handle_devtrace_ctl(int id, const char* line);
void handle_latency(int id, const char* line);
void handle_vk_perf(int id, const char* line);
void handle_game_options(int id, const char* line);
void handle_stack_profile(int id, const char* line);
void handle_xprobe(int id, const char* line);
void handle_xprobe_arm(int id, const char* line);
void handle_xprobe_watch(int id, const char* line);
void handle_ce_profile(int id, const char* line);

// Command handlers of the widescreen family.
void handle_ws_ui_groups(int id, const char* line);
void handle_ws_census(int id, const char* line);
void handle_tarn_freshfix(int id, const char* line);
