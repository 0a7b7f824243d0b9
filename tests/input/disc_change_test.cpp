// A two-disc game changes discs the three ways a player can: the OpenLauncher hotkey opens the
// Game menu and its keys insert another disc, the reinsert hotkey, and a mod's automatic request
// through the tray. Events go through SDL's queue (dummy video driver), the discs are xorriso
// images in the real drive, and the session's own tray hook remembers the disc in settings.toml.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/user_settings.h"
#include "disc_fixture.h"
#include "host/disc_select.h"
#include "host/pause_loops.h"
#include "input/disc_tray.h"
#include "input/hotkeys.h"
#include "psx/cdrom.h"
#include "virtual_pads.h"

namespace {
std::vector<std::pair<std::string, int>> g_osd;
}
extern "C" void __wrap_host_osd_push(const char* text, int ms) { g_osd.emplace_back(text ? text : "", ms); }

namespace velmora::test {
namespace {

void key(SDL_Keycode k, SDL_Scancode sc, int mods = 0)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = Uint16(mods);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

const PsxDiscTrayLogEntry& last_log()
{
    void* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    return static_cast<PsxDiscTrayLogEntry*>(ring)[(total - 1) % kDiscTrayLogSize];
}

TEST(DiscChange, MenuHotkeyAndTrayChangeTheMountedDisc)
{
    ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    host_keymap_load(nullptr);
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 1; i <= 2; ++i) {
        const std::string name = "Game (Disc " + std::to_string(i) + ").iso";
        write_bytes(dir / name, make_iso({{"DISC.TXT", "disc " + std::to_string(i)}}, "DISC" + std::to_string(i)));
        paths.push_back((dir / name).string());
    }
    std::vector<char*> roster{paths[0].data(), paths[1].data()};
    cdrom_disc_roster_set(roster.data(), 2, 1);
    ASSERT_EQ(cdrom_disc_select(1), 1);

    int disc = 1;
    std::string disc_text = paths[0];
    std::filesystem::path disc_path = paths[0];
    DiscTrayHookContext ctx{&disc, &disc_text, &disc_path, dir / "settings.toml"};
    psx_disc_tray_set_host_hook(host_disc_tray_hook, &ctx);
    psx_disc_tray_reset_session();
    psx_runtime_menu_init();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    // Ctrl+L opens the menu and its loop takes the keys: Enter enters "Disc", Right picks disc 2,
    // Down and Enter insert it. A last Ctrl+L would close a menu that stayed open, so a failure
    // cannot hang the loop.
    key(SDLK_l, SDL_SCANCODE_L, KMOD_LCTRL);
    ASSERT_EQ(drain_host_events(), 1);
    ASSERT_EQ(psx_runtime_menu_is_open(), 1);
    key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    key(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    key(SDLK_l, SDL_SCANCODE_L, KMOD_LCTRL);
    runtime_menu_host_loop();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_MENU);
    EXPECT_EQ(last_log().result, PSX_DISC_TRAY_OK);
    EXPECT_EQ(disc, 2);
    EXPECT_EQ(disc_text, paths[1]);
    const VelmoraV4::UserSettings saved = VelmoraV4::load_user_settings(ctx.settings_path);
    EXPECT_EQ(saved.disc_selected, 2);

    // Ctrl+C reinserts the mounted disc.
    key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
    ASSERT_EQ(drain_host_events(), 1);
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_HOTKEY_REINSERT);
    EXPECT_EQ(last_log().result, PSX_DISC_TRAY_OK);
    EXPECT_EQ(cdrom_disc_selected(), 2);

    // A mod asks for disc 1: the tray changes it once.
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_AUTO);
    EXPECT_EQ(disc, 1);

    const std::vector<std::pair<std::string, int>> want = {
        {"Disc 2 inserted", 2500}, {"CD reinsert", 1500}, {"Disc 1 inserted", 2500}};
    EXPECT_EQ(g_osd, want);

    psx_disc_tray_set_host_hook(nullptr, nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_runtime_menu_init();
    SDL_Quit();
}

}  // namespace
}  // namespace velmora::test
