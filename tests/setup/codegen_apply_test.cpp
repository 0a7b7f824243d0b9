// The launcher's setup slots: what apply fills for each state of the project, and the note that
// stops a user from generating in a loop.
#include "setup/codegen_project.h"

#include <cstring>
#include <ctime>

// The launcher's saved relaunch path; these tests run no launcher, so there is none.
extern "C" int recomp_launcher_relaunch_exe(char*, size_t) { return 0; }

namespace {

std::string str(const char* s) { return s ? s : "(null)"; }

class SetupApply : public SetupProjectTest {
protected:
    RecompLauncherCGameInfo info{};

    // kCodegenConfig without the game's own descriptions, so the framework's texts show.
    static CodegenHostConfig plain_config()
    {
        CodegenHostConfig cfg = kCodegenConfig;
        cfg.rebuild_description = nullptr;
        cfg.generate_only_description = nullptr;
        return cfg;
    }

    void apply(const CodegenHostConfig& cfg = kCodegenConfig)
    {
        std::memset(&info, 0, sizeof info);
        info.title = "kept";
        codegen::velmora_codegen_host_apply(&info, &cfg);
    }

    void write_stamp(long long age) const
    {
        write_file(root / ".velmora_last_generate", std::to_string(static_cast<long long>(std::time(nullptr)) - age) +
                                                        "\n");
    }
};

TEST_F(SetupApply, WithoutAProjectOnlyThePresenceSlotIsSet)
{
    codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", "");
    struct Case {
        const char* name;
        const char* forced;
        fs::path root_text;
        int want_needed;
    } cases[] = {
        {"no root", "", {}, 0},
        {"no root, forced", "yes", {}, 1},
        {"no root, forced off by a zero", "0", {}, 0},
        {"root without generator", "", tmp.path / "bare", 0},
        {"root without generator, forced", "1", tmp.path / "bare", 1},
    };
    write_file(tmp.path / "bare" / "game.toml", "[game]\n");
    for (const auto& c : cases) {
        codegen::env_set("ZORVEK1_RECOMP_FORCE_SETUP", c.forced);
        codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", c.root_text.c_str());
        apply();
        EXPECT_EQ(info.setup_host_present, 1) << c.name;
        EXPECT_EQ(info.setup_needed, c.want_needed) << c.name;
        EXPECT_EQ(info.sources_missing, c.want_needed) << c.name;
        EXPECT_EQ(info.prepare_generate, nullptr) << c.name;
        EXPECT_EQ(info.persist_setup, nullptr) << c.name;
        EXPECT_EQ(info.generate_offered, 0) << c.name;
        EXPECT_STREQ(info.title, "kept") << c.name;
    }
}

TEST_F(SetupApply, SourcesPresentInstallsEveryStepAndClearsTheStamp)
{
    make_generated_sources(root);
    write_stamp(10);
    apply(plain_config());
    EXPECT_EQ(info.setup_host_present, 1);
    EXPECT_EQ(info.setup_needed, 0);
    EXPECT_EQ(info.sources_missing, 0);
    EXPECT_FALSE(fs::exists(root / ".velmora_last_generate"));
    EXPECT_EQ(info.persist_setup, &host_persist_setup);
    EXPECT_EQ(info.setup_ctx, nullptr);
    EXPECT_EQ(info.prepare_generate, &host_prepare_generate);
    EXPECT_EQ(info.generate_offered, 1);
    EXPECT_EQ(str(info.generate_label), "Generate BIOS + game C & rebuild");
    EXPECT_EQ(str(info.generate_progress_text), "Generating BIOS + game sources\u2026");
    EXPECT_EQ(str(info.generate_done_text), "Sources ready \u2014 building\u2026");
    EXPECT_EQ(str(info.setup_action_label), "Generate & rebuild\u2026");
    EXPECT_EQ(str(info.setup_action_help),
              "Uses your disc to regenerate the game sources on this PC, then builds the game and restarts.");
    EXPECT_EQ(info.rebuild_game, &host_rebuild_game);
    EXPECT_EQ(info.rebuild_offered, 1);
    EXPECT_EQ(info.relaunch_after_build, 1);
    EXPECT_EQ(str(info.rebuild_progress_text), "Building\u2026");
    EXPECT_EQ(str(info.rebuild_done_text), "Build complete \u2014 restarting\u2026");
    EXPECT_EQ(info.pgo_optimize, &host_pgo_optimize);
    EXPECT_EQ(str(info.pgo_progress_text), "Scheduling FMV PGO optimize\u2026");
    EXPECT_EQ(str(info.pgo_done_text), "Exiting for PGO train + rebuild\u2026");
    EXPECT_EQ(info.toolchain_offered, 1);
    EXPECT_EQ(info.toolchain_is_ready, &codegen::host_toolchain_is_ready);
    EXPECT_EQ(info.ensure_toolchain, &codegen::host_ensure_toolchain_with_progress);
    EXPECT_EQ(info.toolchain_update_available, &codegen::host_toolchain_update_available);
    EXPECT_EQ(info.toolchain_repair_note, &codegen::host_toolchain_repair_note);
    EXPECT_EQ(info.disc_count, 0);
    EXPECT_EQ(codegen::g_ready, 1);

    // The game's own description wins over the framework's.
    apply();
    EXPECT_EQ(str(info.setup_action_help), kCodegenConfig.rebuild_description);
}

TEST_F(SetupApply, RunningProductGetsTheDeferredTexts)
{
    make_generated_sources(root);
    fs::create_directories(root / "build-release");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), root / "build-release" / kExeBase);
    apply(plain_config());
    EXPECT_EQ(str(info.rebuild_progress_text), "Scheduling rebuild\u2026");
    EXPECT_EQ(str(info.rebuild_done_text), "Exiting for rebuild \u2014 a console will finish the build\u2026");
    EXPECT_EQ(str(info.setup_action_help),
              "Uses your disc to regenerate the game sources on this PC, then quits and rebuilds via a helper so the "
              "running program is not locked.");
}

TEST_F(SetupApply, ForcedSetupOpensTheWizardAndKeepsTheStamp)
{
    make_generated_sources(root);
    write_stamp(10);
    codegen::env_set("ZORVEK1_RECOMP_FORCE_SETUP", "yes");
    apply();
    EXPECT_EQ(info.setup_needed, 1);
    EXPECT_EQ(info.sources_missing, 1);
    EXPECT_EQ(info.prepare_generate, &host_prepare_generate);
    EXPECT_TRUE(fs::exists(root / ".velmora_last_generate"));
    EXPECT_EQ(str(info.setup_action_help), kCodegenConfig.rebuild_description);
}

TEST_F(SetupApply, WithoutABuildFolderOnlyGenerateIsOffered)
{
    make_generated_sources(root);
    codegen::env_set("ZORVEK1_RECOMP_BUILD_DIR", std::string(1200, 'b').c_str());
    apply(plain_config());
    EXPECT_EQ(info.prepare_generate, &host_prepare_generate);
    EXPECT_EQ(str(info.setup_action_label), "Generate sources\u2026");
    EXPECT_EQ(str(info.setup_action_help), "Regenerates the game sources from your disc on this PC. Build dir could "
                                           "not be resolved \u2014 rebuild manually, then relaunch.");
    EXPECT_EQ(str(info.generate_done_text), "Sources generated. Rebuild manually, then relaunch.");
    EXPECT_EQ(info.rebuild_game, nullptr);
    EXPECT_EQ(info.rebuild_offered, 0);
    EXPECT_EQ(info.relaunch_after_build, 0);
    EXPECT_EQ(info.toolchain_offered, 0);
    EXPECT_EQ(info.ensure_toolchain, nullptr);
    EXPECT_EQ(info.pgo_optimize, nullptr);
    apply();
    EXPECT_EQ(str(info.setup_action_help), kCodegenConfig.generate_only_description);
}

TEST_F(SetupApply, MultiDiscGameHandsItsRosterOver)
{
    make_generator_project(root, "[game]\ndiscs = [\"/d/one.cue\", \"/d/two.cue\"]\n");
    apply();
    ASSERT_EQ(info.disc_count, 2);
    EXPECT_STREQ(info.discs[1].path, "/d/two.cue");
    EXPECT_EQ(info.persist_setup_discs, &host_persist_setup_discs);
}

TEST_F(SetupApply, LoopBreakerNoteOnlyForARecentGenerate)
{
    // The age is measured against the clock at the call; a second boundary between writing the
    // stamp and reading it would shift it by one, so such a try is repeated.
    auto note_at = [&](long long age) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t before = std::time(nullptr);
            write_stamp(age);
            apply();
            if (std::time(nullptr) == before)
                return str(info.setup_action_help);
        }
        return std::string("(clock kept moving)");
    };
    const std::string no_note = kCodegenConfig.rebuild_description;
    testing::internal::CaptureStderr();
    const std::string recent = note_at(21600);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recent,
              "A Generate completed here recently, yet the launcher still cannot find generated/SLUS_712.40_dispatch.c "
              "and the BIOS backends under velmora/generated/. generated/ contains: no *_dispatch.c at all. Running "
              "Generate again will very likely loop \u2014 please report this to the port maintainer: the project's "
              "boot-EXE names disagree.");
    EXPECT_EQ(stderr_text, "velmora-codegen: " + recent + "\n");
    EXPECT_EQ(info.setup_needed, 1);
    EXPECT_EQ(note_at(21601), no_note);
    EXPECT_EQ(note_at(-5), no_note) << "a stamp in the future";
    write_file(root / ".velmora_last_generate", "soon\n");
    apply();
    EXPECT_EQ(str(info.setup_action_help), no_note);
    write_file(root / ".velmora_last_generate", "0\n");
    apply();
    EXPECT_EQ(str(info.setup_action_help), no_note);

    // The game code is there but no BIOS backend passes: the note asks for the BIOS.
    write_file(root / kMarker, "/* game */\n");
    write_file(root / "generated" / "OTHER_dispatch.c", "");
    write_file(root / "velmora" / "generated" / "OpenBIOS_full.c", "");
    write_file(root / "velmora" / "generated" / "OpenBIOS_dispatch.c", "no backend symbol\n");
    EXPECT_EQ(note_at(60),
              "A Generate completed here recently, yet the launcher still cannot find the BIOS backends under "
              "velmora/generated/. generated/ contains: OTHER_dispatch.c, SLUS_712.40_dispatch.c. Running Generate "
              "again will very likely loop \u2014 Generate produced the game code but no BIOS backend, which normally "
              "means it had no retail BIOS to work from. Select the console BIOS dump this port requires (named in "
              "the README; it must be exactly 512 KB) in the launcher, then run Generate again.");
    EXPECT_TRUE(fs::exists(root / ".velmora_last_generate"));
}

TEST_F(SetupHostTest, SourcesMissingUntilTheGameAndOneBackendArePresent)
{
    const fs::path root = tmp.path / "proj";
    make_generator_project(root);
    codegen::env_set("ZORVEK1_RECOMP_PROJECT_ROOT", root.c_str());
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(nullptr), 0) << "no configuration";
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(&kCodegenConfig), 1);
    write_file(root / kMarker, "");
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(&kCodegenConfig), 1) << "no backend";
    const fs::path gen = root / "velmora" / "generated";
    write_file(gen / "SCPH1001_dispatch.c", "void SCPH1001_psx_bios_backend(void);\n");
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(&kCodegenConfig), 1) << "dispatch without _full.c";
    write_file(gen / "SCPH1001_full.c", "");
    EXPECT_EQ(codegen::velmora_codegen_host_sources_missing(&kCodegenConfig), 0);
    // The symbol may lie across the 4096-byte pieces a long line is read in.
    write_file(gen / "SCPH1001_dispatch.c", std::string(4090, ' ') + "SCPH1001_psx_bios_backend\n");
    EXPECT_EQ(codegen::bios_backends_missing(), 0);
    write_file(gen / "SCPH1001_dispatch.c", "SCPH1001_psx_bios\n_backend\n");
    EXPECT_EQ(codegen::bios_backends_missing(), 1);
}

}  // namespace
