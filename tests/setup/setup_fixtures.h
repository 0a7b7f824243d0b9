// Temporary trees for the setup host's tests: project checkouts, scripts standing in for programs,
// and a clean module state and working directory around every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "psx/codegen_host.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell script at path, made executable.
inline void write_script(const fs::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A folder that holds the game config and the generator program.
inline void make_project_root(const fs::path& dir, const std::string& toml = "[game]\n")
{
    write_file(dir / "game.toml", toml);
    write_file(dir / "velmora" / "velmora_cli.py", "# generator\n");
}

// A portable toolchain pack whose cmake and clang run the system's; clang_body replaces clang's
// script, and version (when not null) is written to the pack's version file.
inline void make_toolchain_pack(const fs::path& root, const char* version = "1.0.14", const std::string& clang_body = "")
{
    write_script(root / "bin" / "cmake", "exec /usr/bin/cmake \"$@\"\n");
    write_script(root / "bin" / "clang", clang_body.empty() ? "exec /usr/bin/clang \"$@\"\n" : clang_body);
    fs::create_symlink("/usr/bin/ld.lld", root / "bin" / "ld.lld");
    fs::create_directories(root / "python" / "bin");
    fs::create_symlink("/usr/bin/python3", root / "python" / "bin" / "python3");
    if (version)
        write_file(root / "talvec-toolchain.json",
                   std::string("{\n  \"name\": \"cmake-clang\",\n  \"version\": \"") + version + "\"\n}\n");
}

class SetupHostTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path old_cwd;

    void SetUp() override
    {
        old_cwd = fs::current_path();
        codegen::state_reset(&kCodegenConfig);
        codegen::env_clear_overlay();
        // Variables of the surrounding shell must not steer discovery.
        for (const char* name : {"ZORVEK1_RECOMP_PROJECT_ROOT", "ZORVEK1_RECOMP_BUILD_DIR", "TALVEC_PYTHON", "PYTHON",
                                 "TALVEC_TOOLCHAIN_DIR", "VELMORA_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
                                 "TALVEC_TOOLCHAIN_CACHE", "TALVEC_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME",
                                 "TALVEC_TOOLCHAIN_MIN_VERSION", "CMAKE", "CMAKE_PREFIX_PATH"})
            codegen::env_set(name, "");
        codegen::env_set("HOME", (tmp.path / "home").c_str());
        fs::create_directories(tmp.path / "exe");
        codegen::override_host_exe_dir((tmp.path / "exe").c_str());
        fs::create_directories(tmp.path / "cwd");
        fs::current_path(tmp.path / "cwd");
    }

    void TearDown() override
    {
        fs::current_path(old_cwd);
        codegen::set_capture_wait_ms(8000);
        codegen::override_host_exe_dir(nullptr);
        codegen::env_clear_overlay();
        codegen::state_reset(nullptr);
    }
};
