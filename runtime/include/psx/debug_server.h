// The debug server and its trace and diagnostic services. What the machine itself calls or records
// into is owned below it: diag_upcalls.h (the published CPU, watch flags, the diagnostics table) and
// trace_rings.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/diag_upcalls.h"
#include "psx/freeze_watchdog.h"
#include "psx/trace_rings.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Line-JSON debug server on 127.0.0.1, one request line per connection. Started only on explicit
// request; a port of 0 or below keeps the current port (4370 at first).
void debug_server_init(int port);
// Runs a pending debug-server request on the emulator thread (safe points only).
void debug_server_poll(void);
// Stops the IO thread and closes the listener; the phase sampler keeps running.
void debug_server_shutdown(void);
// Each output may be null: 1 while a listener exists, the port, the error of a failed start.
void debug_server_get_status(int* listening, int* port, int* last_error);
int debug_server_is_connected(void);
uint64_t debug_server_get_tcp_stall_ms(void);
int debug_server_get_tcp_drops(void);

// Reply lines of the running command (ignored outside a command). Each call adds one line.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// {"id":N,"ok":true}
void send_ok(int id);
// A JSON array of "0x%08X" words written at *pos, cut short (but closed) near size.
int append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, unsigned count);
// A key's value from a request line (a text search; bare decimal digits become "0x%llX").
char* json_get_str(const char* text, const char* key, char* out, unsigned size);
// Sends a whole reply (2 s per send, 15 s in all); returns the milliseconds spent.
uint64_t send_all_blocking(int fd, const char* data, size_t length);

// Books one BIOS call (function table, function number, func value, arguments, return address) in
// the debug server's BIOS-call ring and its per-function counts.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);

// Allocates the trace rings (once) and installs the default trace ranges.
void debug_server_alloc_rings(void);
// Parses PSX_WTRACE_BOOT_RANGES text: the range count, or -1 with the refusal text in err.
int debug_wtrace_boot_ranges_parse(const char* text, char* err, size_t err_size);
// Parses PSX_FN_FILTER text ("lo<sep>hi"); 1 with lo and hi when taken.
int debug_fn_filter_parse(const char* text, uint32_t* lo, uint32_t* hi);

// Where guest execution would wait while a debug client pauses it (no effect here).
void debug_server_wait_if_paused(void);
// Write trace of serial-port registers (the register address).
void debug_server_log_sio_write(uint32_t address);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint8_t width);
// Sees every guest I/O read with the value it returned (null: none); for checks of what the guest
// read along a run.
typedef void (*DebugMmioReadObserver)(uint32_t address, uint32_t value, uint8_t width);
void debug_server_set_mmio_read_observer(DebugMmioReadObserver fn);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint8_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_log_restore_event(int kind, uint32_t pc, int phase);
void debug_server_log_thread_event(int kind, struct CPUState* ctx, uint32_t tcb_a, uint32_t tcb_b);
void debug_server_trace_dispatch(uint32_t target);
void debug_server_log_probe(uint32_t id, uint32_t value);
void debug_server_log_call_entry_cpu(struct CPUState* ctx, uint32_t target);
void debug_server_cyc_observe(void);
void debug_server_trace_write_check(uint32_t address, uint32_t value, uint8_t width);
void debug_server_log_call_entry_fn(uint32_t fn);

// Pad overrides (each getter that counts frames consumes one frame per call).
uint32_t debug_server_get_input_override(void);
uint32_t debug_server_get_input_override_port2(void);
int debug_server_get_axis_override(uint8_t* out);
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override(void);
int debug_server_get_pad_connected_override(unsigned port);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_turbo_enabled(void);

// Cycle watch and dirty break on a guest dispatch; 1 when the dirty-break range was hit.
int debug_server_dirty_break_maybe_pause(uint32_t target, struct CPUState* ctx);
int debug_server_check_watchpoints(void);
// Called at every frame end once the host has counted the frame: the digests and savestates asked
// for that frame, then history, display ring and fingerprint.
void debug_server_record_frame(void);
// The pad overrides of the commands, once per frame: begin_frame takes this frame's values from the
// getters (frame-counted overrides run down by one), apply writes them to the serial port's pads
// (again after a later sampling of the same frame) and returns the ports it changed (bit 0 = port
// 1, bit 1 = port 2).
void debug_server_pads_begin_frame(void);
int debug_server_pads_apply(void);
void debug_server_note_savestate_loaded(void);
void debug_server_capture_mark(void);
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
// The crash-profile object (empty here); returns its length.
int ce_profile_json(char* buf, int size);

// Renders the displayed frame at the widened size into a PNG; null on success, else the reason.
const char* write_wide_png(const char* path, unsigned* out_width, unsigned* out_height);

// Phase sampler: counts one sample of an address in a hot-address table.
void phot_add_to(uint32_t* addrs, uint64_t* counts, uint64_t* drops, uint32_t address);
// pc probes: up to 16 guest code addresses (physical).
void pc_probe_parse_list(const char* list);
void pc_probe_arm_tq_intro_defaults(void);
void pc_probe_arm_tq_intro_ot_defaults(void);
void pc_probe_arm_tq_intro_wood_defaults(void);
void pc_probe_arm_tq_intro_depth_defaults(void);
void pc_probe_arm_tq_intro_wood_dl_defaults(void);

// Starts the server on 127.0.0.1:port; stops it again.
void debug_server_init(int port);
void debug_server_shutdown(void);

#ifdef __cplusplus
}
#endif
