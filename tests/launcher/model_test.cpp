/*
 * Checks how the launcher model turns a settings record, a game description and an optional ROM
 * path into the state the launcher shows, and how later calls change that state. Most tests fill
 * zeroed records, run launcher_model_init on a fresh model and compare the model's own fields, not
 * the records passed in. Host behaviour comes from two fakes, a netplay slot table and a cartridge
 * probe, which keep answers and call logs in static members. Those statics outlive a test, so they
 * have to be reset before use: the netplay fake does it in its constructor, the probe's log is
 * cleared by hand. Settings cases run from a table, and the start-view checks run in child
 * processes because they depend on process-wide state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/password_record.h"
#include "launcher_test_util.h"
#include "psx/env_switch.h"

namespace {

using launcher_test::TempTree;

// make_unique with empty parentheses value-initialises the model, and the unique_ptr frees it at
// the end of the scope, also when an ASSERT returns early.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// A netplay table whose answers and calls the tests control and count.
struct FakeNetplay {
    // The answers and counters are static because captureless lambdas and plain function pointers
    // read them, and those carry no object. Only one FakeNetplay can therefore be meaningfully in
    // use at a time.
    static inline int room_max_answer = 0;
    static inline int rollback_default_answer = -1;
    // Starts at -1 so that a test can tell "slot not called yet" from a call with flag 0 or 1.
    static inline int room_max_flag = -1;
    static inline int mode_on = 0;
    static inline int mode_off = 0;
    static inline int in_lobby = 0;

    // Value-initialised, so a slot that no test fills stays null. Tests install just the slots
    // they need, and the model has to cope with the rest being empty.
    RecompLauncherCNetplayCallbacks table{};

    // Constructing the fake resets the statics left by the previous test or case. Tests must
    // therefore set their answers after the constructor has run, or they are lost.
    FakeNetplay()
    {
        room_max_answer = 0;
        rollback_default_answer = -1;
        room_max_flag = -1;
        mode_on = mode_off = 0;
        in_lobby = 0;
        // Slot 0 holds this object's address. The fake callbacks ignore their void* argument and
        // work on the statics instead.
        table.slot[0] = this;
    }
    // The unary plus turns a captureless lambda into a plain function pointer, which the cast to
    // void* needs. The cast drops the signature, so the parameter and return types written here
    // must match those used by the caller of the slot; the compiler cannot check it.
    void with_room_slots()
    {
        // Records the flag it was called with before answering, which lets a test verify both the
        // answer and the argument.
        table.slot[116] = reinterpret_cast<void*>(+[](void*, int flag) {
            room_max_flag = flag;
            return room_max_answer;
        });
        table.slot[117] = reinterpret_cast<void*>(+[](void*, int) { return rollback_default_answer; });
    }
    // Separate from the room slots so that a test can offer names without also changing the room
    // size or the rollback default.
    void with_names()
    {
        table.slot[1] = reinterpret_cast<void*>(+[](void*) -> const char* { return "wss://lobby.invalid/"; });
        table.slot[7] = reinterpret_cast<void*>(+[](void*) -> const char* { return "Ana"; });
    }
    // Matches the host's mode callback, which gets no context pointer, hence the static counters.
    // Any nonzero value counts as switching on.
    static void mode_changed(int active) { (active ? mode_on : mode_off)++; }
};

// The baseline for most tests: a two-player PSX game with each offer flag at zero. A case switches
// on only what it examines, so an unexpected change can be traced to that one flag.
RecompLauncherCGameInfo psx_info()
{
    RecompLauncherCGameInfo gi{};
    gi.platform = "psx";
    gi.title = "Test Game";
    gi.players = 2;
    return gi;
}

// Most settings are corrected only when the game information offers the feature; the "off keeps"
// cases pin the other half of that rule, that an unoffered value passes through unchanged, even
// one outside the range.
TEST(LauncherModelInit, NormalisesSettingsTable)
{
    // One row: a label for failures, a function that edits the records before init, and a
    // predicate on the model's settings afterwards. Plain function pointers suffice because none
    // of the lambdas captures anything.
    struct Case {
        const char* what;
        void (*set)(RecompLauncherCSettings&, RecompLauncherCGameInfo&);
        bool (*check)(const RecompLauncherCSettings&);
    };
    const Case cases[] = {
        {"rewind 75/30 -> 50/15", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             // 75 and 30 are replaced by 50 and 15, while 150 and 4 in the next case survive. 50
             // and 15 are also the values the loop starts from, so unrelated cases begin with
             // accepted numbers.
             s.rewind_depth = 75;
             s.rewind_interval = 30;
         }, [](const RecompLauncherCSettings& s) { return s.rewind_depth == 50 && s.rewind_interval == 15; }},
        {"rewind kept", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             s.rewind_depth = 150;
             s.rewind_interval = 4;
         }, [](const RecompLauncherCSettings& s) { return s.rewind_depth == 150 && s.rewind_interval == 4; }},
        {"window 1000 -> 960", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // With the size offered, 1000 becomes 960; the case after the next line of checks
             // leaves the flag at zero and expects 1000 to come through.
             s.window_width = 1000;
             g.window_size_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.window_width == 960; }},
        {"window off keeps 1000", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) { s.window_width = 1000; },
         [](const RecompLauncherCSettings& s) { return s.window_width == 1000; }},
        {"interp 60 -> 0", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // An offered but unaccepted rate turns interpolation off, it is not moved to a near
             // one: 60 gives 0, whereas 144 is accepted as it is.
             s.interp_fps = 60;
             g.interp_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.interp_fps == 0; }},
        {"interp off keeps 60", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) { s.interp_fps = 60; },
         [](const RecompLauncherCSettings& s) { return s.interp_fps == 60; }},
        {"interp 144 kept", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             s.interp_fps = 144;
             g.interp_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.interp_fps == 144; }},
        {"vsync 0 -> 1", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             s.vsync = 0;
             g.vsync_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.vsync == 1; }},
        {"vsync off keeps 0", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) { s.vsync = 0; },
         [](const RecompLauncherCSettings& s) { return s.vsync == 0; }},
        {"fmv 0 -> 4", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Zero is treated as unset when the filter is offered and becomes 4; without the
             // offer the zero stays.
             s.fmv_filter = 0;
             g.fmv_filter_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.fmv_filter == 4; }},
        {"fmv off keeps 0", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) { s.fmv_filter = 0; },
         [](const RecompLauncherCSettings& s) { return s.fmv_filter == 0; }},
        {"dead zone 27 -> 25 for both", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Two rules at once: 27 is brought to 25, and port 1 takes the value of port 0, so
             // its own 90 is discarded and also reads 25.
             s.deadzone_pct[0] = 27;
             s.deadzone_pct[1] = 90;
             g.deadzone_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.deadzone_pct[0] == 25 && s.deadzone_pct[1] == 25; }},
        {"dead zone 80 -> 50", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Port 1 is left at 0 and still ends at 50, which shows again that the corrected
             // value of port 0 is used for both.
             s.deadzone_pct[0] = 80;
             g.deadzone_offered = 1;
         }, [](const RecompLauncherCSettings& s) { return s.deadzone_pct[0] == 50 && s.deadzone_pct[1] == 50; }},
        {"dead zone off keeps 27/90", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             s.deadzone_pct[0] = 27;
             s.deadzone_pct[1] = 90;
         }, [](const RecompLauncherCSettings& s) { return s.deadzone_pct[0] == 27 && s.deadzone_pct[1] == 90; }},
        {"texture filter not in the values -> first value", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // These lists are static because the game information stores only their addresses,
             // and init reads them after this lambda has returned. Automatic arrays would be gone
             // by then.
             static const char* const labels[] = {"Nearest", "Bilinear", "xBR"};
             // The values are not the list positions. 5 is not among 2, 3 and 7, so the first
             // value, 2, is chosen, and not index 0 or the nearest value.
             static const int values[] = {2, 3, 7};
             g.texture_filter_offered = 1;
             g.texture_filter_labels = labels;
             g.texture_filter_values = values;
             g.texture_filter_count = 3;
             s.texture_filter = 5;
         }, [](const RecompLauncherCSettings& s) { return s.texture_filter == 2; }},
        {"texture filter labels without values -> on/off", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // With labels but no value list the setting is a plain switch, so a nonzero 5
             // collapses to 1.
             static const char* const labels[] = {"Nearest", "Bilinear"};
             g.texture_filter_offered = 1;
             g.texture_filter_labels = labels;
             g.texture_filter_count = 2;
             s.texture_filter = 5;
         }, [](const RecompLauncherCSettings& s) { return s.texture_filter == 1; }},
        {"texture filter off keeps 5", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) { s.texture_filter = 5; },
         [](const RecompLauncherCSettings& s) { return s.texture_filter == 5; }},
        {"cards -1/0 -> 0/1", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             // In the incoming record -1 stands for a card switched off and 0 for one not set,
             // which means on. Init turns them into a plain 0 and 1, so a zeroed settings record
             // yields enabled cards.
             s.memcard_enabled[0] = -1;
             s.memcard_enabled[1] = 0;
         }, [](const RecompLauncherCSettings& s) { return s.memcard_enabled[0] == 0 && s.memcard_enabled[1] == 1; }},
        {"fast forward 0 -> minimum", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Even a host range of 0 to 1 does not bring the speed below 2, so the lower bound
             // holds regardless of what the host supplies.
             s.fast_forward_speed = 0;
             g.fast_forward_min = 0;
             g.fast_forward_max = 1;
         }, [](const RecompLauncherCSettings& s) { return s.fast_forward_speed == 2; }},
        {"patch off clears the patch", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             // Nothing in the game information offers a patch here, so the flag, the path and the
             // checksum must all be cleared together; a leftover path or checksum would describe a
             // patch that is not in force.
             s.rom_patch_enabled = 1;
             std::strcpy(s.rom_patch_path, "p.ips");
             std::strcpy(s.rom_patch_sha1, "abc");
         }, [](const RecompLauncherCSettings& s) {
             return s.rom_patch_enabled == 0 && !s.rom_patch_path[0] && !s.rom_patch_sha1[0];
         }},
        {"linear filter 5 -> 1 and no sharp filter with it", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // The two filters exclude each other and linear wins: 5 is reduced to 1 and the sharp
             // filter is cleared although it was set.
             g.scaling_filter_offered = 1;
             s.linear_filter = 5;
             s.sharp_fractional = 1;
         }, [](const RecompLauncherCSettings& s) { return s.linear_filter == 1 && s.sharp_fractional == 0; }},
        {"sharp filter kept without linear", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // With linear left at 0 the sharp filter stays on, reduced from 3 to 1.
             g.scaling_filter_offered = 1;
             s.sharp_fractional = 3;
         }, [](const RecompLauncherCSettings& s) { return s.linear_filter == 0 && s.sharp_fractional == 1; }},
        {"blend 3 -> 1, run-ahead 9 -> 4", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Blend is a switch, so 3 becomes 1; run-ahead is a range with 4 at the top, so 9
             // becomes 4.
             g.frame_blend_offered = g.run_ahead_offered = 1;
             s.frame_blend = 3;
             s.run_ahead = 9;
         }, [](const RecompLauncherCSettings& s) { return s.frame_blend == 1 && s.run_ahead == 4; }},
        {"blend and run-ahead off kept", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             s.frame_blend = 3;
             s.run_ahead = 9;
         }, [](const RecompLauncherCSettings& s) { return s.frame_blend == 3 && s.run_ahead == 9; }},
        {"shortcut zeros filled from the host's defaults", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Only unset binds inside the count are filled. Entry 1 keeps its 99 and pad entry 0
             // its 7, entry 2 becomes 12 and 1004, and entry 3 stays 0 because the count is 3
             // although both lists hold eight values.
             static const int32_t keys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
             static const int32_t pads[8] = {1001, 1002, 1004, 1008, 1016, 1032, 1064, 1128};
             g.shortcut_key_defaults = keys;
             g.shortcut_pad_defaults = pads;
             g.shortcut_count = 3;
             s.shortcut_key_binds[1] = 99;
             s.shortcut_pad_binds[0] = 7;
         }, [](const RecompLauncherCSettings& s) {
             return s.shortcut_key_binds[0] == 10 && s.shortcut_key_binds[1] == 99 && s.shortcut_key_binds[2] == 12 &&
                    s.shortcut_key_binds[3] == 0 && s.shortcut_pad_binds[0] == 7 && s.shortcut_pad_binds[2] == 1004 &&
                    s.shortcut_pad_binds[3] == 0;
         }},
        {"shortcut defaults need both lists", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // With the pad list missing, the key list is ignored too, so key bind 0 stays 0 and
             // does not become 10.
             static const int32_t keys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
             g.shortcut_key_defaults = keys;
             g.shortcut_count = 3;
         }, [](const RecompLauncherCSettings& s) { return s.shortcut_key_binds[0] == 0; }},
        {"pads without modes: 0 -> analog, keyboard players digital", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Player 0 has no kind and gets 1. Player 1 asks for 1 but has source 1, so it is
             // forced to 2. Player 2 keeps its 2, and the untouched player 7 gets 1, which shows
             // that all eight entries are processed.
             g.input_source_choice = g.multitap_offered = 1;
             s.pad_kind[0] = 0;
             s.player_source[1] = 1;
             s.pad_kind[1] = 1;
             s.pad_kind[2] = 2;
         }, [](const RecompLauncherCSettings& s) {
             return s.pad_kind[0] == 1 && s.pad_kind[1] == 2 && s.pad_kind[2] == 2 && s.pad_kind[7] == 1;
         }},
        {"pads without the multitap take the default kind", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Without the multitap offer the stored kind does not count: the explicit 1 of player
             // 0 is overwritten with the default 2, as is the untouched entry 7.
             g.input_source_choice = 1;
             g.pad_kind_default = 2;
             s.pad_kind[0] = 1;
         }, [](const RecompLauncherCSettings& s) { return s.pad_kind[0] == 2 && s.pad_kind[7] == 2; }},
        {"pads kept without a source choice", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // Without a source choice the kinds pass through, so neither the default 2 nor a
             // range check touches the 0 and the 7.
             g.pad_kind_default = 2;
             s.pad_kind[0] = 0;
             s.pad_kind[3] = 7;
         }, [](const RecompLauncherCSettings& s) { return s.pad_kind[0] == 0 && s.pad_kind[3] == 7; }},
        {"pad modes: an unknown id -> the first mode", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // The platform is cleared because it takes precedence over the system name; left at
             // "psx" it would keep the PSX profile. On this profile 5 is unknown and becomes 0,
             // and player 1 keeps kind 1 in spite of source 1, unlike on the PSX.
             g.platform = nullptr;
             g.system_name = "SEGA GENESIS";
             g.input_source_choice = g.multitap_offered = 1;
             s.pad_kind[0] = 5;
             s.pad_kind[1] = 1;
             s.player_source[1] = 1;
         }, [](const RecompLauncherCSettings& s) { return s.pad_kind[0] == 0 && s.pad_kind[1] == 1; }},
        {"display layout without a list -> 0", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             // With no layout list there is nothing to choose from, so any stored index falls back
             // to 0.
             s.display_layout = 3;
         }, [](const RecompLauncherCSettings& s) { return s.display_layout == 0; }},
        {"display layout clamped to the list", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             static const char* const layouts[] = {"Stacked", "Side by side"};
             g.display_layout_labels = layouts;
             g.display_layout_count = 2;
             // Two labels allow indexes 0 and 1, so 5 is clamped to the last one.
             s.display_layout = 5;
         }, [](const RecompLauncherCSettings& s) { return s.display_layout == 1; }},
        {"mouse defaults when the sensitivity is unset", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             g.mouse_offered = 1;
             // A sensitivity of zero marks the whole mouse group as unset, so values that were set
             // go as well: source 2 becomes 1 and the inverted X axis is cleared. The exact float
             // comparison works only if init stores the same 0.06f constant.
             s.player_source[0] = 2;
             s.mouse_invert_x = 1;
         }, [](const RecompLauncherCSettings& s) {
             return s.player_source[0] == 1 && s.mouse_enabled == 1 && s.mouse_sensitivity == 0.06f &&
                    s.mouse_invert_x == 0 && s.mouse_invert_y == 1 && s.mouse_binds[0] == 0 &&
                    s.mouse_binds[1] == 2 && s.mouse_binds[2] == -1;
         }},
        {"mouse sensitivity 0.9 -> 0.5, the rest kept", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             g.mouse_offered = 1;
             s.player_source[0] = 2;
             // A nonzero sensitivity marks the group as configured, so only the number is limited
             // to 0.5 and source 2 survives, in contrast to the case before.
             s.mouse_sensitivity = 0.9f;
         }, [](const RecompLauncherCSettings& s) { return s.mouse_sensitivity == 0.5f && s.player_source[0] == 2; }},
        {"mouse off keeps a zero sensitivity", [](RecompLauncherCSettings&, RecompLauncherCGameInfo&) {},
         [](const RecompLauncherCSettings& s) { return s.mouse_sensitivity == 0.0f && s.mouse_enabled == 0; }},
        {"gyro 0 -> 1", [](RecompLauncherCSettings&, RecompLauncherCGameInfo& g) { g.gyro_offered = 1; },
         [](const RecompLauncherCSettings& s) { return s.gyro_sensitivity == 1.0f; }},
        {"gyro 9 -> 4", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             // The accepted range is 0.25 to 4. Zero is not clamped to the lower end but read as
             // unset and becomes 1, which is why the previous case expects 1 and the next one,
             // with 0.1, expects 0.25.
             g.gyro_offered = 1;
             s.gyro_sensitivity = 9.0f;
         }, [](const RecompLauncherCSettings& s) { return s.gyro_sensitivity == 4.0f; }},
        {"gyro 0.1 -> 0.25", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             g.gyro_offered = 1;
             s.gyro_sensitivity = 0.1f;
         }, [](const RecompLauncherCSettings& s) { return s.gyro_sensitivity == 0.25f; }},
        {"cells 0 -> 8 where the profile has them", [](RecompLauncherCSettings&, RecompLauncherCGameInfo& g) {
             // Cells depend on the chosen profile, not on an offer flag, so this and the next case
             // switch to the Genesis: 0 becomes 8 and 20 is cut to 16. The PSX baseline leaves 20
             // alone.
             g.platform = nullptr;
             g.system_name = "SEGA GENESIS";
         }, [](const RecompLauncherCSettings& s) { return s.ws_cells == 8; }},
        {"cells 20 -> 16", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo& g) {
             g.platform = nullptr;
             g.system_name = "SEGA GENESIS";
             s.ws_cells = 20;
         }, [](const RecompLauncherCSettings& s) { return s.ws_cells == 16; }},
        {"cells kept on a profile without them", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             s.ws_cells = 20;
         }, [](const RecompLauncherCSettings& s) { return s.ws_cells == 20; }},
        {"launch record zeroed", [](RecompLauncherCSettings& s, RecompLauncherCGameInfo&) {
             // A launch record describes one finished launch and must not leak into the next
             // visit. Testing an array element besides the valid flag shows that the contents are
             // cleared, not merely marked invalid.
             s.netplay_launch.valid = 1;
             s.netplay_launch.plan_seats[8] = 3;
         }, [](const RecompLauncherCSettings& s) {
             return s.netplay_launch.valid == 0 && s.netplay_launch.plan_seats[8] == 0;
         }},
    };
    TempTree tree;
    for (const Case& c : cases) {
        RecompLauncherCSettings s{};
        s.rewind_depth = 50;
        s.rewind_interval = 15;
        RecompLauncherCGameInfo gi = psx_info();
        // The edit has to come before init, which is the call that normalises. The check then
        // reads the model's settings, because that is where the corrected values are expected.
        c.set(s, gi);
        auto m = new_model();
        launcher_model_init(m.get(), &s, &gi, nullptr);
        // EXPECT lets the remaining rows run after a failure, and the streamed label says which
        // row failed.
        EXPECT_TRUE(c.check(m->settings)) << c.what;
    }
}

// Null settings, game information and path must all give a usable default model: SNES profile, two
// players, main view, no disc selected.
TEST(LauncherModelInit, AcceptsNullRecords)
{
    TempTree tree;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->subtitle, "");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_EQ(m->view, 0);
    // -1 means that no progress is known, which keeps it distinct from a job standing at zero.
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
    EXPECT_STREQ(m->key_labels[0][0], "Up");
    EXPECT_STREQ(m->key_labels[0][11], "RShift");
    EXPECT_STREQ(m->key_labels[0][12], "") << "the SNES profile has 12 buttons";
    EXPECT_STREQ(m->pad_bind_labels[1][3], "(unbound)");
    // A null output record and, on the next line, a null model must be tolerated. There is nothing
    // to compare; the test passes by getting past both calls.
    launcher_model_commit(m.get(), nullptr);
    launcher_model_init(nullptr, nullptr, nullptr, nullptr);
}

// A platform string decides first, then the system name, then PSX-only offers, and the SNES is the
// final fallback. Letter case does not matter, as "pSx" and "genesis" show.
TEST(LauncherModelInit, ProfileChoice)
{
    struct Case {
        const char* platform;
        const char* system_name;
        // A pointer to member lets a row name the one field to set to 1; null sets none.
        int32_t RecompLauncherCGameInfo::*flag;
        const LauncherSystemProfile* want;
    };
    // Several names contain others: "NINTENDO 64" and "NINTENDO DS" contain "NINTENDO", which
    // alone means the NES, and "GAME BOY COLOR" contains "GAME BOY". Anyone changing the matching
    // must keep the longer names ahead of the shorter. "ATARI" is unknown and gives the SNES, but
    // with ir_offered set it gives the PSX.
    const Case cases[] = {
        {"PSX", "SUPER NINTENDO", nullptr, &kSystemProfilePsx},
        {"pSx", nullptr, nullptr, &kSystemProfilePsx},
        {nullptr, "genesis", nullptr, &kSystemProfileGenesis},
        {nullptr, "Sega Genesis", nullptr, &kSystemProfileGenesis},
        {nullptr, "NINTENDO 64", nullptr, &kSystemProfileN64},
        {nullptr, "PlayStation", nullptr, &kSystemProfilePsx},
        {nullptr, "famicom disk system", nullptr, &kSystemProfileNes},
        {nullptr, "NINTENDO", nullptr, &kSystemProfileNes},
        {nullptr, "GAME BOY COLOR", nullptr, &kSystemProfileGbc},
        {nullptr, "game boy", nullptr, &kSystemProfileGb},
        {nullptr, "GAME BOY ADVANCE", nullptr, &kSystemProfileGba},
        {nullptr, "NINTENDO DS", nullptr, &kSystemProfileNds},
        {nullptr, "MASTER SYSTEM", nullptr, &kSystemProfile_smsgg},
        {nullptr, "VIRTUAL BOY", nullptr, &kSystemProfile_vb},
        {nullptr, "ATARI", nullptr, &kSystemProfileSnes},
        {nullptr, "", &RecompLauncherCGameInfo::bios_offered, &kSystemProfilePsx},
        {nullptr, "ATARI", &RecompLauncherCGameInfo::ir_offered, &kSystemProfilePsx},
        {nullptr, nullptr, &RecompLauncherCGameInfo::input_source_choice, &kSystemProfilePsx},
        {"snes", nullptr, nullptr, &kSystemProfileSnes},
    };
    for (const Case& c : cases) {
        RecompLauncherCGameInfo gi{};
        gi.platform = c.platform;
        gi.system_name = c.system_name;
        if (c.flag)
            gi.*c.flag = 1;
        // Compares addresses, since the profiles are shared global objects. Null strings are
        // replaced in the message because streaming a null char pointer is not allowed.
        EXPECT_EQ(launcher_profile_choose(&gi), c.want) << (c.platform ? c.platform : "") << "/"
                                                       << (c.system_name ? c.system_name : "");
    }
    EXPECT_EQ(launcher_profile_choose(nullptr), &kSystemProfileSnes);
}

// Zero means unset and gives 2, while a negative count is clamped to 1. The upper limit comes from
// the profile: 9 becomes 8 on the PSX, and 4 becomes 2 on the SNES.
TEST(LauncherModelInit, PlayersClampAndProfileBound)
{
    TempTree tree;
    const struct {
        int players;
        const char* platform;
        int want;
    } cases[] = {{0, "psx", 2}, {9, "psx", 8}, {-3, "psx", 1}, {4, "snes", 2}};
    for (const auto& c : cases) {
        RecompLauncherCGameInfo gi = psx_info();
        gi.platform = c.platform;
        gi.system_name = std::strcmp(c.platform, "snes") == 0 ? "SUPER NINTENDO" : nullptr;
        gi.players = c.players;
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        EXPECT_EQ(m->player_count, c.want) << c.players << " " << c.platform;
    }
}

// The host's cartridge probe, recording what it was asked.
struct TpakProbe {
    // Shared by all tests that use the probe and not reset by any constructor, so a test clears it
    // right before the calls it wants to count.
    static inline std::vector<std::string> calls;
    // Fails for a path containing "bad" without touching the output, and otherwise fills in a
    // title and colour. A null save is logged as "(null)", so the log can tell it from an empty
    // path.
    static int probe(const char* cart, const char* save, RecompLauncherCTpakCart* out)
    {
        calls.push_back(std::string(cart) + "|" + (save ? save : "(null)"));
        if (std::strstr(cart, "bad"))
            return 0;
        std::memset(out->cart_title, 'T', sizeof out->cart_title);  // unterminated on purpose
        out->cart_colour = 3;
        return 1;
    }
};

// The number of probed ports and the number of pak ports must agree, and the limits differ by
// system: player count on the N64, the host's limit elsewhere, and on the PSX also whether the
// multitap is on.
TEST(LauncherModelInit, TransferPakPortsAreProbedUpToThePortCount)
{
    TempTree tree;
    struct Case {
        const char* what;
        const char* system_name;
        int players, tpak_ports, multitap;
        int want_probed, want_pak_ports;
    };
    // For example, eight PSX players with a limit of 4 give two ports without the multitap and
    // four with it. On the N64 a host limit of 1 still leaves four ports for four players.
    const Case cases[] = {
        {"N64, four players", "NINTENDO 64", 4, 0, 0, 4, 4},
        {"N64 ignores the host's port limit", "NINTENDO 64", 4, 1, 0, 4, 4},
        {"other profile, limit 1", "SUPER NINTENDO", 2, 1, 0, 1, 1},
        {"other profile, no limit", "SUPER NINTENDO", 2, 0, 0, 0, 0},
        {"psx without the multitap: two ports", nullptr, 8, 4, 0, 2, 2},
        {"psx with the multitap: four of eight", nullptr, 8, 4, 1, 4, 4},
    };
    for (const Case& c : cases) {
        RecompLauncherCGameInfo gi = psx_info();
        if (c.system_name) {
            gi.platform = nullptr;
            gi.system_name = c.system_name;
        }
        gi.players = c.players;
        gi.tpak_ports = c.tpak_ports;
        gi.tpak_probe = &TpakProbe::probe;
        RecompLauncherCSettings s{};
        s.multitap = c.multitap;
        // Four paths are filled in for each case, so a lower probe count must come from the port
        // limit and not from missing cartridges.
        for (int port = 0; port < 4; ++port)
            std::snprintf(s.tpak_rom_path[port], sizeof s.tpak_rom_path[port], "cart%d.gb", port);
        std::strcpy(s.tpak_save_path[0], "save0.sav");
        // Replaces cart1.gb, which makes port 1 the failing probe. It has no save path, so the
        // same port also covers the null save argument.
        std::strcpy(s.tpak_rom_path[1], "bad.gb");
        TpakProbe::calls.clear();
        auto m = new_model();
        launcher_model_init(m.get(), &s, &gi, nullptr);
        EXPECT_EQ(int(TpakProbe::calls.size()), c.want_probed) << c.what;
        EXPECT_EQ(launcher_model_pak_ports(m.get()), c.want_pak_ports) << c.what;
        // The entries at index 0 and 1 are read below, so cases with fewer than two probes are
        // skipped here to stay within the vector.
        if (c.want_probed >= 2) {
            EXPECT_EQ(TpakProbe::calls[0], "cart0.gb|save0.sav") << c.what;
            EXPECT_EQ(TpakProbe::calls[1], "bad.gb|(null)") << c.what;
            EXPECT_TRUE(m->tpak_info_valid[0]) << c.what;
            // The probe filled the whole title with 'T' and no terminator. A length of the size
            // minus one proves that init wrote the terminator itself.
            EXPECT_EQ(std::strlen(m->tpak_info[0].cart_title), sizeof m->tpak_info[0].cart_title - 1) << c.what;
            EXPECT_EQ(m->tpak_info[0].cart_colour, 3) << c.what;
            EXPECT_FALSE(m->tpak_info_valid[1]) << c.what;
        }
    }
    // No cartridge path, no probe call; no probe at all, the ports are still cleared.
    RecompLauncherCGameInfo gi = psx_info();
    gi.platform = nullptr;
    gi.system_name = "NINTENDO 64";
    gi.players = 4;
    gi.tpak_probe = &TpakProbe::probe;
    TpakProbe::calls.clear();
    auto m = new_model();
    // Null settings leave the cartridge paths empty, so the probe must stay uncalled although it
    // is installed and four ports exist.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_TRUE(TpakProbe::calls.empty());
    EXPECT_FALSE(m->tpak_info_valid[0]);
}

// Mode 1 forces the pak on, -1 forces it off and 0 attaches it exactly when a cartridge path is
// set. The port limit outranks them all, so port 3 reads 0 with mode 1 when there are three
// players.
TEST(LauncherModelTpak, AttachedByModeOrByACartridgeWithinThePakPorts)
{
    RecompLauncherCGameInfo gi = psx_info();
    gi.platform = nullptr;
    gi.system_name = "NINTENDO 64";
    gi.players = 3;
    RecompLauncherCSettings s{};
    s.tpak_mode[0] = 1;                       // attached without a cartridge
    std::strcpy(s.tpak_rom_path[1], "a.gb");  // mode 0 follows the cartridge
    s.tpak_mode[2] = -1;
    std::strcpy(s.tpak_rom_path[2], "b.gb");  // detached despite its cartridge
    s.tpak_mode[3] = 1;                       // beyond the three pak ports
    auto m = new_model();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    const int want[] = {1, 1, 0, 0};
    for (int port = 0; port < 4; ++port)
        EXPECT_EQ(launcher_model_tpak_enabled(m.get(), port), want[port]) << port;
    // Ports outside 0 to 3 and a null model count as not attached, so callers need no check of
    // their own.
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), -1), 0);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 4), 0);
    EXPECT_EQ(launcher_model_tpak_enabled(nullptr, 0), 0);
}

TEST(LauncherModelTpak, CartridgeSaveRemoveAndPortsOutsideThePakPorts)
{
    RecompLauncherCGameInfo gi = psx_info();
    gi.platform = nullptr;
    gi.system_name = "NINTENDO 64";
    gi.players = 2;
    gi.tpak_probe = &TpakProbe::probe;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // Cleared after init, so the log holds only what the setters below cause.
    TpakProbe::calls.clear();
    // A cartridge attaches the pak and is read at once; a save path reads it again with the save.
    launcher_model_set_tpak_rom(m.get(), 1, "red.gb");
    EXPECT_EQ(m->settings.tpak_mode[1], 1);
    EXPECT_TRUE(m->tpak_info_valid[1]);
    launcher_model_set_tpak_save(m.get(), 1, "red.sav");
    // ASSERT, because the next two lines index the log and would read past its end if a probe were
    // missing.
    ASSERT_EQ(TpakProbe::calls.size(), 2u);
    EXPECT_EQ(TpakProbe::calls[0], "red.gb|(null)");
    EXPECT_EQ(TpakProbe::calls[1], "red.gb|red.sav");
    // An unreadable cartridge leaves the record invalid.
    launcher_model_set_tpak_rom(m.get(), 1, "bad.gb");
    EXPECT_FALSE(m->tpak_info_valid[1]);
    // Remove as the card does it: clear, then attach again, so the pak stays attached and empty.
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_mode[1], 0);
    EXPECT_STREQ(m->settings.tpak_rom_path[1], "");
    EXPECT_STREQ(m->settings.tpak_save_path[1], "");
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
    // Toggling flips the effective state and stores an explicit mode. From 0 with no cartridge,
    // which reads as detached, it goes to 1, and from 1 to -1 and not back to 0, so a detached pak
    // stays off even if a path is present.
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_mode[1], 1);
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.tpak_mode[1], -1);
    // A null cartridge path is empty and leaves the mode alone.
    launcher_model_set_tpak_rom(m.get(), 1, nullptr);
    EXPECT_EQ(m->settings.tpak_mode[1], -1);
    // Port 3 of two pak ports: nothing changes.
    const size_t probes = TpakProbe::calls.size();
    launcher_model_set_tpak_rom(m.get(), 3, "x.gb");
    launcher_model_set_tpak_save(m.get(), 3, "x.sav");
    launcher_model_toggle_tpak(m.get(), 3);
    launcher_model_clear_tpak(m.get(), -1);
    EXPECT_STREQ(m->settings.tpak_rom_path[3], "");
    EXPECT_EQ(m->settings.tpak_mode[3], 0);
    EXPECT_EQ(TpakProbe::calls.size(), probes);
    // A null model must be accepted here too; reaching the end of the test is the check.
    launcher_model_set_tpak_rom(nullptr, 0, "x.gb");
}

// Offer fields arrive as arbitrary nonzero integers and come out as 0 or 1: assist_available 7 and
// aspect_flag 2 both read as 1. The texts must come through unchanged.
TEST(LauncherModelInit, PageTextsAndOffersAreBorrowedFromTheGameInformation)
{
    static const char* const devices[] = {"Speakers", ""};
    RecompLauncherCGameInfo gi = psx_info();
    gi.assist_available = 7;
    gi.assist_description = "assist";
    gi.credits_text = "credits";
    gi.identity_offered = 1;
    gi.identity_text = "who";
    gi.aspect_flag = 2;
    gi.aspect_texts[0] = "Shape";
    gi.aspect_texts[1] = "tip";
    gi.quality_summary = "summary";
    gi.audio_device_labels = devices;
    gi.audio_device_count = 2;
    gi.extra_hotkey_offered = 1;
    RecompLauncherCSettings s{};
    std::memset(s.identity_name, 'n', sizeof s.identity_name);  // unterminated on purpose
    auto m = new_model();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(m->assist_available, 1);
    EXPECT_EQ(m->identity_offered, 1);
    EXPECT_EQ(m->aspect_flag, 1);
    EXPECT_EQ(m->extra_hotkey_offered, 1);
    EXPECT_STREQ(m->assist_description, "assist");
    EXPECT_STREQ(m->credits_text, "credits");
    EXPECT_STREQ(m->identity_text, "who");
    EXPECT_STREQ(m->aspect_texts[0], "Shape");
    EXPECT_STREQ(m->aspect_texts[1], "tip");
    EXPECT_STREQ(m->quality_summary, "summary");
    EXPECT_EQ(m->audio_device_count, 2);
    // The name was filled to its last byte, so a length one below the array size shows that init
    // cut it and terminated it.
    EXPECT_EQ(std::strlen(m->settings.identity_name), sizeof m->settings.identity_name - 1);
    EXPECT_EQ(m->settings_save_note, 0);
    // A device count without a list is no list.
    gi.audio_device_labels = nullptr;
    // Runs init again on the same model with the count still 2. The result 0 shows both that a
    // null list cancels the count and that the earlier 2 does not linger.
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(m->audio_device_count, 0);
}

// The room size stays between 2 and 8 and does not drop below the player count: one player gives
// 2, four players with an answer of 1 give 4, an answer of 6 gives 6 and 12 is cut to 8. Rollback
// is on unless the table answers exactly 0, so -1, -7 and 5 all read as 1.
TEST(LauncherModelInit, RoomSizeAndRollbackFromTheNetplayTable)
{
    TempTree tree;
    struct Case {
        int players;
        bool slots;
        int max_answer;
        int rollback_answer;
        int want_room;
        int want_rollback;
    };
    const Case cases[] = {
        {2, false, 0, -1, 2, 1}, {1, false, 0, -1, 2, 1}, {4, true, 1, -1, 4, 1},
        {2, true, 6, 0, 6, 0},   {2, true, 12, 5, 8, 1},  {8, true, 0, -7, 8, 1},
    };
    for (const Case& c : cases) {
        FakeNetplay net;
        if (c.slots)
            net.with_room_slots();
        // Set after the fake is constructed, because its constructor puts the answers back to
        // their defaults.
        FakeNetplay::room_max_answer = c.max_answer;
        FakeNetplay::rollback_default_answer = c.rollback_answer;
        RecompLauncherCGameInfo gi = psx_info();
        gi.players = c.players;
        gi.netplay_available = 1;
        gi.netplay = &net.table;
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        EXPECT_EQ(m->room_max_players, c.want_room) << c.players << " " << c.max_answer;
        EXPECT_EQ(m->room_rollback, c.want_rollback) << c.rollback_answer;
        if (c.slots) {
            // Init asks with flag 0. The direct call passes 7 and the slot receives 1, so the flag
            // is reduced to 0 or 1 on the way.
            EXPECT_EQ(FakeNetplay::room_max_flag, 0);
            launcher_model_netplay_room_max_players(m.get(), 7);
            EXPECT_EQ(FakeNetplay::room_max_flag, 1);
        }
    }
    // Without a model the smallest room size, 2, is returned.
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
}

// With no saved name, the name from the table fills both the settings and the model, and the lobby
// title is built from it, so the name has to be settled before the title.
TEST(LauncherModelInit, NetplayTextsFromTheTable)
{
    TempTree tree;
    FakeNetplay net;
    net.with_names();
    RecompLauncherCGameInfo gi = psx_info();
    gi.netplay_available = 1;
    gi.netplay = &net.table;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_STREQ(m->settings.player_name, "Ana");
    EXPECT_STREQ(m->player_name, "Ana");
    EXPECT_STREQ(m->lobby_title, "Ana's Lobby");
    EXPECT_STREQ(m->lobby_url, "wss://lobby.invalid/");
    EXPECT_STREQ(m->join_address, "127.0.0.1");
    EXPECT_EQ(m->lobby_selected, -1);
    EXPECT_EQ(m->room_input_delay, 6);
    EXPECT_EQ(m->room_prediction, 10);

    // A name already in the settings wins over the one from the table, which is only a fallback.
    RecompLauncherCSettings s{};
    std::strcpy(s.player_name, "Kept");
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_STREQ(m->player_name, "Kept");
}

// Entering a netplay view tells the host once, and only the main view, 0, ends the mode. Views in
// between leave it running.
TEST(LauncherModelViews, NetplayModeSideEffects)
{
    TempTree tree;
    FakeNetplay net;
    RecompLauncherCGameInfo gi = psx_info();
    gi.netplay_available = 1;
    gi.netplay = &net.table;
    gi.netplay_mode_changed = &FakeNetplay::mode_changed;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);

    // 10 is out of range and is ignored; the view stays 0 and is not clamped.
    launcher_model_set_view(m.get(), 10);
    EXPECT_EQ(m->view, 0);
    launcher_model_set_view(m.get(), 7);
    // A second netplay view while the mode is on must not notify the host again, hence a count of
    // 1 after two changes.
    launcher_model_set_view(m.get(), 3);
    EXPECT_EQ(FakeNetplay::mode_on, 1);
    EXPECT_EQ(m->netplay_mode, 1);
    // Set by hand to show that moving to a view outside the lobby drops a waiting refresh,
    // although netplay mode itself goes on.
    m->lobby_refresh_pending = 1;
    launcher_model_set_view(m.get(), 1);
    EXPECT_EQ(m->lobby_refresh_pending, 0);
    EXPECT_EQ(FakeNetplay::mode_off, 0) << "only the main view leaves netplay mode";
    launcher_model_set_view(m.get(), 0);
    EXPECT_EQ(FakeNetplay::mode_off, 1);
    EXPECT_EQ(m->netplay_mode, 0);
    // The player index is clamped to the last of eight, so 12 opens player 7, and the call also
    // switches to view 2.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->config_player, 7);
    EXPECT_EQ(m->view, 2);

    // Without netplay the netplay views change nothing but the view.
    gi.netplay_available = 0;
    // Init resets the model but not the fake's counters, so mode_on still shows 1 from the first
    // half and must not rise.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    launcher_model_set_view(m.get(), 8);
    EXPECT_EQ(m->netplay_mode, 0);
    EXPECT_EQ(FakeNetplay::mode_on, 1);
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_view_name(8), "?");
}

// Starting in LAN mode goes directly to view 3 with netplay mode on, the host notified and a lobby
// refresh waiting. Being in a lobby already also sets netplay_launch_room, and the room values
// then come from the table instead of the defaults.
TEST(LauncherModelInit, LanStartAsksTheLobby)
{
    TempTree tree;
    FakeNetplay net;
    // Reads the static at call time, so the test can change the lobby answer after the slot is
    // installed.
    net.table.slot[16] = reinterpret_cast<void*>(+[](void*) { return FakeNetplay::in_lobby; });
    net.table.slot[32] = reinterpret_cast<void*>(+[](void*) { return 1; });
    net.table.slot[39] = reinterpret_cast<void*>(+[](void*) { return 0; });
    RecompLauncherCGameInfo gi = psx_info();
    gi.netplay_available = 1;
    gi.netplay = &net.table;
    gi.netplay_mode_changed = &FakeNetplay::mode_changed;
    gi.lan_mode = 1;
    gi.lan_endpoint = "192.168.0.2:7777";
    // Has to follow the construction of the fake, which sets it to 0, and precede init, which asks
    // the slot.
    FakeNetplay::in_lobby = 1;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->netplay_mode, 1);
    EXPECT_EQ(FakeNetplay::mode_on, 1);
    EXPECT_EQ(m->lobby_refresh_pending, 1);
    EXPECT_EQ(m->netplay_launch_room, 1);
    EXPECT_STREQ(m->lan_endpoint, "192.168.0.2:7777");
    EXPECT_EQ(m->room_rollback, 0);
    EXPECT_EQ(m->room_input_delay, 6) << "a delay below 2 reads as 6";
}

// The start view is used up by the first init in a process, so an ordinary test would depend on
// what ran before it. Each half therefore runs in its own child process.
TEST(LauncherModelInit, StartViewIsTakenOnceAndTheEnvironmentIsLeftAlone)
{
    // The "threadsafe" style runs the test program afresh for the child instead of only forking,
    // so the child does not inherit a start view that an earlier test has already used up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first init must give view 8 with netplay mode on, the second view 0. The variable itself
    // stays set in this process, but the environment built for a child must lack it; the
    // comparison covers 27 characters, the name and its equals sign, so longer names do not match.
    // The outcome travels in the exit code, as a failed expectation inside the child would not
    // reach the parent.
    EXPECT_EXIT(
        {
            setenv("RECOMP_LAUNCHER_START_VIEW", "netplay_mode", 1);
            TempTree tree;
            FakeNetplay net;
            RecompLauncherCGameInfo gi = psx_info();
            gi.netplay_available = 1;
            gi.netplay = &net.table;
            auto m = new_model();
            launcher_model_init(m.get(), nullptr, &gi, nullptr);
            const bool first = m->view == 8 && m->netplay_mode == 1;
            launcher_model_init(m.get(), nullptr, &gi, nullptr);
            const bool second = m->view == 0;
            const char* env = getenv("RECOMP_LAUNCHER_START_VIEW");
            const bool untouched = env && std::strcmp(env, "netplay_mode") == 0;
            bool child_clean = true;
            std::vector<char*> child = psx_child_environment();
            for (char** e = child.data(); *e; ++e)
                child_clean = child_clean && std::strncmp(*e, "RECOMP_LAUNCHER_START_VIEW=", 27) != 0;
            std::exit(first && second && untouched && child_clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // "netplay" is not an accepted start value, even with netplay available, so the model opens on
    // the main view. A new child is needed because the one-time start view must still be unused.
    EXPECT_EXIT(
        {
            setenv("RECOMP_LAUNCHER_START_VIEW", "netplay", 1);
            TempTree tree;
            FakeNetplay net;
            RecompLauncherCGameInfo gi = psx_info();
            gi.netplay_available = 1;
            gi.netplay = &net.table;
            auto m = new_model();
            launcher_model_init(m.get(), nullptr, &gi, nullptr);
            std::exit(m->view == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The password comes from a record inside the save file when a save path is given, and from the
// text file only when there is none. A rejected record gives an empty password and no fallback.
TEST(LauncherModelPassword, RecordDigitsAndCheckByte)
{
    TempTree tree;
    uint8_t rec[LAUNCHER_PASSWORD_RECORD_SIZE] = {};
    // Record layout: 8 bytes of magic, the version at 8, twelve digits at 9 to 20 and the check
    // byte, computed from the digits, at 21.
    std::memcpy(rec, kLauncherPasswordMagic, 8);
    rec[8] = LAUNCHER_PASSWORD_VERSION;
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    std::memcpy(rec + 9, digits, 12);
    rec[21] = launcher_password_check_byte(digits);
    std::string file(100, '\0');
    // The record sits at offset 40 in a 100-byte file, so its digits begin at byte 49. The
    // surrounding zeros show that the offset is honoured and that nothing is read from the start
    // of the file.
    file.replace(40, sizeof rec, reinterpret_cast<const char*>(rec), sizeof rec);
    const std::string save = tree.write("save.srm", file);
    // A Windows line ending and a second line: only "9999-0000" may be shown, without the carriage
    // return.
    const std::string text = tree.write("pw.txt", "9999-0000\r\nsecond");

    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.password_file_path = save.c_str();
    gi.password_record_offset = 40;
    gi.password_text_path = text.c_str();
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // The twelve stored digits are shown in groups of four joined by dashes.
    EXPECT_STREQ(m->password_text, "1234-5678-1234");

    // Byte 40 + 9 + 3 = 52 is the fourth digit.
    file[40 + 9 + 3] = 9;  // a digit outside 1..8 rejects the record; the text file is not read
    tree.write("save.srm", file);
    // Reload reads the file again through the path given at init, so the change on disk takes
    // effect without another init.
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "");

    // Dropping the save path is what makes the text file count.
    gi.password_file_path = nullptr;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_STREQ(m->password_text, "9999-0000");

    gi.password_text_path = tree.root().c_str();  // a folder is not a text file
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_STREQ(m->password_text, "");
}

// Commit has two results: the settings go to the caller's record and the ROM path goes to rom.cfg,
// both in the working folder and beside the executable.
TEST(LauncherModelCommit, WritesTheRomSidecarHereAndBesideTheExecutable)
{
    TempTree tree;
    const std::string rom = tree.write("roms/Game.sfc", std::string(1024, 'r'));
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    RecompLauncherCSettings in{};
    auto m = new_model();
    launcher_model_init(m.get(), &in, &gi, rom.c_str());
    // Changed after init and in the model only, so finding 200 in the output shows that commit
    // copies the model's settings and not the record passed to init.
    m->settings.rewind_depth = 200;
    RecompLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.rewind_depth, 200);
    // The sidecar holds the full path and one newline. Init must strip that newline again for the
    // comparison at the end to hold.
    EXPECT_EQ(TempTree::read(tree.cwd() / "rom.cfg"), rom + "\n");
    EXPECT_EQ(TempTree::read(tree.exe() / "rom.cfg"), rom + "\n");

    // The next visit finds it again when no path is proposed.
    auto again = new_model();
    // With a null path init falls back to the sidecar. A new model is used so that the path cannot
    // be left over from the first one.
    launcher_model_init(again.get(), nullptr, &gi, nullptr);
    EXPECT_STREQ(again->rom_path, rom.c_str());
}
}  // namespace
