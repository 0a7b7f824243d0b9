/*
 * Checks how launcher settings are loaded from an INI file and saved back to it. A test makes a
 * temporary tree, points a host record at a config file inside it, writes the text, and then
 * compares settings fields or file bytes after the call. Loading overlays a record that already
 * has values, so the starting numbers from blank() show which fields a bad line left alone. Saving
 * takes the current settings and an earlier copy, and the difference between the two decides what
 * is written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "launcher/launcher_model.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;

// Binary mode keeps line endings and NUL bytes as they are, so comparisons are byte for byte.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::filesystem::path& p, const std::string& text)
{
    // Replaces the whole file. The temporary stream is closed by the end of the statement, so a
    // load right after it sees all the text.
    std::ofstream(p, std::ios::binary) << text;
}

// A host that the settings file functions accept. The game record points into this object's own
// string, so the object must outlive each use of the record and must not be copied or moved.
struct Snes {
    RecompLauncherCGameInfo game{};
    std::string path;
    explicit Snes(const TempTree& t) : path((t.cwd() / "config.ini").string())
    {
        game.system_name = "Super Nintendo";
        game.config_ini_path = path.c_str();
    }
};

// Starting record for a load. Volume 50, vsync 1 and rate 32000 are what a test sees when a line
// was skipped; the other fields start at zero.
std::unique_ptr<RecompLauncherCSettings> blank()
{
    auto s = std::make_unique<RecompLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    s->volume = 50;
    s->vsync = 1;
    s->audio_rate = 32000;
    return s;
}

TEST(LauncherSettingsFile, LoadReadsKnownKeysAndSkipsWhatDoesNotConvert)
{
    TempTree t;
    Snes h(t);
    h.game.shader_presets_offered = 1;
    h.game.display_aspect_offered = 1;
    h.game.msu1_offered = 1;
    // Several lines repeat a key with a bad value after a good one. Volume becomes 80, and then
    // 101 (out of range) and 7x (not a number) must leave it there. The 512-character folder is
    // refused, not cut, and the 3000-character line must not disturb the sections after it.
    spit(h.path, std::string("Volume = 11\n"  // before any section: matches nothing
                             "[graphics]\n"
                             "  WindowScale = 3 ; inline\n"
                             "Fullscreen = 5\n"
                             "linearfiltering = TRUE\n"
                             "OutputMethod = sdl-software\n"
                             "Shader = shaders/crt#1;v2.glsl\n"
                             "DisplayAspect = SquarePixels\n"
                             "Renderer = vulkan\n"  // gated off
                             "VSync = 4\n"          // gated off anyway
                             "[ Sound ]\n"
                             "Volume = 80 ; loud\n"
                             "Volume = 101\n"
                             "Volume = 7x\n"
                             "AudioFreq = 99999999999999999999\n"
                             "EnableAudio = 1\n"
                             "Msu1Dir = ") +
                     std::string(512, 'm') + "\n" + std::string(3000, 'x') + "\n" +
                     "[Controller]\nSourceP2 = 2\nGuidP1 = 030000005e040000\n"
                     "[GamepadMap]\nDeadzoneP2=15\n");
    auto s = blank();
    // The gated renderer line and the overlong folder line would overwrite these, so the old texts
    // still being there proves both were skipped.
    std::strcpy(s->renderer_id, "gl");
    std::strcpy(s->msu1_dir, "old");
    launcher_settings_load(s.get(), &h.game);
    EXPECT_EQ(s->scale, 3);
    EXPECT_EQ(s->fullscreen, 0);
    EXPECT_EQ(s->linear_filter, 1);
    EXPECT_EQ(s->output_method, 1);
    // A semicolon directly after other text belongs to the value, as does the hash sign. In "3 ;
    // inline" a space comes first, and the rest is dropped.
    EXPECT_STREQ(s->shader_path, "shaders/crt#1;v2.glsl");
    EXPECT_EQ(s->aspect_index, 1);
    EXPECT_STREQ(s->renderer_id, "gl");
    EXPECT_EQ(s->vsync, 1);
    EXPECT_EQ(s->volume, 80);
    EXPECT_EQ(s->audio_rate, 32000);
    EXPECT_EQ(s->audio_enabled, 1);
    EXPECT_STREQ(s->msu1_dir, "old");
    // Keys count players from 1 and the arrays from 0, so SourceP2 lands in element 1.
    EXPECT_EQ(s->player_source[1], 2);
    EXPECT_STREQ(s->pad_guid[0], "030000005e040000");
    EXPECT_EQ(s->deadzone_pct[1], 15);
}

TEST(LauncherSettingsFile, EnumeratedWordsAndTheirLimits)
{
    struct Case {
        const char* line;
        // A pointer to member lets one loop check a different field for each line.
        int RecompLauncherCSettings::*field;
        int want;
    };
    using S = RecompLauncherCSettings;
    // A wanted 9 means the line was ignored, since the loop seeds these fields with 9.
    // DisplayAspect takes the number 2 but not 3, and OutputMethod takes words only: "opengl"
    // gives 2 while a plain 2 changes nothing. VSync 0 and false both store 2, and the refused
    // VSync 4 leaves the 1 from blank().
    const Case cases[] = {
        {"VSync = false", &S::vsync, 2},        {"VSync = TRUE", &S::vsync, 1},
        {"VSync = Adaptive", &S::vsync, 3},     {"VSync = 4", &S::vsync, 1},
        {"VSync = 0", &S::vsync, 2},            {"DisplayAspect = CRT", &S::aspect_index, 0},
        {"DisplayAspect = 2", &S::aspect_index, 2}, {"DisplayAspect = 3", &S::aspect_index, 9},
        {"OutputMethod = 2", &S::output_method, 9}, {"OutputMethod = opengl", &S::output_method, 2},
        {"LinearFiltering = 2", &S::linear_filter, 9}, {"LinearFiltering = false", &S::linear_filter, 0},
    };
    for (const Case& c : cases) {
        TempTree t;
        Snes h(t);
        h.game.vsync_offered = 1;
        h.game.display_aspect_offered = 1;
        spit(h.path, std::string("[Graphics]\n") + c.line + "\n");
        auto s = blank();
        s->aspect_index = 9;
        s->output_method = 9;
        s->linear_filter = 9;
        launcher_settings_load(s.get(), &h.game);
        EXPECT_EQ((*s).*c.field, c.want) << c.line;
    }
}

// The first half uses a real, readable file with a record that names no system, so only the host
// check can be what keeps load and save from acting.
TEST(LauncherSettingsFile, OtherHostsAndOddFilesLeaveEverythingAlone)
{
    TempTree t;
    Snes h(t);
    const std::string text = "[Sound]\nVolume = 80\n";
    spit(h.path, text);
    RecompLauncherCGameInfo psx{};
    psx.config_ini_path = h.path.c_str();
    auto s = blank();
    launcher_settings_load(s.get(), &psx);
    EXPECT_EQ(s->volume, 50);
    auto now = blank();
    // These differ from the earlier copy, so a supported host would have something to write.
    now->volume = 10;
    now->player_source[0] = 2;
    launcher_settings_save(now.get(), s.get(), &psx);
    EXPECT_EQ(slurp(h.path), text);
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
    // Shows that a longer name which merely begins with the supported one does not match.
    psx.system_name = "SUPER NINTENDO 64";
    EXPECT_EQ(launcher_settings_supported(&psx), 0);

    // A FIFO in the file's place is not opened (it would block start-up).
    std::filesystem::remove(h.path);
    ASSERT_EQ(mkfifo(h.path.c_str(), 0600), 0);
    // Uses the supported host again, so it is the kind of file, not the system name, that stops
    // the load.
    launcher_settings_load(s.get(), &h.game);
    EXPECT_EQ(s->volume, 50);
}

TEST(LauncherSettingsFile, SaveWritesOnlyTheChangedKeys)
{
    TempTree t;
    Snes h(t);
    h.game.display_aspect_offered = 1;
    h.game.msu1_offered = 1;
    const std::string before = "# mine\n[Sound]\nVolume=50 ; keep\nAudioFreq = 32000\n[Graphics]\nWindowScale = 2\n";
    spit(h.path, before);
    auto base = blank();
    launcher_settings_load(base.get(), &h.game);
    // Starts as an exact copy of what was loaded, so only the fields set below count as changes.
    auto now = std::make_unique<RecompLauncherCSettings>(*base);

    now->volume = 80;
    launcher_settings_save(now.get(), base.get(), &h.game);
    std::string want = before;
    // The changed line is rewritten in the "Key = value" form and loses its inline comment. Each
    // other byte, including the comment on top, has to stay.
    want.replace(want.find("Volume=50 ; keep"), std::strlen("Volume=50 ; keep"), "Volume = 80");
    EXPECT_EQ(slurp(h.path), want);

    spit(h.path, before);
    *now = *base;
    now->aspect_index = 1;
    // One changed field ends up in two sections: SourceP1 under [Controller] and EnableGamepad1
    // under [GamepadMap]. Neither is in the file yet, so both get created.
    now->player_source[0] = 2;
    now->scale = 12;  // out of bounds: not written
    // Written as it is, this value would break into two lines of the file, so the key is left out
    // altogether.
    std::strcpy(now->msu1_dir, "a\nb");
    launcher_settings_save(now.get(), base.get(), &h.game);
    const std::string after = slurp(h.path);
    EXPECT_NE(after.find("DisplayAspect = 8:7"), std::string::npos) << after;
    EXPECT_NE(after.find("[Controller]\nSourceP1 = 2"), std::string::npos) << after;
    EXPECT_NE(after.find("[GamepadMap]\nEnableGamepad1 = true"), std::string::npos) << after;
    EXPECT_NE(after.find("WindowScale = 2"), std::string::npos);
    EXPECT_EQ(after.find("Msu1Dir"), std::string::npos);
    // Player 2's source did not change, so no key for that player may appear.
    EXPECT_EQ(after.find("EnableGamepad2"), std::string::npos);

    // What was written reads back.
    auto again = blank();
    launcher_settings_load(again.get(), &h.game);
    EXPECT_EQ(again->aspect_index, 1);
    EXPECT_EQ(again->player_source[0], 2);
}

// Lines as other editors and damaged files leave them: CRLF endings, NUL and other binary bytes, a
// final line without a line feed, and lines at and past the read buffer.
TEST(LauncherSettingsFile, OddLinesAreReadOrSkippedOneLineAtATime)
{
    struct Case {
        std::string text;
        int volume, scale;
    };
    using namespace std::string_literals;  // the literals keep their NUL bytes
    // The s suffix builds the string from the literal's full length; a conversion from a plain
    // char pointer would stop at the first NUL.
    const std::string nul = "Fullscreen = 1\0junk\n"s;
    // "Volume = 84" is 11 characters, so the padded lines are 2046 and 2047 characters before the
    // line feed. The longer one is skipped as a whole: volume stays 50, yet the next section is
    // still read. A NUL in a key or a value spoils that line only. After the damaged "[Sound\0x]"
    // header, Volume = 86 is not taken, so 87 stays.
    const Case cases[] = {
        {"[Sound]\r\nVolume = 80\r\n[Graphics]\r\nWindowScale = 3\r\n"s, 80, 3},
        {"[Sound]\n" + nul + "Volume = 80\n", 80, 1},
        {"[Sound]\nVol\0ume = 9\nVolume = 81\nVolume\0x = 9\nVolume = adaptive\0\n"s, 81, 1},
        {"[Sound]\nVolume = \x01\x02\xff\nVolume = 82\n"s, 82, 1},
        {"[Sound]\nVolume = 7\0\n[Graphics]\nWindowScale = 4"s, 50, 4},
        {"[Sound]\nVolume = " + std::string(3000, '9') + "\nVolume = 83\n", 83, 1},
        {"[Sound]\n" + std::string(2046 - 11, ' ') + "Volume = 84\nVolume = 85 ; x\n", 85, 1},
        {"[Sound]\n" + std::string(2047 - 11, ' ') + "Volume = 84\n[Graphics]\nWindowScale = 5\n", 50, 5},
        {"[Sound]\nVolume = 87\n[Sound\0x]\nVolume = 86\n[Graphics]\nWindowScale = true\0\n"s, 87, 1},
    };
    // Failures give the index, because the texts themselves hold NUL bytes and very long runs.
    for (size_t i = 0; i < std::size(cases); ++i) {
        TempTree t;
        Snes h(t);
        spit(h.path, cases[i].text);
        auto s = blank();
        // Makes an untouched scale read as 1, since blank() leaves it at 0.
        s->scale = 1;
        launcher_settings_load(s.get(), &h.game);
        EXPECT_EQ(s->volume, cases[i].volume) << "case " << i;
        EXPECT_EQ(s->scale, cases[i].scale) << "case " << i;
    }
}

}  // namespace
