// The netplay admission loop over a scripted engine and clock, and the host's netplay glue.
#include "host/netplay_admit.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/session.h"
#include "input/player_input.h"
#include "psx/mod_api.h"
#include "psx/netplay_config.h"
#include "psx/pad_ext.h"
#include "psx/scheduler.h"

namespace {

// One scripted session: a simulated millisecond clock that the 1 ms receive wait and the 16 ms
// desync delay advance, and engine answers decided per pass.
struct Script {
    // Expected times are this start plus the simulated wait, for example 1000 + 90000 for a hard
    // timeout. No real time has to pass for a ten-minute limit.
    uint64_t now = 1000;
    // Counted by a hook at the start of a pass, so the predicates below see 1 during the first
    // pass and can key their answers on the pass number.
    int passes = 0;
    int active = 1;
    std::function<bool()> running = [] { return true; };
    std::function<bool()> in_barrier = [] { return false; };
    std::function<int32_t()> lead = [] { return 0; };
    std::function<bool(int)> peer_gone = [](int) { return false; };
    // Zero stands for "no mismatch"; any other value is the clock reading at which the mismatch
    // began.
    std::function<uint64_t()> mismatch_since = [] { return uint64_t(0); };
    // With this default the wait ends only through an exit, or through the limit that the
    // fixture's admit() wraps around it.
    std::function<bool()> admit = [] { return false; };
    std::function<bool()> desync = [] { return false; };
    bool needs_sample = true;
    // When true, the exit hook also raises the return-to-lobby request, and that request is what
    // lets the loop stop after an exit. When false, the exit is recorded and nothing else happens.
    bool exit_to_lobby = true;
    // -1 means no slot's mod transform applies to the local pad; 0 or 1 picks the slot whose
    // registered transform is looked up.
    int transform_slot = -1;
    const char* refusal = nullptr;
    int touches = 0;
    // One entry per liveness check, in order, so a test can tell the passes that got timeout 0
    // from those that got the 5000 one of the hooks returns.
    std::vector<int> liveness_args;
    std::vector<PsxNetPad> staged;
    std::vector<std::string> exits;
    std::vector<uint64_t> exit_times;
};
// The hooks are lambdas without captures, so they reach the running test's script through this
// pointer. Tests that assign `script = Script{}` overwrite the object in place, which keeps the
// pointer valid.
Script* s = nullptr;

// Initialised by position, so the entries must stay in the field order of NetplayAdmitOps. Several
// neighbours have the same signature, and swapping those would still compile. Both clock entries
// read the same simulated time.
const NetplayAdmitOps kScripted = {
    [] { return s->now; },
    [] { return s->now; },
    [] { return s->active; },
    [] { return int(s->running()); },
    [](char* label, size_t size, uint32_t* sim, int32_t* lead) {
        // The label, the tick 7 and the scripted lead come back in the timeout messages, as "sim=7
        // stall=input lead=0".
        std::snprintf(label, size, "%s", "input");
        *sim = 7;
        *lead = s->lead();
    },
    [] { ++s->passes; },
    [] { ++s->touches; },
    [](int timeout) {
        // Recorded before the predicate runs, so the call that reports the peer gone is in the
        // list too.
        s->liveness_args.push_back(timeout);
        return int(s->peer_gone(timeout));
    },
    [] { return int(s->in_barrier()); },
    [] { return 5000; },
    [] { return s->mismatch_since(); },
    [] { return 0; },
    [](char* buffer, size_t size) { std::snprintf(buffer, size, "%s", "no route"); },
    [] {},
    [](uint32_t* tick, uint32_t* local_word, uint32_t* remote_word) {
        *tick = 42;
        *local_word = 0x1234;
        *remote_word = 0xabcd;
        // The tick and both words are filled in whatever the answer is; the test expects them
        // printed as tick=42 local=00001234 remote=0000abcd.
        return int(s->desync());
    },
    [] { return int(s->needs_sample); },
    [] { return 0; },
    [](const PsxNetPad* pad) { s->staged.push_back(*pad); },
    [] { return int(s->admit()); },
    [] {},
    [](int ms) { s->now += uint64_t(ms); },
    [](uint32_t ms) { s->now += ms; },
    [](const char* reason) {
        // Reason and time are stored as a pair: exit_times[i] is the clock at exits[i].
        s->exits.emplace_back(reason);
        s->exit_times.push_back(s->now);
        if (s->exit_to_lobby)
            psx_request_return_to_lobby();
    },
    [] { return s->transform_slot; },
    []() -> const char* { return s->refusal; },
};

// Fixture that puts the scripted hooks under the real loop. The loop's own state, the lobby
// request, the stall variable and g_headless belong to the whole process, so they are set to known
// values before a test and put back or cleared after it.
class NetplayAdmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to point at the script before the loop runs, because the hooks dereference it
        // without a check.
        s = &script;
        netplay_admit_set_ops(&kScripted);
        netplay_admit_reset_for_tests();
        psx_clear_return_to_lobby();
        unsetenv("PSX_NET_ADMIT_STALL_MS");
        saved_headless = g_headless;
        // Headless by default, so no window events take part; the window tests set this to 0
        // themselves and TearDown restores the saved value.
        g_headless = 1;
    }
    void TearDown() override
    {
        // The hooks are detached before s becomes null below, since a hook called after that would
        // dereference a null pointer.
        netplay_admit_set_ops(nullptr);
        netplay_admit_reset_for_tests();
        psx_clear_return_to_lobby();
        unsetenv("PSX_NET_ADMIT_STALL_MS");
        g_headless = saved_headless;
        s = nullptr;
    }
    // Runs one admission; fails the test when the loop does not end within the simulated limit.
    void admit(int pad_word = -1, uint64_t limit_ms = 700000)
    {
        const uint64_t start = script.now;
        // Copied out first because the next statement replaces script.admit. If a test calls
        // admit() again without assigning a new predicate, the new wrapper encloses the old one,
        // whose limit still counts from the first start.
        const auto inner = script.admit;
        // Past the limit the wrapper answers "admitted", which ends a loop that would otherwise
        // spin for good; the assertion below then turns the overrun into a failure. The default of
        // 700000 ms leaves room for the longest stall limit tested, 600000 ms.
        script.admit = [inner, start, limit_ms] { return inner() || s->now - start > limit_ms; };
        netplay_barrier_admit(pad_word);
        ASSERT_LE(script.now - start, limit_ms) << "the loop ran past its limit";
    }
    Script script;
    int saved_headless = 0;
};

TEST_F(NetplayAdmit, OutsideASessionReturnsAtOnce)
{
    // Calls the loop directly: with no active session it must return before the first pass, so the
    // admission predicate is not consulted.
    script.active = 0;
    netplay_barrier_admit(-1);
    EXPECT_EQ(script.passes, 0);
    EXPECT_TRUE(script.staged.empty());
}

TEST_F(NetplayAdmit, AdmittedAfterSomePassesStagesTheNeutralHeadlessPad)
{
    script.admit = [] { return s->passes == 4; };
    admit();
    EXPECT_EQ(script.passes, 4);
    EXPECT_EQ(script.touches, 1) << "liveness is touched on the first pass only";
    // Four passes have three waits between them: 1000 + 3 = 1003. The admitting pass does not
    // wait.
    EXPECT_EQ(script.now, 1003u) << "one 1 ms receive wait between passes";
    // The engine asks for a sample on all four passes here, so a pad is staged on each of them and
    // not just on the admitting one.
    ASSERT_EQ(script.staged.size(), 4u);
    const PsxNetPad& pad = script.staged.back();
    // Buttons are active low: a set bit is a released button, so 0xFFFF is a pad with nothing
    // pressed. 0x80 is the centre of a stick axis.
    EXPECT_EQ(pad.buttons, 0xFFFF);
    for (uint8_t b : pad.stick)
        EXPECT_EQ(b, 0x80);
    EXPECT_EQ(pad.mode, 1);
    EXPECT_EQ(pad.present, 1);
    EXPECT_TRUE(script.exits.empty());
    EXPECT_FALSE(psx_return_to_lobby_requested());
}

TEST_F(NetplayAdmit, SyntheticWordIsStagedOnlyWhenTheEngineAsks)
{
    // Two passes run with a word supplied but no request for it, so nothing may be staged.
    script.needs_sample = false;
    script.admit = [] { return s->passes == 2; };
    admit(0xFFFF);
    EXPECT_TRUE(script.staged.empty());
    script.needs_sample = true;
    script.admit = [] { return true; };
    // The predicate admits on the first pass, which leaves exactly one pad, carrying the word
    // unchanged.
    admit(0xFFEF);
    ASSERT_EQ(script.staged.size(), 1u);
    EXPECT_EQ(script.staged[0].buttons, 0xFFEF);
}

// A transform that presses Cross and answers the pad type the test asks for, with distinct stick
// and extra bytes so the words each pad type reads are told apart.
uint32_t s_transform_type = 1;
// The frame the transform was last handed, kept so the test can check the input as well as the
// result.
VIDOdePadFrame s_transform_seen{};
int press_cross(const VIDOdePadFrame* frame, VIDOdePadOutput* out)
{
    s_transform_seen = *frame;
    // Clearing an active-low bit presses the button: 0xFFFE becomes 0xBFFE, and the button already
    // held stays held.
    out->buttons = frame->buttons & ~0x4000u;
    out->pad_type = s_transform_type;
    out->lx = 10;
    out->ly = 20;
    out->rx = 30;
    out->ry = 40;
    out->extra[0] = 70;
    out->extra[1] = 80;
    out->extra[2] = 90;
    return 1;
}

TEST_F(NetplayAdmit, TheStagedPadPassesThroughTheLocalSlotsModPadTransform)
{
    const VIDOdePadTransform xf{24, 0xF, 1, 0, press_cross};
    // Registered for slot 0 before the first admission, so the untouched word below is due to
    // transform_slot being -1 and not to a lack of transforms.
    ASSERT_EQ(psx_mod_set_pad_transform(0, &xf), 1);
    script.admit = [] { return true; };

    // No transform applies (a spectator, or no mod owns netplay input): the word goes out as is.
    admit(0xFFFE);
    ASSERT_EQ(script.staged.size(), 1u);
    EXPECT_EQ(script.staged[0].buttons, 0xFFFE);

    script.transform_slot = 0;
    // The pad type decides which output bytes become the four stick bytes. Type 0 ignores them and
    // stays centred, type 1 takes lx, ly, rx, ry, and type 3 takes lx, extra[2], extra[0],
    // extra[1], giving 10, 90, 70, 80.
    const struct {
        uint32_t type;
        uint8_t mode, stick[4];
    } kTypes[] = {{0, 0, {0x80, 0x80, 0x80, 0x80}}, {1, 1, {10, 20, 30, 40}}, {3, 3, {10, 90, 70, 80}}};
    for (const auto& k : kTypes) {
        script.staged.clear();
        s_transform_type = k.type;
        admit(0xFFFE);
        ASSERT_EQ(script.staged.size(), 1u);
        const PsxNetPad& pad = script.staged[0];
        EXPECT_EQ(pad.buttons, 0xBFFE) << k.type;
        EXPECT_EQ(pad.mode, k.mode) << k.type;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pad.stick[i], k.stick[i]) << "type " << k.type << " stick " << i;
        EXPECT_EQ(pad.present, 1);
    }
    // Left by the last round of the loop. The transform gets the word as it was before its own
    // change, in both buttons and netplay_word.
    EXPECT_EQ(s_transform_seen.struct_size, 48u);
    EXPECT_EQ(s_transform_seen.player, 0u);
    EXPECT_EQ(s_transform_seen.buttons, 0xFFFEu);
    EXPECT_EQ(s_transform_seen.netplay_word, 0xFFFEu);

    // Slot 1 has no transform: the pad is left alone.
    script.transform_slot = 1;
    script.staged.clear();
    admit(0xFFFE);
    ASSERT_EQ(script.staged.size(), 1u);
    EXPECT_EQ(script.staged[0].buttons, 0xFFFE);
    // The registration outlives the fixture's TearDown, so it is removed here to keep press_cross
    // out of later tests.
    mod_pad_transform_reset();
}

TEST_F(NetplayAdmit, SilentPeerEndsTheSessionWithLivenessOnlyWhileRunningOutsideTheBarrier)
{
    // Passes 1 and 2 are still linking, 3 and 4 are inside the barrier, and from 5 on the session
    // runs freely. That gives four checks with timeout 0 and then two with 5000, the second of
    // which finds the peer gone.
    script.running = [] { return s->passes >= 3; };
    script.in_barrier = [] { return s->passes >= 3 && s->passes < 5; };
    script.peer_gone = [](int timeout) { return timeout != 0 && s->passes >= 6; };
    admit();
    ASSERT_EQ(script.exits, std::vector<std::string>{"netplay_peer_disconnect"});
    EXPECT_EQ(script.liveness_args, (std::vector<int>{0, 0, 0, 0, 5000, 5000}));
    EXPECT_TRUE(psx_return_to_lobby_requested());
}

TEST_F(NetplayAdmit, BootMismatchIsHeldThreeSecondsBeforeTheSessionEnds)
{
    // The mismatch appears when the clock reaches 1500 and reports that same start from then on,
    // so the 3000 ms hold ends at 4500, well before the default 20000 ms admission stall.
    script.mismatch_since = [] { return s->now >= 1500 ? uint64_t(1500) : uint64_t(0); };
    testing::internal::CaptureStderr();
    admit();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(script.exits, std::vector<std::string>{"netplay_boot_mismatch"});
    EXPECT_EQ(script.exit_times[0], 4500u);
    EXPECT_NE(err.find("velmora: netplay boot digest mismatch held 3000 ms"), std::string::npos);
}

TEST_F(NetplayAdmit, HardTimeoutsRunFromEntry)
{
    // The link is down in both cases, so the admission stall does not count; the barrier flag
    // alone chooses between the load and the link reason.
    struct Case {
        bool running, barrier;
        const char* reason;
        const char* line;
    } cases[] = {
        {false, true, "netplay_load_stall", "velmora: netplay state barrier timeout sim=7 stall=input lead=0"},
        {false, false, "netplay_link_stall", "velmora: netplay link stall timeout sim=7 stall=input lead=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Also sets the clock back to 1000, so both cases expect the same exit time.
        script = Script{};
        script.running = [r = c.running] { return r; };
        script.in_barrier = [b = c.barrier] { return b; };
        psx_clear_return_to_lobby();
        testing::internal::CaptureStderr();
        admit();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(script.exits, std::vector<std::string>{c.reason});
        EXPECT_EQ(script.exit_times[0], 1000u + 90000u);
        EXPECT_NE(err.find(c.line), std::string::npos);
        // Only the linking case is checked for the progress line and for the error text, which the
        // scripted hook supplies as "no route".
        if (!c.barrier) {
            EXPECT_NE(err.find("(2000ms, linking)"), std::string::npos);
            EXPECT_NE(err.find("velmora: netplay link not up: no route"), std::string::npos);
        }
    }
}

TEST_F(NetplayAdmit, AdmitStallLimitComesFromTheEnvironmentWithinItsBounds)
{
    // The accepted range is 2000 to 600000 with both ends included. One step outside it, trailing
    // letters, an empty value or no variable at all give 20000 instead.
    struct Case {
        const char* env;
        uint64_t limit;
    } cases[] = {{nullptr, 20000}, {"2000", 2000}, {"1999", 20000}, {"600000", 600000}, {"600001", 20000},
                 {"12x", 20000}, {"", 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        script = Script{};
        psx_clear_return_to_lobby();
        netplay_admit_reset_for_tests();
        if (c.env)
            setenv("PSX_NET_ADMIT_STALL_MS", c.env, 1);
        else
            unsetenv("PSX_NET_ADMIT_STALL_MS");
        // The link comes up after 500 ms; the stall clock starts there and the lead never rises.
        script.running = [] { return s->now >= 1500; };
        testing::internal::CaptureStderr();
        admit();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(script.exits, std::vector<std::string>{"netplay_admit_stall"});
        // The 500 ms spent linking is not charged to the stall: with "2000" the exit comes at 1500
        // + 2000 = 3500.
        EXPECT_EQ(script.exit_times[0], 1500u + c.limit);
    }
}

TEST_F(NetplayAdmit, RisingLeadNeverTripsTheStallButAFlatOneDoes)
{
    setenv("PSX_NET_ADMIT_STALL_MS", "2000", 1);
    // The lead rises every 1500 ms for 30 s: admitted then, with no exit.
    script.lead = [] { return int32_t(s->now / 1500); };
    script.admit = [] { return s->now >= 31000; };
    testing::internal::CaptureStderr();
    admit();
    EXPECT_TRUE(script.exits.empty());
    // The lead stops rising at 10 s: the stall trips 2000 ms after its last rise, though passes go on.
    script = Script{};
    script.lead = [] { return int32_t(std::min<uint64_t>(s->now, 10000) / 1500); };
    admit();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(script.exits, std::vector<std::string>{"netplay_admit_stall"});
    // The capped clock gives 10000 / 1500 = 6 after truncation, and 6 was already reached at 9000.
    // The last rise is therefore at 9000, not at the 10000 cap.
    EXPECT_EQ(script.exit_times[0], 9000u + 2000u);
}

TEST_F(NetplayAdmit, SoftExitWithoutALobbyReturnKeepsWaiting)
{
    script.exit_to_lobby = false;
    // True on pass 2 alone, so one exit is recorded. As no lobby return is requested, the loop
    // goes on to pass 3 and is admitted there.
    script.peer_gone = [](int) { return s->passes == 2; };
    script.admit = [] { return s->passes == 3; };
    admit();
    EXPECT_EQ(script.exits, std::vector<std::string>{"netplay_peer_disconnect"});
    EXPECT_EQ(script.passes, 3);
}

TEST_F(NetplayAdmit, InputDesyncIsPrintedOncePerStall)
{
    // Passes 1 to 5 are desynced and pass 6 is admitted. The predicate below says yes from the
    // start, so a desynced pass must be handled before admission is asked.
    script.desync = [] { return s->passes <= 5; };
    script.admit = [] { return true; };
    testing::internal::CaptureStdout();
    admit();
    // The script is not reset, so the pass count goes on: 7 and 8 are desynced and 9 is admitted.
    // The admission at pass 6 is what allows the line to be printed again.
    script.desync = [] { return s->passes >= 7 && s->passes <= 8; };
    admit();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "velmora: netplay INPUT desync tick=42 local=00001234 remote=0000abcd";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << "once per stall, again after an admission";
    // Five desynced passes and then two make seven delays: 1000 + 7 * 16 = 1112.
    EXPECT_EQ(script.now, 1000u + 7 * 16u) << "16 ms per desync pass, no receive wait";
    EXPECT_EQ(script.staged.size(), 2u) << "no pad staged while desynced";
}

TEST_F(NetplayAdmit, WindowEventsEndTheWaitAndAPendingQuitIsDropped)
{
    // The event queue has to exist before anything is pushed, and g_headless must be 0 for the
    // loop to look at it.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    g_headless = 0;
    script.needs_sample = false;

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Queued before the loop is entered, unlike the events below, which arrive while it is
    // waiting.
    SDL_PushEvent(&quit);
    script.admit = [] { return s->passes == 3; };
    admit();
    EXPECT_TRUE(script.exits.empty()) << "a quit pending at entry is discarded";

    struct Case {
        SDL_Event event;
        const char* reason;
    } cases[2]{};
    cases[0].event.type = SDL_QUIT;
    cases[0].reason = "sdl_window_close";
    cases[1].event.type = SDL_KEYDOWN;
    cases[1].event.key.keysym.sym = SDLK_ESCAPE;
    cases[1].reason = "netplay_barrier_escape";
    for (Case& c : cases) {
        SCOPED_TRACE(c.reason);
        script = Script{};
        script.needs_sample = false;
        psx_clear_return_to_lobby();
        // Pushing from the admission hook of pass 2 places the event after the discard at entry.
        // The exit must follow before another pass is counted, hence the expected count of 2.
        script.admit = [&c] {
            if (s->passes == 2)
                SDL_PushEvent(&c.event);
            return false;
        };
        admit();
        EXPECT_EQ(script.exits, std::vector<std::string>{c.reason});
        EXPECT_EQ(script.passes, 2);
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// The start diagnostics' spin line: one per pass with a window that stages no pad. The switches are
// read once per process, so each run gets a fresh child.
TEST_F(NetplayAdmit, SpinLogNamesEveryWindowedPassThatStagesNoPad)
{
    // This style starts the test program again for each death test, so the switches that are read
    // once are read anew. A plain fork would inherit whatever this process had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only in the child, so the variables, the SDL state and g_headless set here do not reach
    // the parent.
    const auto run = [](bool sample, bool headless) {
        setenv("PSX_START_BISECT", "1", 1);
        setenv("PSX_START_BISECT_SPIN", "1", 1);
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        g_headless = headless ? 1 : 0;
        s->needs_sample = sample;
        s->admit = [] { return s->passes == 3; };
        netplay_barrier_admit(-1);
        // _Exit does not flush the standard streams, so the log is pushed out first; it also skips
        // destructors and exit handlers.
        std::fflush(stderr);
        std::_Exit(0);
    };
    using ::testing::HasSubstr;
    using ::testing::Not;
    // A window and no sample request is the one combination that logs a spin line. In the next two
    // runs either a pad is staged or there is no window, and the line must be missing.
    EXPECT_EXIT(run(false, false), ::testing::ExitedWithCode(0),
                ::testing::ContainsRegex("n=2 mode=[a-z]+ path=spin .* latch=1 tip_hold=0 resim=0"));
    EXPECT_EXIT(run(true, false), ::testing::ExitedWithCode(0), Not(HasSubstr("path=spin")));
    EXPECT_EXIT(run(false, true), ::testing::ExitedWithCode(0), Not(HasSubstr("path=spin")));
}

TEST(NetplaySyntheticPad, DpadDrivesTheLeftStickInAnalogMode)
{
    // The player table is global, so entry 1 is copied here and put back at the end.
    const PlayerInput saved = g_players[1];
    g_players[1].device_kind = 2;
    g_players[1].pad_mode = 1;
    g_players[1].is_wheel = 0;
    // Directions are active low too: 0xFFDF clears bit 0x20 and pushes x to 255, while 0xFF5F
    // clears 0x20 and 0x80 together and still gives 255. The button word itself is passed through,
    // direction bits included.
    struct Case {
        uint16_t word;
        uint8_t lx, ly;
    } cases[] = {
        {0xFFFF, 0x80, 0x80}, {0xFFDF, 255, 0x80},  // Right
        {0xFF7F, 0, 0x80},                          // Left
        {0xFF5F, 255, 0x80},                        // Left and Right: Right wins
        {0xFFBF, 0x80, 255},                        // Down
        {0xFFEF, 0x80, 0},                          // Up
        {0xFFAF, 0x80, 255},                        // Up and Down: Down wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const PsxNetPad pad = netplay_synthetic_pad(c.word);
        EXPECT_EQ(pad.buttons, c.word);
        EXPECT_EQ(pad.stick[0], c.lx);
        EXPECT_EQ(pad.stick[1], c.ly);
        EXPECT_EQ(pad.stick[2], 0x80);
        EXPECT_EQ(pad.stick[3], 0x80);
        EXPECT_EQ(pad.mode, 1);
        EXPECT_EQ(pad.present, 1);
    }
    g_players[1].pad_mode = 2;  // digital: sticks stay centred
    PsxNetPad pad = netplay_synthetic_pad(0xFF5F);
    EXPECT_EQ(pad.stick[0], 0x80);
    EXPECT_EQ(pad.mode, 0);
    // pad_mode is still 2 here, so the wheel flag takes precedence: the mode is 2 rather than the
    // 0 of a digital pad.
    g_players[1].is_wheel = 1;
    pad = netplay_synthetic_pad(0xFFFF);
    EXPECT_EQ(pad.mode, 2);
    g_players[1] = saved;
}

TEST(NetplayHostport, EndpointTable)
{
    // An empty host means any address, and port 0 is accepted. A missing colon or port, a port
    // above 65535, a sign, trailing letters or a 128-character host are refused with -1.
    struct Case {
        std::string text;
        int rc;
        const char* addr;
        unsigned port;
    } cases[] = {
        {"127.0.0.1:7000", 0, "127.0.0.1", 7000},
        {"0.0.0.0:5", 0, "0.0.0.0", 5},
        {":9000", 0, "0.0.0.0", 9000},
        {"10.1.2.3:0", 0, "10.1.2.3", 0},
        {"localhost:4000", 0, "127.0.0.1", 4000},
        {":", -1, nullptr, 0},
        {"host:", -1, nullptr, 0},
        {"h:65536", -1, nullptr, 0},
        {"h:12x", -1, nullptr, 0},
        {"h:-1", -1, nullptr, 0},
        {"127.0.0.1", -1, nullptr, 0},
        {std::string(128, 'a') + ":1", -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_in out{};
        ASSERT_EQ(netplay_hostport_addr(c.text.c_str(), &out), c.rc);
        // The output address is checked only on success; a refused text makes no promise about it.
        if (c.rc != 0)
            continue;
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &out.sin_addr, dotted, sizeof dotted);
        EXPECT_EQ(out.sin_family, AF_INET);
        EXPECT_STREQ(dotted, c.addr);
        EXPECT_EQ(ntohs(out.sin_port), c.port);
    }
    sockaddr_in out{};
    EXPECT_EQ(netplay_hostport_addr(nullptr, &out), -1);
}

TEST(NetplayStartFailure, SystemTextLosesTrailingStopsAndLineEnds)
{
    // A writable array, because the text is shortened in place. Stops, spaces and line ends are
    // removed from the end in any mix.
    char text[] = "Address already in use. \r\n";
    netplay_trim_system_text(text);
    EXPECT_STREQ(text, "Address already in use");
    // Nothing but removable characters: trimming has to stop at the start of the buffer and leave
    // an empty string.
    char empty[] = ".\r\n";
    netplay_trim_system_text(empty);
    EXPECT_STREQ(empty, "");
}

TEST(NetplayStartFailure, ReportsTheRealBindErrorOfATakenPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    // The port stays 0, so the system picks a free one; getsockname below then tells which, and
    // the test does not depend on a fixed port being available.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const unsigned port = ntohs(addr.sin_port);

    PsxNetplayConfig cfg{};
    cfg.local_slot = 1;
    std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", port);
    testing::internal::CaptureStderr();
    // Called while fd still holds the port. Closing the socket earlier would free the address, and
    // the expected system error would no longer apply.
    netplay_start_failure(-3, cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(fd);
    EXPECT_NE(err.find("velmora: netplay start failed (-3)"), std::string::npos) << err;
    EXPECT_NE(err.find(" [system: Address already in use]"), std::string::npos) << err;
    EXPECT_NE(err.find("(slot=1 bind=127.0.0.1:" + std::to_string(port) + " peer=)"), std::string::npos) << err;
    EXPECT_NE(std::string(netplay_start_failure_why()), "");

    // An unparsable bind text and other codes carry no system text.
    std::snprintf(cfg.bind, sizeof cfg.bind, "%s", "h:12x");
    // Both calls share one capture, so a single search shows that neither printed system text.
    testing::internal::CaptureStderr();
    netplay_start_failure(-3, cfg);
    netplay_start_failure(-4, cfg);
    const std::string other = testing::internal::GetCapturedStderr();
    EXPECT_EQ(other.find("[system:"), std::string::npos) << other;
}

TEST(NetplayStartFailure, LongEndpointsAreCutAt63Bytes)
{
    PsxNetplayConfig cfg{};
    std::memset(cfg.bind, 'b', sizeof cfg.bind);  // no terminator inside the field
    // The last byte stays zero from cfg{}, so this field is terminated while bind is not; both
    // must still print 63 characters.
    std::memset(cfg.peer, 'p', sizeof cfg.peer - 1);
    testing::internal::CaptureStderr();
    netplay_start_failure(-4, cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bind=" + std::string(63, 'b') + " peer=" + std::string(63, 'p') + ")"), std::string::npos)
        << err;
}

TEST(NetplayLocalViewport, AspectTable)
{
    const int saved_vp = g_netplay_local_viewport, saved_aspect = g_netplay_local_viewport_aspect;
    // Settings 1 and 2 force 16:9 and 21:9, and 3 is 16:9 with an adaptive view up to 21:9.
    // Setting 4 keeps a 21:9 start but turns 4:3 into 16:9. The unknown 9 leaves everything as it
    // was.
    struct Case {
        int setting, start_num, start_den;
        int num, den, adaptive;
    } cases[] = {
        {1, 4, 3, 16, 9, 0}, {2, 4, 3, 21, 9, 0}, {3, 4, 3, 16, 9, 1},
        {4, 21, 9, 21, 9, 0}, {4, 4, 3, 16, 9, 0}, {9, 4, 3, 4, 3, 7},
    };
    g_netplay_local_viewport = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        g_netplay_local_viewport_aspect = c.setting;
        g_video_aspect_num = c.start_num;
        g_video_aspect_den = c.start_den;
        // A marker that differs from the 0 and 1 the settings write, so the row for setting 9 can
        // show that the field was not touched.
        g_ws_adaptive_view = 7;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(true);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_video_aspect_num, c.num);
        EXPECT_EQ(g_video_aspect_den, c.den);
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive);
        if (c.setting == 3) {
            EXPECT_EQ(g_ws_adaptive_max_num, 21);
            EXPECT_EQ(g_ws_adaptive_max_den, 9);
        }
    }
    // Off: nothing but the GPU's mode changes.
    g_video_aspect_num = 4;
    // Setting 1 would give 16:9 and the viewport flag is still 1, so only the false argument can
    // be what keeps the numerator at 4.
    g_netplay_local_viewport_aspect = 1;
    apply_netplay_local_viewport_aspect(false);
    EXPECT_EQ(g_video_aspect_num, 4);
    g_netplay_local_viewport = saved_vp;
    g_netplay_local_viewport_aspect = saved_aspect;
}

TEST(NetplaySoftExit, FromTheLobbyRequestsTheReturnAndKeepsTheReason)
{
    const int saved = g_netplay_from_lobby;
    g_netplay_from_lobby = 1;
    psx_clear_return_to_lobby();
    testing::internal::CaptureStdout();
    // With a lobby to go back to, the call returns to its caller and leaves a request behind; the
    // process goes on.
    netplay_soft_exit("netplay_admit_stall");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velmora: netplay ended (netplay_admit_stall)"), std::string::npos) << out;
    EXPECT_TRUE(psx_return_to_lobby_requested());
    // The request is process-wide and this test has no fixture to clear it.
    psx_clear_return_to_lobby();
    g_netplay_from_lobby = saved;
}

// Without a lobby the process ends: a match that could not connect, load or stay in step is a
// failure (status 1, the reason as an error); the other player leaving or a player quitting is not.
TEST(NetplaySoftExit, WithoutALobbyTheProcessEndsWithTheMatchsOutcome)
{
    // An empty expected text matches any output, so the two quit rows check the exit status alone.
    // The disc mismatch row stops before the end of its line and checks only the beginning of the
    // message.
    const struct {
        const char* reason;
        int code;
        const char* err;
    } cases[] = {
        {"netplay_link_stall", 1, "velmora: ERROR: The match ended: could not connect to the other player in time.\n"},
        {"netplay_admit_stall", 1, "velmora: ERROR: The match ended: the players' games stopped running in step.\n"},
        {"netplay_load_failed", 1, "velmora: ERROR: The match ended: a player could not load the shared save state.\n"},
        {"netplay_disc_mismatch", 1, "velmora: ERROR: The match could not start: the players' disc images differ"},
        {"netplay_peer_disconnect", 0, "velmora: The match ended: the other player left or stopped responding.\n"},
        {"netplay_escape", 0, ""},
        {"menu_quit", 0, ""},
    };
    const int saved = g_netplay_from_lobby;
    // Set before the death tests so that the child sees no lobby and takes the path that ends the
    // process.
    g_netplay_from_lobby = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The call ends a child process, not the test, so the loop goes on to the next reason.
        EXPECT_EXIT(netplay_soft_exit(c.reason), ::testing::ExitedWithCode(c.code), ::testing::HasSubstr(c.err));
    }
    g_netplay_from_lobby = saved;
}

}  // namespace
