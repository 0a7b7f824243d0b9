/*
 * Checks two cooperating pieces of netplay input handling with GoogleTest. The history half stores
 * rows per seat in a ring where ticks 128 apart share an entry, fills gaps by inventing predicted
 * rows, and replaces those with authoritative ones; the pad converters turn controller state into
 * such rows and back. The contract half compares a predicted row with the actual one and decides
 * whether the difference matters, under loose or strict rules and with optional caller hooks.
 * Tests build their own history or parameters, so they share no state, but steps inside a test
 * often depend on what earlier steps stored.
 */
#include "psx/rnet_input_history.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Marks the row valid because rnet_ih_put refuses rows whose valid flag is 0. Fields without a
// parameter, such as pad_mode, axis3 and spare, start at zero, so a test that cares about them
// sets them afterwards.
RNetInputRow row(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t predicted = 0)
{
    RNetInputRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.x = x;
    r.y = y;
    r.predicted = predicted;
    r.valid = 1;
    return r;
}

// Takes plain ints so the case tables need no casts; values must stay within -128 to 127 to
// survive the narrowing. The default 0xFFFF is the same buttons value that a reset neutral row and
// an invented idle row hold.
RNetInputContractRow crow(int x, int y, uint16_t buttons = 0xFFFF)
{
    RNetInputContractRow r{};
    r.buttons = buttons;
    r.x = int8_t(x);
    r.y = int8_t(y);
    return r;
}

RNetInputContractParams defaults()
{
    RNetInputContractParams p;
    rnet_input_contract_params_init_defaults(&p);
    return p;
}

TEST(InputHistory, SeatCountIsClampedAndLimitsSeats)
{
    RNetInputHistory ih;
    // The count is forced into 1 to 8: asking for 0 gives one seat and asking for 12 gives eight.
    // The neutral row of index 7 is filled even when fewer seats are in use.
    const struct {
        uint32_t asked, got;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {12, 8}};
    for (const auto& c : cases) {
        rnet_ih_reset(&ih, c.asked);
        EXPECT_EQ(ih.seat_count, c.got) << c.asked;
        EXPECT_EQ(ih.neutral[7].buttons, 0xFFFF);
    }
    // With one seat, index 1 is already out of range for put and get, although the neutral table
    // has room for eight.
    rnet_ih_reset(&ih, 1);
    RNetInputRow r = row(5, 0xFFFE), out;
    EXPECT_EQ(rnet_ih_put(&ih, 1, &r), 0);
    EXPECT_EQ(rnet_ih_get(&ih, 1, 5, &out), 0);
    EXPECT_EQ(rnet_ih_put(&ih, 0, &r), 1);
    EXPECT_EQ(rnet_ih_get(&ih, 0, 5, &out), 1);
    // Same seat and tick as the row just accepted, so the refusal can only come from the valid
    // flag.
    RNetInputRow invalid = r;
    invalid.valid = 0;
    EXPECT_EQ(rnet_ih_put(&ih, 0, &invalid), 0);
    EXPECT_EQ(rnet_ih_put(nullptr, 0, &r), 0);
    EXPECT_EQ(rnet_ih_put(&ih, 0, nullptr), 0);
    EXPECT_EQ(rnet_ih_set_neutral(&ih, 8, &r), 0);
    EXPECT_EQ(rnet_ih_invent_hold_last(&ih, 3, 9, nullptr), 0);
    EXPECT_EQ(rnet_ih_promote(&ih, 3, &r), 0);
}

TEST(InputHistory, RingEntryAnswersOnlyForItsOwnTick)
{
    RNetInputHistory ih;
    rnet_ih_reset(&ih, 2);
    // 130 is 2 + 128, so both rows land in one entry and the second replaces the first. A lookup
    // must compare the stored tick as well, or asking for tick 2 would return the inputs of tick
    // 130.
    RNetInputRow r2 = row(2, 0xFFF0), r130 = row(130, 0xFF0F), out;
    ASSERT_EQ(rnet_ih_put(&ih, 1, &r2), 1);
    ASSERT_EQ(rnet_ih_put(&ih, 1, &r130), 1);
    EXPECT_EQ(rnet_ih_get(&ih, 1, 2, &out), 0);
    ASSERT_EQ(rnet_ih_get(&ih, 1, 130, &out), 1);
    EXPECT_EQ(out.buttons, 0xFF0F);
}

// A tick 128 or more below the newest row of its entry is gone: no write for it may take the entry
// from the later tick (a replay sealing a span far back would lose the live inputs), and it is told
// apart from a tick not reached yet.
TEST(InputHistory, ATickThatAgedOutOfTheRingIsRefusedAndKeepsTheLaterRow)
{
    RNetInputHistory ih;
    rnet_ih_reset(&ih, 2);
    const RNetInputRow later = row(130, 0xFF0F, 5, 6);
    ASSERT_EQ(rnet_ih_put(&ih, 0, &later), 1);
    // The entry holds 130. Tick 2 is 128 below it and has aged out; 130 itself is present, and 258
    // uses the same entry but lies ahead. Seat 1 has stored nothing and seat 5 does not exist, and
    // both answer 0 rather than reporting an aged tick.
    EXPECT_EQ(rnet_ih_aged_out(&ih, 0, 2), 1);
    EXPECT_EQ(rnet_ih_aged_out(&ih, 0, 130), 0);
    EXPECT_EQ(rnet_ih_aged_out(&ih, 0, 258), 0);  // not reached yet
    EXPECT_EQ(rnet_ih_aged_out(&ih, 1, 2), 0);
    EXPECT_EQ(rnet_ih_aged_out(&ih, 5, 2), 0);

    const RNetInputRow old = row(2, 0x00FF);
    RNetInputRow out{};
    // Puts the four ways of writing a row behind one signature so the same refusal check runs on
    // them. The lambdas capture nothing, which lets them convert to plain function pointers. For
    // the two invent calls the row argument is the output, not the input.
    const struct {
        const char* what;
        int (*write)(RNetInputHistory*, RNetInputRow*);
    } writes[] = {
        {"put", [](RNetInputHistory* h, RNetInputRow* r) { return rnet_ih_put(h, 0, r); }},
        {"promote", [](RNetInputHistory* h, RNetInputRow* r) { return rnet_ih_promote(h, 0, r); }},
        {"invent idle", [](RNetInputHistory* h, RNetInputRow* r) { return rnet_ih_invent_idle(h, 0, 2, r); }},
        {"invent hold", [](RNetInputHistory* h, RNetInputRow* r) { return rnet_ih_invent_hold_last(h, 0, 2, r); }},
    };
    for (const auto& w : writes) {
        // The writers take a mutable row, so a fresh copy keeps one writer's effect on it from
        // reaching the next.
        RNetInputRow r = old;
        EXPECT_EQ(w.write(&ih, &r), 0) << w.what;
        ASSERT_EQ(rnet_ih_get(&ih, 0, 130, &out), 1) << w.what;
        EXPECT_EQ(std::memcmp(&out, &later, sizeof out), 0) << w.what;
        EXPECT_EQ(rnet_ih_get(&ih, 0, 2, &out), 0) << w.what;
    }
    // Refused writes must leave the counters alone, or they would report rows that were not
    // stored.
    EXPECT_EQ(ih.invented, 0u);
    EXPECT_EQ(ih.promoted, 0u);

    // The next lap still moves on.
    const RNetInputRow next = row(258, 0xF0FF);
    // 258 is 130 + 128, so it may take over the entry. The put that follows has the same tick as
    // the invented row and replaces it, which is how a real input supersedes a guess.
    ASSERT_EQ(rnet_ih_invent_idle(&ih, 0, 258, &out), 1);
    ASSERT_EQ(rnet_ih_put(&ih, 0, &next), 1);
    ASSERT_EQ(rnet_ih_get(&ih, 0, 258, &out), 1);
    EXPECT_EQ(out.buttons, 0xF0FF);
}

TEST(InputHistory, HoldLastRepeatsTheNearestKnownRowWithin127Ticks)
{
    RNetInputHistory ih;
    rnet_ih_reset(&ih, 2);
    // The two rows differ in buttons and stick, so the result shows which one was copied. For tick
    // 12 the nearest is 11, hence 0xFFFD and 40, -50.
    RNetInputRow a = row(10, 0xFFFE, 20, -30), b = row(11, 0xFFFD, 40, -50), out;
    b.pad_mode = 1;
    b.axis3 = 0x11;
    b.axis4 = 0x22;
    // Set to show that spare bytes are not carried into an invented row, unlike the pad mode and
    // the extra axes.
    b.spare[0] = 9;
    rnet_ih_put(&ih, 0, &a);
    rnet_ih_put(&ih, 0, &b);

    ASSERT_EQ(rnet_ih_invent_hold_last(&ih, 0, 12, &out), 1);
    EXPECT_EQ(out.tick, 12u);
    EXPECT_EQ(out.buttons, 0xFFFD);
    EXPECT_EQ(out.x, 40);
    EXPECT_EQ(out.y, -50);
    EXPECT_EQ(out.pad_mode, 1);
    EXPECT_EQ(out.axis3, 0x11);
    EXPECT_EQ(out.axis4, 0x22);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out.spare[0], 0);
    // Inventing also stores the row, so a later lookup or a further prediction can find it.
    RNetInputRow stored;
    ASSERT_EQ(rnet_ih_get(&ih, 0, 12, &stored), 1);
    EXPECT_EQ(std::memcmp(&stored, &out, sizeof out), 0);

    // Idle prediction keeps only the pad mode of what it found.
    ASSERT_EQ(rnet_ih_invent_idle(&ih, 0, 13, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.pad_mode, 1);

    // Tick 200 looks back to 73 only; tick 0 never searches.
    RNetInputRow neutral = row(0, 0xFFF7, 3, 4);
    rnet_ih_set_neutral(&ih, 0, &neutral);
    // The rows present are at ticks 10 to 13, all below 200 - 127 = 73, so the search finds
    // nothing and the seat's neutral row supplies both buttons and stick.
    ASSERT_EQ(rnet_ih_invent_hold_last(&ih, 0, 200, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFF7);
    EXPECT_EQ(out.x, 3);
    rnet_ih_reset(&ih, 2);
    // A row is stored at tick 0 itself, yet the invented one takes the neutral buttons and not
    // 0x1234. The count of 1 also shows that reset cleared the three earlier inventions.
    RNetInputRow at0 = row(0, 0x1234);
    rnet_ih_put(&ih, 1, &at0);
    ASSERT_EQ(rnet_ih_invent_hold_last(&ih, 1, 0, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(ih.invented, 1u);
}

TEST(InputHistory, PromoteStoresAnAuthoritativeRowAndCounts)
{
    RNetInputHistory ih;
    rnet_ih_reset(&ih, 2);
    // The row goes in flagged as predicted and comes out with the flag cleared. Spare bytes
    // survive promotion, whereas an invented row has them zeroed.
    RNetInputRow r = row(7, 0xFFEF, 1, 2, 1), out;
    r.spare[2] = 5;
    ASSERT_EQ(rnet_ih_promote(&ih, 1, &r), 1);
    ASSERT_EQ(rnet_ih_get(&ih, 1, 7, &out), 1);
    EXPECT_EQ(out.predicted, 0);
    EXPECT_EQ(out.buttons, 0xFFEF);
    EXPECT_EQ(out.spare[2], 5);
    EXPECT_EQ(ih.promoted, 1u);
}

TEST(InputHistory, PadAndRowConvertBothWays)
{
    RNetInputRow r;
    // The first two stick bytes are centred on 0x80 and become signed offsets, so 0x80 maps to 0.
    // The third byte is copied unchanged into axis3.
    PsxNetPad pad{0xFFBF, {0x80, 0x80, 0x12, 0x34}, 1, 1};
    ASSERT_EQ(netplay_ih_pad_to_frame(&pad, 9, 1, &r), 1);
    EXPECT_EQ(r.tick, 9u);
    EXPECT_EQ(r.buttons, 0xFFBF);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.predicted, 1);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.axis3, 0x12);
    PsxNetPad back;
    netplay_ih_frame_to_pad(&r, &back);
    EXPECT_EQ(back.stick[0], 0x80);
    EXPECT_EQ(back.stick[1], 0x80);
    EXPECT_EQ(back.mode, 1);

    // The ends of the byte range: 0x00 - 0x80 is -128 and 0xFF - 0x80 is 127. Both fit int8_t
    // exactly, so the way back restores the original bytes.
    PsxNetPad far{0xFFFF, {0x00, 0xFF, 0x80, 0x80}, 1, 1};
    netplay_ih_pad_to_frame(&far, 1, 0, &r);
    EXPECT_EQ(r.x, -128);
    EXPECT_EQ(r.y, 127);
    netplay_ih_frame_to_pad(&r, &back);
    EXPECT_EQ(back.stick[0], 0x00);
    EXPECT_EQ(back.stick[1], 0xFF);

    // A mode value of 5 is not passed on to the pad; it becomes 0.
    r.pad_mode = 5;
    netplay_ih_frame_to_pad(&r, &back);
    EXPECT_EQ(back.mode, 0);

    // A null pad still yields a valid row with idle buttons, so the caller has something to store.
    netplay_ih_pad_to_frame(nullptr, 3, 0, &r);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.valid, 1);
    // Once valid is 0 the row's contents are ignored: buttons of 0 come back as 0xFFFF, and the
    // pad is still reported present.
    r.valid = 0;
    r.buttons = 0;
    netplay_ih_frame_to_pad(&r, &back);
    EXPECT_EQ(back.buttons, 0xFFFF);
    EXPECT_EQ(back.present, 1);
}

TEST(InputContract, StickShapeHelpers)
{
    const RNetInputContractParams p = defaults();
    // A stick looks analog once an axis passes 12 and it is not at the digital position of 85. So
    // 12,12 counts as rest and 13,0 as analog, while a full -128 is analog too.
    const struct {
        int x, y, analog;
    } analog[] = {{85, 0, 0}, {0, -85, 0}, {20, 0, 1}, {12, 12, 0}, {13, 0, 1}, {-128, 0, 1}};
    for (const auto& c : analog)
        EXPECT_EQ(rnet_input_contract_stick_looks_analog(c.x, c.y, &p), c.analog) << c.x << "," << c.y;

    // The sticks disagree when just one of them is past the dash gate, or when both are past it in
    // opposite directions. The gate lies above 50 and no higher than 56: 60 against 50 disagrees,
    // 60 against 70 does not.
    const struct {
        int x1, x2, disagree;
    } dash[] = {{60, 50, 1}, {60, -60, 1}, {60, 70, 0}, {30, 40, 0}, {-56, 56, 1}, {0, 56, 1}};
    for (const auto& c : dash)
        EXPECT_EQ(rnet_input_contract_stick_dash_gate_disagree_x(c.x1, c.x2, &p), c.disagree) << c.x1 << "," << c.x2;

    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(30, 20, 40, 25, &p), 1);
    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(30, 20, -30, 20, &p), 0);
    // The y sign flips from 5 to -5, but both values are within rest, so the intent is unchanged.
    // Two identical digital sticks, in the next check, still give 0 because neither is analog.
    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(30, 5, 40, -5, &p), 1);
    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(85, 0, 85, 0, &p), 0);
}

TEST(InputContract, SignificanceTable)
{
    const RNetInputContractParams p = defaults();
    // Loose rules add two allowances: a digital direction let go to a small remainder, and a wider
    // rest zone. Going from 0,85 to 10,20 passes because 10 is below 15 and 20 does not exceed 25;
    // strict rules reject the same pair. Otherwise differences are compared per axis, so 30 to 42
    // is tolerated and 30 to 43 is not.
    const struct {
        int px, py, ax, ay, loose, significant;
    } cases[] = {
        {0, 85, 10, 20, 1, 0},    // digital up let go
        {0, 85, 10, 30, 1, 1},    // actual |y| above 25
        {0, 85, 15, 20, 1, 1},    // actual |x| not below 15
        {15, 85, 10, 20, 1, 1},   // predicted |x| above 14
        {85, 0, 20, 10, 1, 0},    // the same with the axes exchanged
        {0, 85, 10, 20, 0, 1},    // strict rules have no digital release
        {0, 0, 0, 13, 0, 1},      // leaves rest
        {0, 0, 0, 13, 1, 0},      // within the loose rest threshold
        {0, 0, 0, 12, 0, 0},
        {30, 0, 33, 0, 0, 0},
        {30, 0, -30, 0, 0, 1},    // sign flip
        {60, 0, 10, 0, 0, 1},     // difference above 40
        {30, 30, 43, 30, 0, 1},   // difference above 12
        {30, 30, 42, 30, 0, 0},
        {-128, 0, 127, 0, 1, 1},
    };
    for (const auto& c : cases) {
        const RNetInputContractRow a = crow(c.px, c.py), b = crow(c.ax, c.ay);
        EXPECT_EQ(rnet_input_contract_correction_is_significant(&a, &b, c.loose, &p), c.significant)
            << c.px << "," << c.py << " -> " << c.ax << "," << c.ay << " loose " << c.loose;
    }
    // The sticks are equal and only one button bit differs, which is significant even under loose
    // rules. A missing row counts as significant too.
    const RNetInputContractRow a = crow(0, 0), b = crow(0, 0, 0xFFFE);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&a, &b, 1, &p), 1);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(nullptr, &b, 1, &p), 1);

    RNetInputContractParams zero = p;
    // Zero is taken literally and not swapped for the default. The change from 30 to 31 then
    // counts, though a difference of 12 passes with the defaults.
    zero.rest_threshold = 0;
    const RNetInputContractRow c1 = crow(30, 30), c2 = crow(31, 30);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&c1, &c2, 0, &zero), 1);
}

TEST(InputContract, ReleaseAndClassification)
{
    const RNetInputContractParams p = defaults();
    // Class 1 is a release, including a partial one such as 60 to 20; 2 leaves rest; 3 is jitter;
    // 4 is a moderate drift; 5 covers sign flips, a jump to the digital 85 and larger moves such
    // as 40 to 60.
    const struct {
        int px, py, ax, ay, cls;
    } cases[] = {
        {60, 0, 0, 0, 1},  {60, 0, 20, 0, 1},   {0, 0, 40, 0, 2},   {40, 40, 42, 41, 3},
        {40, 40, 50, 45, 4}, {40, 40, -40, 40, 5}, {40, 40, 85, 40, 5}, {40, 40, 60, 40, 5},
    };
    for (const auto& c : cases) {
        const RNetInputContractRow a = crow(c.px, c.py), b = crow(c.ax, c.ay);
        EXPECT_EQ(rnet_input_contract_classify_correction(&a, &b, &p), c.cls)
            << c.px << "," << c.py << " -> " << c.ax << "," << c.ay;
    }
    const RNetInputContractRow a = crow(0, 0), b = crow(0, 0, 0);
    EXPECT_EQ(rnet_input_contract_classify_correction(&a, &b, &p), 0);

    const uint32_t t = 12;
    // A release needs a stick that was off rest, so starting from 5,5 gives 0 with a threshold of
    // 12.
    const RNetInputContractRow rest = crow(5, 5), moved = crow(40, 0), less = crow(20, 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(&rest, &moved, &t), 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(&moved, &rest, &t), 1);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(&moved, &less, &t), 1);  // 12 + 20 < 40
    // The boundary is strict: 12 + 28 equals 40 and is not below it, so this is no release. A null
    // row also gives 0 here, whereas the significance check treats null as 1.
    const RNetInputContractRow close = crow(28, 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(&moved, &close, &t), 0);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(nullptr, &close, &t), 0);
}

// Travels through the hooks as their user pointer. The calls index follows the order of the hook
// members in RNetInputContractHooks, and answer is what the hooks return, so one log can make them
// agree or decline together.
struct HookLog {
    int answer = 1;
    int calls[6] = {};
};

int h_same(void* u, const RNetInputRow*, int, const RNetInputContractParams*) { auto* l = static_cast<HookLog*>(u); ++l->calls[0]; return l->answer; }
int h_changed(void* u, const RNetInputRow*, int, const RNetInputContractParams*) { auto* l = static_cast<HookLog*>(u); ++l->calls[1]; return l->answer; }
int h_small(void* u, int, int, int, int) { auto* l = static_cast<HookLog*>(u); ++l->calls[2]; return l->answer; }
int h_veto(void* u, const RNetInputRow*) { auto* l = static_cast<HookLog*>(u); ++l->calls[3]; return l->answer; }
int h_drift(void* u, const RNetInputRow*) { auto* l = static_cast<HookLog*>(u); ++l->calls[4]; return l->answer; }
int h_strict(void* u, const RNetInputRow*, int, const RNetInputContractParams*) { auto* l = static_cast<HookLog*>(u); ++l->calls[5]; return l->answer; }

TEST(InputContract, ReplaceDecisionsWithoutHooks)
{
    const RNetInputContractParams p = defaults();
    // Decision 0 means no tolerance applied; other codes name the one that did. Going from 85 to
    // 84 gets 0 despite its size because a digital stick is excluded from jitter. Going from 50 to
    // 58 is smaller than the 40 to 50 drift that is accepted, but it crosses the dash gate.
    const struct {
        RNetInputRow predicted, actual;
        int loose, decision;
    } cases[] = {
        {row(5, 0xFFFF, 30, 30, 1), row(5, 0xFFFF, 30, 30), 1, 2},     // identical
        {row(5, 0xFFFF, 30, 30, 1), row(5, 0xFFFE, 30, 30), 1, 0},     // buttons
        {row(5, 0xFFFF, 60, 0), row(5, 0xFFFF, 0, 0), 1, 0},           // release
        {row(5, 0xFFFF, 40, 40), row(5, 0xFFFF, 42, 41), 1, 5},        // jitter
        {row(5, 0xFFFF, 40, 40), row(5, 0xFFFF, 50, 45), 1, 6},        // drift
        {row(5, 0xFFFF, 40, 40), row(5, 0xFFFF, 60, 45), 1, 0},        // beyond drift
        {row(5, 0xFFFF, 40, 40, 1), row(5, 0xFFFF, 42, 41), 1, 0},     // a prediction needs the drift hook
        {row(5, 0xFFFF, 85, 0), row(5, 0xFFFF, 84, 0), 1, 0},          // digital stick
        {row(5, 0xFFFF, 50, 20), row(5, 0xFFFF, 58, 20), 1, 0},        // dash gate
        {row(5, 0xFFFF, 30, 0), row(5, 0xFFFF, 33, 0), 0, 9},          // strict, insignificant
        {row(5, 0xFFFF, 0, 0), row(5, 0xFFFF, 0, 13), 0, 0},           // strict, leaves rest
        {row(5, 0xFFFF, 60, 0), row(5, 0xFFFF, 5, 0), 0, 0},           // strict, actual at rest
        {row(4, 0xFFFF, 30, 0), row(5, 0xFFFF, 33, 0), 0, 9},          // other tick, no hook
    };
    for (const auto& c : cases)
        EXPECT_EQ(rnet_input_contract_stick_replace_decide(&c.predicted, &c.actual, c.loose, &p, nullptr), c.decision)
            << c.predicted.x << "," << c.predicted.y << " -> " << c.actual.x << "," << c.actual.y << " loose " << c.loose;
}

TEST(InputContract, ReplaceDecisionsConsultOnlyTheHooksOnTheirPath)
{
    const RNetInputContractParams p = defaults();
    HookLog log;
    const RNetInputContractHooks hooks{&log, h_same, h_changed, h_small, h_veto, h_drift, h_strict};

    // The rows differ only in the predicted flag. The same pair gives 2 without hooks, so a result
    // of 1 shows that the first hook is heard before the plain identity check.
    RNetInputRow a = row(5, 0xFFFF, 30, 30, 1), b = row(5, 0xFFFF, 30, 30);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &hooks), 1);
    b.x = 31;
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &hooks), 3);
    b.buttons = 0xFFFE;
    // Clears the counts left by the two calls above, so the zero checked below belongs to the next
    // call alone. Assigning in place keeps the pointer held by hooks valid.
    log = HookLog{};
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &hooks), 0);
    EXPECT_EQ(log.calls[1], 0);  // different buttons never ask hook_changed

    // With the hooks declining, an unpredicted pair falls through to the built-in jitter rule and
    // gets 5, as it does without hooks.
    log.answer = 0;
    a = row(5, 0xFFFF, 40, 40);
    b = row(5, 0xFFFF, 42, 41);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &hooks), 5);
    log.answer = 1;
    // A lone hook shows its own effect. The small-change hook turns the jitter result 5 into 4,
    // and the veto hook below turns it into 0.
    HookLog only_small;
    RNetInputContractHooks small{&only_small, nullptr, nullptr, h_small, nullptr, nullptr, nullptr};
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &small), 4);
    HookLog only_veto;
    RNetInputContractHooks veto{&only_veto, nullptr, nullptr, nullptr, h_veto, nullptr, nullptr};
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &veto), 0);
    // Flagged as a prediction, this pair gets 0 without hooks; the drift hook is what lets it
    // through as 7. It reads log, whose answer was set back to 1 above.
    a.predicted = 1;
    RNetInputContractHooks drift{&log, nullptr, nullptr, nullptr, nullptr, h_drift, nullptr};
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 1, &p, &drift), 7);
    RNetInputContractHooks strict{&log, nullptr, nullptr, nullptr, nullptr, nullptr, h_strict};
    // Leaving rest by 20 is significant under strict rules and would give 0, but the strict hook's
    // agreement changes that to 8.
    a = row(5, 0xFFFF, 0, 0);
    b = row(5, 0xFFFF, 0, 20);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&a, &b, 0, &p, &strict), 8);
}

}  // namespace
