// The runner with a disc in its drive, and the saves and loads it is asked for on its command line:
// streaming programs' states load and go on as the run that saved them, and a save or load the run
// never came to fails the run with a message.
#include "disc_fixture.h"
#include "host_fixtures.h"
#include "xa_encoder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host_fixtures::RunResult;
using velmora::test::Bytes;

const fs::path kFixtures = VELMORA_FIXTURE_DIR;

class RunnerDisc : public ::testing::Test {
protected:
    void SetUp() override { root_ = host_fixtures::make_temp_root(); }
    void TearDown() override { fs::remove_all(root_); }

    // The runner under a time bound (a hung run ends with 124), in the test's folder.
    RunResult run(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"180", PSX_CORE_RUN};
        all.insert(all.end(), args.begin(), args.end());
        return host_fixtures::run_captured("/usr/bin/timeout", all, {}, root_);
    }

    static std::string digest_line(const RunResult& r)
    {
        std::smatch m;
        return std::regex_search(r.out, m, std::regex("digest: [^\n]*")) ? m.str() : "<no digest>";
    }

    // A raw disc for the XA program: its stream of channel 2 at LBA 300, one data sector after it,
    // then audio of another channel that the guest's filter drops.
    std::string xa_tail_disc()
    {
        Bytes disc = velmora::test::wrap_raw(Bytes(size_t(300) * 2048, 0));
        velmora::test::XaChannel l, r;
        uint32_t lba = 300;
        const auto add = [&disc](const Bytes& sector) { disc.insert(disc.end(), sector.begin(), sector.end()); };
        for (int s = 0; s < 3; ++s)
            add(velmora::test::xa_encode_sector(lba++, 1, 2, s == 2 ? 0xE4 : 0x64, 0x01,
                                                velmora::test::test_tone(2 * 2016, 90, 8000, s * 4032), l, r,
                                                nullptr));
        const Bytes user(2048, 0x5A);
        add(velmora::test::raw_sector(lba++, user.data()));
        const uint8_t other_channel[4] = {1, 3, 0x64, 0x01};
        for (int s = 0; s < 1500; ++s)
            add(velmora::test::raw_xa_sector(lba++, other_channel, {}));
        host_fixtures::write_bytes(root_ / "tail.bin", disc);
        host_fixtures::write_file(root_ / "tail.cue",
                                  "FILE \"tail.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return (root_ / "tail.cue").string();
    }

    // The busy machine's disc: 200 sectors told apart by their bytes.
    std::string machine_disc()
    {
        Bytes iso(size_t(200) * 2048);
        for (size_t k = 0; k < 200; ++k)
            for (size_t i = 0; i < 2048; ++i)
                iso[k * 2048 + i] = uint8_t((k * 131 + i * 7 + i / 97) & 0xFF);
        host_fixtures::write_bytes(root_ / "machine.iso", iso);
        return (root_ / "machine.iso").string();
    }

    fs::path root_;
};

// A state saved while the drive streams, and loaded into a new run, goes on as the run that saved it,
// by file and by slot; the disc makes the runs differ from a run with an empty drive.
TEST_F(RunnerDisc, StreamingStatesLoadAndGoOnAsTheRunThatSaved)
{
    struct Case {
        const char* exe;
        std::string disc;
        int at, frames;
    } cases[] = {
        {"cd_xa_tail.exe", xa_tail_disc(), 40, 150},
        {"machine_mix.exe", machine_disc(), 10, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        const std::string exe = (kFixtures / c.exe).string(), frames = std::to_string(c.frames),
                          rest = std::to_string(c.frames - c.at), at = std::to_string(c.at);
        const RunResult empty = run({"--exe", exe, "--frames", frames, "--digest"});
        const RunResult plain = run({"--exe", exe, "--disc", c.disc, "--frames", frames, "--digest"});
        ASSERT_EQ(plain.code, 0) << plain.err;
        EXPECT_NE(digest_line(plain), digest_line(empty));

        const RunResult saved = run({"--exe", exe, "--disc", c.disc, "--save-state", "s.pst", "--at-frame", at,
                                     "--frames", frames, "--digest"});
        ASSERT_EQ(saved.code, 0) << saved.err;
        EXPECT_EQ(digest_line(saved), digest_line(plain));
        const RunResult loaded = run({"--exe", exe, "--disc", c.disc, "--load-state", "s.pst", "--frames", rest,
                                      "--digest"});
        ASSERT_EQ(loaded.code, 0) << loaded.err;
        EXPECT_EQ(digest_line(loaded), digest_line(plain));

        const RunResult slot_saved = run({"--exe", exe, "--disc", c.disc, "--state-dir", "states", "--save-slot",
                                          "2", "--at-frame", at, "--frames", frames, "--digest"});
        ASSERT_EQ(slot_saved.code, 0) << slot_saved.err;
        const RunResult slot_loaded = run({"--exe", exe, "--disc", c.disc, "--state-dir", "states", "--load-slot",
                                           "2", "--frames", rest, "--digest"});
        ASSERT_EQ(slot_loaded.code, 0) << slot_loaded.err;
        EXPECT_EQ(digest_line(slot_loaded), digest_line(plain));
    }
}

TEST_F(RunnerDisc, AnImageThatCannotBeReadIsRefused)
{
    fs::create_directories(root_ / "folder");
    for (const char* disc : {"missing.iso", "folder"}) {
        const RunResult r = run({"--exe", (kFixtures / "cd_read.exe").string(), "--disc", disc});
        EXPECT_EQ(r.code, 1) << disc;
        EXPECT_NE(r.err.find(std::string(disc) + ": the disc image cannot be read"), std::string::npos) << r.err;
    }
}

// The program ends at once: a save or load asked for later, or one left pending when the frame
// limit ends the run, is reported and fails the run; no state file is written.
TEST_F(RunnerDisc, ASaveOrLoadTheRunNeverCameToFailsTheRun)
{
    const std::string ends = (kFixtures / "hello.exe").string(), runs = (kFixtures / "state_frames.exe").string();
    const RunResult keep = run({"--exe", runs, "--state-dir", "states", "--save-slot", "1", "--at-frame", "5",
                                "--frames", "10"});
    ASSERT_EQ(keep.code, 0) << keep.err;
    const RunResult keep_file = run({"--exe", runs, "--save-state", "kept.pst", "--at-frame", "5", "--frames", "10"});
    ASSERT_EQ(keep_file.code, 0) << keep_file.err;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"file save after the end", {"--exe", ends, "--save-state", "x.pst", "--at-frame", "5"}, "save the state"},
        {"slot save after the end",
         {"--exe", ends, "--state-dir", "states", "--save-slot", "3", "--at-frame", "5"},
         "save the state"},
        {"slot save at the last frame",
         {"--exe", runs, "--state-dir", "states", "--save-slot", "4", "--at-frame", "10", "--frames", "10"},
         "perform the slot request"},
        {"file save at the last frame",
         {"--exe", runs, "--save-state", "y.pst", "--at-frame", "10", "--frames", "10"},
         "save the state"},
        {"file load", {"--exe", ends, "--load-state", "kept.pst"}, "load the savestate"},
        {"slot load", {"--exe", ends, "--state-dir", "states", "--load-slot", "1"}, "perform the slot request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("the run ended before it came to a safe point to ") + c.says),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(root_ / "x.pst"));
    EXPECT_FALSE(fs::exists(root_ / "y.pst"));
}

}  // namespace
