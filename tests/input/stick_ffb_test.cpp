// The stick converter's arithmetic, wheel names, and the force-feedback switch and backend on
// records without a haptic device.
#include <gtest/gtest.h>

#include <string>

#include "host/host_state.h"
#include "input/player_input.h"
#include "input/stick_ffb.h"
#include "virtual_pads.h"

namespace {

TEST(StickTest, ConversionTable)
{
    // The deadzone applies to the distance of both axes together. At 23170, 23170 that distance is
    // about 32767, full deflection, so each axis moves 0.707 * 128, about 90, to 218. For 16384 it
    // is (16384 - 3277) / (32767 - 3277) = 0.444, which gives 184. Exactly on the deadzone still
    // reads as centre, and settings out of range must still give valid bytes.
    const struct {
        int16_t x, y;
        int deadzone, anti;
        uint8_t bx, by;
    } kCases[] = {
        {32767, 0, 3277, 0, 255, 128},   {-32768, 0, 3277, 0, 0, 128},   {16384, 0, 3277, 0, 184, 128},
        {23170, 23170, 3277, 0, 218, 218}, {3278, 0, 3277, 0, 128, 128}, {3278, 0, 3277, 8000, 159, 128},
        {-100, 0, 0, 0, 127, 128},       {100, 0, 0, 0, 128, 128},       {32767, 32767, 32767, 0, 128, 128},
        {-32768, -32768, 40000, 0, 128, 128}, {0, 0, 0, 0, 128, 128},    {0, -32768, -50, 99999, 128, 0},
        {3277, 0, 3277, 0, 128, 128},
    };
    for (const auto& c : kCases) {
        // 1 is not an expected result in the table, so an output left unwritten fails.
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &bx, &by);
        EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
    }
    psx_stick_to_dualshock(1, 1, 0, 0, nullptr, nullptr);
}

TEST(StickTest, WheelNames)
{
    // Matching ignores case and finds the brand anywhere in the name; a null or empty name is not
    // a wheel.
    const struct {
        const char* name;
        bool wheel;
    } kCases[] = {{"Logitech G923 Racing Wheel", true}, {"fanatec csl dd", true},     {"FANATEC", true},
                  {"Thrustmaster T300RS", true},        {"MOZA R5", true},           {"Driving Force GT", true},
                  {"Xbox Wireless Controller", false},  {"PS4 Controller", false},   {"", false},
                  {nullptr, false}};
    for (const auto& c : kCases)
        EXPECT_EQ(psx_controller_name_is_wheel(c.name) != 0, c.wheel) << (c.name ? c.name : "(null)");
}

TEST(JogconFfbTest, TheSwitchStopsPlayingPortsAndAnnouncesChangesOnce)
{
    g_jogcon_ffb = 0;
    testing::internal::CaptureStdout();
    // Any nonzero value turns it on and is stored as 1, so the second call changes nothing and
    // prints nothing.
    psx_jogcon_ffb_set_player_enabled(5);
    psx_jogcon_ffb_set_player_enabled(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velmora: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n");
    EXPECT_EQ(psx_jogcon_ffb_player_enabled(), 1);
    // Makes port 1 look as if it were playing, so switching off has something to stop and clear.
    g_players[1].ffb_active = 1;
    g_players[1].ffb_last = {1000, 2000};
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velmora: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_EQ(g_players[1].ffb_active, 0u);
    EXPECT_EQ(g_players[1].ffb_last.force, 0);
    EXPECT_EQ(g_players[1].ffb_last.spring, 0);
}

TEST(JogconFfbTest, RecordsWithoutAHapticDeviceDoNothing)
{
    ASSERT_TRUE(input_test::sdl_up());
    // The ids 7 and 8 are stale on purpose: a failed open must reset them to -1.
    JogconHaptic h{nullptr, 7, 8};
    EXPECT_EQ(psx_jogcon_haptic_open(nullptr, nullptr), 0);
    EXPECT_EQ(psx_jogcon_haptic_open(&h, nullptr), 0);
    EXPECT_EQ(h.device, nullptr);
    EXPECT_EQ(h.constant_id, -1);
    EXPECT_EQ(h.spring_id, -1);

    // A virtual gamepad has no haptics: opening fails and leaves the record closed.
    input_test::VirtualPad pad;
    ASSERT_TRUE(pad.attach(0x1001, 0x0001, "Virtual Wheel"));
    EXPECT_EQ(psx_jogcon_haptic_open(&h, pad.js), 0);
    EXPECT_EQ(h.device, nullptr);

    JogconFfbBackend backend{};
    ASSERT_EQ(psx_jogcon_haptic_backend(&backend, &h), &backend);
    // The backend keeps a pointer to the record, not a copy, so the record must outlive it.
    EXPECT_EQ(backend.device, &h);
    const PsxJogconFfb cmd{0, 0};
    // These calls have no result to check; the test is that a closed record or a null argument
    // returns without crashing.
    backend.play(&h, &cmd, 120);
    backend.play(nullptr, &cmd, 120);
    backend.play(&h, nullptr, 120);
    backend.stop(&h);
    backend.stop(nullptr);
    psx_jogcon_haptic_close(&h);
    psx_jogcon_haptic_close(nullptr);
    EXPECT_EQ(psx_jogcon_haptic_backend(nullptr, &h), nullptr);
    // The virtual pad belongs to SDL, so it is detached before SDL shuts down.
    pad.detach();
    SDL_Quit();
}

}  // namespace
