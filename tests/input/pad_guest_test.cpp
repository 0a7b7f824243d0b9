// End to end: buttons pressed and a stick moved on virtual gamepads reach a guest program that
// polls both controller ports through the serial port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "input/player_input.h"
#include "input_files.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "virtual_pads.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes answers(int exchange, size_t n)
{
    const uint8_t* s = memory_get_scratchpad_ptr() + 16 * exchange;
    return Bytes(s, s + n);
}

TEST(PadGuestTest, APressedVirtualButtonAppearsInTheGuestsPadWord)
{
    ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/sio_pads.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});

    const auto dir = input_test::temp_dir();
    host_paths_override_exe_dir(dir);
    load_input_config("velmora");
    host_paths_override_exe_dir({});
    input_test::VirtualPad a, b;
    ASSERT_TRUE(a.attach(0x1001, 0x0001, "Pad A"));
    ASSERT_TRUE(b.attach(0x1002, 0x0002, "Pad B"));
    g_offline_pad_count = 2;
    g_players[0].device_kind = 2;
    g_players[0].pad_mode = 2;  // the guest polls port 1 as a digital pad
    g_players[1].device_kind = 2;
    g_players[1].pad_mode = 1;  // and port 2 as an analog pad
    refresh_player_devices();
    a.button(SDL_CONTROLLER_BUTTON_A, true);      // cross
    a.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    b.button(SDL_CONTROLLER_BUTTON_Y, true);      // triangle
    b.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    b.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_GameControllerUpdate();
    sample_pad_into_sio(0);

    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);

    // Digital poll: FF 41 5A, then the word low byte first (cross 0x4000 and up 0x0010 clear).
    EXPECT_EQ(answers(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xBF}));
    // Analog poll: word (triangle 0x1000 clear), then RX RY LX LY.
    EXPECT_EQ(answers(1, 9), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xEF, 0x80, 0x00, 0xFF, 0x80}));

    for (PlayerInput& p : g_players)
        close_player(p);
    a.detach();
    b.detach();
    SDL_Quit();
}

}  // namespace
