// Two copies of the program play a match on the loopback interface of a private network namespace:
// both verify their disc, start the session, meet at tick 0 and run the guest in lockstep until the
// guest's peer leaves; peers whose discs or BIOS images differ never start; the game's quick-start
// script acts only on its own disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Reset code: display on, then spin while vblanks call the host frame.
std::vector<uint8_t> spinning_bios()
{
    std::vector<uint32_t> code{0x3C081F80u};  // lui t0, 0x1F80
    for (uint32_t gp1 : {0x00000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u, 0x03000000u}) {
        code.push_back(0x3C090000u | (gp1 >> 16));
        code.push_back(0x35290000u | (gp1 & 0xFFFF));
        code.push_back(0xAD091814u);  // sw t1, GP1(t0)
    }
    code.push_back(0x1000FFFFu);  // b .
    code.push_back(0);
    std::vector<uint8_t> rom(524288, 0);
    std::memcpy(rom.data(), code.data(), code.size() * 4);
    return rom;
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) != 0 && kv.rfind("SDL_", 0) != 0 && kv.rfind("FRAME_CHECK_", 0) != 0 &&
            kv.rfind("DISPLAY=", 0) != 0)
            env.push_back(kv);
    }
    for (const char* kv : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "FRAME_CHECK_AT=30",
                           "PSX_NET_ADMIT_STALL_MS=2000"})
        env.push_back(kv);
    return env;
}

// The host binds 127.0.0.1:7311 and the guest dials it; each runs in its own folder (holding the
// program copy, "bios.bin" and "game.iso") with the environment above and the extra entries.
struct Match {
    RunResult host, guest;
};

Match play(const fs::path& host, const fs::path& guest, const std::vector<std::string>& extra_args = {},
           const std::vector<std::string>& both_env = {}, const std::vector<std::string>& host_env = {})
{
    std::vector<std::string> host_args{"--no-launcher", "--headless", "--net-bind", "127.0.0.1:7311", "--disc",
                                       "game.iso"};
    std::vector<std::string> guest_args{"--no-launcher", "--headless", "--net-slot", "1", "--net-bind", "127.0.0.1:0",
                                        "--net-peer", "127.0.0.1:7311", "--disc", "game.iso"};
    for (std::vector<std::string>* args : {&host_args, &guest_args}) {
        args->insert(args->end(), extra_args.begin(), extra_args.end());
        args->push_back("bios.bin");
    }
    auto with = [](std::vector<std::string> env, const std::vector<std::string>& extra) {
        for (const std::string& kv : extra) {
            const std::string key = kv.substr(0, kv.find('=') + 1);
            std::erase_if(env, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
            env.push_back(kv);
        }
        return env;
    };
    const std::vector<std::string> env = with(environment(), both_env);
    Match m;
    std::thread host_run([&] { m.host = run_captured(host / "fc", host_args, with(env, host_env), host); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m.guest = run_captured(guest / "fc", guest_args, env, guest);
    host_run.join();
    return m;
}

// Two players' folders with the program and the same BIOS and disc unless a test replaces them.
void make_players(const fs::path& host, const fs::path& guest)
{
    for (const fs::path& dir : {host, guest}) {
        fs::create_directories(dir);
        // Copies beside which nothing of the source tree lies.
        fs::copy_file(FRAME_CHECK_PROGRAM, dir / "fc");
        write_bytes(dir / "bios.bin", spinning_bios());
        ASSERT_TRUE(make_iso(dir / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    }
}

TEST(NetplayMatchProcess, TwoPeersMeetAndRunTheGuestInLockstep)
{
    const fs::path root = make_temp_root();
    const fs::path host = root / "host", guest = root / "guest";
    ASSERT_NO_FATAL_FAILURE(make_players(host, guest));
    const Match m = play(host, guest);
    const RunResult &h = m.host, &g = m.guest;
    EXPECT_EQ(h.code, 0) << h.out << h.err;
    EXPECT_EQ(g.code, 0) << g.out << g.err;
    for (const RunResult* r : {&h, &g}) {
        EXPECT_NE(r->out.find("velmora: netplay lockstep armed (sim_tick=0, vsync off)\n"), std::string::npos)
            << r->out << r->err;
        EXPECT_EQ(r->err.find("netplay refused"), std::string::npos) << r->err;
        EXPECT_EQ(r->err.find("could not start"), std::string::npos) << r->err;
    }
    EXPECT_NE(h.out.find("velmora: netplay transport=lan slot=0 "), std::string::npos) << h.out;
    EXPECT_NE(g.out.find("velmora: netplay transport=lan slot=1 "), std::string::npos) << g.out;
    // The guest ran in lockstep until a peer's frame hook ended its run (the other then sees the
    // match end).
    const std::string frame = "frame-check: frame=30 size=320x240 ";
    EXPECT_TRUE(h.out.find(frame) != std::string::npos || g.out.find(frame) != std::string::npos)
        << h.out << "\n----\n" << g.out;
    // Headless frames end before presenting, yet each still finishes its tick and admits the next:
    // a peer at its check has played one tick a frame.
    for (const RunResult* r : {&h, &g})
        if (r->out.find(frame) != std::string::npos) {
            EXPECT_NE(r->out.find("frame-check: netplay frames=30 "), std::string::npos) << r->out;
        }
    fs::remove_all(root);
}

// Two disc images that name the same game but hold different data (a file of another content, the
// same size), or two BIOS images that differ in one byte the boot never reads: both players are
// told what differs and the match ends before its first frame, a failure of both processes.
TEST(NetplayMatchProcess, DiscsOrBiosImagesThatDifferEndTheMatchBeforeItStarts)
{
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"disc", "velmora: ERROR: The match could not start: the players' disc images differ (the same game, but not the "
                 "same data). Both players need the same disc image.\n"},
        {"bios", "velmora: ERROR: The match could not start: the players' BIOS images differ. Both players need the same "
                 "BIOS file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = make_temp_root();
        const fs::path host = root / "host", guest = root / "guest";
        ASSERT_NO_FATAL_FAILURE(make_players(host, guest));
        if (std::string(c.name) == "disc") {
            for (const fs::path& dir : {host, guest})
                ASSERT_TRUE(make_iso(dir / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"},
                                                        {"DATA.BIN", std::string(5000, dir == host ? 'a' : 'b')}}));
            ASSERT_EQ(fs::file_size(host / "game.iso"), fs::file_size(guest / "game.iso"));
        } else {
            std::vector<uint8_t> rom = spinning_bios();
            rom.back() ^= 1;
            write_bytes(guest / "bios.bin", rom);
        }
        const Match m = play(host, guest);
        for (const RunResult* r : {&m.host, &m.guest}) {
            EXPECT_EQ(r->code, 1) << r->out << r->err;
            EXPECT_NE(r->err.find(c.message), std::string::npos) << r->out << r->err;
            EXPECT_EQ(r->out.find("frame-check: netplay frames="), std::string::npos) << r->out;
            EXPECT_EQ(r->out.find("frame-check: frame=30 "), std::string::npos) << r->out;
        }
        fs::remove_all(root);
    }
}

// The host's quick-start script presses Start and Down for seat 0 while the guest shows the
// values it watches (the guest program here shows them for its first 30 frames). It belongs to the
// game the configuration names: on that game's disc the host's pad log shows its presses; on the
// same disc under another game's configuration the host's pad is left alone.
TEST(NetplayMatchProcess, QuickStartScriptRunsOnlyOnTheConfiguredGamesDisc)
{
    const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "pad_match.exe");
    ASSERT_FALSE(exe.empty());
    for (const char* id : {"SLUS-00001", "SLUS-00002"}) {
        SCOPED_TRACE(id);
        const bool the_game = std::string(id) == "SLUS-00001";
        const fs::path root = make_temp_root();
        const fs::path host = root / "host", guest = root / "guest";
        ASSERT_NO_FATAL_FAILURE(make_players(host, guest));
        for (const fs::path& dir : {host, guest}) {
            fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "disc_boot.rom", dir / "bios.bin",
                          fs::copy_options::overwrite_existing);
            ASSERT_TRUE(make_iso(dir / "game.iso",
                                 {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"}, {"SLUS_000.01", exe}}));
            write_file(dir / "pad.exe", exe);
            write_file(dir / "game.toml", std::string("[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Test "
                                                          "Game\"\nid = \"") +
                                              id + "\"\nexe = \"pad.exe\"\nplayers = 2\n");
        }
        const Match m = play(host, guest, {"--game", "game.toml"}, {"FRAME_CHECK_AT=90"}, {"PSX_RB_PAD_LOG=1"});
        EXPECT_EQ(m.host.code, 0) << m.host.out << m.host.err;
        EXPECT_NE(m.host.out.find("frame-check: frame=90 "), std::string::npos) << m.host.out << m.host.err;
        const bool pressed = m.host.err.find("rb pad-edge local slot=0") != std::string::npos;
        EXPECT_EQ(pressed, the_game) << m.host.err;
        fs::remove_all(root);
    }
}

}  // namespace
