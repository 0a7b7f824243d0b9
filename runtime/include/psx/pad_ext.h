// The records that carry one console pad between the host's devices, the mod runtime's pad
// resolver and the serial port: the 8-byte netplay pad, a mod controller source's state, the
// controller-policy question and the hook table through which the resolver reaches the host.
#pragma once

#include <stdint.h>

#include "psx/net_pad.h"
#include "psx/rb_status.h"
#include "psx/savestate.h"

#ifdef __cplusplus
extern "C" {
#endif


// What a mod controller source delivers for a port (struct_size 28).
typedef struct VIDOdeControllerState {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t analog;
} VIDOdeControllerState;

// The question put to a mod's controller presentation policy (struct_size 48); the answer is a
// mode, 1 analog or 2 digital.
typedef struct VIDOdeControllerPolicyQuery {
    uint32_t struct_size;
    uint32_t player;
    uint32_t port;
    uint32_t current_mode;
    uint32_t proposed_mode;
    uint32_t stick_moved;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
} VIDOdeControllerPolicyQuery;

// A mod's controller policy for one port: callback (null: none), the initial mode it presents and
// whether the pad answers configuration commands.
typedef struct ModControllerPolicy {
    uint32_t (*policy)(const VIDOdeControllerPolicyQuery* query);
    int32_t initial_mode;
    int32_t config_capable;
} ModControllerPolicy;
extern ModControllerPolicy g_mod_controller_policy[2];

// The pad transform's records belong to the mod runtime; the host only passes them through.
typedef struct VIDOdePadFrame VIDOdePadFrame;
typedef struct VIDOdePadOutput VIDOdePadOutput;

// The host's side of the pad resolver: a context handed to every hook, then ten hooks.
typedef struct PadExtHost {
    void* user;
    int (*guard_active)(void* user);
    int (*capture_local)(void* user, int port, PsxNetPad* out, int guard);
    int (*source_sample)(void* user, int port, VIDOdeControllerState* state, int* released);
    void (*source_release)(void* user, int port, PsxNetPad* out);
    void (*source_resolve)(void* user, int port, const VIDOdeControllerState* state, int guard, PsxNetPad* out);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int present, int mode, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, int port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    int (*pad_transform)(void* user, int port, const VIDOdePadFrame* frame, const VIDOdePadOutput* in,
                         VIDOdePadOutput* out);
    int (*host_pad)(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
} PadExtHost;

// Facts that keep local mouse control off, in this order; all zero means it may be live.
typedef struct PadExtLiveFacts {
    int32_t reserved;
    int32_t headless;
    int32_t netplay_active;
    int32_t netplay_resimulating;
    int32_t selfcheck_input_locked;
    int32_t selfcheck_resim_active;
    int32_t render_pass_active;
    int32_t savestate_menu_open;
    int32_t rewind_open;
    int32_t input_guard_active;
    int32_t ui_capture_active;
} PadExtLiveFacts;

// ---- Mod runtime ----

// Resolves one port's pad for the frame through the host hooks; 1 when out holds a pad to apply.
int pad_ext_resolve(const PadExtHost* host, int port, PsxNetPad* out);
// 1 when every fact is zero.
int pad_ext_live(const PadExtLiveFacts* facts);
void mod_controller_source_begin_frame(void);
int mod_controller_source_present(int port);
int mod_controller_source_connected(int port);
// 1 when a source is installed for the port, or was just removed (*released = 1).
int mod_controller_source_sample(int port, VIDOdeControllerState* state, int* released);
// The initial pad type (0..3) of an installed pad transform, or -1.
int mod_pad_transform_initial_type(int port);
// 0 when no transform is installed for the slot (out untouched), else 1 with out filled.
int mod_pad_transform_run(int slot, const VIDOdePadFrame* frame, const VIDOdePadOutput* in, VIDOdePadOutput* out);
// Session set-up: both sources and transforms removed (each owing one neutral answer), counts cleared.
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);

// ---- Netplay ----

// In place: present 1, modes above 3 become 0, a digital pad's sticks centre, analog sticks within
// 23 of centre snap to it (a NeGcon only its first axis). Null does nothing.
void psx_netplay_normalize_pad(PsxNetPad* pad);
int psx_netplay_is_resimulating(void);
uint32_t psx_netplay_sim_tick(void);
// Start-button diagnostics (off in this build).
int psx_start_bisect_enabled(void);
int psx_start_bisect_log(const char* tag, uint32_t tick, int host_start, int a, int b, int c, int d, int tip,
                         int resim);
int psx_start_consumer_enabled(void);
int psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int port, int frame, uint16_t buttons);

#ifdef __cplusplus
}
#endif
