// Plug-in controller sources and pad transforms: sampling, checks of what plug-ins return, the
// neutral answers owed after removal, and the resolver's transform step over a recording host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx/mod_api.h"
#include "psx/pad_ext.h"

namespace {

// Feeds scripted controller sources and pad transforms to the mod runtime and checks what it
// delivers. The callbacks take their data from globals: a test fills g_next or g_edit, the
// callback copies it out, and g_seen_frame and g_seen_proposal bring back what the transform was
// given. Registrations outlive a test, so the fixture resets both kinds and then collects the
// neutral answers those resets owe. Samples are cached per frame, so a test begins a new frame
// before it expects new source data. The last test joins both halves behind pad_ext_resolve.
VIDOdeControllerState g_next{};
int g_source_calls = 0;

int scripted_source(uint32_t, VIDOdeControllerState* state)
{
    ++g_source_calls;
    *state = g_next;
    return 1;
}

// The write of 0 differs from the neutral 0xFFFF, so a runtime that used it despite the zero
// answer would fail the test.
int silent_source(uint32_t, VIDOdeControllerState* state)
{
    state->buttons = 0;  // ignored: a zero answer leaves the pad neutral
    return 0;
}

class ModPads : public ::testing::Test {
protected:
    void SetUp() override
    {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        // Must follow the resets, because it is the resets that create the owed answers. Left
        // uncollected, they would appear as a first sample or transform output that the test did
        // not ask for.
        drain();
        g_source_calls = 0;
    }
    void TearDown() override { SetUp(); }
    // Takes the neutral answers the resets owe.
    static void drain()
    {
        VIDOdeControllerState s;
        VIDOdePadFrame frame{};
        VIDOdePadOutput out;
        for (int p = 0; p < 2; ++p) {
            mod_controller_source_begin_frame();
            mod_controller_source_sample(p, &s, nullptr);
            mod_pad_transform_run(p, &frame, nullptr, &out);
        }
        // The samples taken while draining belong to their own frame; the test starts on a new
        // one.
        mod_controller_source_begin_frame();
    }
};

TEST_F(ModPads, ASourceIsSampledOncePerFrameAndOwesOneNeutralSampleAfterRemoval)
{
    VIDOdeControllerState s{};
    // Preset to a value the call would not produce, so the 0 checked below shows that released is
    // written even when there is no source.
    int released = 7;
    EXPECT_EQ(mod_controller_source_sample(0, &s, &released), 0);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(psx_mod_set_controller_source(2, scripted_source), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 1), 0);  // no source yet

    ASSERT_EQ(psx_mod_set_controller_source(0, scripted_source), 1);
    EXPECT_EQ(mod_controller_source_present(0), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 1);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
    // Connected is a flag apart from present: it takes 0 or 1 and refuses 2. It stays 0 from here
    // on, yet the samples below still return 1, so disconnecting does not stop sampling.
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 0);
    EXPECT_EQ(mod_controller_source_present(1), 0);

    g_next = {28, 0xFFF0, 1, 2, 3, 4, 1};
    mod_controller_source_begin_frame();
    ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(s.buttons, 0xFFF0u);
    EXPECT_EQ(s.ry, 4u);
    // Changed after the frame's first sample. A second call of the source would show 0x1234 and
    // raise the call count to 2.
    g_next.buttons = 0x1234;
    ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
    EXPECT_EQ(s.buttons, 0xFFF0u) << "the frame's sample is cached";
    EXPECT_EQ(g_source_calls, 1);

    // Digital states deliver centred sticks.
    g_next = {28, 0xFFFF, 0, 0, 0, 0, 0};
    mod_controller_source_begin_frame();
    mod_controller_source_sample(0, &s, nullptr);
    EXPECT_EQ(s.lx + s.ly + s.rx + s.ry, 4u * 128);

    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    EXPECT_EQ(mod_controller_source_present(0), 0);
    mod_controller_source_begin_frame();
    // Removal answers once more: the first frame after it returns 1 with released set and a
    // neutral state, the next returns 0. The last delivered state was digital, so analog 1 shows
    // that the neutral state is not built from it.
    ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    EXPECT_EQ(s.analog, 1u);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &s, &released), 0);
    EXPECT_EQ(released, 0);

    // A source answering 0 delivers the neutral state.
    psx_mod_set_controller_source(1, silent_source);
    mod_controller_source_begin_frame();
    ASSERT_EQ(mod_controller_source_sample(1, &s, nullptr), 1);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    // The session reset removes it and owes one neutral sample.
    mod_controller_source_reset();
    EXPECT_EQ(mod_controller_source_connected(1), 0);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(1, &s, &released), 1);
    EXPECT_EQ(released, 1);
}

TEST_F(ModPads, InvalidStatesBecomeNeutralAndPrintOnThe1stAnd601stFailure)
{
    // Every row breaks one field: the size, buttons above 16 bits, a stick above 255, a stick with
    // the top bit set (negative if compared as signed), and analog above 1. The result must be the
    // whole neutral state, with none of the row's valid fields kept.
    const VIDOdeControllerState kBad[] = {
        {32, 0xFFF0, 1, 2, 3, 4, 1},
        {28, 0x10000, 1, 2, 3, 4, 1},
        {28, 0xFFF0, 256, 2, 3, 4, 1},
        {28, 0xFFF0, 1, 2, 3, 0x80000000u, 1},
        {28, 0xFFF0, 1, 2, 3, 4, 2},
    };
    psx_mod_set_controller_source(1, scripted_source);
    for (const VIDOdeControllerState& bad : kBad) {
        g_next = bad;
        mod_controller_source_begin_frame();
        VIDOdeControllerState s{};
        ASSERT_EQ(mod_controller_source_sample(1, &s, nullptr), 1);
        const VIDOdeControllerState neutral{28, 0xFFFF, 128, 128, 128, 128, 1};
        EXPECT_EQ(std::memcmp(&s, &neutral, sizeof s), 0) << bad.struct_size << " " << bad.buttons;
    }
    // Setting a source clears the count.
    psx_mod_set_controller_source(1, scripted_source);
    g_next = kBad[0];
    std::string printed;
    // 1201 failures give lines at 1, 601 and 1201, which shows a period of 600 and not just a
    // second message. A new frame is needed each time, since a cached sample would not call the
    // source again. Capturing per turn lets the index be put before the line it belongs to.
    for (int i = 1; i <= 1201; ++i) {
        mod_controller_source_begin_frame();
        VIDOdeControllerState s;
        testing::internal::CaptureStderr();
        mod_controller_source_sample(1, &s, nullptr);
        const std::string line = testing::internal::GetCapturedStderr();
        if (!line.empty())
            printed += std::to_string(i) + ":" + line;
    }
    EXPECT_EQ(printed,
              "1:velmora: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; "
              "buttons 0xfff0 lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1 so far)\n"
              "601:velmora: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; "
              "buttons 0xfff0 lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (601 so far)\n"
              "1201:velmora: mod controller source (player 1) returned an invalid state (struct_size 32, expected "
              "28; buttons 0xfff0 lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1201 so far)\n");
}

VIDOdePadOutput g_edit{};
int g_edit_answer = 1;
VIDOdePadFrame g_seen_frame{};
VIDOdePadOutput g_seen_proposal{};

// The output arrives holding the proposal, so it must be copied before g_edit overwrites it. The
// overwrite happens even when the answer is 0, which lets a test prove that the runtime then
// discards the write.
int scripted_transform(const VIDOdePadFrame* frame, VIDOdePadOutput* out)
{
    g_seen_frame = *frame;
    g_seen_proposal = *out;
    *out = g_edit;
    return g_edit_answer;
}

TEST_F(ModPads, TransformRegistrationsAreChecked)
{
    // allowed_types has one bit per pad type, and initial_type must be one of the allowed. Mask
    // 0x3 allows types 0 and 1, so initial type 1 passes; mask 0x2 with initial type 0 fails
    // because bit 0 is clear. The highest type is 3: mask 0x10 and initial type 4 are both
    // refused. A wrong size or a null callback is refused as well.
    const struct {
        VIDOdePadTransform xf;
        int accepted;
    } kCases[] = {
        {{24, 0x3, 1, 0, scripted_transform}, 1},
        {{24, 0xF, 3, 0, scripted_transform}, 1},
        {{24, 0x2, 0, 0, scripted_transform}, 0},
        {{20, 0x3, 1, 0, scripted_transform}, 0},
        {{24, 0x3, 1, 0, nullptr}, 0},
        {{24, 0x0, 0, 0, scripted_transform}, 0},
        {{24, 0x10, 0, 0, scripted_transform}, 0},
        {{24, 0xF, 4, 0, scripted_transform}, 0},
    };
    for (const auto& k : kCases) {
        mod_pad_transform_reset();
        EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &k.xf), k.accepted) << k.xf.allowed_types << " " << k.xf.initial_type;
        const std::string err = testing::internal::GetCapturedStderr();
        // Since the slot was just reset, -1 here shows that a refused registration leaves no
        // transform behind.
        EXPECT_EQ(mod_pad_transform_initial_type(0), k.accepted ? int(k.xf.initial_type) : -1);
        EXPECT_EQ(err.empty(), k.accepted == 1) << err;
    }
    // Wrong in two ways, a null callback and an initial type outside the mask; the message lists
    // every checked field instead of naming the first fault.
    const VIDOdePadTransform bad{24, 0x2, 0, 0, nullptr};
    testing::internal::CaptureStderr();
    psx_mod_set_pad_transform(1, &bad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: mod pad transform (player 1) rejected: struct_size 24 (expected 24), callback NULL, "
              "allowed_types 0x2, initial_type 0\n");
    EXPECT_EQ(psx_mod_set_pad_transform(2, nullptr), 0);
}

TEST_F(ModPads, TransformOutputsAreCheckedAndRemovalOwesOneNeutralOutput)
{
    const VIDOdePadFrame frame{44, 0, 0xFFEF, 10, 20, 30, 40, 1, 8, {0, 0}, 0};
    VIDOdePadOutput out{};
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
    const VIDOdePadTransform xf{24, 0x3, 1, 0, scripted_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &xf), 1);
    EXPECT_EQ(mod_pad_transform_run(0, nullptr, nullptr, &out), 0);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, nullptr), 0);

    const VIDOdePadOutput neutral{40, 0xFFFF, 1, 128, 128, 128, 128, {0, 0, 0}};
    // With no base output the proposal is built from the frame: its buttons, sticks and pad type,
    // with the three extras at 0.
    const VIDOdePadOutput from_frame{40, 0xFFEF, 1, 10, 20, 30, 40, {0, 0, 0}};
    const VIDOdePadOutput good{40, 0x0F0F, 0, 1, 2, 3, 4, {5, 6, 255}};
    // One bad field makes the whole output neutral, so the valid 0x0F0F is dropped too. Type 2 is
    // refused because the mask 0x3 lacks bit 2, and an extra may be 255 but not 256.
    const struct {
        VIDOdePadOutput edit;
        int answer;
        VIDOdePadOutput expected;
    } kCases[] = {
        {good, 1, good},
        {good, 0, from_frame},  // a zero answer keeps the proposal as handed in
        {{40, 0x0F0F, 2, 1, 2, 3, 4, {0, 0, 0}}, 1, neutral},  // type 2 is not allowed
        {{36, 0x0F0F, 0, 1, 2, 3, 4, {0, 0, 0}}, 1, neutral},
        {{40, 0x10000, 0, 1, 2, 3, 4, {0, 0, 0}}, 1, neutral},
        {{40, 0x0F0F, 0, 1, 256, 3, 4, {0, 0, 0}}, 1, neutral},
        {{40, 0x0F0F, 0, 1, 2, 3, 4, {0, 0, 256}}, 1, neutral},
        {{40, 0x0F0F, 7, 1, 2, 3, 4, {0, 0, 0}}, 1, neutral},
    };
    for (const auto& k : kCases) {
        g_edit = k.edit;
        g_edit_answer = k.answer;
        // Fills the output with a pattern so that neither the previous case's result nor an
        // unwritten field can pass the comparison.
        std::memset(&out, 0xAB, sizeof out);
        testing::internal::CaptureStderr();
        ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::memcmp(&out, &k.expected, sizeof out), 0)
            << k.edit.struct_size << " type " << k.edit.pad_type << " answer " << k.answer;
        EXPECT_EQ(std::memcmp(&g_seen_proposal, &from_frame, sizeof out), 0);
    }
    // A base output given by the host is the proposal.
    const VIDOdePadOutput base{40, 0xAAAA, 0, 9, 9, 9, 9, {1, 2, 3}};
    g_edit_answer = 0;
    mod_pad_transform_run(0, &frame, &base, &out);
    EXPECT_EQ(std::memcmp(&out, &base, sizeof out), 0);

    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
    std::memset(&out, 0, sizeof out);
    // The removed transform still owes one output, and it is neutral even though a base is given.
    // The run after that returns 0.
    ASSERT_EQ(mod_pad_transform_run(0, &frame, &base, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &neutral, sizeof out), 0);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, &base, &out), 0);
}

// A host whose transform slot runs the mod runtime's transform and records what it was given.
struct Host {
    PsxNetPad local{0xFFFE, {1, 2, 3, 4}, 1, 1};
    int guard = 0;
    int host_pad = 0;
    uint32_t flags = 0;
    std::string log;
};
Host* host_of(void* u) { return static_cast<Host*>(u); }

// The table keeps a pointer to host, which must outlive it. The lambdas capture nothing and reach
// the host through user.
PadExtHost transform_host(Host& host)
{
    PadExtHost h{};
    h.user = &host;
    h.guard_active = [](void* u) { return host_of(u)->guard; };
    h.capture_local = [](void* u, int, PsxNetPad* out, int) {
        *out = host_of(u)->local;
        return 1;
    };
    h.source_sample = [](void*, int port, VIDOdeControllerState* state, int* released) {
        return mod_controller_source_sample(port, state, released);
    };
    // Sets mode and present but not the buttons, so the combined buttons checked in the test are
    // not this callback's work.
    h.source_resolve = [](void*, int, const VIDOdeControllerState* state, int, PsxNetPad* out) {
        out->mode = state->analog ? 1 : 0;
        out->present = 1;
    };
    h.host_extras = [](void* u, int, uint32_t* flags, uint32_t* left, uint32_t* right) {
        *flags = host_of(u)->flags;
        *left = 200;
        *right = 100;
    };
    h.pad_transform = [](void* u, int port, const VIDOdePadFrame* frame, const VIDOdePadOutput* in,
                         VIDOdePadOutput* out) {
        host_of(u)->log += "transform ";
        return mod_pad_transform_run(port, frame, in, out);
    };
    // Writes its values even when it answers 0, so 0x7777 in a proposal would show that the answer
    // was ignored.
    h.host_pad = [](void* u, int, uint16_t* buttons, uint8_t sticks[4]) {
        host_of(u)->log += "hostpad ";
        *buttons = 0x7777;
        std::memset(sticks, 0x44, 4);
        return host_of(u)->host_pad;
    };
    h.mouse_reset = [](void* u) { host_of(u)->log += "reset "; };
    return h;
}

TEST_F(ModPads, TheResolverRunsThePadThroughTheTransform)
{
    const VIDOdePadTransform xf{24, 0xF, 0, 0, scripted_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &xf), 1);
    // Every case expects frame flags 0x9, the host's 1 plus 8 for a pad that is not from a source.
    // Type 3 drops ly, rx and ry and packs lx with the extras: 10 and {50, 60, 70} become {10, 70,
    // 50, 60}. Under the guard the transform still runs, with extra 0 in place of 200, but the pad
    // comes out released and centred. In the last case the local pad is digital and the host pad
    // answers, so the proposal starts from 0x7777.
    const struct {
        const char* name;
        PsxNetPad local;
        int guard, host_pad;
        VIDOdePadOutput edit;
        PsxNetPad expected;
        uint32_t frame_flags, frame_extra0, base_buttons;
    } kCases[] = {
        {"analog", {0xFFFE, {1, 2, 3, 4}, 1, 1}, 0, 0, {40, 0x00FF, 1, 10, 20, 30, 40, {50, 60, 70}},
         {0x00FF, {10, 20, 30, 40}, 1, 1}, 0x9, 200, 0xFFFE},
        {"negcon bytes lx, extra 3, extra 1, extra 2", {0xFFFE, {1, 2, 3, 4}, 1, 1}, 0, 0,
         {40, 0x00FF, 3, 10, 20, 30, 40, {50, 60, 70}}, {0x00FF, {10, 70, 50, 60}, 3, 1}, 0x9, 200, 0xFFFE},
        {"digital centres", {0xFFFE, {1, 2, 3, 4}, 1, 1}, 0, 0, {40, 0x00FF, 0, 10, 20, 30, 40, {0, 0, 0}},
         {0x00FF, {128, 128, 128, 128}, 0, 1}, 0x9, 200, 0xFFFE},
        {"guarded", {0xFFFE, {1, 2, 3, 4}, 1, 1}, 1, 0, {40, 0x00FF, 1, 10, 20, 30, 40, {50, 60, 70}},
         {0xFFFF, {128, 128, 128, 128}, 1, 1}, 0x9, 0, 0xFFFE},
        {"digital host pad", {0xFFFE, {1, 2, 3, 4}, 0, 1}, 0, 1, {40, 0x00FF, 1, 10, 20, 30, 40, {0, 0, 0}},
         {0x00FF, {10, 20, 30, 40}, 1, 1}, 0x9, 200, 0x7777},
    };
    for (const auto& k : kCases) {
        Host host;
        host.local = k.local;
        host.guard = k.guard;
        host.host_pad = k.host_pad;
        host.flags = 1;
        g_edit = k.edit;
        g_edit_answer = 1;
        const PadExtHost h = transform_host(host);
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&h, 1, &pad), 1) << k.name;
        EXPECT_EQ(std::memcmp(&pad, &k.expected, sizeof pad), 0) << k.name;
        EXPECT_EQ(g_seen_frame.struct_size, 44u);
        EXPECT_EQ(g_seen_frame.player, 1u);
        EXPECT_EQ(g_seen_frame.flags, k.frame_flags) << k.name;
        EXPECT_EQ(g_seen_frame.extra[0], k.frame_extra0) << k.name;
        EXPECT_EQ(g_seen_proposal.buttons, k.base_buttons) << k.name;
    }

    // A pad from a source: buttons pressed on either side count, no not-from-source flag, and the
    // host pad is not asked.
    psx_mod_set_controller_source(1, scripted_source);
    g_next = {28, 0xFF0F, 100, 100, 100, 100, 1};
    mod_controller_source_begin_frame();
    Host host;
    host.local.buttons = 0xFFFE;
    // A zero answer passes the proposal through, so the pad checked below is what the resolver
    // proposed.
    g_edit_answer = 0;
    const PadExtHost h = transform_host(host);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&h, 1, &pad), 1);
    // A pressed button is a 0 bit, so the two sides combine with AND: 0xFF0F & 0xFFFE = 0xFF0E.
    EXPECT_EQ(pad.buttons, 0xFF0E);
    EXPECT_EQ(g_seen_frame.flags, 0u);
    EXPECT_EQ(host.log, "transform ");
}

}  // namespace
