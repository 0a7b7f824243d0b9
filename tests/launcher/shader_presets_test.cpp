// Shader presets: the folder scan over a temporary tree, the path matching and stored forms, and the
// row drawn on a headless ImGui context.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/shader_presets.h"
#include "headless_imgui.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::TempTree;

// Makes missing parent folders too, so a nested path needs one call. The one-line body is a stub;
// the tests here look at names and paths.
void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "void main() {}\n";
}

// SDL hands over an allocated string that the caller frees, or null, which becomes an empty string
// here. The path ends in a separator, so a test can append "assets/..." to it directly.
std::string exe_folder()
{
    char* base = SDL_GetBasePath();
    std::string s = base ? base : "";
    SDL_free(base);
    return s;
}

TEST(ShaderPresets, ScanListsGlslFilesByLabelAndSkipsHiddenPrivateAndOddEntries)
{
    TempTree t;
    const fs::path root = t.root() / "shaders";
    touch(root / "crt" / "crt-geom.glslp");
    touch(root / "CRT-Royale.GLSLP");
    touch(root / "deep" / "more" / "soft_scan-lines.glsl");
    touch(root / "percent %s %n.glsl");
    touch(root / "\xff\xfe bytes.glsl");
    touch(root / "_private.glsl");
    touch(root / "_wip" / "draft.glsl");
    touch(root / ".git" / "x.glsl");
    touch(root / "crt" / ".swap.glsl");
    touch(root / "readme.txt");
    touch(root / "noext");
    // The pipe has a matching extension but is not a regular file, so it must stay out of the
    // list.
    ASSERT_EQ(mkfifo((root / "pipe.glsl").c_str(), 0600), 0);
    // A link back up the tree must not be walked into, and a linked file counts as a file.
    fs::create_directory_symlink(root, root / "crt" / "loop");
    touch(t.root() / "outside" / "linked.glsl");
    fs::create_symlink(t.root() / "outside" / "linked.glsl", root / "linked.glsl");
    fs::create_symlink(root / "missing.glsl", root / "dangling.glsl");
    // A folder that cannot be read (only for an unprivileged user) is passed over, the rest listed.
    fs::create_directories(root / "locked");
    touch(root / "locked" / "secret.glsl");
    touch(root / "zz" / "after.glsl");
    ::chmod((root / "locked").c_str(), 0);
    // Root ignores permission bits, so for uid 0 the mode 0 folder stays readable and its file is
    // expected in the list.
    const bool privileged = ::geteuid() == 0;

    const std::vector<ShaderPresetEntry> got = shader_presets_scan(root.string());
    ::chmod((root / "locked").c_str(), 0755);
    std::vector<std::string> labels;
    for (const ShaderPresetEntry& e : got) {
        labels.push_back(e.label);
        EXPECT_TRUE(e.path.rfind(root.string() + "/", 0) == 0) << e.path;
    }
    // Folder names and the file stem join into one label, "-" and "_" become spaces, and words get
    // a capital: deep/more/soft_scan-lines.glsl gives "Deep More Soft Scan Lines". The order is by
    // unsigned byte, so "CRT" sorts before "Crt" and the 0xff name comes last.
    std::vector<std::string> want = {"CRT Royale", "Crt Crt Geom", "Deep More Soft Scan Lines", "Linked",
                                     "Percent %s %n", "Zz After", "\xff\xfe Bytes"};
    // Index 4 is the sorted place, between "Linked" and "Percent".
    if (privileged)
        want.insert(want.begin() + 4, "Locked Secret");
    EXPECT_EQ(labels, want);
    for (const ShaderPresetEntry& e : got) {
        if (e.label == "Crt Crt Geom") {
            EXPECT_EQ(e.path, (root / "crt" / "crt-geom.glslp").string());
        }
    }

    EXPECT_TRUE(shader_presets_scan((t.root() / "absent").string()).empty());
    touch(t.root() / "file");
    EXPECT_TRUE(shader_presets_scan((t.root() / "file").string()).empty());
}

TEST(ShaderPresets, PathsMatchDirectlyOrUnderTheExecutableFolder)
{
    TempTree t;  // the working directory is the tree's cwd, away from the presets
    const fs::path preset = t.root() / "exe" / "assets" / "shaders" / "crt.glsl";
    touch(preset);
    EXPECT_FALSE(shader_path_matches(preset.string(), ""));
    EXPECT_FALSE(shader_path_matches(preset.string(), nullptr));
    EXPECT_TRUE(shader_path_matches(preset.string(), preset.c_str()));
    // Stored relative to the executable's folder: only the asset form finds it.
    const std::string rel = fs::relative(preset, exe_folder()).string();
    // Deep enough that the climb out of the executable's folder cannot land on the preset from here.
    fs::path deep = t.cwd();
    // Adds one level per component of the executable's folder. For /opt/app/ the components are
    // "/", "opt", "app" and an empty one, giving cwd/d/opt/app/d, and two ".." steps from there
    // still end inside cwd. "/" has to be replaced because appending an absolute path would
    // discard everything built so far.
    for (const auto& part : fs::path(exe_folder()))
        deep /= part.empty() || part == "/" ? fs::path("d") : part;
    fs::create_directories(deep);
    fs::current_path(deep);
    // Proves that the stored text does not resolve from the working directory, so the match that
    // follows can come only from the executable's folder.
    ASSERT_FALSE(fs::exists(rel));
    EXPECT_TRUE(shader_path_matches(preset.string(), rel.c_str()));
    touch(t.root() / "other.glsl");
    EXPECT_FALSE(shader_path_matches(preset.string(), (t.root() / "other.glsl").c_str()));
    EXPECT_FALSE(shader_path_matches(preset.string(), (t.root() / "gone.glsl").c_str()));
}

TEST(ShaderPresets, StoredFormDependsOnTheHost)
{
    TempTree t;
    auto m = std::make_unique<LauncherModel>();
    const std::string exe = exe_folder();
    const std::string under_exe = exe + "assets/shaders/crt/geom.glslp";
    struct Case {
        const char* system;
        std::string preset, want;
    };
    // A preset below the executable's folder is stored relative to it, the others relative to the
    // working directory: from root/cwd, root/exe/b.glsl becomes "../exe/b.glsl". The test creates
    // none of these files.
    const Case cases[] = {
        {"SUPER NINTENDO", under_exe, "assets/shaders/crt/geom.glslp"},
        {"Super Nintendo", (t.cwd() / "s" / "a.glsl").string(), "s/a.glsl"},
        {nullptr, (t.root() / "exe" / "b.glsl").string(), "../exe/b.glsl"},
    };
    for (const Case& c : cases) {
        m->tagline = c.system;
        EXPECT_EQ(shader_preset_stored_path(m.get(), c.preset), c.want) << (c.system ? c.system : "(none)");
    }
}

// Holds an ImGui context, a theme and a model offering presets for each test. gi_ is filled before
// launcher_model_init reads it, and g_th points into the fixture, so TearDown resets it before
// theme_ goes away.
class ShaderRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.shader_presets_offered = 1;
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }
    // One frame of the row alone; returns the rectangle of its last button (Clear).
    ImRect frame(float width)
    {
        ImGuiIO& io = ImGui::GetIO();
        // No platform backend runs here, so the size and time step ImGui needs are set by hand
        // before NewFrame.
        io.DisplaySize = ImVec2(width, 200.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 200.0f));
        ImGui::Begin("row");
        draw_shader_row(m_.get(), theme_, 0.0f);
        // Read before End, which puts back the item data of the enclosing window.
        const ImRect last = GImGui->LastItemData.Rect;
        ImGui::End();
        ImGui::Render();
        return last;
    }
    // A button fires on release over the item it was pressed on, so hover, press and release each
    // get a frame. The width must equal that of the frame that supplied the position, or the
    // button may lie elsewhere. Finally the mouse leaves the window so later frames hover nothing.
    void click(float width, ImVec2 at)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(width);
        io.MouseDown[0] = true;
        frame(width);
        io.MouseDown[0] = false;
        frame(width);
        io.MousePos = ImVec2(-1.0f, -1.0f);
    }

    TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(ShaderRow, DrawsOverOddPathsAndClearEmptiesTheChoice)
{
    // Nothing to draw without the offer.
    m_->shader_presets_offered = 0;
    frame(600.0f);
    m_->shader_presets_offered = 1;

    // The longest path that still leaves room for the terminator. Together with "%s%n%s", which
    // must be drawn as text and not used as a format, it runs at three widths down to 40; these
    // frames pass by finishing without a crash or an ImGui assertion.
    const std::string long_path(sizeof m_->settings.shader_path - 1, 'p');
    for (const std::string& path : {std::string(), std::string("/nowhere/x.glsl"), std::string("%s%n%s"), long_path})
        for (float width : {900.0f, 300.0f, 40.0f}) {
            lm_copy_text(m_->settings.shader_path, sizeof m_->settings.shader_path, path.c_str());
            frame(width);
        }

    // An empty path leaves Clear disabled; a set one is cleared by it.
    m_->settings.shader_path[0] = '\0';
    // Measured once with an empty path and reused after one is set, so Clear has to keep its place
    // in both states.
    const ImRect clear = frame(900.0f);
    click(900.0f, clear.GetCenter());
    EXPECT_EQ(m_->settings.shader_path[0], '\0');
    launcher_model_set_shader_path(m_.get(), "/nowhere/x.glsl");
    EXPECT_EQ(m_->settings.output_method, 2);
    click(900.0f, clear.GetCenter());
    EXPECT_STREQ(m_->settings.shader_path, "");
}

TEST_F(ShaderRow, UnterminatedHostPathIsCutAtInit)
{
    RecompLauncherCSettings s{};
    // Fills the whole array, leaving no terminator. Init must give up the last byte for one, hence
    // a length of sizeof - 1; otherwise strlen and the drawing would run past the field.
    std::memset(s.shader_path, 'q', sizeof s.shader_path);
    launcher_model_init(m_.get(), &s, &gi_, nullptr);
    EXPECT_EQ(std::strlen(m_->settings.shader_path), sizeof s.shader_path - 1);
    frame(600.0f);
}

}  // namespace
