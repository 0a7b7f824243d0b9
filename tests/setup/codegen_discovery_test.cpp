// Discovery of the project root, the build folder and product, the Python and user-given files on
// temporary trees.
#include "setup/setup_fixtures.h"

#include <string>

namespace {

using SetupDiscovery = SetupHostTest;

fs::path nest(fs::path dir, int levels)
{
    for (int i = 0; i < levels; ++i)
        dir /= "d" + std::to_string(i);
    fs::create_directories(dir);
    return dir;
}

TEST_F(SetupDiscovery, RootIsFoundAtMostTenFoldersUp)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    // The working folder itself and nine parents are tested: ten folders.
    fs::current_path(nest(root, 9));
    ASSERT_EQ(codegen::discover_project_root(), 1);
    EXPECT_EQ(fs::path(codegen::g_project_root), root);

    fs::current_path(nest(root, 10));
    EXPECT_EQ(codegen::discover_project_root(), 0);
    EXPECT_STREQ(codegen::g_project_root, "");

    // The executable's folder is walked the same way.
    codegen::override_host_exe_dir(nest(root, 3).c_str());
    ASSERT_EQ(codegen::discover_project_root(), 1);
    EXPECT_EQ(fs::path(codegen::g_project_root), root);
}

TEST_F(SetupDiscovery, RootNeedsBothTheGameConfigAndTheGenerator)
{
    const fs::path half = tmp.path / "half";
    write_file(half / "game.toml", "");
    EXPECT_EQ(codegen::looks_like_project_root(half.c_str()), 0);
    write_file(half / "velmora" / "velmora_cli.py", "");
    EXPECT_EQ(codegen::looks_like_project_root(half.c_str()), 1);
    fs::remove(half / "game.toml");
    fs::create_directories(half / "game.toml");
    EXPECT_EQ(codegen::looks_like_project_root(half.c_str()), 0) << "a folder named like the config is no config";
}

TEST_F(SetupDiscovery, EnvironmentRootWinsOnlyWhenItLooksLikeARoot)
{
    const fs::path env_root = tmp.path / "env_root", cwd_root = tmp.path / "cwd" / "proj";
    make_project_root(env_root);
    make_project_root(cwd_root);
    fs::current_path(cwd_root);
    codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", env_root.c_str());
    ASSERT_EQ(codegen::discover_project_root(), 1);
    EXPECT_EQ(fs::path(codegen::g_project_root), env_root);

    fs::remove(env_root / "game.toml");
    ASSERT_EQ(codegen::discover_project_root(), 1);
    EXPECT_EQ(fs::path(codegen::g_project_root), cwd_root) << "discovery goes on with the working folder";
}

TEST_F(SetupDiscovery, ReleaseFolderFindsTheCheckoutBesideIt)
{
    const fs::path base = tmp.path / "talvec";
    make_project_root(base / "src" / "current");
    for (const fs::path& start : {base / "releases" / "v3", base / "Releases", base / "releases" / "v3" / "bin"}) {
        fs::create_directories(start);
        fs::current_path(start);
        ASSERT_EQ(codegen::discover_project_root(), 1) << start;
        EXPECT_EQ(fs::path(codegen::g_project_root), base / "src" / "current") << start;
    }
    fs::create_directories(base / "other" / "v3");
    fs::current_path(base / "other" / "v3");
    EXPECT_EQ(codegen::discover_project_root(), 0);
}

TEST_F(SetupDiscovery, BuildFolderChoiceAndPublishedName)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());

    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_build_dir), root / "build-release") << "none exists: the named one";
    EXPECT_EQ(fs::path(codegen::g_exe_path), root / "build-release" / "Zorvek_1_Recompiled");

    fs::create_directories(root / "build-ci");
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_build_dir), root / "build-ci") << "the last choice when alone";
    fs::create_directories(root / "build");
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_build_dir), root / "build");
    fs::create_directories(root / "build-release");
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_build_dir), root / "build-release");

    write_file(root / "build-release" / "velmora_exe_name-Zorvek1Recomp.txt", "Zorvek_Custom\r\n");
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_exe_path), root / "build-release" / "Zorvek_Custom");
    write_file(root / "build-release" / "velmora_exe_name-Zorvek1Recomp.txt", "\n");
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_exe_path), root / "build-release" / "Zorvek_1_Recompiled");

    codegen::env_set("ZORVEK1_RECOMP_BUILD_DIR", (tmp.path / "not-made").c_str());
    ASSERT_EQ(codegen::resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(codegen::g_build_dir), tmp.path / "not-made") << "the variable is taken untested";

    codegen::env_set("ZORVEK1_RECOMP_BUILD_DIR", ("/" + std::string(1098, 'b')).c_str());
    EXPECT_EQ(codegen::resolve_build_paths(), 0) << "the product path does not fit";
    EXPECT_STREQ(codegen::g_exe_path, "");
}

TEST_F(SetupDiscovery, FindPythonOrder)
{
    const fs::path bin = tmp.path / "bin", real = tmp.path / "real" / "python3.11";
    write_file(real, "");
    codegen::env_set("PATH", bin.c_str());

    // Nothing anywhere.
    EXPECT_EQ(codegen::find_python(), 0);
    EXPECT_STREQ(codegen::g_python, "");

    // A bare name on the PATH when no interpreter names itself.
    write_script(bin / "python", "exit 1\n");
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_STREQ(codegen::g_python, "python");

    // The interpreter's own answer, when it names an existing file; python3 is asked first.
    write_script(bin / "python", "echo '" + real.string() + "'\n");
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), real);
    write_script(bin / "python3", "echo /no/such/python\n");
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), real) << "python3 named a missing file; python answered";
    const fs::path real3 = tmp.path / "real" / "python3";
    write_file(real3, "");
    write_script(bin / "python3", "echo '" + real3.string() + "'\n");
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), real3);

    // The variables come first: TALVEC_PYTHON, then PYTHON; a missing file is passed over.
    const fs::path env_py = tmp.path / "env" / "python";
    write_file(env_py, "");
    codegen::env_set("PYTHON", env_py.c_str());
    codegen::env_set("TALVEC_PYTHON", (tmp.path / "missing").c_str());
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), env_py);
    codegen::env_set("TALVEC_PYTHON", real.c_str());
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), real);
}

TEST_F(SetupDiscovery, UserFilesResolveAgainstWorkingFolderRootAndProduct)
{
    const fs::path root = tmp.path / "proj", build = root / "build-release";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    std::snprintf(codegen::g_exe_path, sizeof codegen::g_exe_path, "%s", (build / "Game").c_str());
    write_file(build / "bios.bin", "e");
    write_file(root / "bios.bin", "r");
    write_file(tmp.path / "cwd" / "bios.bin", "c");

    char out[1100];
    ASSERT_EQ(codegen::absolutize_existing_file(out, "bios.bin"), 1);
    EXPECT_EQ(fs::path(out), tmp.path / "cwd" / "bios.bin");
    fs::remove(tmp.path / "cwd" / "bios.bin");
    ASSERT_EQ(codegen::absolutize_existing_file(out, "bios.bin"), 1);
    EXPECT_EQ(fs::path(out), root / "bios.bin");
    fs::remove(root / "bios.bin");
    ASSERT_EQ(codegen::absolutize_existing_file(out, "./bios.bin"), 1);
    EXPECT_EQ(fs::path(out), build / "bios.bin");
    ASSERT_EQ(codegen::absolutize_existing_file(out, (build / "bios.bin").c_str()), 1);
    EXPECT_EQ(fs::path(out), build / "bios.bin");

    EXPECT_EQ(codegen::absolutize_existing_file(out, "missing.bin"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(codegen::absolutize_existing_file(out, "build-release"), 0) << "a folder is no file";
    EXPECT_EQ(codegen::absolutize_existing_file(out, ""), 0);
    EXPECT_EQ(codegen::absolutize_existing_file(out, std::string(1200, 'n').c_str()), 0);
}

}  // namespace
