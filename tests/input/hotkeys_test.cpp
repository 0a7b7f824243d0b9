/*
 * Checks how hotkeys are read from the [KeyMap] section of a config file and matched against SDL
 * key events, held keys and gamepad buttons. The key map is shared by the whole process: a test
 * loads a file or the defaults, then queries it through fires() and label(), and the fixture
 * restores the defaults afterwards. One test lets the launcher write the file and the runtime read
 * it, so that both agree on the format. The gamepad test uses no file; it drives hotkey_code_held
 * through global switches that it must put back itself.
 */
#include "input/hotkeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/host_frame.h"
#include "launcher/launcher_binds.h"
#include "psx/rewind.h"

namespace {

// Gives each test its own temporary directory with room for one config.ini, which does not exist
// until load() or the test writes it.
class KeyMapFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmora_keymap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/config.ini";
    }
    // rmdir removes only an empty directory, so config.ini goes first, and a test that creates
    // other files there must delete them itself. Loading null brings the defaults back for the
    // next test.
    void TearDown() override
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
        host_keymap_load(nullptr);
    }
    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before the key map reads it. Each call replaces the file's earlier content.
    void load(const std::string& text)
    {
        std::ofstream(path_) << text;
        host_keymap_load(path_.c_str());
    }
    std::string dir_, path_;
};

// Left and right Ctrl are both here to show that a binding accepts either side.
constexpr int kCtrl = KMOD_LCTRL, kRCtrl = KMOD_RCTRL, kAlt = KMOD_LALT, kShift = KMOD_LSHIFT;

// Passes a key press the way an SDL event describes it: key code, scancode and modifier state
// together.
bool fires(int action, SDL_Keycode key, SDL_Scancode sc, int mods)
{
    return host_keymap_match_event(action, int(key), int(sc), mods);
}

// The returned text may lie in buf, so it is turned into a string before buf goes out of scope.
std::string label(int action)
{
    char buf[32];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST_F(KeyMapFile, DefaultsApplyWithoutAFile)
{
    host_keymap_load(nullptr);
    // Ctrl, Alt and Shift must be held exactly as bound, on either side of the keyboard, while Num
    // Lock and Caps Lock do not count. So F alone shows the performance display, Ctrl+F toggles
    // fullscreen and Ctrl+Shift+F does neither. The last two rows are numbers that name no action.
    struct Case {
        int action;
        SDL_Keycode key;
        SDL_Scancode sc;
        int mods;
        bool match;
    } cases[] = {
        {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt, true},
        {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl, true},
        {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl | kShift, false},  // classes must be equal
        {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0, true},
        {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, kCtrl, false},
        {HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0, true},
        {HOTKEY_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_NUM, true},  // Num Lock is ignored
        {HOTKEY_VOLUME_DOWN, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, true},
        {HOTKEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, KMOD_CAPS, true},
        {HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0, true},
        {HOTKEY_TURBO_TOGGLE, SDLK_F9, SDL_SCANCODE_F9, 0, true},
        {HOTKEY_CAPTURE_MARK, SDLK_m, SDL_SCANCODE_M, kRCtrl, true},
        {HOTKEY_OPEN_LAUNCHER, SDLK_l, SDL_SCANCODE_L, kCtrl, true},
        {HOTKEY_OPEN_LAUNCHER, SDLK_F10, SDL_SCANCODE_F10, 0, true},
        {HOTKEY_REWIND, SDLK_r, SDL_SCANCODE_R, 0, false},  // no default
        {11, SDLK_F10, SDL_SCANCODE_F10, 0, false},
        {-1, SDLK_F10, SDL_SCANCODE_F10, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fires(c.action, c.key, c.sc, c.mods), c.match) << "action " << c.action << " key " << c.key;
}

TEST_F(KeyMapFile, SectionLinesReplaceDefaults)
{
    // The section header may be indented and in lower case, and an action's line replaces all of
    // its defaults instead of adding to them. "Ctrl+" names a modifier without a key, and VolumeUp
    // lists one key more than an action can hold.
    load("# comment\n"
         "[Other]\n"
         "Scanlines = F2\n"
         "  [keymap]\n"
         "Fullscreen = None\n"
         "Turbo = Shift+Tab, ctrl+alt+T\n"
         "  ; Rewind = R\n"
         "OpenLauncher = Ctrl+\n"
         "VolumeUp = A, B, C, D, E\n"
         "CaptureMark = M\n"
         "CaptureMark = N\n"
         "NotAnAction = F1\n");
    EXPECT_FALSE(fires(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt));
    // The flag tells an action that was deliberately cleared from one that merely has no binding,
    // so the default does not return.
    EXPECT_TRUE(host_keymap_action(HOTKEY_FULLSCREEN)->unbound);
    EXPECT_TRUE(fires(HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, kShift));
    EXPECT_FALSE(fires(HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0));
    EXPECT_TRUE(fires(HOTKEY_TURBO, SDLK_t, SDL_SCANCODE_T, kCtrl | kAlt));
    // A semicolon starts a comment even after leading blanks.
    EXPECT_FALSE(fires(HOTKEY_REWIND, SDLK_r, SDL_SCANCODE_R, 0));
    // The line gave no usable key, yet it still counts as set: the action ends up unbound and
    // loses its default F10 too.
    EXPECT_EQ(host_keymap_action(HOTKEY_OPEN_LAUNCHER)->count, 0);
    EXPECT_TRUE(host_keymap_action(HOTKEY_OPEN_LAUNCHER)->unbound);
    EXPECT_FALSE(fires(HOTKEY_OPEN_LAUNCHER, SDLK_F10, SDL_SCANCODE_F10, 0));
    // Four bindings are kept in file order, so D still works and the fifth, E, is dropped.
    EXPECT_EQ(host_keymap_action(HOTKEY_VOLUME_UP)->count, 4);
    EXPECT_FALSE(fires(HOTKEY_VOLUME_UP, SDLK_e, SDL_SCANCODE_E, 0));
    EXPECT_TRUE(fires(HOTKEY_VOLUME_UP, SDLK_d, SDL_SCANCODE_D, 0));
    EXPECT_FALSE(fires(HOTKEY_CAPTURE_MARK, SDLK_m, SDL_SCANCODE_M, 0));  // the last line wins
    EXPECT_TRUE(fires(HOTKEY_CAPTURE_MARK, SDLK_n, SDL_SCANCODE_N, 0));
    // Outside the section nothing is read: Scanlines keeps F6.
    EXPECT_TRUE(fires(HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0));
}

TEST_F(KeyMapFile, SectionNameComparisonIgnoresCaseOnly)
{
    for (const char* name : {"KEYMAP", "keymap", "KeyMap"}) {
        load(std::string("[") + name + "]\nScanlines = F2\n");
        EXPECT_TRUE(fires(HOTKEY_SCANLINES, SDLK_F2, SDL_SCANCODE_F2, 0)) << name;
    }
    // A blank inside the name makes it another section. F6 works again although the loads before
    // bound F2, because each load starts from the defaults.
    load("[Key Map]\nScanlines = F2\n");
    EXPECT_FALSE(fires(HOTKEY_SCANLINES, SDLK_F2, SDL_SCANCODE_F2, 0));
    EXPECT_TRUE(fires(HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0));
}

TEST_F(KeyMapFile, UnknownKeysAreReportedOnceEachAndLongLinesSkipped)
{
    // Capturing has to begin before the load, which is when the messages are written.
    testing::internal::CaptureStderr();
    // F3 stands between two bad names to show that one bad entry does not spoil the rest of the
    // line. The Turbo line is 528 characters long; were it parsed, its value would add a third
    // message and the exact comparison below would fail. TurboToggle shows that reading resumes on
    // the next line.
    load("[KeyMap]\nScanlines = NoSuchKey, F3, Bogus\n" + std::string("Turbo = ") + std::string(520, 'x') +
         "\nTurboToggle = F4\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "host_keymap: unknown key 'NoSuchKey'\nhost_keymap: unknown key 'Bogus'\n");
    EXPECT_TRUE(fires(HOTKEY_SCANLINES, SDLK_F3, SDL_SCANCODE_F3, 0));
    EXPECT_TRUE(fires(HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0));  // the long line is not a binding
    EXPECT_TRUE(fires(HOTKEY_TURBO_TOGGLE, SDLK_F4, SDL_SCANCODE_F4, 0));
}

TEST_F(KeyMapFile, HeldTestReadsScancodesAndModifierClasses)
{
    host_keymap_load(nullptr);
    // Indexed by scancode like SDL's keyboard state, with a nonzero entry for a key that is down.
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_TAB] = 1;
    EXPECT_TRUE(host_keymap_down(HOTKEY_TURBO, keys, 0));
    EXPECT_TRUE(host_keymap_down(HOTKEY_TURBO, keys, KMOD_CAPS));
    // An extra Shift blocks the held test just as it blocks an event, while Caps Lock above does
    // not.
    EXPECT_FALSE(host_keymap_down(HOTKEY_TURBO, keys, kShift));
    EXPECT_FALSE(host_keymap_down(HOTKEY_VOLUME_UP, keys, 0));
    // Without a keyboard state no key counts as held.
    EXPECT_FALSE(host_keymap_down(HOTKEY_TURBO, nullptr, 0));
    // A key event matches by key code or scancode; with no scancode only by key code.
    EXPECT_TRUE(fires(HOTKEY_SCANLINES, SDLK_UNKNOWN, SDL_SCANCODE_F6, 0));
    EXPECT_FALSE(host_keymap_match(HOTKEY_SCANLINES, int(SDLK_UNKNOWN), 0));
    EXPECT_TRUE(host_keymap_match(HOTKEY_SCANLINES, int(SDLK_F6), 0));
}

TEST_F(KeyMapFile, LabelsUseTheFontsRange)
{
    host_keymap_load(nullptr);
    // Fullscreen has two defaults, Alt+Return and Ctrl+F; the label shows the first one only.
    EXPECT_EQ(label(HOTKEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOTKEY_VOLUME_UP), "KEYPAD +");
    EXPECT_EQ(label(HOTKEY_OPEN_LAUNCHER), "Ctrl+L");
    EXPECT_EQ(label(HOTKEY_REWIND), "");
    EXPECT_EQ(label(42), "");
    // Brackets, semicolon and slash are spelled out as words in labels. The semicolon here is a
    // key, since it does not begin the line. Modifiers come out as Ctrl, Alt, Shift whatever their
    // order in the file.
    load("[KeyMap]\nRewind = [\nTurbo = Shift+Ctrl+Alt+;\nScanlines = /\nSaveStateMenu = None\n");
    EXPECT_EQ(label(HOTKEY_REWIND), "LBRK");
    EXPECT_EQ(label(HOTKEY_TURBO), "Ctrl+Alt+Shift+SEMI");
    EXPECT_EQ(label(HOTKEY_SCANLINES), "SLASH");
    EXPECT_EQ(label(HOTKEY_SAVE_STATE_MENU), "");  // unbound: no F7 fallback
    char small[4];
    // Four bytes hold three characters and the terminator, so the label is cut to fit.
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, small, sizeof small), "Ctr");
    // A null buffer yields an empty string and not a null pointer, so the result can be used
    // directly.
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, nullptr, 8), "");
}

// One gamepad state and whether the shortcut code counts as held in it. Bit n of direct lets
// action n use a single button without Back.
struct ChordCase {
    int action;
    int code;
    uint32_t buttons;
    int16_t right_trigger;
    uint32_t direct;
    bool held;
};

TEST_F(KeyMapFile, TheLinesTheLauncherWritesAreTheKeysTheRuntimeMatches)
{
    std::ofstream(path_) << "[KeyMap]\n# Turbo = Tab\n";
    LauncherModel model{};
    model.profile = &kSystemProfilePsx;
    const std::string keybinds = dir_ + "/keybinds.ini";
    launcher_binds_load(&model, path_.c_str(), keybinds.c_str());
    // Bound with left Shift and right Ctrl but pressed below with the opposite sides: the file
    // records only which modifiers are needed.
    launcher_binds_set_hotkey(&model, 0, SDLK_g, kShift | kRCtrl);  // Fullscreen
    // Key 0 clears the binding. It must be written as None, because with no line at all Tab would
    // come back as the default.
    launcher_binds_set_hotkey(&model, 4, 0, 0);                      // Turbo
    launcher_binds_set_hotkey(&model, 7, SDLK_KP_PLUS, kAlt);        // VolumeUp
    host_keymap_load(path_.c_str());
    EXPECT_TRUE(fires(HOTKEY_FULLSCREEN, SDLK_g, SDL_SCANCODE_G, KMOD_RSHIFT | kCtrl));
    EXPECT_FALSE(fires(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt)) << "the file replaced the default";
    EXPECT_FALSE(fires(HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0)) << "None leaves it unbound";
    EXPECT_TRUE(fires(HOTKEY_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, kAlt));
    // The launcher's files share the fixture's directory and have to go before TearDown can remove
    // it.
    std::remove(keybinds.c_str());
    std::remove((dir_ + "/input.ini").c_str());
}

TEST(PadHotkeys, CodesAndChords)
{
    // Bit n stands for SDL game controller button n, so Back is bit 4 and the south button is bit
    // 0.
    constexpr uint32_t kBack = 1u << 4, kLeftShoulder = 1u << 9, kRightShoulder = 1u << 10, kSouth = 1u;
    // Codes from 1 up name button code - 1, and 111 is the right trigger; both need Back as well.
    // Above 1000 the rest is a button mask: 1000 + 512 is the left shoulder alone, which needs
    // Back or the action's direct bit, while 1000 + 1536 is both shoulders, which need no Back but
    // must both be down. 1000 itself is an empty mask and is never held.
    const ChordCase cases[] = {
        {1, 0, 0xFFFFFF, 0, 0, false},
        {1, -5, 0xFFFFFF, 0, 0, false},
        {1, 1000, 0xFFFFFF, 0, 0, false},
        {1, 1, kSouth | kBack, 0, 0, true},   // button 0 with back
        {1, 1, kSouth, 0, 0, false},          // without back
        {1, 27, 0xFFFFFF, 0, 0, false},       // never
        {1, 111, kBack, 20000, 0, true},      // right trigger above 16000
        {1, 111, 0, 20000, 0, false},
        {1, 111, kBack, 16000, 0, false},
        {1, 112, 0xFFFFFF, 32767, 0, false},  // never
        {1, 1000 + int(kLeftShoulder), kLeftShoulder, 0, 0, false},
        {1, 1000 + int(kLeftShoulder), kLeftShoulder | kBack, 0, 0, true},
        {1, 1000 + int(kLeftShoulder), kLeftShoulder, 0, 1u << 1, true},  // direct shortcut
        {2, 1000 + int(kLeftShoulder), kLeftShoulder, 0, 1u << 1, false},  // another action's bit
        {1, 1000 + int(kLeftShoulder | kRightShoulder), kLeftShoulder | kRightShoulder, 0, 0, true},
        {1, 1000 + int(kLeftShoulder | kRightShoulder), kLeftShoulder, 0, 0, false},
        {1, 1000 + (1 << 26), 0xFFFFFFFF, 0, 0, false},  // a bit above button 25
        {0, 1000 + int(kLeftShoulder), kLeftShoulder, 0, 1u, false},  // rewind off: not direct
    };
    for (const ChordCase& c : cases) {
        g_direct_shortcut_allowed = c.direct;
        // Index 5 is SDL's right trigger axis; the sticks and the left trigger stay at rest.
        int16_t axes[6] = {0, 0, 0, 0, 0, c.right_trigger};
        EXPECT_EQ(hotkey_code_held(c.action, c.code, c.buttons, axes), c.held) << "code " << c.code;
    }
    // The rewind shortcut is direct only with rewind on and the title not blocking it.
    g_direct_shortcut_allowed = 1u;
    g_rewind_enabled = 1;
    int16_t axes[6] = {};
    EXPECT_TRUE(hotkey_code_held(0, 1000 + (1 << 9), 1u << 9, axes));
    // The title's block overrides the rewind setting, although the button and the direct bit are
    // unchanged.
    psx_rewind_set_title_blocked(1);
    EXPECT_FALSE(hotkey_code_held(0, 1000 + (1 << 9), 1u << 9, axes));
    // No fixture cleans up after this test, so the global switches are put back by hand.
    psx_rewind_set_title_blocked(0);
    g_rewind_enabled = 0;
    g_direct_shortcut_allowed = 0;
    // No gamepad on port 1: never held.
    EXPECT_FALSE(hotkey_shortcut_down(1, 2040));
}

}  // namespace
