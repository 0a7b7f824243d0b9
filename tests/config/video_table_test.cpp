/*
 * Checks how text in the game's TOML becomes a RuntimeConfig, first for the [video] table and then
 * for the [quality.*] presets laid over it. Small helpers wrap a snippet in a document, parse it
 * and hand back either the record or the message of what was thrown, so the tests can be tables of
 * input and expected result. The grammar tests call the value parsers directly and also check that
 * a refused text leaves the outputs alone. The preset tests compare each preset with the record
 * the same document gives without presets. Messages are compared in full nearly throughout, so
 * rewording one in the parser means changing its row here.
 */
#include "config/game_config.h"
#include "config/quality_presets.h"
#include "config/video_values.h"
#include "game_tables.h"
#include "psx/toml_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::RuntimeConfig;

// Relative paths in a document are resolved against this directory; the post_shader checks depend
// on it.
const fs::path kRoot = "/games/proj";
// Appears as the prefix of the messages about the shape of [quality], so it is passed to the
// preset reader along with the root.
const fs::path kConfig = "/games/proj/game.toml";

// The second argument is only a name for the text; the document comes from the string.
toml::value doc(const std::string& text)
{
    return VelmoraV4::toml_parse_text(text, "game.toml");
}

// The [video] header is put in front, so callers pass bare key lines, several of them if joined
// with a newline. Whatever the parser throws passes straight through.
RuntimeConfig video(const std::string& lines)
{
    return VelmoraV4::parse_runtime_block(doc("[video]\n" + lines + "\n"), kRoot);
}

// The message, or "type error" for the library's own type error.
std::string video_error(const std::string& lines)
{
    // The library's type error has to be caught before std::exception, its base, or its long
    // library text would be returned in place of the short marker the fault table expects.
    try {
        video(lines);
    } catch (const toml::type_error&) {
        return "type error";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(VideoGrammar, InternalResolution)
{
    // Names match in either case and stand for a line count, with two special results: -1 for the
    // display and 1 for native. Plain digits are read as decimal, so "0720" gives 720 and not the
    // octal 464.
    const std::pair<const char*, int> accepted[] = {
        {"DISPLAY", -1}, {"Native", 1}, {"native", 1}, {"720p", 720}, {"1080P", 1080}, {"1440p", 1440},
        {"4K", 2160}, {"5k", 2880}, {"8k", 4320}, {"1080", 1080}, {"8640", 8640}, {"0720", 720}, {"2", 2},
    };
    for (auto [text, lines] : accepted) {
        // Zero is not an expected result in any row, so a parser that reports success without
        // storing a value is noticed.
        int out = 0;
        EXPECT_TRUE(psx_ir_parse(text, &out)) << text;
        EXPECT_EQ(out, lines) << text;
    }
    // 8641 is one above the highest accepted count, and the eleven-digit number does not fit an
    // int. "1" is refused as text although "native" yields the value 1. Signs, surrounding spaces
    // and trailing letters are refused as well.
    for (const char* text : {"8641", "9999", "99999999999", "1", "0", "12a", "", "+720", " 720", "720 ", "1080i", "4 k"}) {
        int out = 77;
        EXPECT_FALSE(psx_ir_parse(text, &out)) << text;
        // A refused text must not touch the output, so a caller can keep its earlier value there.
        EXPECT_EQ(out, 77) << text;
    }
    // A null text is an ordinary refusal, not a crash.
    int out = 77;
    EXPECT_FALSE(psx_ir_parse(nullptr, &out));
    // Pins the position of this entry: code that uses the preset table by index would be affected
    // if the rows were reordered.
    EXPECT_STREQ(k_psx_ir_presets[7].label, "Match display");
}

TEST(VideoGrammar, AspectRatioAndNumbers)
{
    // Spaces and a plus sign are accepted in front of either number, as in " 16:+9" and "16: 9". A
    // space after the last number is not, as the refused "16:9 " below shows.
    const struct {
        const char* text;
        int w, h;
    } accepted[] = {{"4:3", 4, 3}, {"16:9", 16, 9}, {"21:9", 21, 9}, {"32:9", 32, 9}, {" 16:+9", 16, 9}, {"16: 9", 16, 9}};
    for (const auto& c : accepted) {
        int w = 0, h = 0;
        EXPECT_TRUE(VelmoraV4::parse_aspect_ratio(c.text, w, h)) << c.text;
        EXPECT_EQ(std::pair(w, h), std::pair(c.w, c.h)) << c.text;
    }
    // The limits apply to the ratio: 5:4 is 1.25 and falls below 4:3, while 33:9 is just past
    // 32:9. "-16:-9" would divide to an allowed ratio, yet it is refused for its signs, and
    // "99999999999:9" has a number too large for an int.
    for (const char* text : {"5:4", "3:4", "33:9", "16:0", "4:4", "100:9", ":9", "16:", "16:9 ", "16", "a:b", "16:9:1",
                             "-16:-9", "99999999999:9"}) {
        int w = 7, h = 7;
        EXPECT_FALSE(VelmoraV4::parse_aspect_ratio(text, w, h)) << text;
        // Both outputs keep their 7, so a refusal never leaves a half-written pair such as a new
        // width with an old height.
        EXPECT_EQ(std::pair(w, h), std::pair(7, 7)) << text;
    }

    // One key of each kind: an integer is widened to a double, a float is returned as it is, and
    // the string and the boolean are refused below.
    const toml::value t = doc("i = 1\nf = 0.25\ns = \"1\"\nb = true\n");
    EXPECT_EQ(VelmoraV4::toml_number(t, "i"), 1.0);
    EXPECT_EQ(VelmoraV4::toml_number(t, "f"), 0.25);
    for (const char* key : {"s", "b"}) {
        try {
            VelmoraV4::toml_number(t, key);
            // Reached only if nothing was thrown; it records a failure without ending the loop, so
            // the other key is still tried.
            ADD_FAILURE() << key;
        } catch (const toml::type_error& e) {
            // Only a fragment is compared because the rest of the text belongs to the library. It
            // shows that the error is the one from reading the value as a float.
            EXPECT_NE(std::string(e.what()).find("toml::value::as_floating()"), std::string::npos) << e.what();
        }
    }
    // A missing key is a different exception from a wrong type, so a caller can tell the two
    // apart.
    EXPECT_THROW(VelmoraV4::toml_number(t, "missing"), std::out_of_range);
}

TEST(VideoTable, AcceptedValues)
{
    using Get = std::function<double(const RuntimeConfig&)>;
    // Each getter returns a double so that integers, booleans, enumerated settings and floats fit
    // in one table. A double holds any 32-bit integer exactly, so nothing is lost in the
    // comparison.
    const Get internal = [](const RuntimeConfig& r) { return r.internal_resolution; };
    const Get dyn_min = [](const RuntimeConfig& r) { return r.dynamic_resolution_min; };
    // Stored in thousandths: 2.25 becomes 2250 and 4.0 becomes 4000. 1.0005 becomes 1001, so the
    // product is rounded and not cut to 1000.
    const Get supersample = [](const RuntimeConfig& r) { return r.supersample; };
    // This key is clamped where others refuse: 1.7 becomes 1.0 and -3 becomes 0.0. NaN cannot be
    // clamped by comparison and ends up as 0.5.
    const Get strength = [](const RuntimeConfig& r) { return r.scanline_strength; };
    // The stored numbers are 0 for immediate, 1 for vsync, 2 for vrr and -1 for adaptive, so a
    // test for "nonzero" does not mean plain vsync.
    const Get vsync = [](const RuntimeConfig& r) { return r.vsync; };
    const Get dithering = [](const RuntimeConfig& r) { return r.dithering; };
    // Some rows pack two fields into one number. For aspect_ratio, 21:9 gives 21 * 100 + 9 = 2109.
    // For pgxp_position_fallback the presence flag counts 1 and the value 2, so 1 means that the
    // key was present and false. The 0x180010000 row shows that only the low 32 bits of an address
    // are kept, giving 0x80010000, and a movie id of -1 becomes 0xFFFFFFFF.
    const struct {
        const char* line;
        Get get;
        double expected;
    } cases[] = {
        {"supersampling = 32", [](const RuntimeConfig& r) { return r.supersampling; }, 32},
        {"depth24_trailing_margin = 0", [](const RuntimeConfig& r) { return r.depth24_trailing_margin; }, 0},
        {"internal_resolution = 1080", internal, 1080},
        {"internal_resolution = \"1080P\"", internal, 1080},
        {"internal_resolution = \"native\"", internal, 1},
        {"internal_resolution = \"Display\"", internal, -1},
        {"internal_resolution = 2", internal, 2},
        {"dynamic_resolution_min = \"4k\"", dyn_min, 2160},
        {"resolution_reference_lines = 1024", [](const RuntimeConfig& r) { return r.resolution_reference_lines; }, 1024},
        {"match_display_max_lines = 0", [](const RuntimeConfig& r) { return r.match_display_max_lines; }, 0},
        {"match_display_max_lines = 240", [](const RuntimeConfig& r) { return r.match_display_max_lines; }, 240},
        {"match_display_max_lines = 8640", [](const RuntimeConfig& r) { return r.match_display_max_lines; }, 8640},
        {"window_width = 7680", [](const RuntimeConfig& r) { return r.window_width; }, 7680},
        {"antialiasing_mode = \"fxaa_hq\"", [](const RuntimeConfig& r) { return r.antialiasing_mode; }, 2},
        {"bloom = 2", [](const RuntimeConfig& r) { return r.bloom; }, 2},
        {"bloom = 0.5", [](const RuntimeConfig& r) { return r.bloom; }, 0.5},
        {"supersample = 1", supersample, 1000},
        {"supersample = 2.25", supersample, 2250},
        {"supersample = 4.0", supersample, 4000},
        {"supersample = 1.0005", supersample, 1001},
        {"texture_filtering = \"xbr\"", [](const RuntimeConfig& r) { return r.texture_filtering; }, 3},
        {"fmv_filter = \"bicubic\"", [](const RuntimeConfig& r) { return r.fmv_filter; }, 3},
        {"renderer = \"vulkan\"", [](const RuntimeConfig& r) { return r.renderer; }, 2},
        {"renderer = \"software\"", [](const RuntimeConfig& r) { return r.renderer; }, 0},
        {"pgxp_tolerance = -3", [](const RuntimeConfig& r) { return r.pgxp_tolerance; }, -3},
        {"pgxp_tolerance = 2", [](const RuntimeConfig& r) { return r.has_pgxp_tolerance; }, 1},
        {"pgxp_position_fallback = false", [](const RuntimeConfig& r) { return r.has_pgxp_position_fallback + 2 * r.pgxp_position_fallback; }, 1},
        {"texture_lod = \"mipmap\"", [](const RuntimeConfig& r) { return r.texture_lod; }, 1},
        {"anisotropic_filtering = 16", [](const RuntimeConfig& r) { return r.anisotropic_filtering; }, 16},
        {"dithering = \"scaled\"", dithering, 1},
        {"dithering = \"fine\"", dithering, 2},
        {"dithering = \"off\"", dithering, 0},
        {"pgxp_depth_threshold = 100", [](const RuntimeConfig& r) { return r.pgxp_depth_threshold; }, 100},
        {"pgxp_seam = \"wide\"", [](const RuntimeConfig& r) { return r.pgxp_seam; }, 2},
        {"crt_filter = \"trinitron\"", [](const RuntimeConfig& r) { return r.crt_filter; }, 3},
        {"scanline_strength = 1.7", strength, 1.0},
        {"scanline_strength = -3", strength, 0.0},
        {"scanline_strength = 0.25", strength, 0.25},
        {"scanline_strength = nan", strength, 0.5},
        {"fmv_skip_total_table = 0x180010000", [](const RuntimeConfig& r) { return r.fmv_skip_total_table; }, 0x80010000},
        {"fmv_skip_movie_id = -1", [](const RuntimeConfig& r) { return r.fmv_skip_movie_id; }, 0xFFFFFFFF},
        {"fmv_skip_no_xa_hold = 3600", [](const RuntimeConfig& r) { return r.fmv_skip_no_xa_hold; }, 3600},
        {"fmv_skip_no_xa_hold = 4", [](const RuntimeConfig& r) { return r.fmv_skip_no_xa_hold; }, 4},
        {"frame_generation_method = \"reprojection\"", [](const RuntimeConfig& r) { return r.frame_generation_method; }, 1},
        {"vsync = \"immediate\"", vsync, 0},
        {"vsync = \"vsync\"", vsync, 1},
        {"vsync = \"vrr\"", vsync, 2},
        {"vsync = \"adaptive\"", vsync, -1},
        {"frame_interpolation_fps = 90", [](const RuntimeConfig& r) { return r.frame_interpolation_fps; }, 90},
        {"frame_interpolation_fps = 0", [](const RuntimeConfig& r) { return r.frame_interpolation_fps; }, 0},
        {"aspect_ratio = \"21:9\"", [](const RuntimeConfig& r) { return r.aspect_w * 100 + r.aspect_h; }, 2109},
        {"offer_skip_fmv = false", [](const RuntimeConfig& r) { return r.offer_skip_fmv; }, 0},
        {"present_thread = true", [](const RuntimeConfig& r) { return r.present_thread; }, 1},
    };
    // Each row is parsed as its own document, so rows cannot influence one another. A row that is
    // refused throws out of the loop and ends the test, and the later rows are not tried.
    for (const auto& c : cases)
        EXPECT_EQ(c.get(video(c.line)), c.expected) << c.line;

    // A relative path is joined to the root, while the absolute one in the next check replaces it,
    // as the path operator does.
    EXPECT_EQ(video("post_shader = \"shaders/crt.glsl\"").post_shader, kRoot / "shaders/crt.glsl");
    EXPECT_EQ(video("post_shader = \"/abs/crt.glsl\"").post_shader, "/abs/crt.glsl");
    EXPECT_EQ(video("post_shader = \"\"").post_shader, fs::path());
}

TEST(VideoTable, Faults)
{
    // One message serves a number outside the range, an unknown name and a wrong type alike, so
    // 1080.0 and true give this text and not the type error marker. The integer 1 is refused too,
    // although the name "native" stores 1.
    const std::string ir = "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                           "number of lines";
    // Same wording under the other key's name, which shows that the shared value parser reports
    // the key it was called for.
    const std::string dyn = "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                            "a number of lines";
    // Most rows sit one step outside a limit, such as 33 for 1..32. 4294967386 is 2^32 + 90:
    // narrowed to 32 bits before the check it would turn into a valid 90, so the check has to come
    // first. NaN fails every comparison, so a test written as "below or above the limit" would let
    // it through. Setting names such as "FXAA" and "On" are matched by case, unlike the resolution
    // names.
    const std::pair<std::string, std::string> cases[] = {
        {"supersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"internal_resolution = 1", ir},
        {"internal_resolution = 0", ir},
        {"internal_resolution = 8641", ir},
        {"internal_resolution = 1080.0", ir},
        {"internal_resolution = \"1080i\"", ir},
        {"internal_resolution = true", ir},
        {"dynamic_resolution_min = 1", dyn},
        {"resolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"match_display_max_lines = 239", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
        {"match_display_max_lines = 8641", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 8641"},
        {"window_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"antialiasing_mode = \"FXAA\"", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"bloom = 2.0001", "[video] bloom out of range (0.0..2.0): 2.0001"},
        {"bloom = -0.1", "[video] bloom out of range (0.0..2.0): -0.1"},
        {"bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"bloom = \"1\"", "type error"},
        {"supersample = 0.99", "[video] supersample out of range (1.0..4.0): 0.99"},
        {"supersample = 4.01", "[video] supersample out of range (1.0..4.0): 4.01"},
        {"supersample = nan", "[video] supersample out of range (1.0..4.0): nan"},
        {"supersample = \"2\"", "type error"},
        {"texture_filtering = \"trilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": trilinear"},
        {"fmv_filter = \"Sharp\"",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Sharp"},
        {"renderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"renderer = 1", "type error"},
        {"texture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"anisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"},
        {"dithering = \"coarse\"", "[video] dithering must be \"on\", \"fine\" or \"off\": coarse"},
        {"pgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"crt_filter = \"lcd\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"frame_generation_method = \"warp\"",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
        {"vsync = \"On\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"frame_interpolation_fps = 1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = 4294967386", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect_ratio = \"3:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
        {"aspect_ratio = \"33:9\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 33:9"},
        {"scanlines = 1", "type error"},
        {"fmv_skip_total_table = \"0x80010000\"", "type error"},
        {"scanline_strength = \"x\"", "type error"},
        // Key order decides which fault is reported.
        {"window_width = 1\nsupersampling = 0", "[video] supersampling out of range (1..32): 0"},
    };
    // In the last row the message names supersampling although window_width is written first: the
    // parser's own order of keys counts, not the order in the text.
    for (const auto& [lines, message] : cases)
        EXPECT_EQ(video_error(lines), message) << lines;
    // A [video] that is no table at all is a type error here. The preset reader treats the same
    // mistake differently, as the video = 5 case further down shows.
    EXPECT_THROW(VelmoraV4::parse_runtime_block(doc("video = 3\n"), kRoot), toml::type_error);
}

// Unlike video(), this takes a whole document, because the tests need [quality.*], [audio] and
// [video] side by side.
std::vector<VelmoraV4::QualityPreset> presets(const std::string& text)
{
    return VelmoraV4::parse_quality_presets(doc(text), kConfig, kRoot);
}

// There is no separate branch for the library's type error: the preset reader puts its own prefix
// on such errors, and the tests look at that text.
std::string preset_error(const std::string& text)
{
    try {
        presets(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(QualityPresets, PresetsAreTheGamesRecordWithTheirKeysApplied)
{
    // A document with no [quality] table and one with an empty table both give an empty list, not
    // an error.
    EXPECT_TRUE(presets("[video]\nbloom = 1\n").empty());
    EXPECT_TRUE(presets("[quality]\n").empty());

    // The [audio] key is there so that the comparison also covers a setting from outside [video],
    // which the presets must carry over.
    const std::string game = "[video]\nbloom = 1.5\nrenderer = \"software\"\n[audio]\nbuffer_ms = 100\n";
    // The record without any preset, used as the base for each comparison below.
    const RuntimeConfig own = VelmoraV4::parse_runtime_block(doc(game), kRoot);
    // The presets are written as ultra, medium, low on purpose, and high is left out. The list
    // comes back by rank with no placeholder for the missing one.
    const auto list = presets(game + "[quality.ultra]\n[quality.medium]\nsupersample = 2.0\n"
                                     "[quality.low]\ndithering = \"fine\"\nbloom = 0\nanisotropic_filtering = 2\n");
    // Fatal on a mismatch, since the next lines index the list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "low");
    EXPECT_EQ(list[1].name, "medium");
    EXPECT_EQ(list[2].name, "ultra");
    EXPECT_EQ(list[0].keys, (std::vector<std::string>{"dithering", "bloom", "anisotropic_filtering"}));
    // The expected record is the game's own plus exactly the three changed fields. Comparing whole
    // records also catches a preset that resets something it did not name, such as the software
    // renderer. The game's bloom of 1.5 is replaced by 0, so a zero counts as a given value.
    RuntimeConfig low = own;
    low.dithering = 2;
    low.bloom = 0;
    low.anisotropic_filtering = 2;
    EXPECT_EQ(list[0].runtime, low);
    RuntimeConfig medium = own;
    // 2.0 in thousandths.
    medium.supersample = 2000;
    EXPECT_EQ(list[1].runtime, medium);
    EXPECT_EQ(list[1].keys, std::vector<std::string>{"supersample"});
    // A preset with no keys is still listed and equals the game's own settings.
    EXPECT_EQ(list[2].runtime, own);
    EXPECT_TRUE(list[2].keys.empty());

    // Without a [video] table of its own the game keeps its defaults.
    const auto bare = presets("[quality.low]\ndithering = \"fine\"\n");
    // With no [video] in the document there is nothing to overlay, and the preset's key still has
    // to take effect.
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].runtime.dithering, 2);
    // A [video] that is not a table is replaced when the preset is applied, so this loads even
    // though parse_runtime_block alone throws for such a document.
    const auto inline_video = presets("video = 5\n[quality.high]\nbloom = 1\n");
    EXPECT_EQ(inline_video.at(0).runtime.bloom, 1.0f);

    // Keys come in file order, not the library's.
    const auto ordered = presets("[quality.high]\ntexture_lod = \"mipmap\"\npgxp_seam = \"fine\"\nbloom = 1\n");
    EXPECT_EQ(ordered.at(0).keys, (std::vector<std::string>{"texture_lod", "pgxp_seam", "bloom"}));

    // Two separate questions: bloom may be set by a preset but is not open to the player, while
    // frame_interpolation_fps is.
    EXPECT_TRUE(VelmoraV4::quality_key_supported("bloom"));
    EXPECT_FALSE(VelmoraV4::quality_key_player_editable("bloom"));
    EXPECT_TRUE(VelmoraV4::quality_key_player_editable("frame_interpolation_fps"));
    // Valid [video] keys are not automatically preset keys, and the lookup is by exact case, so
    // "Bloom" is unknown.
    for (const char* key : {"renderer", "internal_resolution", "supersampling", "Bloom", ""})
        EXPECT_FALSE(VelmoraV4::quality_key_supported(key)) << key;
}

TEST(QualityPresets, Faults)
{
    const std::string where = kConfig.string();
    // Two prefixes show which stage failed. Faults of shape and of key names start with the file
    // path; a bad value starts with the preset's name and then carries the [video] or [audio]
    // message unchanged. In the quality.x row the bloom of 5.0 would be a fault too, but the
    // unknown preset is reported because shapes come first.
    const std::pair<std::string, std::string> cases[] = {
        {"quality = 3", where + ": [quality] must be a table"},
        {"[quality.Low]", where + ": [quality.Low] is not a preset (low, medium, high, ultra)"},
        {"[quality.extreme]", where + ": [quality.extreme] is not a preset (low, medium, high, ultra)"},
        {"[quality]\nultra = \"max\"", where + ": [quality.ultra] must be a table of [video] keys"},
        // Shapes are checked before any preset is read.
        {"[quality.low]\nbloom = 5.0\n[quality.x]", where + ": [quality.x] is not a preset (low, medium, high, ultra)"},
        {"[quality.low.extra]\nbloom = 1", where + ": [quality.low] extra must be a [video] value, not a table"},
        {"[quality.high]\nrenderer = \"vulkan\"",
         where + ": [quality.high] renderer is not a preset key (docs/QUALITY_PRESETS.md lists the supported set)"},
        {"[quality.high]\ninternal_resolution = 1080",
         where + ": [quality.high] internal_resolution is not a preset key (docs/QUALITY_PRESETS.md lists the "
                 "supported set)"},
        {"[quality.high]\nsupersampling = 2",
         where + ": [quality.high] supersampling is not a preset key (docs/QUALITY_PRESETS.md lists the supported set)"},
        {"[quality.low]\nbloom = 5.0", "[quality.low]: [video] bloom out of range (0.0..2.0): 5"},
        // Faults of the rest of the document surface inside every preset too.
        {"[audio]\nbuffer_ms = 1\n[quality.medium]", "[quality.medium]: [audio] buffer_ms out of range (30..500): 1"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(preset_error(text + "\n"), message) << text;

    // An array where a name is expected makes the library throw, and that error has to come out
    // with the preset's prefix as well.
    const std::string wrapped = preset_error("[quality.low]\ndithering = [\"fine\"]\n");
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(wrapped.rfind("[quality.low]: ", 0), 0u) << wrapped;
    EXPECT_NE(wrapped.find("bad_cast"), std::string::npos) << wrapped;
}

TEST(QualityPresets, DeprecatedRouteWarnsOncePerRead)
{
    ::testing::internal::CaptureStderr();
    // The old single-table form of the route plus two presets; the number of presets decides the
    // number of warnings below.
    const toml::value root = doc("[runtime.warm_cd_route]\narm_lba = 1\nlbas = [2]\n[quality.low]\n[quality.high]\n");
    // The result is not needed, only the warning that this read prints.
    VelmoraV4::parse_runtime_block(root, kRoot);
    // Each preset reads the whole document again with its keys applied, so two presets print two
    // more warnings.
    EXPECT_EQ(VelmoraV4::parse_quality_presets(root, kConfig, kRoot).size(), 2u);
    const std::string line = "velmora: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n";
    // One line from the direct read and two from the presets. Adding a preset above, or reading
    // the base once more inside the preset reader, would change this count.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line + line);
}

}  // namespace
