// A project checkout whose generator is the test generator (tests/fixtures/setup), with the
// generated sources it would leave and a recorder of progress calls.
#pragma once

#include "setup/setup_fixtures.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The configuration's names of this game (kCodegenConfig).
inline const char* const kMarker = "generated/SLUS_712.40_dispatch.c";
inline const char* const kExeBase = "Zorvek_1_Recompiled";

// Copies the test generator into root as its generator program, beside a game config.
inline void make_generator_project(const fs::path& root, const std::string& toml = "[game]\n")
{
    write_file(root / "game.toml", toml);
    fs::create_directories(root / "velmora");
    fs::copy_file(fs::path(SETUP_FIXTURE_SRC) / "fake_generator.py", root / "velmora" / "velmora_cli.py",
                  fs::copy_options::overwrite_existing);
}

// What a finished generate leaves: the game's dispatch file and one BIOS backend.
inline void make_generated_sources(const fs::path& root, const char* backend = "OpenBIOS")
{
    write_file(root / kMarker, "/* game */\n");
    write_file(root / "velmora" / "generated" / (std::string(backend) + "_full.c"), "/* bios */\n");
    write_file(root / "velmora" / "generated" / (std::string(backend) + "_dispatch.c"),
               std::string("void ") + backend + "_psx_bios_backend(void);\n");
}

struct ProgressCall {
    float fraction;
    std::optional<std::string> text;
};

struct ProgressLog {
    std::vector<ProgressCall> calls;
    static void fn(void* user, float fraction, const char* text)
    {
        auto* self = static_cast<ProgressLog*>(user);
        self->calls.push_back({fraction, text ? std::optional<std::string>(text) : std::nullopt});
    }
    bool has_text(const std::string& text) const
    {
        for (const auto& c : calls)
            if (c.text && *c.text == text)
                return true;
        return false;
    }
};

// A test over one project checkout at tmp/proj with the test generator, found through the
// project-root variable, run by the system's python3, with the system temporary folder elsewhere.
class SetupProjectTest : public SetupHostTest {
protected:
    fs::path root;

    void SetUp() override
    {
        SetupHostTest::SetUp();
        root = tmp.path / "proj";
        make_generator_project(root);
        codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", root.c_str());
        codegen::env_set("ZORVEK1_RECOMP_FORCE_SETUP", "");
        codegen::env_set("VELMORA_NO_FORWARD", "");
        codegen::env_set("TALVEC_PYTHON", "/usr/bin/python3");
        codegen::env_set("TMPDIR", (tmp.path / "systmp").c_str());
        codegen::env_set("FAKE_GEN_RECORD", (tmp.path / "gen.jsonl").c_str());
        codegen::env_set("FAKE_PRODUCT_RECORD", (tmp.path / "product.txt").c_str());
        for (const char* name : {"FAKE_GEN_OUTPUT", "FAKE_GEN_EXIT", "FAKE_GEN_SIGNAL", "FAKE_GEN_NO_SOURCES",
                                 "FAKE_GEN_NO_PRODUCT", "FAKE_GEN_TOOLCHAIN_BIN"})
            codegen::env_set(name, "");
        fs::create_directories(tmp.path / "systmp");
    }

    // A healthy toolchain pack named by the toolchain variable.
    void use_toolchain_pack()
    {
        make_toolchain_pack(tmp.path / "pack");
        codegen::env_set("TALVEC_TOOLCHAIN_DIR", (tmp.path / "pack").c_str());
    }

    // The module state a successful apply leaves for the jobs.
    void ready_state()
    {
        ASSERT_EQ(codegen::discover_project_root(), 1);
        ASSERT_EQ(codegen::resolve_cli_path(codegen::g_project_root, codegen::g_cli_path), 1);
        std::snprintf(codegen::g_game_toml, sizeof codegen::g_game_toml, "%s", (root / "game.toml").c_str());
        ASSERT_EQ(codegen::resolve_build_paths(), 1);
        codegen::g_ready = 1;
    }

    std::string generator_record() const { return read_file(tmp.path / "gen.jsonl"); }
};
