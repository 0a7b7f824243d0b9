// The host side of a netplay session: the blocking admission of each tick, the soft exit that ends
// a session, the start-failure report, the local viewport's aspect and endpoint parsing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/pad_ext.h"

struct sockaddr_in;
struct PsxNetplayConfig;

extern "C" {
// The player-facing text of the last match end (null until one ended).
extern const char* g_netplay_exit_reason_text;

// Blocks until the next tick is admitted or the session ends; pad_word -1 captures the local pad,
// 0 or more stages that word. Callers test psx_return_to_lobby_requested afterwards.
void netplay_barrier_admit(int pad_word);
// Ends the session: returns when it came from the lobby, else the process exits with code 0.
void netplay_soft_exit(const char* reason);
}

// Prints why psx_netplay_start answered code; for -3 the bind endpoint is tried for real.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg);
// The explanation of the last start failure (192 bytes, empty before one).
const char* netplay_start_failure_why(void);
// Sets the GPU's local-viewport mode and the display aspect of a netplay session.
void apply_netplay_local_viewport_aspect(bool on);
// "host:port" (last colon; empty host or 0.0.0.0 is any address) to an IPv4 endpoint; 0 or -1.
int netplay_hostport_addr(const char* text, sockaddr_in* out);
// Strips trailing newlines, carriage returns, blanks and full stops in place.
void netplay_trim_system_text(char* text);
// Passes a staged pad through the mod pad transform of slot 0 or 1; true when the transform
// answered and the pad was replaced. pad_word is the admission's (-1: a captured pad).
bool netplay_transform_local_pad(PsxNetPad* pad, int slot, int pad_word);
// The synthetic pad staged for a pad word.
PsxNetPad netplay_synthetic_pad(uint16_t word);
// PSX_NET_ADMIT_STALL_MS: 2000..600000, anything else 20000.
uint32_t netplay_admit_stall_limit_parse(const char* text);

// What the admission loop asks of the clock and of the netplay engine. Tests install a scripted
// table so the watches run in simulated time; null restores the real services.
struct NetplayAdmitOps {
    uint64_t (*ticks_ms)();  // the SDL millisecond clock
    uint64_t (*mono_ms)();   // the clock boot-mismatch times are taken on
    int (*active)();
    int (*running)();
    void (*wait_info)(char* label, size_t size, uint32_t* sim, int32_t* lead);
    void (*pump)();
    void (*touch_liveness)();
    int (*peer_disconnected)(int timeout_ms);
    int (*in_load_barrier)();
    int (*liveness_timeout_ms)();
    uint64_t (*boot_mismatch_since_ms)();
    int (*load_apply_failed)();
    void (*link_diag)(char* buffer, size_t size);
    void (*lobby_pump)();
    int (*input_desync)(uint32_t* tick, uint32_t* local_word, uint32_t* remote_word);
    int (*needs_local_sample)();
    int (*tip_holding)();
    void (*stage_local)(const PsxNetPad* pad);
    int (*poll_admit)();
    void (*flush_resume)();
    void (*wait_recv)(int ms);
    void (*delay_ms)(uint32_t ms);
    void (*soft_exit)(const char* reason);
    int (*pad_transform_slot)();  // the local slot whose mod pad transform applies, else -1
    const char* (*content_refusal)();  // why the peers cannot play together (an exit reason), else null
};
void netplay_admit_set_ops(const NetplayAdmitOps* ops);
// Forgets the cached stall limit and the desync latch (tests).
void netplay_admit_reset_for_tests(void);
