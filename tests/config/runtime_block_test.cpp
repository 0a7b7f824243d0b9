/*
 * Checks how game.toml text becomes a RuntimeConfig, how pad mode words become numbers, and how
 * one boolean in the [controller] table is edited in place. The RuntimeBlock tests pass TOML
 * strings to block(), which parses them and reads the tables against a fixed root, or to
 * error_of(), which reduces a failure to its message. The ControllerUpsert tests put a real file
 * on disk, run the edit and compare the bytes left behind, in a folder made before and deleted
 * after each test.
 */
#include "config/pad_modes.h"
#include "config/runtime_config.h"
#include "game_tables.h"
#include "psx/toml_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::RuntimeConfig;

const fs::path kRoot = "/games/proj";

// Exceptions from the parser and from the table reader both reach the caller unchanged; the checks
// for toml::type_error and std::out_of_range depend on that.
RuntimeConfig block(const std::string& text)
{
    return VelmoraV4::parse_runtime_block(VelmoraV4::toml_parse_text(text, "game.toml"), kRoot);
}

// Accepted text gives "(no error)", so a check for a fault message fails with a readable mismatch
// when nothing was thrown.
std::string error_of(const std::string& text)
{
    try {
        block(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Tables the reader does not use, here [game] and [recompiler], must leave the record as
// default-constructed. The values are then checked singly, because the equality alone would still
// hold after a default was changed in the declaration.
TEST(RuntimeBlock, DocumentWithoutTheTablesGivesTheDefaults)
{
    const RuntimeConfig d = block("[game]\nname = \"x\"\n[recompiler]\nstrict = false\n");
    EXPECT_EQ(d, RuntimeConfig{});
    // The defaults themselves, against the record's declaration.
    EXPECT_EQ(d.language, "en");
    for (bool on : {d.openbios, d.bios_hle, d.hle_scheduler, d.antialiasing, d.accurate_blending, d.low_latency_input,
                    d.offer_frame_interpolation, d.offer_skip_fmv, d.pgxp_position_fallback, d.multitap,
                    d.multitap_analog})
        EXPECT_TRUE(on);
    // A has_ flag tells a value given by the document from a default, so the two can differ:
    // multitap is true here while has_multitap is false.
    for (bool flag : {d.has_debug_port, d.has_window_title, d.has_controller, d.has_memcard_dir, d.has_disc_speed,
                      d.has_instant_max_per_frame, d.has_turbo_loads, d.has_offer_turbo_loads,
                      d.has_overlay_autocompile_cmd, d.has_overlay_autocompile_cmd_tcc, d.has_overlay_region_floor,
                      d.has_tavolin_timing, d.has_pgxp_tolerance, d.has_pgxp_position_fallback, d.has_pad_modes,
                      d.has_p1_device, d.has_p2_device, d.has_deadzone, d.has_multitap_port, d.has_multitap_analog,
                      d.has_multitap, d.has_anti_deadzone})
        EXPECT_FALSE(flag);
    // A failure in the loop prints the two numbers but no member name, so look for the row by its
    // expected value.
    const std::pair<int32_t, int32_t> numbers[] = {
        {d.renderer, 1}, {d.dithering, 1}, {d.vsync, 1}, {d.supersampling, 1}, {d.supersample, 1000},
        {d.anisotropic_filtering, 1}, {d.guest_cycle_scale, 1}, {d.depth24_trailing_margin, 8},
        {d.dynamic_resolution_min, 720}, {d.resolution_reference_lines, 240}, {d.fmv_skip_no_xa_hold, 4},
        {d.aspect_w, 4}, {d.aspect_h, 3}, {d.buffer_ms, 180}, {d.p1_mode, 1}, {d.p2_mode, 1}, {d.multitap_port, 1},
    };
    for (auto [value, expected] : numbers)
        EXPECT_EQ(value, expected);
    EXPECT_EQ(d.tavolin_timing_mode, "stock");
    EXPECT_EQ(d.pgxp_tolerance, 0.5);
    EXPECT_EQ(d.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(d.scanline_strength, 0.5);
    EXPECT_TRUE(d.warm_cd_routes.empty());
}

// The strongest key wins whatever the order in the text: [runtime] language, then [localization]
// default, then [localization] language. With ja, de and fr in those places the result is ja.
TEST(RuntimeBlock, LanguagePrecedenceAndOptions)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[localization]\nlanguage = \"fr\"\n", "fr"},
        {"[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n", "de"},
        {"[localization]\ndefault = \"de\"\nlanguage = \"fr\"\n", "de"},
        {"[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"ja\"\n", "ja"},
        {"[runtime]\nlanguage = \"ja\"\n", "ja"},
    };
    for (auto [text, language] : cases)
        EXPECT_EQ(block(text).language, language) << text;

    // An option needs a non-empty code, and a missing label is filled with the code. The third
    // entry has an empty code and the fourth none, so two remain and pt is labelled pt.
    const RuntimeConfig rc = block(R"([localization]
languages = [{code = "pt"}, {code = "en", label = "English"}, {code = ""}, {label = "none"}]
)");
    const std::vector<RuntimeConfig::LanguageOption> expected = {{"pt", "pt"}, {"en", "English"}};
    EXPECT_EQ(rc.languages, expected);
    EXPECT_TRUE(block("[localization]\nlanguages = \"en\"\n").languages.empty());
}

// Keys are applied in a fixed order, each step overriding the one before: default_analog, then
// p1_analog and p2_analog, then default_mode, then p1_mode and p2_mode. In the last row p1_analog
// first gives player one 2, default_mode then sets both to 1, and p2_mode finally makes player two
// 2.
TEST(RuntimeBlock, PadModeKeysFollowReadOrder)
{
    const struct {
        const char* keys;
        // Expected mode numbers, 1 for analog and 2 for digital. The word "weird" gives 1 although
        // default_analog = false asks for 2, so an unknown word means analog and does not keep the
        // earlier value.
        int32_t p1, p2;
    } cases[] = {
        {"default_analog = false", 2, 2},
        {"default_analog = false\np2_analog = true", 2, 1},
        {"default_mode = \"digital\"\np2_analog = true", 2, 2},
        {"p1_mode = \"Analog\"\ndefault_mode = \"DIGITAL\"", 1, 2},
        {"p1_mode = \"weird\"\ndefault_analog = false", 1, 2},
        {"p2_mode = \"digital\"\ndefault_mode = \"analog\"\np1_analog = false", 1, 2},
    };
    for (const auto& c : cases) {
        const RuntimeConfig rc = block(std::string("[controller]\n") + c.keys + "\n");
        EXPECT_EQ(rc.p1_mode, c.p1) << c.keys;
        EXPECT_EQ(rc.p2_mode, c.p2) << c.keys;
        EXPECT_TRUE(rc.has_pad_modes) << c.keys;
    }
    EXPECT_EQ(error_of("[controller]\np1_mode = \"hybrid\"\n"),
              "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
              "value. Use \"analog\" or \"digital\" here.");
}

// Several values sit on the edge of their range, 500 for buffer_ms, 60 for extra_late, 32767 for
// deadzone and 0 for anti_deadzone, so a bound that excluded its own end would show up here.
TEST(RuntimeBlock, SmallTablesKeepTheirValues)
{
    const RuntimeConfig rc = block(R"([tavolin_timing]
mode = "Easy"
extra_early = 0
extra_late = 60
[audio]
buffer_ms = 500
spu_hq = true
[controller]
p1_device = ""
p2_device = "pad0"
lock_mode = true
deadzone = 32767
anti_deadzone = 0
multitap_port = 2
multitap = false
multitap_analog = false
direct_shortcut = "fast_forward_toggle"
direct_shortcut_button = "l3"
experimental_jogcon_force_feedback_invert = true
)");
    EXPECT_TRUE(rc.has_tavolin_timing);
    EXPECT_EQ(rc.tavolin_timing_mode, "easy");
    EXPECT_EQ(rc.extra_late, 60);
    EXPECT_EQ(rc.buffer_ms, 500);
    EXPECT_TRUE(rc.spu_hq);
    // An empty device name counts as not given, so the flag stays down although the key is
    // present.
    EXPECT_FALSE(rc.has_p1_device);
    EXPECT_TRUE(rc.has_p2_device);
    EXPECT_EQ(rc.p2_device, "pad0");
    EXPECT_TRUE(rc.lock_mode);
    EXPECT_EQ(rc.deadzone, 32767);
    EXPECT_TRUE(rc.has_deadzone);
    EXPECT_TRUE(rc.has_anti_deadzone);
    EXPECT_EQ(rc.multitap_port, 2);
    EXPECT_TRUE(rc.has_multitap && rc.has_multitap_analog);
    EXPECT_FALSE(rc.multitap || rc.multitap_analog);
    EXPECT_EQ(rc.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(rc.direct_shortcut_button, "l3");
    EXPECT_TRUE(rc.experimental_jogcon_force_feedback_invert);
    // Other [controller] keys, lock_mode and the dead zones among them, must not look like a
    // choice of pad mode.
    EXPECT_FALSE(rc.has_pad_modes);

    // A bare [tavolin_timing] header already raises its flag and keeps the stock mode. A shortcut
    // button without a direct_shortcut is dropped quietly, while a shortcut without its button is
    // a fault.
    const RuntimeConfig empty = block("[tavolin_timing]\n[controller]\ndirect_shortcut_button = \"l3\"\n");
    EXPECT_TRUE(empty.has_tavolin_timing);
    EXPECT_EQ(empty.tavolin_timing_mode, "stock");
    EXPECT_EQ(empty.direct_shortcut_button, "");
}

TEST(RuntimeBlock, RuntimeTableValues)
{
    const RuntimeConfig rc = block(R"([runtime]
debug_port = 65535
window_title = "T"
controller = "DualShock"
memcard_dir = "cards"
disc_speed = "instant"
instant_max_per_frame = 4096
openbios = false
overlay_capture_persist_dir = "captures/run1"
turbo_loads = false
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -c"
idle_skip_store_counter_sites = ["0x80010000", "80020000"]
overlay_region_floor = 0x80010000
overlay_native_block = ["0x80030000"]
)");
    EXPECT_EQ(rc.debug_port, 65535);
    EXPECT_TRUE(rc.has_debug_port && rc.has_window_title && rc.has_controller && rc.has_memcard_dir);
    EXPECT_EQ(rc.controller, "dualshock");
    EXPECT_EQ(rc.memcard_dir, kRoot / "cards");
    EXPECT_EQ(rc.instant_max_per_frame, 4096u);
    EXPECT_FALSE(rc.openbios);
    // Unlike memcard_dir, this path is kept as the text given and is not joined to the root.
    EXPECT_EQ(rc.overlay_capture_persist_dir, "captures/run1");
    EXPECT_TRUE(rc.has_turbo_loads);
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
    // Addresses in these lists are hexadecimal strings, with or without the 0x prefix.
    EXPECT_EQ(rc.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x80010000, 0x80020000}));
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(rc.overlay_native_block, (std::vector<uint32_t>{0x80030000}));

    EXPECT_EQ(block("[runtime]\nmemcard_dir = \"/abs/cards\"\n").memcard_dir, "/abs/cards");
    EXPECT_EQ(block("[runtime]\noverlay_region_floor = \"8001FFFF\"\n").overlay_region_floor, 0x8001FFFFu);
    // The range applies to the physical part of the address, while the prefix is kept in the
    // result. 0xA07FFFFF without its KSEG1 bits is 0x7FFFFF, the last accepted value.
    EXPECT_EQ(block("[runtime]\noverlay_region_floor = 0xA07FFFFF\n").overlay_region_floor, 0xA07FFFFFu);
    // Two dots are refused only as a whole path component. "a...b" and "x/..y" merely contain them
    // and must pass, as must the empty path.
    for (const char* dir : {"a...b", "", "x/..y"})
        EXPECT_EQ(block(std::string("[runtime]\noverlay_capture_persist_dir = \"") + dir + "\"\n")
                      .overlay_capture_persist_dir,
                  dir);
}

TEST(RuntimeBlock, RangeAndRuleFaults)
{
    // Shared start of the floor messages. The value after it is printed as eight hexadecimal
    // digits when it fits in 32 bits, so 0x8000 becomes 0x00008000; -1 and 4294967296 do not fit
    // and appear in decimal.
    const std::string floor = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                              "prefix allowed): ";
    // A capture folder counts as absolute with a leading slash, a drive letter or leading
    // backslashes, and both kinds of slash separate components when looking for "..". Rows in
    // single quotes use TOML literal strings, where a backslash is an ordinary character.
    const std::pair<std::string, std::string> cases[] = {
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_capture_persist_dir = \"/captures\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:captures\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\\\share\\x'",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = 'a\\..'",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 0x8000", floor + "0x00008000"},
        {"[runtime]\noverlay_region_floor = \"0x00800000\"", floor + "0x00800000"},
        {"[runtime]\noverlay_region_floor = 4294967296", floor + "4294967296"},
        {"[runtime]\noverlay_region_floor = -1", floor + "-1"},
        {"[tavolin_timing]\nextra_late = 61", "[tavolin_timing] extra_late out of range (0..60): 61"},
        {"[tavolin_timing]\nextra_early = -1", "[tavolin_timing] extra_early out of range (0..60): -1"},
        {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone = -1", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"l3\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"[controller]\ndirect_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        // Table order decides which of two faults is reported.
        {"[controller]\ndeadzone = -1\n[audio]\nbuffer_ms = 1", "[audio] buffer_ms out of range (30..500): 1"},
        {"[runtime]\ndebug_port = -1\n[localization]\nlanguages = [1]", "bad_cast"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = error_of(text + "\n");
        // This marker stands for a type error worded by the TOML library, so only a fragment is
        // looked for. Its row has a bad debug_port as well: [localization] is read before
        // [runtime], so the languages fault comes out first.
        if (message == "bad_cast")
            EXPECT_NE(error.find("bad_cast"), std::string::npos) << text << "\n" << error;
        else
            EXPECT_EQ(error, message) << text;
    }
}

// The single [runtime.warm_cd_route] table and the [[runtime.warm_cd_routes]] array fill one list,
// the single table's route first. Routes clash only if both arm_lba and the first LBA match, so
// arm 100 may appear twice here, with 200 and with 300.
TEST(RuntimeBlock, WarmRoutes)
{
    ::testing::internal::CaptureStderr();
    const RuntimeConfig rc = block(R"([runtime.warm_cd_route]
arm_lba = 100
lbas = [200, 201]
instant_max_per_frame = 8
[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [300]
[[runtime.warm_cd_routes]]
arm_lba = 2147483647
lbas = [0]
)");
    // Reading the text also ends the capture, which has to happen before the next one starts
    // because GoogleTest allows one stderr capture at a time. The exact match shows that the array
    // entries add no warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmora: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    // A route without instant_max_per_frame gets 32.
    const std::vector<RuntimeConfig::WarmCdRoute> expected = {
        {100, {200, 201}, 8}, {100, {300}, 32}, {2147483647, {0}, 32}};
    EXPECT_EQ(rc.warm_cd_routes, expected);

    // Builds a list of n LBAs: lbas(3) gives "[0,1,2,]". TOML allows the comma after the last
    // element.
    auto lbas = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i)
            s += std::to_string(i) + ",";
        return s + "]";
    };
    EXPECT_EQ(block("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas(64) + "\n").warm_cd_routes.at(0).lbas.size(),
              64u);
    // One route more than the limit of 16. Every arm_lba differs, so the duplicate rule cannot be
    // what rejects the list.
    std::string seventeen = "[runtime]\nwarm_cd_routes = [";
    for (int i = 0; i < 17; ++i)
        seventeen += "{arm_lba = " + std::to_string(i) + ", lbas = [1]},";
    seventeen += "]\n";

    ::testing::internal::CaptureStderr();
    // Entry numbers count from zero within the array only. In the first row the single table holds
    // arm 5 with LBA 9, and array entry 1 clashes with it although its list goes on to 10, because
    // only the first LBA is compared.
    const std::pair<std::string, std::string> faults[] = {
        {"[runtime.warm_cd_route]\narm_lba = 5\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [9, 10]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 5 / first LBA 9"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lbas(65),
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime.warm_cd_route]\nlbas = [1]", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 3", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {seventeen, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1]}, 5]", "[[runtime.warm_cd_routes]] entries must be tables"},
    };
    // Stderr stays captured during the loop, since rows with the single table can print the
    // deprecation warning; that output is thrown away afterwards.
    for (const auto& [text, message] : faults)
        EXPECT_EQ(error_of(text + "\n"), message) << text;
    ::testing::internal::GetCapturedStderr();
}

TEST(RuntimeBlock, CycleScaleGate)
{
    const RuntimeConfig one = block("[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
                                    "guest_cycle_scale_gate = {addr = 0x80001000, value = 7}\n");
    EXPECT_EQ(one.guest_cycle_scale, 64);
    EXPECT_TRUE(one.guest_cycle_scale_gated);
    // Members are in the order addr, size, mask, value. Size and mask were left out of the
    // document and take 4 and 0xFFFFFFFF.
    const std::vector<RuntimeConfig::GuestCycleScaleGatePred> expected = {{0x80001000, 4, 0xFFFFFFFF, 7}};
    EXPECT_EQ(one.guest_cycle_scale_gate, expected);
    // No predicates is a valid gate, unlike an empty warm_cd_routes array, which is a fault.
    EXPECT_TRUE(block("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gate.empty());
    // 0x80001002 is a multiple of 2 but not of 4, so it is aligned for this size; the same address
    // with size 4 is refused below.
    EXPECT_EQ(block("[timing]\nguest_cycle_scale_gate = [{addr = 0x80001002, value = 1, size = 2, mask = 0xFF}]\n")
                  .guest_cycle_scale_gate.at(0),
              (RuntimeConfig::GuestCycleScaleGatePred{0x80001002, 2, 0xFF, 1}));

    const std::string addr = "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // Nine entries, one over the limit, and each is wrong in itself with size 3 and no addr.
    // Getting the count message shows that the number of predicates is checked before their
    // contents.
    std::string nine = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < 9; ++i)
        nine += "{size = 3},";
    // Values and masks have to fit in 32 unsigned bits. 4294967296 is one too many, and a mask of
    // -1 is refused rather than taken as all ones.
    const std::pair<std::string, std::string> faults[] = {
        {"guest_cycle_scale_gate = {addr = 0x80001002, value = 1, size = 4}", addr},
        {"guest_cycle_scale_gate = {addr = 0x00800000, value = 1}", addr},
        {"guest_cycle_scale_gate = {addr = 0x80001000, value = 1, size = 3}", addr},
        {"guest_cycle_scale_gate = {addr = 0x80001000, value = 4294967296}",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        {"guest_cycle_scale_gate = {addr = 0, value = 0, mask = -1}",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
    };
    for (const auto& [text, message] : faults)
        EXPECT_EQ(error_of("[timing]\n" + text + "\n"), message) << text;
    EXPECT_EQ(error_of(nine + "]\n"), "[timing] guest_cycle_scale_gate: at most 8 predicates");
    // A predicate lacking its value has no message of its own; std::out_of_range comes through
    // instead.
    EXPECT_THROW(block("[timing]\nguest_cycle_scale_gate = {addr = 0}\n"), std::out_of_range);
}

// Wrong types must reach the caller as the library's toml::type_error. A table name bound to
// something else is reported from contains(key), the floor, which may be a string or an integer,
// from as_integer(), and the other rows as bad_cast.
TEST(RuntimeBlock, WrongTypesAreTheLibrarysTypeErrors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"controller = [1]\n", "toml::value::contains(key)"},
        {"runtime = 3\n", "toml::value::contains(key)"},
        {"tavolin_timing = \"x\"\n", "toml::value::contains(key)"},
        {"[controller]\nlock_mode = 1\n", "bad_cast"},
        {"[runtime]\ndebug_port = \"1\"\n", "bad_cast"},
        {"[runtime]\noverlay_region_floor = 1.5\n", "toml::value::as_integer()"},
        {"[runtime]\nwarm_cd_route = 1\n", "bad_cast"},
        {"[runtime]\noverlay_native_block = [1]\n", "bad_cast"},
        {"[runtime.warm_cd_route]\narm_lba = 1\nlbas = [\"1\"]\n", "bad_cast"},
        {"[audio]\nspu_hq = \"yes\"\n", "bad_cast"},
        {"[localization]\nlanguages = [\"en\"]\n", "bad_cast"},
    };
    ::testing::internal::CaptureStderr();
    for (auto [text, fragment] : cases) {
        try {
            block(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const toml::type_error& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << text << "\n" << e.what();
        }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_THROW(VelmoraV4::parse_runtime_block(toml::value(3), kRoot), toml::type_error);
}

// The game.toml reader and the settings reader differ on one word here: hybrid throws in the first
// and means analog in the second. 7 is no mode number, so seeing it proves that the fallback
// argument came back.
TEST(PadMode, WordsAndFallback)
{
    const struct {
        const char* word;
        int game, settings;
    } cases[] = {
        {"analog", 1, 1}, {"ANALOG", 1, 1}, {"Digital", 2, 2}, {"digital", 2, 2},
        {"dualshock", 7, 7}, {"", 7, 7}, {"Hybrid", -1, 1},
    };
    for (const auto& c : cases) {
        if (c.game < 0)
            EXPECT_THROW(VelmoraV4::pad_mode_from_string(c.word, 7), std::runtime_error);
        else
            EXPECT_EQ(VelmoraV4::pad_mode_from_string(c.word, 7), c.game) << c.word;
        EXPECT_EQ(VelmoraV4::pad_mode_from_settings_string(c.word, 7), c.settings) << c.word;
    }
    EXPECT_STREQ(VelmoraV4::pad_mode_to_string(2), "digital");
    EXPECT_STREQ(VelmoraV4::pad_mode_to_string(1), "analog");
    EXPECT_STREQ(VelmoraV4::pad_mode_to_string(0), "analog");
}

// The process id in the folder name keeps test processes running at the same time apart. path_
// names no file until a test puts text there.
class ControllerUpsert : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("velmora_upsert_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = dir_ / "game.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps carriage returns visible to the comparison. A file that cannot be opened
    // reads as an empty string.
    std::string slurp() const
    {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the edit under test opens the file.
    void put(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

    fs::path dir_;
    fs::path path_;
};

// The matched line is rewritten whole, which drops a comment at its end and the extra blanks
// before '='.
TEST_F(ControllerUpsert, EditsOnlyTheOneLine)
{
    // The key has to match in full: multitap is not taken for multitap_analog. An array-of-tables
    // header, [[controller]], does not count as the table, so a new one is appended.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        // Replaced in place; comments and neighbours stay byte for byte.
        {"# top\n[controller]\n# pads\nmultitap_analog = false  # old\nlock_mode = true\n\n[video]\nx = 1\n",
         "# top\n[controller]\n# pads\nmultitap_analog = true\nlock_mode = true\n\n[video]\nx = 1\n"},
        // Added after the table's last line, before the blank lines that part it from the next.
        {"[controller]\nlock_mode = true\n\n\n[video]\n", "[controller]\nlock_mode = true\nmultitap_analog = true\n\n\n[video]\n"},
        {"[controller]\n\n[video]\n", "[controller]\nmultitap_analog = true\n\n[video]\n"},
        // A commented-out assignment is not the key.
        {"[controller]\n#multitap_analog = false\n", "[controller]\n#multitap_analog = false\nmultitap_analog = true\n"},
        // Blanks inside the header and before '=' are still the table and the key.
        {"[ controller ]\nmultitap_analog   = false\n", "[ controller ]\nmultitap_analog = true\n"},
        {"[controller]\nmultitap = false\n", "[controller]\nmultitap = false\nmultitap_analog = true\n"},
        // No table: appended after a blank line; a missing final line feed is supplied first.
        {"[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"", "\n[controller]\nmultitap_analog = true\n"},
        {"[[controller]]\nx = 1\n", "[[controller]]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
        // Line ends: carriage returns go, a missing final line feed stays missing.
        {"[controller]\r\nmultitap_analog = false\r\n", "[controller]\nmultitap_analog = true\n"},
        {"[controller]\nmultitap_analog = false", "[controller]\nmultitap_analog = true"},
    };
    for (const auto& c : cases) {
        put(c.before);
        EXPECT_TRUE(VelmoraV4::upsert_game_toml_controller_bool(path_, "multitap_analog", true)) << c.before;
        EXPECT_EQ(slurp(), c.after) << c.before;
    }
    // A missing file is treated like an empty one and created, with the blank line still in front
    // of the header.
    fs::remove(path_);
    EXPECT_TRUE(VelmoraV4::upsert_game_toml_controller_bool(path_, "lock_mode", false));
    EXPECT_EQ(slurp(), "\n[controller]\nlock_mode = false\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);  // no temporary left
}

// An inline table or a dotted key already defines controller, and TOML forbids defining it again
// with a [controller] header. The edit therefore gives up and leaves the file as it was; blanks
// around the dotted key do not hide it.
TEST_F(ControllerUpsert, RefusesWhatALineEditWouldBreak)
{
    for (const char* text : {"controller = { multitap_analog = false }\n", "controller.multitap = true\n[video]\n",
                             " controller  .lock_mode = true\n"}) {
        put(text);
        EXPECT_FALSE(VelmoraV4::upsert_game_toml_controller_bool(path_, "multitap_analog", true)) << text;
        EXPECT_EQ(slurp(), text);
    }
    put("[controller]\n");
    EXPECT_FALSE(VelmoraV4::upsert_game_toml_controller_bool(path_, "", true));
    EXPECT_FALSE(VelmoraV4::upsert_game_toml_controller_bool(path_, nullptr, true));
    EXPECT_EQ(slurp(), "[controller]\n");
    // Something that is not a readable file is never replaced by a fresh table.
    fs::create_directories(dir_ / "folder.toml");
    EXPECT_FALSE(VelmoraV4::upsert_game_toml_controller_bool(dir_ / "folder.toml", "lock_mode", true));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.toml"));
    // A missing file is created, but only in a folder that exists.
    EXPECT_FALSE(VelmoraV4::upsert_game_toml_controller_bool(dir_ / "no_dir" / "game.toml", "lock_mode", true));
}

}  // namespace
