// Local mouse policy: a mod may drive player 1's analog stick with the mouse. The host captures
// the mouse on a left click (relative mode), lets it go on Escape, focus loss, staleness or any
// unsafe moment, keeps the capturing click away from the game's bindings, forwards motion and an
// optional hold control to the mod, and once per frame lets the mod write the stick bytes.
#pragma once

#include <stdint.h>

union SDL_Event;
struct SDL_Window;

extern "C" {

typedef struct VIDOdeMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 reset, 1 capture began, 2 motion, 3 hold pressed, 4 hold released
    uint64_t time;         // ns of the SDL tick clock
    double dx;
    double dy;
} VIDOdeMouseEvent;

typedef struct VIDOdeMouseSample {
    uint32_t struct_size;  // 16
    uint32_t valid;        // the mod sets 1 to drive the stick
    uint32_t x;            // 0..255
    uint32_t y;
} VIDOdeMouseSample;

typedef struct VIDOdeMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_mode;    // 0 none, 1 right mouse button, 2 left Alt
    int (*allowed)(uint32_t pad_buttons);
    void (*on_event)(const VIDOdeMouseEvent* event);
    void (*sample)(uint64_t time, VIDOdeMouseSample* out);
} VIDOdeMousePolicy;

// Mod interface: 1 on success, 0 when refused.
int psx_mod_set_local_mouse_policy(const VIDOdeMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on);

// Host interface.
int psx_local_mouse_installed(void);
void psx_local_mouse_begin(struct SDL_Window* window, bool enabled);
// True when the event must not reach the game's bindings or the hotkeys.
bool psx_local_mouse_event(const union SDL_Event* event);
void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t* x, uint8_t* y);
void psx_local_mouse_reset(void);
void psx_local_mouse_clear(void);
}

namespace psx {

enum class MouseControl : int {
    None = 0,
    Button1 = 1,  // left
    Button2 = 2,
    Button3 = 3,  // right
    Button4 = 4,
    Button5 = 5,
    Escape = 6,
    LeftAlt = 7,
};

// The binding code of a control in the keyboard-binding store (0: none).
int mouse_control_code(MouseControl c);

struct LocalMouseHost {
    uint32_t pad_buttons = 0xFFFF;
    bool enabled = false;
    bool focused = false;
    bool pad_present = false;
    bool pad_analog = false;
    bool stick_moved = false;
    bool start_held = false;
    bool hold_bound = false;
};

struct LocalMousePolicy {
    using CaptureFn = bool (*)(void* ctx, bool on);
    using SuppressFn = void (*)(void* ctx, MouseControl control);
    using NoticeFn = void (*)(void* ctx, const char* text);

    static constexpr uint64_t kFreshNs = 250'000'000ull;
    static constexpr double kMotionBound = 1e9;

    void* host_ctx = nullptr;
    CaptureFn capture = nullptr;
    SuppressFn suppress = nullptr;
    NoticeFn notice = nullptr;
    VIDOdeMousePolicy policy{};
    LocalMouseHost host{};
    uint64_t last_update = 0;
    uint64_t last_event = 0;
    uint64_t epoch = 0;
    bool have_update = false;
    bool have_last_event = false;
    bool captured = false;
    bool hold_down = false;
    bool hold_blocked = false;
    bool left_down = false;
    bool capture_click = false;
    bool hold_active = false;
    bool bound_notice_shown = false;
    bool fail_notice_shown = false;
    bool persistent = false;
    bool across_transitions = false;
    bool suspended = false;

    bool installed() const { return policy.on_event != nullptr; }
    bool allowed() const;
    bool capture_allowed() const;
    MouseControl hold_control() const;

    bool install(const VIDOdeMousePolicy* p);
    void reset();
    void clear();
    void suspend();
    bool valid_time(uint64_t t, uint64_t now);
    void dispatch(uint32_t kind, uint64_t time, double dx, double dy);
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);
    void update(uint64_t now, const LocalMouseHost& h);
    bool control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat);
    void sync_left(uint64_t now, bool pressed);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t* x, uint8_t* y);

private:
    bool stale_event(uint64_t t, uint64_t now, bool epoch_counts) const;
};

}  // namespace psx
