// Plug-ins on the console's two pads: controller sources that supply a pad in place of (or merged
// with) the host's input, pad transforms that rewrite the finished pad, and the resolver that runs
// both over the host's hook table. Whatever a plug-in returns is checked; an invalid answer becomes
// a neutral pad and is counted per player.
#include "psx/mod_api.h"
#include "psx/pad_ext.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>

// The host's controller-presentation policy per port (set through the mod presentation entries).
ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 1}, {nullptr, 1, 1}};

namespace {

// Plug-ins must report these sizes exactly in struct_size; a larger structure is refused just like
// a smaller one.
constexpr uint32_t kStateSize = 28;
constexpr uint32_t kOutputSize = 40;
constexpr uint32_t kFrameSize = 44;
constexpr uint32_t kTransformSize = 24;
// Frame flag telling a transform that the pad did not come from a controller source.
constexpr uint32_t kNotFromSource = 1u << 3;

struct Source {
    VIDOdeControllerSourceFn source = nullptr;
    bool release = false;  // a neutral sample is owed after removal
    bool connected = false;
    // While this is set, samples are answered from the cache, so the plug-in is asked once per
    // frame however many callers there are.
    bool cache_valid = false;
    bool cache_released = false;
    VIDOdeControllerState cache{};
    uint32_t bad_count = 0;
};

struct Transform {
    // A copy of the registration, so the plug-in's own structure may go away after the call.
    VIDOdePadTransform xf{};
    bool active = false;
    bool release = false;  // a neutral output is owed after removal
    uint32_t bad_count = 0;
};

Source s_sources[2];
Transform s_transforms[2];

// A huge unsigned player number turns negative or stays large, depending on the width of long;
// both are refused.
bool valid_player(long player) { return player == 0 || player == 1; }

// Counted failures print on the 1st, 601st, 1201st ... occurrence.
bool report_due(uint32_t count) { return count % 600 == 1; }

// Buttons are active-low, so 0xFFFF means nothing pressed, and 128 is the centre of an axis.
VIDOdeControllerState neutral_state() { return {kStateSize, 0xFFFF, 128, 128, 128, 128, 1}; }

bool state_valid(const VIDOdeControllerState& s)
{
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
           s.ry <= 255 && s.analog <= 1;
}

bool output_valid(const VIDOdePadOutput& o, uint32_t allowed_types)
{
    // allowed_types has one bit per pad type: 0x5 allows types 0 and 2. The type is range-checked
    // before it is used as a shift count.
    if (o.struct_size != kOutputSize || o.buttons > 0xFFFF || o.pad_type > 3 || !(allowed_types >> o.pad_type & 1))
        return false;
    const uint32_t bytes[] = {o.lx, o.ly, o.rx, o.ry, o.extra[0], o.extra[1], o.extra[2]};
    return std::all_of(std::begin(bytes), std::end(bytes), [](uint32_t v) { return v <= 255; });
}

void remove_source(Source& s)
{
    // Set only if a source was installed, and never cleared here, so removing twice keeps the
    // neutral sample owed.
    if (s.source)
        s.release = true;
    s.source = nullptr;
    s.connected = false;
    s.cache_valid = false;
    s.bad_count = 0;
}

void remove_transform(Transform& t)
{
    if (t.active)
        t.release = true;
    t.active = false;
    // Dropping the registration also drops the callback pointer, so nothing can call into a
    // removed plug-in through it.
    t.xf = VIDOdePadTransform{};
    t.bad_count = 0;
}

uint8_t saturate(uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); }

}  // namespace

extern "C" int psx_mod_set_controller_source(uint32_t player, VIDOdeControllerSourceFn source)
{
    if (!valid_player(player))
        return 0;
    Source& s = s_sources[player];
    remove_source(s);
    if (source) {
        s.source = source;
        s.connected = true;
        // This has to follow remove_source, which has just set the flag: replacing one source by
        // another owes no neutral sample, while passing null does.
        s.release = false;
    }
    return 1;
}

extern "C" int psx_mod_set_controller_source_connected(uint32_t player, int connected)
{
    if (!valid_player(player) || !s_sources[player].source || (connected != 0 && connected != 1))
        return 0;
    // Changes only what mod_controller_source_connected reports; the source stays installed and is
    // still sampled.
    s_sources[player].connected = connected != 0;
    return 1;
}

extern "C" int mod_controller_source_present(int player)
{
    return valid_player(player) && s_sources[player].source ? 1 : 0;
}

extern "C" int mod_controller_source_connected(int player)
{
    return valid_player(player) && s_sources[player].source && s_sources[player].connected ? 1 : 0;
}

// Must run before the first sample of each frame, otherwise the previous frame's sample is
// delivered again.
extern "C" void mod_controller_source_begin_frame(void)
{
    for (Source& s : s_sources)
        s.cache_valid = false;
}

// Returns 1 when state was filled, with a real or a neutral sample, and 0 when there is neither a
// source nor a release owed.
extern "C" int mod_controller_source_sample(int player, VIDOdeControllerState* state, int* released)
{
    if (released)
        *released = 0;
    if (!valid_player(player) || !state)
        return 0;
    Source& s = s_sources[player];
    // Repeats the release mark as well, so a second caller in the same frame still learns of a
    // release that has already been consumed.
    if (s.cache_valid) {
        *state = s.cache;
        if (released)
            *released = s.cache_released ? 1 : 0;
        return 1;
    }
    if (!s.source && !s.release)
        return 0;
    VIDOdeControllerState sample = neutral_state();
    bool was_released = false;
    // Tested before the callback is used, because an owed release means the source pointer is
    // null.
    if (s.release) {
        s.release = false;
        was_released = true;
    } else if (s.source(uint32_t(player), &sample)) {
        if (!state_valid(sample)) {
            ++s.bad_count;
            if (report_due(s.bad_count))
                std::fprintf(stderr,
                             "velmora: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             unsigned(player), sample.struct_size, kStateSize, sample.buttons, sample.lx, sample.ly,
                             sample.rx, sample.ry, sample.analog, s.bad_count);
            sample = neutral_state();
        } else if (!sample.analog) {
            // A digital sample has no sticks; centring them discards whatever the callback left
            // there.
            sample.lx = sample.ly = sample.rx = sample.ry = 128;
        }
    } else {
        // The callback declined but may have written to the sample already, so it is made neutral
        // again.
        sample = neutral_state();
    }
    s.cache = sample;
    s.cache_released = was_released;
    s.cache_valid = true;
    *state = sample;
    if (released)
        *released = was_released ? 1 : 0;
    return 1;
}

extern "C" void mod_controller_source_reset(void)
{
    // Goes through the normal removal, so each installed source still delivers its closing neutral
    // sample.
    for (Source& s : s_sources)
        remove_source(s);
}

extern "C" int psx_mod_set_pad_transform(uint32_t player, const VIDOdePadTransform* transform)
{
    if (!valid_player(player))
        return 0;
    Transform& t = s_transforms[player];
    if (!transform) {
        remove_transform(t);
        return 1;
    }
    const VIDOdePadTransform& r = *transform;
    // The mask covers types 0 to 3, hence 1 to 15, and must include the initial type. A refusal
    // leaves an earlier transform running.
    if (r.struct_size != kTransformSize || !r.transform || r.allowed_types < 1 || r.allowed_types > 15 ||
        r.initial_type > 3 || !(r.allowed_types >> r.initial_type & 1)) {
        std::fprintf(stderr,
                     "velmora: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     unsigned(player), r.struct_size, kTransformSize, r.transform ? "set" : "NULL", r.allowed_types,
                     r.initial_type);
        return 0;
    }
    t.xf = r;
    t.active = true;
    // A direct replacement continues from the old transform, so a neutral output still owed is
    // cancelled.
    t.release = false;
    t.bad_count = 0;
    return 1;
}

extern "C" int mod_pad_transform_initial_type(int player)
{
    return valid_player(player) && s_transforms[player].active ? int(s_transforms[player].xf.initial_type) : -1;
}

extern "C" int mod_pad_transform_run(int player, const VIDOdePadFrame* frame, const VIDOdePadOutput* base,
                                     VIDOdePadOutput* out)
{
    if (!valid_player(player) || !frame || !out)
        return 0;
    Transform& t = s_transforms[player];
    if (!t.active && !t.release)
        return 0;
    if (t.active) {
        // Without a base the proposal is built from the frame itself, with the extra bytes at 0.
        const VIDOdePadOutput proposal =
            base ? *base
                 : VIDOdePadOutput{kOutputSize, frame->buttons, frame->pad_type, frame->lx, frame->ly, frame->rx,
                                   frame->ry, {0, 0, 0}};
        // The callback edits a copy. If it returns 0, the untouched proposal is delivered and its
        // partial edits are lost.
        VIDOdePadOutput edited = proposal;
        if (!t.xf.transform(frame, &edited)) {
            *out = proposal;
            return 1;
        }
        if (output_valid(edited, t.xf.allowed_types)) {
            *out = edited;
            return 1;
        }
        ++t.bad_count;
        if (report_due(t.bad_count))
            std::fprintf(stderr,
                         "velmora: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                         "buttons 0x%x); delivering neutral (%u so far)\n",
                         unsigned(player), edited.struct_size, edited.pad_type, edited.buttons, t.bad_count);
    } else {
        // The owed neutral output is delivered once through the shared code below; the next call
        // returns 0. It keeps the frame's pad type, so the console sees no change of controller.
        t.release = false;
    }
    *out = VIDOdePadOutput{kOutputSize, 0xFFFF, frame->pad_type, 128, 128, 128, 128, {0, 0, 0}};
    return 1;
}

extern "C" void mod_pad_transform_reset(void)
{
    for (Transform& t : s_transforms)
        remove_transform(t);
}

extern "C" int pad_ext_live(const PadExtLiveFacts* f)
{
    if (!f)
        return 0;
    // A single non-zero fact is enough to answer 0, and that includes reserved.
    const int32_t conditions[] = {f->reserved,
                                  f->headless,
                                  f->netplay_active,
                                  f->netplay_resimulating,
                                  f->selfcheck_input_locked,
                                  f->selfcheck_resim_active,
                                  f->render_pass_active,
                                  f->savestate_menu_open,
                                  f->rewind_open,
                                  f->input_guard_active,
                                  f->ui_capture_active};
    return std::all_of(std::begin(conditions), std::end(conditions), [](int32_t v) { return v == 0; }) ? 1 : 0;
}

namespace {

// Step 4 of resolving: the pad through the host's transform slot.
void run_pad_transform(const PadExtHost* h, int port, bool from_source, bool guarded, PsxNetPad* pad)
{
    VIDOdePadFrame frame{};
    frame.struct_size = kFrameSize;
    frame.player = uint32_t(port);
    frame.buttons = pad->buttons;
    frame.lx = pad->stick[0];
    frame.ly = pad->stick[1];
    frame.rx = pad->stick[2];
    frame.ry = pad->stick[3];
    frame.pad_type = pad->mode;
    VIDOdePadOutput base{kOutputSize, pad->buttons, pad->mode, pad->stick[0], pad->stick[1], pad->stick[2],
                         pad->stick[3], {0, 0, 0}};
    // A type 0 pad has no useful stick positions, so the host's own reading is offered as the
    // base, and a transform that switches to a type with sticks can use it. The frame keeps
    // showing the pad as it was.
    if (!from_source && !guarded && pad->mode == 0 && h->host_pad) {
        uint16_t buttons = 0;
        uint8_t sticks[4] = {128, 128, 128, 128};
        if (h->host_pad(h->user, port, &buttons, sticks)) {
            base.buttons = buttons;
            base.lx = sticks[0];
            base.ly = sticks[1];
            base.rx = sticks[2];
            base.ry = sticks[3];
        }
    }
    if (h->host_extras)
        h->host_extras(h->user, port, &frame.flags, &frame.extra[0], &frame.extra[1]);
    // Added after host_extras, which receives the flags by pointer and could overwrite them.
    if (!from_source)
        frame.flags |= kNotFromSource;
    if (guarded)
        frame.extra[0] = frame.extra[1] = 0;
    VIDOdePadOutput out{};
    // If the host's slot declines, the pad keeps the values it came in with.
    if (!h->pad_transform(h->user, port, &frame, &base, &out))
        return;
    // Under the guard the transform still runs and may choose the pad type, but its buttons and
    // axes are replaced so that no input gets through.
    if (guarded) {
        out.buttons = 0xFFFF;
        out.lx = out.ly = out.rx = out.ry = 128;
        out.extra[0] = out.extra[1] = out.extra[2] = 0;
    }
    pad->buttons = uint16_t(out.buttons);
    pad->mode = uint8_t(out.pad_type);
    if (out.pad_type == 0) {
        std::memset(pad->stick, 128, sizeof pad->stick);
    } else if (out.pad_type == 3) {
        // Type 3 orders its axes differently: lx 100 with extras {10, 20, 30} gives the sticks
        // 100, 30, 10, 20.
        const uint32_t axes[4] = {out.lx, out.extra[2], out.extra[0], out.extra[1]};
        for (int i = 0; i < 4; ++i)
            pad->stick[i] = saturate(axes[i]);
    } else {
        const uint32_t axes[4] = {out.lx, out.ly, out.rx, out.ry};
        for (int i = 0; i < 4; ++i)
            pad->stick[i] = saturate(axes[i]);
    }
}

}  // namespace

// Order matters: source or local capture first, then the transform, then the mouse on port 0.
// Returns 1 when out holds a usable pad; capture_local is the one hook that is required.
extern "C" int pad_ext_resolve(const PadExtHost* h, int port, PsxNetPad* out)
{
    if (!h || !out || !h->capture_local)
        return 0;
    const int guard = h->guard_active ? h->guard_active(h->user) : 0;
    VIDOdeControllerState state{};
    int released = 0;
    const int sampled = h->source_sample ? h->source_sample(h->user, port, &state, &released) : 0;
    // A release frame ends here, so neither the transform nor the mouse can add input to it.
    if (sampled && released) {
        if (h->source_release)
            h->source_release(h->user, port, out);
        return 1;
    }
    if (sampled) {
        PsxNetPad local;
        // Buttons are active-low, so AND merges presses from both sides: 0xFFFE and 0xFFFD give
        // 0xFFFC. If the local capture fails, the source's buttons stand alone.
        if (h->capture_local(h->user, port, &local, guard))
            state.buttons &= local.buttons;
        *out = PsxNetPad{uint16_t(state.buttons), {0x80, 0x80, 0x80, 0x80}, 0, 0};
        if (h->source_resolve)
            h->source_resolve(h->user, port, &state, guard, out);
    } else if (!h->capture_local(h->user, port, out, guard)) {
        // Only port 0 takes mouse movement, so only its failed capture resets the mouse.
        if (port == 0 && h->mouse_reset)
            h->mouse_reset(h->user);
        return 0;
    }
    if (h->pad_transform)
        run_pad_transform(h, port, sampled != 0, guard != 0, out);
    if (port != 0)
        return 1;
    // Runs after the transform to see the final type. Type 3 is left out because its last two
    // stick bytes hold extra values, not a right stick; there, and under the guard, the mouse is
    // reset instead.
    if (!guard && out->mode != 3 && h->mouse_fold)
        h->mouse_fold(h->user, out->present, out->mode, out->buttons, &out->stick[2], &out->stick[3]);
    else if (h->mouse_reset)
        h->mouse_reset(h->user);
    return 1;
}
