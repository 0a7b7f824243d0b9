// The local mouse policy and its SDL front end. SDL2 stamps events in milliseconds on the tick
// clock; times here are nanoseconds of that clock (ms x 10^6). Relative mouse mode is global.
#include "input/local_mouse.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "input/keybinds.h"
#include "psx/host_osd.h"

namespace psx {

namespace {
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kSampleSize = 16;
const char kBoundNotice[] = "Mouse hold disabled: control is bound to P1";
const char kFailNotice[] = "Mouse capture failed; native controls remain active";
}  // namespace

// Turns a control into the code used by the keyboard-binding store: value 3 gives 515, and the two
// keys give their SDL scancodes. suppressed_only repeats the 512 offset for raw button events, so
// both must change together. A result of 0 stands for no control, and code_bound_to_p1 refuses it.
int mouse_control_code(MouseControl c)
{
    const int n = int(c);
    if (n >= 1 && n <= 5)
        return 512 + n;
    if (c == MouseControl::Escape)
        return SDL_SCANCODE_ESCAPE;
    if (c == MouseControl::LeftAlt)
        return SDL_SCANCODE_LALT;
    return 0;
}

// These are the conditions for holding the pointer at all. Start and the policy's own verdict are
// left to allowed(), so a capture kept across transitions can sit suspended while this is true and
// allowed() is false.
bool LocalMousePolicy::capture_allowed() const
{
    return installed() && host.enabled && host.focused && host.pad_present && host.pad_analog && !host.stick_moved;
}

bool LocalMousePolicy::allowed() const
{
    return capture_allowed() && !host.start_held && policy.allowed(host.pad_buttons) != 0;
}

MouseControl LocalMousePolicy::hold_control() const
{
    if (!installed())
        return MouseControl::None;
    if (policy.hold_mode == 1)
        return MouseControl::Button3;
    if (policy.hold_mode == 2)
        return MouseControl::LeftAlt;
    return MouseControl::None;
}

// Kinds sent from this class: 0 ends or suspends everything, 1 starts a capture, 2 carries motion,
// 3 and 4 start and end the hold. Kinds 0 and 4 carry time 0. The record lives on this stack
// frame, so the policy may not keep the pointer after on_event returns.
void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double dx, double dy)
{
    if (!installed())
        return;
    const VIDOdeMouseEvent e{kEventSize, kind, time, dx, dy};
    policy.on_event(&e);
}

// The first policy stays until clear() empties the slot. Requiring the exact struct size and all
// three callbacks here lets the other methods call them without null checks. The record is copied,
// and reset() then gives the new policy a kind 0 as its first event.
bool LocalMousePolicy::install(const VIDOdeMousePolicy* p)
{
    if (!p || installed() || p->struct_size != sizeof(VIDOdeMousePolicy) || p->hold_mode > 2 || !p->allowed ||
        !p->on_event || !p->sample)
        return false;
    policy = *p;
    reset();
    return true;
}

// Ends any capture and starts a new epoch, so that an event stamped before the last update is
// normally stale. left_down, hold_down and capture_click survive because they follow physical
// buttons, whose releases may still be to come.
void LocalMousePolicy::reset()
{
    if (captured && capture)
        capture(host_ctx, false);
    suspended = false;
    epoch = last_update;
    have_last_event = false;
    captured = false;
    // A hold control that is still down stays blocked until it is released, so it cannot act in
    // the next capture without a new press.
    hold_blocked = hold_down;
    hold_active = false;
    dispatch(0, 0, 0.0, 0.0);
}

void LocalMousePolicy::clear()
{
    // reset() comes first because it needs the policy for the closing event and captured for the
    // pointer release.
    reset();
    policy = VIDOdeMousePolicy{};
    host = LocalMouseHost{};
    last_update = last_event = epoch = 0;
    have_update = have_last_event = captured = hold_down = hold_blocked = left_down = false;
    capture_click = hold_active = bound_notice_shown = fail_notice_shown = false;
    persistent = across_transitions = suspended = false;
}

// Keeps the pointer captured but silences the policy, where reset() would let the pointer go. Kind
// 0 goes out once per suspension; further calls still move the epoch forward and keep the hold
// blocked.
void LocalMousePolicy::suspend()
{
    epoch = last_update;
    have_last_event = false;
    hold_blocked = hold_down;
    hold_active = false;
    if (!suspended)
        dispatch(0, 0, 0.0, 0.0);
    suspended = true;
}

// Testing now < t first keeps the unsigned subtraction from wrapping. An age of exactly kFreshNs
// still passes, and so does a stamp equal to last_event, which matters because two SDL events can
// share one millisecond.
bool LocalMousePolicy::stale_event(uint64_t t, uint64_t now, bool epoch_counts) const
{
    return now < t || now - t > kFreshNs || (epoch_counts && t < epoch) || (have_last_event && t < last_event);
}

// Has a side effect either way: a stale stamp ends the capture, a good one becomes the lower bound
// for later events.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now)
{
    if (stale_event(t, now, true)) {
        reset();
        return false;
    }
    last_event = t;
    have_last_event = true;
    return true;
}

bool LocalMousePolicy::persistent_capture(bool on)
{
    if (!installed())
        return false;
    reset();
    persistent = on;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on)
{
    if (!installed())
        return false;
    reset();
    across_transitions = on;
    return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& h)
{
    // Compares with the previous update, so it must run before last_update is overwritten. A clock
    // that went backwards or a gap longer than kFreshNs counts as stale; the first update never
    // does.
    const bool stale = have_update && (now < last_update || now - last_update > kFreshNs);
    last_update = now;
    have_update = true;
    host = h;
    if (persistent && across_transitions && captured && capture_allowed()) {
        if (stale || host.start_held || policy.allowed(host.pad_buttons) == 0) {
            suspend();
        } else if (suspended) {
            // Play resumes from this moment: motion stamped before now belongs to the suspended
            // spell, and motion() drops it by the new epoch.
            epoch = now;
            have_last_event = false;
            suspended = false;
        }
    } else if (stale || !allowed()) {
        reset();
    }
    if (host.hold_bound) {
        if (!bound_notice_shown) {
            bound_notice_shown = true;
            if (notice)
                notice(host_ctx, kBoundNotice);
        }
        if (captured && !hold_blocked) {
            hold_blocked = true;
            if (hold_active) {
                dispatch(4, 0, 0.0, 0.0);
                hold_active = false;
                last_event = have_last_event ? std::max(last_event, now) : now;
                have_last_event = true;
            }
        }
    } else {
        bound_notice_shown = false;
    }
}

// True means the event was consumed, which front_control passes on to the SDL caller. The left
// button starts and ends a capture, the hold control acts within one and is not reported as
// consumed, and Escape ends one.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat)
{
    if (c == MouseControl::None)
        return false;
    if (c == MouseControl::Button1) {
        const bool was_down = left_down;
        left_down = down;
        if (down) {
            if (repeat || was_down || captured || !allowed())
                return false;
            if (stale_event(t, now, true)) {
                reset();
                return false;
            }
            last_event = t;
            have_last_event = true;
            if (suppress)
                suppress(host_ctx, MouseControl::Button1);
            capture_click = true;
            if (capture && capture(host_ctx, true)) {
                captured = true;
                hold_blocked = hold_down;
                dispatch(1, t, 0.0, 0.0);
                return true;
            }
            // captured is still false here, so reset() would skip the release; a half-made capture
            // has to be undone by hand.
            if (capture)
                capture(host_ctx, false);
            reset();
            if (!fail_notice_shown) {
                fail_notice_shown = true;
                if (notice)
                    notice(host_ctx, kFailNotice);
            }
            return true;
        }
        // Persistent mode: the release consumes its half of the capturing click and leaves the
        // capture running. A time of 0 comes from sync_left, and with across_transitions a stamp
        // before the epoch comes from an earlier spell, so neither is used for ordering.
        if (persistent && captured && (allowed() || (across_transitions && capture_allowed()))) {
            const bool result = capture_click;
            capture_click = false;
            if (t == 0 || (across_transitions && t < epoch))
                return result;
            if (stale_event(t, now, !across_transitions))
                reset();
            else
                last_event = t;
            return result;
        }
        const bool fresh = captured && allowed() && !stale_event(t, now, true) &&
                           (!have_update || (now >= last_update && now - last_update <= kFreshNs));
        const bool result = capture_click;
        capture_click = false;
        if (captured || result)
            reset();
        // reset() has put the epoch at last_update, which can be later than the release itself.
        // With an update at 120 ms and a release stamped 110, an epoch of 110 lets a quick press
        // stamped 115 start a new capture; 120 would make it stale.
        if (fresh)
            epoch = t;
        return result;
    }
    if (c == hold_control()) {
        if (down) {
            const bool was_down = hold_down;
            hold_down = true;
            // valid_time stands last so that repeats and blocked presses neither move last_event
            // nor end the capture.
            if (captured && allowed() && !repeat && !was_down && !host.hold_bound && !hold_blocked &&
                valid_time(t, now)) {
                hold_active = true;
                dispatch(3, t, 0.0, 0.0);
            }
        } else {
            hold_down = false;
            hold_blocked = false;
            if (captured && hold_active) {
                hold_active = false;
                dispatch(4, 0, 0.0, 0.0);
                // The hold has ended by now, whatever the stamp. A time too far from now is
                // replaced by last_update, and the larger of the result and last_event is kept: 90
                // and 80 leave 90.
                const bool fresh = now >= t && now - t <= kFreshNs;
                const uint64_t at = fresh ? t : last_update;
                last_event = have_last_event ? std::max(last_event, at) : at;
                have_last_event = true;
            }
            return false;
        }
    }
    if (c == MouseControl::Escape && down && captured) {
        if (suppress)
            suppress(host_ctx, MouseControl::Escape);
        reset();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool pressed)
{
    if (!pressed && left_down)
        control(0, now, MouseControl::Button1, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy)
{
    if (!captured)
        return;
    if (allowed()) {
        // Late motion from before a resume is dropped quietly here; valid_time would treat it as
        // stale and end the capture.
        if (across_transitions && t < epoch)
            return;
        // isfinite is needed as well as the bounds, because a NaN compares false with them and
        // would pass.
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kMotionBound || std::fabs(dy) > kMotionBound) {
            reset();
            return;
        }
        if (!valid_time(t, now))
            return;
        if (dx == 0.0 && dy == 0.0)
            return;
        dispatch(2, t, dx, dy);
    } else if (persistent && across_transitions && capture_allowed()) {
        suspend();
    } else {
        reset();
    }
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y)
{
    if (!captured)
        return;
    if (allowed()) {
        VIDOdeMouseSample s{kSampleSize, 0, 128, 128};
        policy.sample(now, &s);
        // The range test comes before narrowing to a byte, where 256 would turn into 0. A
        // malformed answer ends the capture.
        if (s.struct_size != kSampleSize || s.valid > 1 || s.x > 255 || s.y > 255) {
            reset();
            return;
        }
        if (s.valid == 1) {
            if (x)
                *x = uint8_t(s.x);
            if (y)
                *y = uint8_t(s.y);
        }
    } else if (persistent && across_transitions && capture_allowed()) {
        suspend();
    } else {
        reset();
    }
}

}  // namespace psx

namespace {

SDL_Window* s_window = nullptr;
psx::LocalMouseHost s_host;

bool host_capture(void*, bool on)
{
    if (!s_window)
        return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void host_suppress(void*, psx::MouseControl c) { psx_keybinds_suppress_control(1, psx::mouse_control_code(c)); }

void host_notice(void*, const char* text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy& instance()
{
    static psx::LocalMousePolicy p = [] {
        psx::LocalMousePolicy q;
        q.capture = host_capture;
        q.suppress = host_suppress;
        q.notice = host_notice;
        return q;
    }();
    return p;
}

uint64_t now_ns(void) { return SDL_GetTicks64() * 1'000'000ull; }
uint64_t event_ns(const SDL_Event& e) { return uint64_t(e.common.timestamp) * 1'000'000ull; }

bool code_bound_to_p1(int code)
{
    if (code <= 0)
        return false;
    for (int row = 0; row < PSX_KEYBINDS_BUTTONS; ++row)
        if (psx_keybinds_get_button(1, row) == code || psx_keybinds_get_button_alt(1, row) == code)
            return true;
    return false;
}

// Focus and the hold binding are looked up anew on every call, while the pad fields keep what
// psx_local_mouse_pad last stored. The entry points call this ahead of their own work, so an event
// is judged against current host state.
void front_update(uint64_t now)
{
    psx::LocalMousePolicy& p = instance();
    bool focused = false;
    if (s_window && SDL_GetKeyboardFocus() == s_window)
        focused = (SDL_GetWindowFlags(s_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    s_host.focused = focused;
    s_host.hold_bound = code_bound_to_p1(psx::mouse_control_code(p.hold_control()));
    p.update(now, s_host);
}

bool front_control(const SDL_Event& e, uint64_t now, psx::MouseControl c, bool down, bool repeat)
{
    const int code = psx::mouse_control_code(c);
    // Read before the release below, so the release that ends a suppressed press is itself
    // reported as taken.
    const bool was = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down)
        psx_keybinds_release_control(1, code);
    const bool taken = instance().control(event_ns(e), now, c, down, repeat);
    return was || taken;
}

bool in_window(uint32_t window_id) { return s_window && window_id == SDL_GetWindowID(s_window); }

// Without a policy only the suppression bookkeeping of the keyboard-binding store runs.
bool suppressed_only(const SDL_Event& e)
{
    int code = 0;
    bool release = false;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        code = int(e.key.keysym.scancode);
        release = e.type == SDL_KEYUP;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        code = (e.button.button >= 1 && e.button.button <= 5) ? 512 + e.button.button : 0;
        release = e.type == SDL_MOUSEBUTTONUP;
        break;
    default:
        break;
    }
    const bool was = psx_keybinds_control_suppressed(1, code) != 0;
    if (release)
        psx_keybinds_release_control(1, code);
    return was;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const VIDOdeMousePolicy* policy)
{
    if (instance().install(policy))
        return 1;
    std::fprintf(stderr,
                 "velmora: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy ? policy->struct_size : 0u, unsigned(sizeof(VIDOdeMousePolicy)));
    return 0;
}

extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t on)
{
    return on <= 1 && instance().persistent_capture(on != 0) ? 1 : 0;
}

extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on)
{
    return on <= 1 && instance().capture_across_transitions(on != 0) ? 1 : 0;
}

extern "C" int psx_local_mouse_installed(void) { return instance().installed() ? 1 : 0; }

extern "C" void psx_local_mouse_begin(SDL_Window* window, bool enabled)
{
    psx::LocalMousePolicy& p = instance();
    if (!p.installed())
        return;
    if (s_window && window != s_window)
        p.reset();
    s_window = window;
    s_host.enabled = enabled;
    const uint64_t now = now_ns();
    front_update(now);
    // The global state is asked so that a release outside the window, which may have sent no
    // event, still clears left_down.
    p.sync_left(now, (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
    // A release missed while events were not watched must not leave the hold on.
    const psx::MouseControl hold = p.hold_control();
    bool held = false;
    if (hold == psx::MouseControl::LeftAlt) {
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        held = keys && keys[SDL_SCANCODE_LALT];
    } else if (hold == psx::MouseControl::Button3) {
        held = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    }
    if (hold != psx::MouseControl::None && !held)
        p.control(0, now, hold, false, false);
}

extern "C" bool psx_local_mouse_event(const SDL_Event* event)
{
    if (!event)
        return false;
    const SDL_Event& e = *event;
    psx::LocalMousePolicy& p = instance();
    if (!p.installed())
        return suppressed_only(e);
    const uint64_t now = now_ns();
    front_update(now);
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (in_window(e.window.windowID) &&
            (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
             e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
            p.reset();
        return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!in_window(e.key.windowID))
            return false;
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT)
            return false;
        const psx::MouseControl c = sc == SDL_SCANCODE_ESCAPE ? psx::MouseControl::Escape : psx::MouseControl::LeftAlt;
        return front_control(e, now, c, e.type == SDL_KEYDOWN, e.key.repeat != 0);
    }
    case SDL_MOUSEMOTION:
        if (in_window(e.motion.windowID) && e.motion.which != SDL_TOUCH_MOUSEID)
            p.motion(event_ns(e), now, double(e.motion.xrel), double(e.motion.yrel));
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Presses must land in the window, but releases count from anywhere: a button let go
        // outside would otherwise leave left_down set. Mouse events synthesised from touch are
        // ignored.
        if ((down && !in_window(e.button.windowID)) || e.button.which == SDL_TOUCH_MOUSEID)
            return false;
        if (e.button.button < 1 || e.button.button > 5)
            return false;
        return front_control(e, now, psx::MouseControl(e.button.button), down, false);
    }
    default:
        return false;
    }
}

extern "C" void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t* x, uint8_t* y)
{
    psx::LocalMousePolicy& p = instance();
    if (!p.installed())
        return;
    s_host.pad_present = present;
    s_host.pad_analog = analog;
    // One axis off centre is enough: 128 and 129 make the capture end at the update below, and the
    // real stick keeps its values.
    s_host.stick_moved = (x && *x != 128) || (y && *y != 128);
    s_host.start_held = (buttons & 0x0008u) == 0;  // Start, active low
    s_host.pad_buttons = buttons;
    const uint64_t now = now_ns();
    front_update(now);
    p.sample(now, x, y);
}

extern "C" void psx_local_mouse_reset(void)
{
    instance().reset();
    s_host.pad_present = false;
    s_host.pad_analog = false;
}

extern "C" void psx_local_mouse_clear(void)
{
    instance().clear();
    s_host = psx::LocalMouseHost{};
    s_window = nullptr;
}
