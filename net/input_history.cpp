// Input history, pad rows and the input contract. A ring entry answers for a tick only while it is
// valid and its tick field equals that tick, so entries of ticks 128 earlier need no clearing.
#include "psx/rnet_input_history.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a ring of pad rows for each seat, fills ticks that have no real input with invented rows,
// and judges how far a real row departs from the guess. Rows enter by put, invent or promote,
// which refuse a tick whose entry already belongs to a later one. Two converters turn a pad into a
// row and back. The contract half reduces two rows to contract rows and runs them through small
// stick tests, driven by a parameter set and optional hooks. rnet_ih_reset has to run first,
// because it sets the seat count that the ring functions check.
bool seat_ok(const RNetInputHistory* ih, uint32_t seat) { return ih && seat < ih->seat_count; }

// Tick 130 shares slot 2 with tick 2. Nothing is checked here, so callers test the seat and
// aged_out before they write.
RNetInputRow& entry(RNetInputHistory* ih, uint32_t seat, uint32_t tick) { return ih->rows[seat][tick % RNET_IH_RING]; }

// The entry already holds a later tick: the row of this one is gone, and writing it would lose the
// later tick's row (an episode sealing a span 128 ticks back must not clobber the live inputs).
bool aged_out(const RNetInputHistory* ih, uint32_t seat, uint32_t tick)
{
    const RNetInputRow& e = ih->rows[seat][tick % RNET_IH_RING];
    // An equal tick is not aged out, so a row can be rewritten for its own tick. An invalid entry
    // blocks nothing, whatever its tick field holds.
    return e.valid && e.tick > tick;
}

// The nearest row before tick that still holds its own tick, looking back at most 127 ticks.
const RNetInputRow* last_known(const RNetInputHistory* ih, uint32_t seat, uint32_t tick)
{
    // The cap at tick keeps tick - back from going below 0: at tick 5 the loop reads 4 down to 0,
    // and at tick 0 it does not run. The cap at the ring size less one keeps the search off the
    // slot of tick itself.
    const uint32_t span = std::min<uint32_t>(tick, RNET_IH_RING - 1);
    for (uint32_t back = 1; back <= span; ++back) {
        const uint32_t t = tick - back;
        const RNetInputRow& r = ih->rows[seat][t % RNET_IH_RING];
        if (r.valid && r.tick == t)
            return &r;
    }
    return nullptr;
}

// Takes only the buttons and axes from values, so the tick and flags of the source row do not leak
// into the new one. mode is passed apart because the idle variant pairs neutral values with the
// pad mode of an earlier row. out may be null.
void write_invented(RNetInputHistory* ih, uint32_t seat, uint32_t tick, const RNetInputRow& values, uint8_t mode,
                    RNetInputRow* out)
{
    RNetInputRow r{};
    r.tick = tick;
    r.buttons = values.buttons;
    r.x = values.x;
    r.y = values.y;
    r.pad_mode = mode;
    r.axis3 = values.axis3;
    r.axis4 = values.axis4;
    r.predicted = 1;
    r.valid = 1;
    entry(ih, seat, tick) = r;
    ++ih->invented;
    if (out)
        *out = r;
}

// Magnitude of an axis offset taken as a byte, so -128 counts as 128.
int mag(int v) { return v < 0 ? -v : v; }
int sign(int v) { return (v > 0) - (v < 0); }
int max_mag(int x, int y) { return std::max(mag(x), mag(y)); }
// Both axes are tested alone and the bound is inclusive: with t = 12, (12, -12) is at rest and
// (13, 0) is not.
bool at_rest(int x, int y, uint32_t t) { return uint32_t(mag(x)) <= t && uint32_t(mag(y)) <= t; }
// A zero d switches the digital test off; without that check a centred axis would count as
// digital.
bool is_digital(int v, int d) { return d != 0 && (v == d || v == -d); }

}  // namespace

extern "C" {

// Wipes rows, counters and neutral rows, so rnet_ih_set_neutral has to be called after it. A seat
// count of 0 becomes 1, and one above RNET_IH_SEATS is cut to that.
void rnet_ih_reset(RNetInputHistory* ih, uint32_t seat_count)
{
    if (!ih)
        return;
    std::memset(ih, 0, sizeof *ih);
    ih->seat_count = std::clamp<uint32_t>(seat_count, 1, RNET_IH_SEATS);
    for (RNetInputRow& n : ih->neutral)
        n.buttons = 0xFFFF;
}

// Copies the values alone and leaves tick and both flags at 0, since write_invented supplies its
// own. The bound is RNET_IH_SEATS rather than seat_count, so a seat not in use can be given a
// neutral row too.
int rnet_ih_set_neutral(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row)
{
    if (!ih || !row || seat >= RNET_IH_SEATS)
        return 0;
    RNetInputRow n{};
    n.buttons = row->buttons;
    n.x = row->x;
    n.y = row->y;
    n.pad_mode = row->pad_mode;
    n.axis3 = row->axis3;
    n.axis4 = row->axis4;
    ih->neutral[seat] = n;
    return 1;
}

// Stores the row with its predicted flag as given, over whatever the slot held for the same or an
// earlier tick. Returns 0 and changes nothing if the row is null or invalid, the seat is out of
// range or the tick has aged out.
int rnet_ih_put(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row)
{
    if (!seat_ok(ih, seat) || !row || !row->valid || aged_out(ih, seat, row->tick))
        return 0;
    RNetInputRow& e = entry(ih, seat, row->tick);
    e = *row;
    e.valid = 1;
    return 1;
}

int rnet_ih_get(const RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (!seat_ok(ih, seat) || !out)
        return 0;
    const RNetInputRow& e = ih->rows[seat][tick % RNET_IH_RING];
    if (!e.valid || e.tick != tick)
        return 0;
    *out = e;
    return 1;
}

// Tells a tick lost to a later one from a tick that merely has no row; rnet_ih_get answers 0 to
// both.
int rnet_ih_aged_out(const RNetInputHistory* ih, uint32_t seat, uint32_t tick)
{
    return seat_ok(ih, seat) && aged_out(ih, seat, tick) ? 1 : 0;
}

// Repeats the nearest earlier row, which may itself be invented, so a run of gaps carries the same
// values forward. If the last 127 ticks hold nothing, the neutral row of the seat is used. A row
// already held for this tick is overwritten.
int rnet_ih_invent_hold_last(RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (!seat_ok(ih, seat) || aged_out(ih, seat, tick))
        return 0;
    const RNetInputRow* found = last_known(ih, seat, tick);
    const RNetInputRow values = found ? *found : ih->neutral[seat];
    write_invented(ih, seat, tick, values, values.pad_mode, out);
    return 1;
}

int rnet_ih_invent_idle(RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (!seat_ok(ih, seat) || aged_out(ih, seat, tick))
        return 0;
    const RNetInputRow* found = last_known(ih, seat, tick);
    const RNetInputRow values = ih->neutral[seat];
    // The last known pad mode is kept so that an idle guess does not switch the kind of pad; the
    // neutral mode serves only when no earlier row is found.
    write_invented(ih, seat, tick, values, found ? found->pad_mode : values.pad_mode, out);
    return 1;
}

// Like rnet_ih_put, but the stored row is marked as real whatever flag the caller passed. The
// counter goes up on each store, even if the slot held no invented row.
int rnet_ih_promote(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row)
{
    if (!seat_ok(ih, seat) || !row || !row->valid || aged_out(ih, seat, row->tick))
        return 0;
    RNetInputRow r = *row;
    r.predicted = 0;
    r.valid = 1;
    entry(ih, seat, row->tick) = r;
    ++ih->promoted;
    return 1;
}

// A null row leaves out all zero, buttons included, which differs from the 0xFFFF of a default
// neutral row. row->valid is not looked at, so that check belongs to the caller.
void rnet_ih_frame_to_contract(const RNetInputRow* row, RNetInputContractRow* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (!row)
        return;
    out->tick = row->tick;
    out->buttons = row->buttons;
    out->x = row->x;
    out->y = row->y;
    out->predicted = row->predicted ? 1 : 0;
}

// Normalises the 8-byte pad in place: present, a known mode, sticks of a digital pad centred and
// analog axes within 23 of the centre snapped to it (for a NeGcon only its twist axis).
void psx_netplay_normalize_pad(PsxNetPad* pad)
{
    if (!pad)
        return;
    pad->present = 1;
    if (pad->mode > 3)
        pad->mode = 0;
    // Mode 3 snaps stick[0] alone, modes 1 and 2 snap all four. Mode 0 can use 0 because the loop
    // centres its sticks without asking this count. The bounds are 128 minus and plus 23, so 151
    // becomes 128 while 152 stays.
    const int snapped = pad->mode == 0 ? 0 : pad->mode == 3 ? 1 : 4;
    for (int i = 0; i < 4; ++i) {
        if (pad->mode == 0)
            pad->stick[i] = 0x80;
        else if (i < snapped && pad->stick[i] >= 105 && pad->stick[i] <= 151)
            pad->stick[i] = 0x80;
    }
}

// A null pad still yields a valid row, with buttons 0xFFFF and axes 0. The result is 0 only when
// out is null.
int netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RNetInputRow* out)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->predicted = predicted ? 1 : 0;
    out->valid = 1;
    if (!pad) {
        out->buttons = 0xFFFF;
        return 1;
    }
    PsxNetPad norm = *pad;
    psx_netplay_normalize_pad(&norm);
    out->buttons = norm.buttons;
    out->x = int8_t(uint8_t(pad->stick[0] - 0x80));
    out->y = int8_t(uint8_t(pad->stick[1] - 0x80));
    out->pad_mode = pad->mode;
    out->axis3 = pad->stick[2];
    out->axis4 = pad->stick[3];
    return 1;
}

// A null or invalid row gives a centred pad with buttons 0xFFFF, so a non-null out is filled on
// either path.
void netplay_ih_frame_to_pad(const RNetInputRow* row, PsxNetPad* out)
{
    if (!out)
        return;
    *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    if (!row || !row->valid)
        return;
    out->buttons = row->buttons;
    out->mode = row->pad_mode < 4 ? row->pad_mode : 0;
    // Flipping the top bit turns a signed offset back into a pad byte: -128 gives 0, 0 gives 0x80
    // and 127 gives 255.
    out->stick[0] = uint8_t(row->x) ^ 0x80;
    out->stick[1] = uint8_t(row->y) ^ 0x80;
    out->stick[2] = row->axis3;
    out->stick[3] = row->axis4;
    // Has to come after the axes are copied. A row made from a null pad has 0 in axis3 and axis4,
    // and since its mode is 0 this step turns them into 0x80.
    psx_netplay_normalize_pad(out);
}

// The values depend on each other: drift counts only while its tolerance is above the jitter
// tolerance. A zero jitter_tolerance, dash_gate or digital_axis turns that test off.
void rnet_input_contract_params_init_defaults(RNetInputContractParams* p)
{
    if (!p)
        return;
    *p = RNetInputContractParams{};
    p->rest_threshold = 12;
    p->loose_rest_threshold = 14;
    p->jitter_tolerance = 3;
    p->drift_tolerance = 12;
    p->analog_deadzone = 12;
    p->sign_threshold = 8;
    p->spare_threshold = 14;
    p->flip_threshold = 4;
    p->max_axis_delta = 40;
    p->dash_gate = 56;
    p->digital_axis = 85;
}

// With the defaults (20, 5) looks analog, (12, 12) is still inside the deadzone, and (85, 40)
// fails because one axis sits exactly on the digital value.
int rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams* p)
{
    if (!p)
        return 0;
    const bool out = uint32_t(mag(x)) > p->analog_deadzone || uint32_t(mag(y)) > p->analog_deadzone;
    return out && !is_digital(x, p->digital_axis) && !is_digital(y, p->digital_axis);
}

// Opposite signs count only when both values reach sign_threshold. With the default 8, y of 7
// against -7 still agrees, while 8 against -8 does not.
int rnet_input_contract_stick_same_analog_intent(int x1, int y1, int x2, int y2, const RNetInputContractParams* p)
{
    if (!rnet_input_contract_stick_looks_analog(x1, y1, p) || !rnet_input_contract_stick_looks_analog(x2, y2, p))
        return 0;
    const uint32_t s = p->sign_threshold;
    if (uint32_t(mag(x1)) >= s && uint32_t(mag(x2)) >= s && sign(x1) != sign(x2))
        return 0;
    if (uint32_t(mag(y1)) >= s && uint32_t(mag(y2)) >= s && sign(y1) != sign(y2))
        return 0;
    return 1;
}

// With the default gate 56, 60 against 50 disagrees and so does 60 against -60, but 50 against -50
// does not, since neither reaches the gate.
int rnet_input_contract_stick_dash_gate_disagree_x(int x1, int x2, const RNetInputContractParams* p)
{
    if (!p || p->dash_gate == 0)
        return 0;
    const bool a = uint32_t(mag(x1)) >= p->dash_gate;
    const bool b = uint32_t(mag(x2)) >= p->dash_gate;
    if (a != b)
        return 1;
    if (a && b)
        return x2 != 0 && sign(x1) != sign(x2);
    return 0;
}

// True when the stick went to rest or clearly back towards it. With a threshold of 12, a predicted
// (60, 0) against an actual (40, 0) is a release, as 12 + 40 is below 60; against (48, 0) it is
// not, as the sum is 60. A null threshold counts as 0.
int rnet_input_contract_stick_replace_is_release(const RNetInputContractRow* predicted,
                                                 const RNetInputContractRow* actual, const uint32_t* threshold)
{
    if (!predicted || !actual)
        return 0;
    const uint32_t t = threshold ? *threshold : 0;
    if (at_rest(predicted->x, predicted->y, t))
        return 0;
    if (at_rest(actual->x, actual->y, t))
        return 1;
    // The sum is taken in 64 bits so that a very large threshold cannot wrap.
    return uint64_t(t) + uint64_t(max_mag(actual->x, actual->y)) < uint64_t(max_mag(predicted->x, predicted->y));
}

int rnet_input_contract_correction_is_significant(const RNetInputContractRow* predicted,
                                                  const RNetInputContractRow* actual, int loose,
                                                  const RNetInputContractParams* p)
{
    if (!predicted || !actual || !p || predicted->buttons != actual->buttons)
        return 1;
    const int px = predicted->x, py = predicted->y, ax = actual->x, ay = actual->y;
    const int d = p->digital_axis;
    // Loose mode forgives a predicted digital press that was really let go: with the default 85,
    // (0, 85) against (3, 10) is not significant. This must precede the delta test, which would
    // reject the difference of 75.
    if (loose && d != 0) {
        // A digital up/down (or left/right) that was let go; these bounds stand apart from the params.
        if (is_digital(py, d) && !is_digital(ay, d) && mag(px) <= 14 && mag(ay) <= 25 && mag(ax) < 15)
            return 0;
        if (is_digital(px, d) && !is_digital(ax, d) && mag(py) <= 14 && mag(ax) <= 25 && mag(ay) < 15)
            return 0;
    }
    const uint32_t t = loose ? p->loose_rest_threshold : p->rest_threshold;
    if (at_rest(px, py, t)) {
        if (uint32_t(mag(ax)) > t || uint32_t(mag(ay)) > t || mag(ax) >= 26 || mag(ay) >= 26)
            return 1;
    }
    // Small values around the centre may change sign freely; with the default 4, x of 4 against -4
    // is no flip, but 5 against -5 is.
    if (uint32_t(mag(px)) > p->flip_threshold && uint32_t(mag(ax)) > p->flip_threshold && sign(px) != sign(ax))
        return 1;
    const uint32_t dx = uint32_t(mag(px - ax)), dy = uint32_t(mag(py - ay));
    if (dx > p->max_axis_delta || dy > p->max_axis_delta)
        return 1;
    if (t == 0)
        return dx != 0 || dy != 0;
    return dx > t || dy > t;
}

// Gives 0 for missing arguments or differing buttons, 1 for a release, 2 for a push out of rest, 3
// for jitter, 4 for drift and 5 for the rest. With the defaults, (40, 0) against (43, 2) is 3,
// against (50, 0) is 4 and against (60, 0) is 5. Release is tested first, as it would otherwise
// end up in a later class.
int rnet_input_contract_classify_correction(const RNetInputContractRow* predicted,
                                            const RNetInputContractRow* actual, const RNetInputContractParams* p)
{
    if (!predicted || !actual || !p || predicted->buttons != actual->buttons)
        return 0;
    if (rnet_input_contract_stick_replace_is_release(predicted, actual, &p->rest_threshold))
        return 1;
    const int px = predicted->x, py = predicted->y, ax = actual->x, ay = actual->y;
    if (at_rest(px, py, p->loose_rest_threshold) && !at_rest(ax, ay, p->loose_rest_threshold))
        return 2;
    if (!rnet_input_contract_stick_looks_analog(px, py, p) || !rnet_input_contract_stick_looks_analog(ax, ay, p))
        return 5;
    const uint32_t s = p->sign_threshold;
    if ((uint32_t(mag(px)) >= s && uint32_t(mag(ax)) >= s && sign(px) != sign(ax)) ||
        (uint32_t(mag(py)) >= s && uint32_t(mag(ay)) >= s && sign(py) != sign(ay)))
        return 5;
    const uint32_t dx = uint32_t(mag(px - ax)), dy = uint32_t(mag(py - ay));
    if (p->jitter_tolerance != 0 && dx <= p->jitter_tolerance && dy <= p->jitter_tolerance)
        return 3;
    if (p->drift_tolerance > p->jitter_tolerance && dx <= p->drift_tolerance && dy <= p->drift_tolerance)
        return 4;
    return 5;
}

int rnet_input_contract_stick_replace_decide(const RNetInputRow* predicted, const RNetInputRow* actual, int loose,
                                             const RNetInputContractParams* p, const RNetInputContractHooks* hooks)
{
    if (!predicted || !actual || !p)
        return RNET_STICK_SIGNIFICANT;
    const RNetInputContractHooks* h = hooks;
    void* user = h ? h->user : nullptr;
    const bool same_buttons = predicted->buttons == actual->buttons;
    const auto changed_hook = [&] { return h && h->hook_changed && h->hook_changed(user, actual, loose, p); };

    // Rows of different ticks skip the identity check, so equal sticks do not make them identical.
    // If no hook claims them, they go on to the stick tests below.
    if (predicted->tick != actual->tick) {
        if (same_buttons && changed_hook())
            return RNET_STICK_CHANGED;
    } else if (same_buttons) {
        if (predicted->x == actual->x && predicted->y == actual->y) {
            if (predicted->predicted && h && h->hook_same_predicted && h->hook_same_predicted(user, actual, loose, p))
                return RNET_STICK_SAME_PREDICTED;
            return RNET_STICK_IDENTICAL;
        }
        if (changed_hook())
            return RNET_STICK_CHANGED;
    }

    RNetInputContractRow pc, ac;
    rnet_ih_frame_to_contract(predicted, &pc);
    rnet_ih_frame_to_contract(actual, &ac);
    const int px = pc.x, py = pc.y, ax = ac.x, ay = ac.y;
    const int dx = mag(px - ax), dy = mag(py - ay);

    if (loose) {
        // Loose mode bends only for analog sticks that point the same way; differing buttons or a
        // release end the matter before a hook is asked.
        if (!same_buttons || rnet_input_contract_stick_replace_is_release(&pc, &ac, &p->rest_threshold))
            return RNET_STICK_SIGNIFICANT;
        if (!rnet_input_contract_stick_looks_analog(px, py, p) || !rnet_input_contract_stick_looks_analog(ax, ay, p) ||
            !rnet_input_contract_stick_same_analog_intent(px, py, ax, ay, p) ||
            rnet_input_contract_stick_dash_gate_disagree_x(px, ax, p))
            return RNET_STICK_SIGNIFICANT;
        // The order matters: hook_small can accept a difference before hook_veto gets to refuse
        // it.
        if (h && h->hook_small && h->hook_small(user, dx, dy, int(p->jitter_tolerance), pc.predicted))
            return RNET_STICK_SMALL;
        if (h && h->hook_veto && h->hook_veto(user, predicted))
            return RNET_STICK_SIGNIFICANT;
        // A predicted row gets no jitter or drift allowance of its own. With the defaults and no
        // hooks, (40, 0) against (42, 0) is significant if predicted, but jitter if not.
        if (pc.predicted) {
            const bool drift = uint32_t(dx) <= p->drift_tolerance && uint32_t(dy) <= p->drift_tolerance;
            return drift && h && h->hook_predicted_drift && h->hook_predicted_drift(user, predicted)
                       ? RNET_STICK_PREDICTED_DRIFT
                       : RNET_STICK_SIGNIFICANT;
        }
        if (p->jitter_tolerance != 0 && uint32_t(dx) <= p->jitter_tolerance && uint32_t(dy) <= p->jitter_tolerance)
            return RNET_STICK_JITTER;
        if (p->drift_tolerance > p->jitter_tolerance && uint32_t(dx) <= p->drift_tolerance &&
            uint32_t(dy) <= p->drift_tolerance)
            return RNET_STICK_DRIFT;
        return RNET_STICK_SIGNIFICANT;
    }

    const uint32_t rest = p->rest_threshold;
    const bool predicted_at_rest = at_rest(px, py, rest);
    const uint64_t widened = uint64_t(rest) + uint64_t(max_mag(ax, ay));
    if (!predicted_at_rest) {
        if (at_rest(ax, ay, rest) || widened < uint64_t(max_mag(px, py)))
            return RNET_STICK_SIGNIFICANT;
    }
    // This threshold goes to hook_strict alone; the final test uses rest_threshold. A predicted
    // (50, 0) against an actual (45, 0) hands the hook 12 + 45 = 57, and without a hook the
    // difference of 5 is insignificant.
    const int threshold = predicted_at_rest ? int(rest) : int(widened);
    if (h && h->hook_strict && h->hook_strict(user, actual, threshold, p))
        return RNET_STICK_STRICT_HOOK;
    return rnet_input_contract_correction_is_significant(&pc, &ac, 0, p) ? RNET_STICK_SIGNIFICANT
                                                                          : RNET_STICK_INSIGNIFICANT;
}

}  // extern "C"
