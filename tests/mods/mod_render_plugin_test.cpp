// A real mod package whose C plug-in draws every frame of the render_scene program a second time in
// a render pass: the whole run ends exactly as the same run without the mod.
#include "render_pass_fixture.h"
#include "render_plugin.h"

#include "mod_runtime_state.h"
#include "psx/cycles.h"
#include "psx/memory.h"
#include "../temp_dir.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Has no extension. The uses below append ".exe" both for parsing the program and for telling the
// mod runtime where it lies.
const std::string kScene = std::string(VELMORA_FIXTURE_DIR) + "/render_scene";

struct RunEnd {
    uint32_t crc;
    uint64_t cycles;
    uint32_t frames;
    std::string out;
};

// Runs the loaded program to its end and then reads the results, so the checksum, cycle count and
// frame counter all describe the finished machine. The caller must have reset the session and
// loaded the executable first.
RunEnd run_scene(CPUState* ctx)
{
    testing::internal::CaptureStderr();
    velmora::tools::core_session_run(ctx);
    RunEnd end;
    end.out = testing::internal::GetCapturedStderr();
    end.crc = velmora::tools::core_session_state_crc(ctx);
    end.cycles = psx_get_cycle_count();
    end.frames = scene_ram_word("scene_frames");
    return end;
}

TEST(RenderPlugin, APassDrawnEveryFrameLeavesTheWholeRunAsItWasWithoutIt)
{
    static CPUState ctx;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(kScene + ".exe", error);
    ASSERT_TRUE(exe) << error;

    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    // The baseline runs before the plug-in is registered, so no hook can have touched it.
    const RunEnd plain = run_scene(&ctx);
    EXPECT_NE(plain.out.find("render scene done"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.frames, 3u);

    ASSERT_EQ(render_plugin_register(scene_symbol("scene_draw"), 100), 1);
    // Resetting and loading again gives the second run the same starting point. Without it the
    // checksum and cycles would continue from the first run and could not be compared.
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    TempDir dir;
    const fs::path mods = dir.path / "mods";
    fs::create_directories(mods);
    velmora::test::ZipArchive zip;
    velmora::test::ZipItem item;
    item.name = "manifest.toml";
    // The game_id must equal the name passed to mod_runtime_initialize below. The feature is on by
    // default, so the plug-in takes part without a stored selection.
    item.data = "format_version = 10\nid = \"render\"\nversion = \"1.0.0\"\nname = \"Render\"\n"
                "[[target]]\ngame_id = \"render_scene\"\n"
                "[[feature]]\nid = \"views\"\nname = \"Views\"\ndefault_enabled = true\n"
                "[[plugin]]\nfeature = \"views\"\nid = \"" RENDER_PLUGIN_ID "\"\n";
    zip.items.push_back(item);
    const fs::path archive = dir.path / "render.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // archive before install_archive opens it.
    std::ofstream(archive, std::ios::binary) << velmora::test::zip_bytes(zip);
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(mods, "render_scene", exe->header.pc0, kScene + ".exe", error))
        << error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_state().manager.install_archive(archive, nullptr, nullptr, &error)) << error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_commit("", error, true)) << error;
    // The session begins only after the commit, and the flag checked next shows that entry hooks
    // are switched on before the program runs.
    ASSERT_EQ(mod_runtime_begin_session(0), 1);
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 1);

    const RunEnd modded = run_scene(&ctx);
    EXPECT_NE(modded.out.find("render scene done"), std::string::npos) << modded.out;
    EXPECT_EQ(render_plugin_kept(), 3);
    EXPECT_EQ(render_plugin_passes(), 6);  // each kept pass entered the hook once more, refused as busy
    RenderPassStats st;
    render_pass_get_stats(&st);
    // Three frames give three kept passes, and the three nested entries are counted as refused,
    // which adds up to the six hook calls above.
    EXPECT_EQ(st.passes, 3u);
    EXPECT_EQ(st.status_refused, 3u);
    EXPECT_EQ(st.aborted, 0u);
    EXPECT_EQ(modded.frames, plain.frames);
    EXPECT_EQ(modded.crc, plain.crc);
    EXPECT_EQ(modded.cycles, plain.cycles);
    // The log entries of the cameras the passes drew from (100..102) were rolled back.
    for (uint32_t camera = 100; camera < 103; ++camera)
        EXPECT_NE(scene_ram_word("scene_log", camera & 15), camera * 3 + 1) << camera;

    // Under an own-view netplay plan the hooks act only inside a local view.
    VelmoraV4::mod_runtime_state().netplay_view = true;
    g_fake.netplay_active = 1;
    // The plug-in's counter keeps running from the earlier frames, so the checks below compare
    // against this value. The direct call must leave it alone and the local view must raise it by
    // exactly one.
    const int entered = render_plugin_passes();
    scene_call(&ctx, "scene_draw", 7);
    EXPECT_EQ(render_plugin_passes(), entered);
    const RenderPassDesc view{16, 0, 0, 0, 320, 240};
    // The bitwise OR with 1 makes the callback return a nonzero value whatever the scene call
    // leaves as its result.
    EXPECT_EQ(psx_mod_render_local_view(
                  &ctx, &view, [](CPUState* cpu, void*, uint32_t) { return int(scene_call(cpu, "scene_draw", 8) | 1); },
                  nullptr),
              1);
    EXPECT_EQ(render_plugin_passes(), entered + 1);
    // These are process-wide settings, so they are put back to keep later tests in the same binary
    // from inheriting them.
    VelmoraV4::mod_runtime_state().netplay_view = false;
    g_fake.netplay_active = 0;
    VelmoraV4::mod_clear_active_hooks();
}

}  // namespace
