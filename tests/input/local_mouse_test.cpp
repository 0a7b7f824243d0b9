/*
 * Drives psx::LocalMousePolicy with a scripted mod and a recording host, without a window or a
 * real mouse. The fixture installs the mod's callbacks; the tests then feed in clicks, motion and
 * live states stamped from their own clock, and check the events sent to the mod, the calls made
 * to the host and the captured flag. The mod's callbacks get no context, so they find their record
 * through g_mod, which must be set before they run; the host's get theirs through host_ctx. The
 * last test also goes through the process-wide mod interface.
 */
#include "input/local_mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// One millisecond on the policy's clock, which counts nanoseconds.
constexpr uint64_t kMs = 1'000'000ull;

// The scripted mod: records events, answers allowed and samples from its fields.
struct Mod {
    std::vector<VIDOdeMouseEvent> events;
    int allow = 1;
    // The size of the record, the state, and the two stick bytes. This one is accepted; tests
    // replace it to try a bad reply.
    VIDOdeMouseSample reply{16, 1, 200, 50};
};
// The callbacks use this without a check, so it has to be set for as long as a policy may call
// them.
Mod* g_mod = nullptr;

int mod_allowed(uint32_t) { return g_mod->allow; }
void mod_event(const VIDOdeMouseEvent* e) { g_mod->events.push_back(*e); }
// Overwrites the whole record, its size included, so a test can also answer with a wrong size.
void mod_sample(uint64_t, VIDOdeMouseSample* s)
{
    const uint32_t size = g_mod->reply.struct_size;
    *s = g_mod->reply;
    s->struct_size = size;
}

struct Host {
    int captures_on = 0, captures_off = 0;
    bool capture_ok = true;
    std::vector<int> suppressed;
    std::vector<std::string> notices;
};

// Only switching on can fail. Both directions are counted, so a failed attempt is counted too.
bool host_capture(void* ctx, bool on)
{
    Host* h = static_cast<Host*>(ctx);
    (on ? h->captures_on : h->captures_off)++;
    return on ? h->capture_ok : true;
}
// Stored as numbers: Button1 is 1 and Escape is 6 in the lists below.
void host_suppress(void* ctx, psx::MouseControl c) { static_cast<Host*>(ctx)->suppressed.push_back(int(c)); }
void host_notice(void* ctx, const char* text) { static_cast<Host*>(ctx)->notices.emplace_back(text); }

class MousePolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_mod = &mod;
        p.host_ctx = &host;
        p.capture = host_capture;
        p.suppress = host_suppress;
        p.notice = host_notice;
        // The second field chooses the hold control, here Button3. The record ends with SetUp
        // while its callbacks are used afterwards, so install must keep what it needs.
        VIDOdeMousePolicy rec{32, 1, mod_allowed, mod_event, mod_sample};
        ASSERT_TRUE(p.install(&rec));
        live.enabled = live.focused = live.pad_present = live.pad_analog = true;
        // The policy gets a live state before any input. Whatever this first update sends is
        // dropped on the next line, so each test counts events from zero.
        p.update(now, live);
        mod.events.clear();
    }
    void TearDown() override { g_mod = nullptr; }

    // A left click at now; returns whether it was consumed.
    bool click() { return p.control(now, now, psx::MouseControl::Button1, true, false); }
    std::vector<uint32_t> kinds() const
    {
        std::vector<uint32_t> k;
        for (const auto& e : mod.events)
            k.push_back(e.kind);
        return k;
    }

    Mod mod;
    Host host;
    psx::LocalMousePolicy p;
    psx::LocalMouseHost live;
    // Starts well above zero, so that a test can step back in time without the unsigned value
    // wrapping.
    uint64_t now = 1000 * kMs;
};

TEST_F(MousePolicy, ClickCapturesAndItsReleaseEndsCapture)
{
    EXPECT_TRUE(click());
    EXPECT_TRUE(p.captured);
    // The consumed press is also suppressed, so that the held button does not act as a game
    // control.
    EXPECT_EQ(host.suppressed, std::vector<int>{1});
    now += 5 * kMs;
    EXPECT_TRUE(p.control(now, now, psx::MouseControl::Button1, false, false));
    EXPECT_FALSE(p.captured);
    EXPECT_EQ(host.captures_off, 1);
    // Kind 1 reports the start of capture and 0 its end. The first event carries the time of the
    // click, not of the release.
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(mod.events[0].time, 1000 * kMs);
    EXPECT_EQ(mod.events[0].struct_size, 32u);
}

TEST_F(MousePolicy, PersistentCaptureSurvivesReleaseAndEscapeEndsIt)
{
    ASSERT_TRUE(p.persistent_capture(true));
    EXPECT_TRUE(click());
    now += 5 * kMs;
    // Without persistent capture this release would end it, as in the test above.
    EXPECT_TRUE(p.control(now, now, psx::MouseControl::Button1, false, false));
    EXPECT_TRUE(p.captured);
    now += 5 * kMs;
    EXPECT_TRUE(p.control(now, now, psx::MouseControl::Escape, true, false));
    EXPECT_FALSE(p.captured);
    EXPECT_EQ(host.suppressed, (std::vector<int>{1, 6}));
    EXPECT_FALSE(p.control(now, now, psx::MouseControl::Escape, true, false));  // not captured any more
}

TEST_F(MousePolicy, MotionIsSentOnlyWhenFreshFiniteAndNonZero)
{
    // age_ms is how long the event lies before now, negative for one that lies after it. Being
    // sent and keeping the capture are separate answers: zero motion is not sent but does no harm,
    // while the other refused cases end the capture.
    struct Case {
        const char* what;
        int64_t age_ms;
        double dx, dy;
        bool sent;
        bool keeps_capture;
    } cases[] = {
        {"fresh", 1, 3.0, -2.0, true, true},
        {"zero", 1, 0.0, 0.0, false, true},
        {"older than 250 ms", 251, 1.0, 1.0, false, false},
        {"from the future", -1, 1.0, 1.0, false, false},
        {"infinite", 1, std::numeric_limits<double>::infinity(), 0.0, false, false},
        {"not a number", 1, 0.0, std::nan(""), false, false},
        {"2e9", 1, 2e9, 0.0, false, false},
    };
    for (const Case& c : cases) {
        now += 10 * kMs;
        p.update(now, live);
        if (!p.captured) {
            // The button still counts as down from the earlier click, so it must be released
            // before a new press can capture again.
            p.control(now, now, psx::MouseControl::Button1, false, false);
            ASSERT_TRUE(click()) << c.what;
        }
        // Drops the capture event, so the first entry afterwards belongs to the motion.
        mod.events.clear();
        // The event follows the click; "now" is its age later.
        const uint64_t t = now + kMs;
        // Done in signed numbers because the age may be negative: -1 puts now one millisecond
        // before the event, and 251 puts it just past the limit.
        p.motion(t, uint64_t(int64_t(t) + c.age_ms * int64_t(kMs)), c.dx, c.dy);
        // Looks at the kind and not just for an entry, since a refused motion that ends the
        // capture sends an event of kind 0.
        EXPECT_EQ(!mod.events.empty() && mod.events[0].kind == 2, c.sent) << c.what;
        EXPECT_EQ(p.captured, c.keeps_capture) << c.what;
    }
}

TEST_F(MousePolicy, OutOfOrderMotionReleasesCapture)
{
    ASSERT_TRUE(click());
    p.motion(now + 0, now + 2 * kMs, 1.0, 0.0);
    p.motion(now + 1 * kMs, now + 3 * kMs, 1.0, 0.0);
    EXPECT_TRUE(p.captured);
    // At 4 ms this event is still fresh, so its order alone can be the reason for the release.
    p.motion(now, now + 4 * kMs, 1.0, 0.0);  // older than the last accepted one
    EXPECT_FALSE(p.captured);
}

TEST_F(MousePolicy, BadSamplesReleaseCaptureAndLeaveTheStick)
{
    ASSERT_TRUE(click());
    uint8_t x = 128, y = 128;
    p.sample(now, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 50);
    // One fault each: a state other than 1, a stick value that does not fit a byte, and a record
    // that is too small.
    for (VIDOdeMouseSample bad : {VIDOdeMouseSample{16, 2, 10, 10}, VIDOdeMouseSample{16, 1, 256, 10},
                                  VIDOdeMouseSample{8, 1, 10, 10}}) {
        if (!p.captured) {
            ASSERT_TRUE(click());
        }
        mod.reply = bad;
        // Back to the centre, so a 10 from the bad reply would show if it got through.
        x = y = 128;
        p.sample(now, &x, &y);
        EXPECT_FALSE(p.captured);
        EXPECT_EQ(x, 128);
        EXPECT_EQ(y, 128);
        now += kMs;
        p.update(now, live);
        // Lets go of the button, so the click of the next round is a new press.
        p.control(now, now, psx::MouseControl::Button1, false, false);
    }
}

TEST_F(MousePolicy, HoldBoundToPlayerOneShowsNoticeOnceAndSendsNoHold)
{
    ASSERT_TRUE(click());
    live.hold_bound = true;
    p.update(now, live);
    // The second update has the same state and must not repeat the notice.
    p.update(now + kMs, live);
    EXPECT_EQ(host.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    mod.events.clear();
    // While player 1 has the control bound, the press is neither consumed nor sent, so the game's
    // binding gets it.
    EXPECT_FALSE(p.control(now + kMs, now + kMs, psx::MouseControl::Button3, true, false));
    EXPECT_TRUE(mod.events.empty());
    // Unbound again: the hold works and the notice may show again later.
    live.hold_bound = false;
    p.update(now + 2 * kMs, live);
    // The press from before is still down; this release makes the next one a fresh hold.
    p.control(now + 2 * kMs, now + 2 * kMs, psx::MouseControl::Button3, false, false);
    // Sent to the mod as kind 3, yet not consumed, so the press still goes on to the rest of the
    // input.
    EXPECT_FALSE(p.control(now + 3 * kMs, now + 3 * kMs, psx::MouseControl::Button3, true, false));
    p.control(now + 4 * kMs, now + 4 * kMs, psx::MouseControl::Button3, false, false);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{3, 4}));
}

TEST_F(MousePolicy, StartReleasesOrSuspendsAndTheStickAlwaysReleases)
{
    ASSERT_TRUE(click());
    live.start_held = true;
    // With neither option set, holding start ends the capture outright.
    p.update(now + kMs, live);
    EXPECT_FALSE(p.captured);

    live.start_held = false;
    p.control(now + kMs, now + kMs, psx::MouseControl::Button1, false, false);
    ASSERT_TRUE(p.persistent_capture(true));
    // With both options on, start only suspends: captured stays true, and the mod is told with
    // kind 0 that the mouse is away.
    ASSERT_TRUE(p.capture_across_transitions(true));
    now += 2 * kMs;
    p.update(now, live);
    ASSERT_TRUE(click());
    mod.events.clear();
    live.start_held = true;
    p.update(now + kMs, live);
    EXPECT_TRUE(p.captured);
    EXPECT_TRUE(p.suspended);
    EXPECT_EQ(kinds(), std::vector<uint32_t>{0});
    live.start_held = false;
    p.update(now + 2 * kMs, live);
    EXPECT_FALSE(p.suspended);
    // Moving the stick is stronger than both options and ends the capture for good.
    live.stick_moved = true;
    p.update(now + 3 * kMs, live);
    EXPECT_FALSE(p.captured);
}

TEST_F(MousePolicy, FailedCaptureShowsItsNoticeOnce)
{
    host.capture_ok = false;
    // The click is consumed even though the capture fails.
    EXPECT_TRUE(click());
    EXPECT_FALSE(p.captured);
    p.control(now, now, psx::MouseControl::Button1, false, false);
    EXPECT_TRUE(click());
    // Two failures, one notice.
    EXPECT_EQ(host.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST(MousePolicyInstall, RejectsInvalidRecords)
{
    auto allowed = [](uint32_t) { return 1; };
    auto on_event = [](const VIDOdeMouseEvent*) {};
    auto sample = [](uint64_t, VIDOdeMouseSample*) {};
    // Each record has a single fault (size, hold control, or one missing callback), so no check
    // can hide behind another.
    const VIDOdeMousePolicy bad[] = {
        {16, 0, allowed, on_event, sample},
        {32, 3, allowed, on_event, sample},
        {32, 0, nullptr, on_event, sample},
        {32, 0, allowed, nullptr, sample},
        {32, 0, allowed, on_event, nullptr},
    };
    psx::LocalMousePolicy p;
    for (const VIDOdeMousePolicy& b : bad)
        EXPECT_FALSE(p.install(&b));
    EXPECT_FALSE(p.install(nullptr));
    const VIDOdeMousePolicy good{32, 2, allowed, on_event, sample};
    // Works after six refusals, so a refused record does not take the place.
    EXPECT_TRUE(p.install(&good));
    EXPECT_EQ(p.hold_control(), psx::MouseControl::LeftAlt);
    // Even a valid record is refused while one is installed.
    EXPECT_FALSE(p.install(&good));

    // The mod interface logs each refusal with the size it was given.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&bad[0]), 0);
    // A null record is logged with size 0, as there is none to read.
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    // Returns 0 without a message; the exact comparison below would show one.
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0);  // no policy installed
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "velmora: local mouse policy rejected (null/invalid, struct_size 16 expected 32, or one is already "
              "registered)\n"
              "velmora: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
              "registered)\n");
    // This policy is separate from p above, which already holds the same record.
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 1);
    // Only 0 and 1 are taken as switch values.
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 0);
    // The policy is process-wide, and left in place it would make a later install fail.
    psx_local_mouse_clear();
    EXPECT_EQ(psx_local_mouse_installed(), 0);
}

}  // namespace
