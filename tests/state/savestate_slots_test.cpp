// Savestate slots: file names and scopes, the one-time move of old slot files into BIOS folders,
// refusals, thumbnails, the status record, deferral of a save without a safe resume PC, and loads
// through the interrupt check's poll: a slot round trip ends byte-identical to a run that never
// saved, and a load that cannot resume leaves the machine byte-identical to before.
#include "../temp_dir.h"
#include <gtest/gtest.h>

#include "psx/boot_state.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/savestate.h"
#include "state_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmora::test::StateRun;

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kWordSum = 0x12345678u;

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string read_text(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<uint8_t> state_header(uint32_t magic, uint32_t version, uint32_t bios)
{
    std::vector<uint8_t> h(36, 0);
    std::memcpy(h.data(), &magic, 4);
    std::memcpy(h.data() + 4, &version, 4);
    std::memcpy(h.data() + 8, &bios, 4);
    return h;
}

std::string slot_path(int slot)
{
    char buf[SAVESTATE_PATH_MAX];
    return savestate_slot_path(slot, buf, sizeof buf) ? std::string(buf) : std::string();
}

// Every test starts with no disc or content scope and the title allowed; the slot folder is the
// test's own (savestate_configure).
class SavestateSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        savestate_set_title_blocked(0);
        savestate_set_content_scope(nullptr);
        savestate_set_disc_scope(0);
    }
};
class SavestateSlotsRun : public SavestateSlots {};

TEST_F(SavestateSlots, FileNamesFollowBiosDiscAndContentScope)
{
    TempDir t;
    const std::string root = t.path.string();
    savestate_set_disc_scope(2);
    savestate_configure((root + "//").c_str(), 0xABCD, kEntry, "scph1001", kWordSum);
    EXPECT_STREQ(savestate_root_dir(), root.c_str());
    EXPECT_STREQ(savestate_dir(), (root + "/scph1001").c_str());
    EXPECT_TRUE(fs::is_directory(root + "/scph1001"));
    EXPECT_EQ(slot_path(3), root + "/scph1001/state_80010000_disc2_slot03.pst");
    EXPECT_EQ(slot_path(0), root + "/scph1001/state_80010000_disc2_slot00.pst");
    EXPECT_EQ(slot_path(11), root + "/scph1001/state_80010000_disc2_slot11.pst");
    EXPECT_EQ(slot_path(12), "");
    EXPECT_EQ(slot_path(-1), "");

    struct Scope {
        int disc;
        const char* content;
        bool valid;
        std::string name;
    };
    const std::string hash(64, 'a');
    const std::string upper = std::string(63, 'a') + "A";
    const std::string short_hash(63, '0');
    const Scope cases[] = {
        {0, nullptr, true, "state_80010000_slot05.pst"},
        {-3, "", true, "state_80010000_slot05.pst"},
        {2, hash.c_str(), true, "state_80010000_disc2_mods_" + hash + "_slot05.pst"},
        {1, short_hash.c_str(), false, ""},
        {1, upper.c_str(), false, ""},
        {1, "zz", false, ""},
    };
    for (const Scope& c : cases) {
        savestate_set_disc_scope(c.disc);
        EXPECT_EQ(savestate_set_content_scope(c.content), c.valid ? 1 : 0) << c.disc;
        const std::string p = slot_path(5);
        if (c.valid) {
            EXPECT_EQ(fs::path(p).filename().string(), c.name);
        } else {
            EXPECT_EQ(p, "");
            EXPECT_EQ(savestate_slot_exists(5), 0);
            EXPECT_EQ(savestate_write_slot(5, reinterpret_cast<const uint8_t*>("x"), 1), 0);
            EXPECT_EQ(savestate_request_save(5), 0);
            EXPECT_EQ(savestate_request_load(5), 0);
        }
    }
}

TEST_F(SavestateSlots, PathsLongerThan599CharactersMakeTheSlotUnusable)
{
    TempDir t;
    // After the folder: "/state_80010000_disc12_mods_" + 64 digits + "_slot00.pst", 103 characters.
    savestate_set_disc_scope(12);
    ASSERT_EQ(savestate_set_content_scope(std::string(64, '7').c_str()), 1);
    for (const size_t total : {599u, 600u}) {
        std::string dir = t.path.string();
        while (dir.size() + 1 < total - 103)
            dir += "/" + std::string(std::min<size_t>(200, total - 103 - dir.size() - 1), 'd');
        ASSERT_EQ(dir.size(), total - 103);
        savestate_configure(dir.c_str(), 1, kEntry, nullptr, 0);
        EXPECT_EQ(slot_path(0).size(), total == 599 ? 599u : 0u) << total;
    }
}

TEST_F(SavestateSlots, OldSlotFilesMoveOnceIntoBiosFolders)
{
    TempDir t;
    const fs::path root = t.path;
    auto own = state_header(BOOT_STATE_MAGIC, 9, kWordSum);
    write_file(root / "state_1234_slot05.pst", own);                           // own BIOS: openbios
    write_file(root / "state_80010000_slot01.pst", {1, 2, 3});                  // damaged: scph1001
    write_file(root / "state_ABC_slot02.pst", state_header(BOOT_STATE_MAGIC, 6, kWordSum));  // old version
    write_file(root / "state_DEF_slot03.pst", own);                              // destination taken
    fs::create_directories(root / "openbios");
    write_file(root / "openbios" / "state_DEF_slot03.pst", {9});
    // Not old slot names: left where they are.
    write_file(root / "state_123456789_slot01.pst", own);
    write_file(root / "state_12_slot1.pst", own);
    write_file(root / "state_12_disc2_slot01.pst", own);
    fs::create_directories(root / "state_77_slot04.pst");

    savestate_configure(root.c_str(), 1, kEntry, "scph1001", kWordSum);
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_1234_slot05.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_ABC_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_DEF_slot03.pst"));
    EXPECT_EQ(fs::file_size(root / "openbios" / "state_DEF_slot03.pst"), 1u);
    for (const char* name : {"state_123456789_slot01.pst", "state_12_slot1.pst", "state_12_disc2_slot01.pst"})
        EXPECT_TRUE(fs::exists(root / name)) << name;
    EXPECT_TRUE(fs::is_directory(root / "state_77_slot04.pst"));
    EXPECT_EQ(read_text(root / ".pst_bios_isolated"), "velmora-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");

    // The marker keeps it from running again.
    write_file(root / "state_5555_slot06.pst", own);
    savestate_configure(root.c_str(), 1, kEntry, "openbios", kWordSum);
    EXPECT_TRUE(fs::exists(root / "state_5555_slot06.pst"));
    EXPECT_STREQ(savestate_dir(), (root / "openbios").c_str());
}

TEST_F(SavestateSlots, EmptyRootWritesTheMarkerWithZeroCounts)
{
    TempDir t;
    const fs::path root = t.path / "new" / "states";
    savestate_configure(root.c_str(), 1, kEntry, "scph1001", 0);
    EXPECT_EQ(read_text(root / ".pst_bios_isolated"), "velmora-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
    EXPECT_TRUE(fs::is_directory(root / "scph1001"));
}

TEST_F(SavestateSlots, RequestsAreRefusedWithTheirReasons)
{
    // Before configuration: a fresh process, since nothing undoes a configuration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char why[128] = "";
            const bool refused = savestate_request_save(0) == 0 && savestate_pending() == 0 &&
                                 savestate_slot_compatible(0, why, sizeof why) == 0;
            std::fprintf(stderr, "refused=%d reasons=%s\n", int(refused), why);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "refused=1 reasons=not_configured\n");
    char reasons[128];

    TempDir t;
    savestate_configure(t.path.c_str(), 1, kEntry, "scph1001", 0);
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_slot_compatible(4, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing");

    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: Save states are unavailable in this game mode"), std::string::npos) << err;
    savestate_set_title_blocked(0);

    // A change of content scope cancels a pending save and marks it failed.
    ASSERT_EQ(savestate_request_save(2), 1);
    EXPECT_EQ(savestate_pending(), 1);
    savestate_set_content_scope(std::string(64, 'f').c_str());
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);

    // Blocking the title cancels a pending load.
    ASSERT_EQ(savestate_request_load(3), 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);

    char json[160];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":3");
}

TEST_F(SavestateSlots, ThumbnailsAre128By96AndOtherSizesAreRefused)
{
    TempDir t;
    gpu_init();  // display disabled after reset
    savestate_configure(t.path.c_str(), 1, kEntry, "scph1001", 0);
    ASSERT_EQ(savestate_capture_thumb(7), 1);
    const fs::path file = fs::path(slot_path(7)).replace_extension("thumb");
    ASSERT_EQ(fs::file_size(file), 49164u);
    std::vector<uint32_t> px(128 * 96, 0);
    ASSERT_EQ(savestate_read_thumb(7, px.data(), 128, 96), 1);
    for (uint32_t p : px)
        ASSERT_EQ(p, 0xFF000000u);
    std::vector<uint32_t> wide(160 * 96);
    EXPECT_EQ(savestate_read_thumb(7, wide.data(), 160, 96), 0);
    EXPECT_EQ(savestate_read_thumb(7, px.data(), 128, 120), 0);
    // A damaged header or a short file is refused.
    std::vector<uint8_t> bytes(49164, 0);
    write_file(file, bytes);
    EXPECT_EQ(savestate_read_thumb(7, px.data(), 128, 96), 0);
    write_file(file, {0x50, 0x53, 0x54, 0x48, 128, 0, 0, 0, 96, 0, 0, 0, 1, 2});
    EXPECT_EQ(savestate_read_thumb(7, px.data(), 128, 96), 0);
}

TEST_F(SavestateSlots, SlotFilesAreReadAndCheckedAgainstTheMachine)
{
    TempDir t;
    savestate_configure(t.path.c_str(), 0x1111, kEntry, "scph1001", 0);
    const std::vector<uint8_t> junk(100, 0x5A);
    ASSERT_EQ(savestate_write_slot(4, junk.data(), junk.size()), 1);
    EXPECT_EQ(savestate_slot_exists(4), 1);
    int64_t mtime = 0;
    EXPECT_EQ(savestate_slot_mtime(4, &mtime), 1);
    EXPECT_GT(mtime, 0);
    uint8_t* data = nullptr;
    size_t len = 0;
    ASSERT_EQ(savestate_read_slot(4, &data, &len), 1);
    EXPECT_EQ(len, 100u);
    std::free(data);
    char reasons[256];
    EXPECT_EQ(savestate_slot_compatible(4, reasons, sizeof reasons), 0);
    EXPECT_NE(std::string(reasons).find("magic="), std::string::npos) << reasons;
    // An empty file is not a slot.
    write_file(slot_path(4), {});
    EXPECT_EQ(savestate_slot_exists(4), 0);
    EXPECT_EQ(savestate_read_slot(4, &data, &len), 0);
    EXPECT_EQ(savestate_write_slot(4, nullptr, 0), 0);
    // Garbage beside a slot in place of a texture residency record is reported, not trusted.
    write_file(fs::path(slot_path(4)).replace_extension("hdres"), junk);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_read_hd_residency(4), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("slot 4 HD texture residency not restored"), std::string::npos);
}

TEST_F(SavestateSlots, SaveWithoutASafeResumePcFailsAfterTwoSeconds)
{
    TempDir t;
    savestate_configure(t.path.c_str(), 1, kEntry, "scph1001", 0);
    CPUState ctx{};
    ctx.pc = 0x80000080u;
    ctx.gpr[31] = 0x80000000u;
    ASSERT_EQ(savestate_request_save(1), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, 0xBFC00180u);
    EXPECT_EQ(savestate_pending(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(SAVESTATE_DEFER_MS + 50));
    savestate_poll(&ctx, 0xBFC00180u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: deferring slot 1 \xe2\x80\x94 no safe resume PC (hint=0xBFC00180 cpu=0x80000080"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 1 \xe2\x80\x94 no safe resume PC"), std::string::npos) << err;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    EXPECT_EQ(savestate_slot_exists(1), 0);
}

// ---- through the running machine -------------------------------------------------------------------

constexpr uint64_t kStopCycles = 60 * 564480ull;

StateRun endless()
{
    StateRun run;
    run.fixture = "state_frames";
    run.stop_cycles = kStopCycles;
    return run;
}

void configure_for_run(const TempDir& t)
{
    savestate_configure(t.path.c_str(), memory_get_bios_checksum(), velmora::tools::core_session_entry_pc(),
                        "scph1001", 0);
}

TEST_F(SavestateSlotsRun, SlotRoundTripEndsLikeARunThatNeverSaved)
{
    TempDir t;
    std::string error;
    StateRun plain = endless();
    ASSERT_TRUE(velmora::test::run_state_fixture(plain, error)) << error;

    StateRun saving = endless();
    bool asked = false;
    saving.at_safe_point = [&](CPUState*, uint32_t, uint64_t frames) {
        if (saving.safe_points == 1)
            configure_for_run(t);
        if (frames >= 30 && !asked)
            asked = savestate_request_save(3) == 1;
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(velmora::test::run_state_fixture(saving, error)) << error;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: SAVED slot 3"), std::string::npos) << err;
    EXPECT_EQ(err.find("resume_pc was 0"), std::string::npos) << err;
    EXPECT_NE(savestate_last_save_pc(), 0u);
    EXPECT_TRUE(saving.final_raw == plain.final_raw);

    StateRun loading = endless();
    loading.at_safe_point = [&](CPUState*, uint32_t, uint64_t) {
        if (loading.safe_points == 1) {
            configure_for_run(t);
            ASSERT_EQ(savestate_request_load(3), 1);
        }
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(velmora::test::run_state_fixture(loading, error)) << error;
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOADED slot 3 -> resuming pc="), std::string::npos) << err;
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_TRUE(loading.final_raw == plain.final_raw);
    char json[160];
    savestate_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":3"), std::string::npos)
        << json;
}

// Slots that cannot be resumed from, and slots that do not load, leave the machine as it was.
TEST_F(SavestateSlotsRun, FailedLoadsLeaveTheMachineByteIdentical)
{
    TempDir t;
    std::string error;
    struct Case {
        const char* what;
        const char* line;
    };
    const Case cases[] = {{"vector", "resume pc=0x80000080 (null/undispatchable)"},
                          {"truncated", "savestate: LOAD FAILED slot 2 "},
                          {"foreign", "savestate: LOAD FAILED slot 2 "},
                          {"blob", "savestate: LOAD FAILED slot 0 \xe2\x80\x94 resume pc=0x80000080 (null/undispatchable) [blob]"}};
    for (const Case& c : cases) {
        StateRun run = endless();
        run.stop_cycles = 20 * 564480ull;
        int step = 0;
        std::vector<uint8_t> before, after;
        run.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) {
            if (frames < 10 || step > 0)
                return;
            step = 1;
            configure_for_run(t);
            CPUState copy = *ctx;
            const bool blob = std::strcmp(c.what, "blob") == 0;
            copy.pc = std::strcmp(c.what, "vector") == 0 || blob ? 0x80000080u : pc;
            const uint32_t entry = std::strcmp(c.what, "foreign") == 0 ? 0x80020000u : velmora::tools::core_session_entry_pc();
            uint8_t* data = nullptr;
            uint64_t len = 0;
            ASSERT_EQ(boot_state_save_buffer(&copy, memory_get_bios_checksum(), entry, &data, &len), 1);
            if (std::strcmp(c.what, "truncated") == 0)
                len /= 2;
            ASSERT_EQ(savestate_write_slot(2, data, size_t(len)), 1);
            std::free(data);
            char reasons[256];
            const int compatible = savestate_slot_compatible(2, reasons, sizeof reasons);
            if (std::strcmp(c.what, "foreign") == 0) {
                EXPECT_EQ(compatible, 0);
                EXPECT_NE(std::string(reasons).find("entry=80020000"), std::string::npos) << reasons;
            }
            ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, true, before));
            if (blob) {
                uint8_t* state = nullptr;
                uint64_t state_len = 0;
                ASSERT_EQ(boot_state_save_buffer(&copy, memory_get_bios_checksum(), entry, &state, &state_len), 1);
                ASSERT_EQ(savestate_request_load_blob_protocol(state, state_len), 1);
                std::free(state);
            } else {
                ASSERT_EQ(savestate_request_load(2), 1);
            }
            savestate_poll(ctx, pc);
            ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, true, after));
        };
        testing::internal::CaptureStderr();
        ASSERT_TRUE(velmora::test::run_state_fixture(run, error)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << c.what << ": " << err;
        ASSERT_EQ(step, 1) << c.what;
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(before == after) << c.what;
        EXPECT_EQ(savestate_take_load_failed(), 1) << c.what;
        EXPECT_EQ(savestate_take_load_completed(), 0) << c.what;
    }
}

}  // namespace
