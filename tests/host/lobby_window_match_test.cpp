// Two copies of the program meet in an online room through their launcher windows and play the
// match the host starts from the room's footer. The lobby server runs on loopback inside the
// test's network namespace; the veth pair gives the host an address to advertise. Each player has
// a folder of its own with the program, a two-player title, a disc whose loader boots a guest
// program, and the player's name in its settings.
#include "host_fixtures.h"
#include "gl_window.h"
#include "net/lobby_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Launcher window coordinates at its default 1100x880 layout.
constexpr const char* kOnlineCard = "click:678,258";
constexpr const char* kHostLobby = "click:118,818";
constexpr const char* kCreateLobby = "click:509,627";
constexpr const char* kRoomPlay = "click:970,818";
constexpr const char* kRoomSettings = "click:248,818";
constexpr const char* kManualDelay = "click:330,504";
constexpr const char* kDelayPlus = "click:486,504";
constexpr const char* kSettingsClose = "click:373,638";
constexpr const char* kRefresh = "click:463,818";
constexpr const char* kJoinFirstRow = "click:715,176";
// The room's settings: a manual input delay of 12 frames, then closed again.
const std::vector<const char*> kTwelveFrameDelay = {
    kRoomSettings, "wait:5", kManualDelay, "wait:2", kDelayPlus, "wait:2", kDelayPlus, "wait:2", kDelayPlus,
    "wait:2", kDelayPlus, "wait:2", kDelayPlus, "wait:2", kDelayPlus, "wait:2", kSettingsClose};

// One player's folder and the program run in it, without waiting.
struct Player {
    fs::path dir;
    pid_t pid = -1;
    int status = -1;
    std::vector<std::string> bios_args{"bios/openbios.bin"};  // the BIOS on the command line

    // guest: the fixture the disc boots; settings: more of the player's settings.
    Player(const fs::path& root, const char* name, const std::string& lobby_url, const char* guest = "gpu_scene_hold",
           const std::string& settings = {})
        : dir(root / name)
    {
        fs::create_directories(dir / "bios");
        fs::copy_file(FRAME_CHECK_PROGRAM, dir / "velmora");
        // A lobby match settles on the open BIOS, which the program looks for beside itself.
        fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "disc_boot.rom", dir / "bios" / "openbios.bin");
        const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / (std::string(guest) + ".exe"));
        write_file(dir / "scene.exe", exe);
        // Netplay accepts a disc by the serial its boot file names.
        make_iso(dir / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"}, {"SLUS_000.01", exe}});
        write_file(dir / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Test Game\"\nexe = \"scene.exe\"\nplayers = 2\n");
        // The player's name and the lobby server, as the player set them.
        write_file(dir / "settings.toml", std::string("[netplay]\nplayer_name = \"") + name + "\"\nlobby_url = \"" +
                                              lobby_url + "\"\n" + settings);
    }

    // extra: environment entries added last, so they override the defaults below.
    void start(const std::string& script, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("LNG_", 0) == 0 ||
                kv.rfind("RECOMP_", 0) == 0 || kv.rfind("FRAME_CHECK_", 0) == 0 || kv.rfind("HOME=", 0) == 0 ||
                kv.rfind("LSAN_OPTIONS=", 0) == 0)
                continue;
            env.push_back(kv);
        }
        for (const std::string& kv :
             {"HOME=" + dir.string(), std::string("SDL_VIDEODRIVER=x11"), std::string("SDL_AUDIODRIVER=dummy"),
              std::string("LIBGL_ALWAYS_SOFTWARE=1"), std::string("GALLIUM_DRIVER=llvmpipe"),
              std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/x"), std::string("PSX_HIDDEN_WINDOW=1"),
              std::string("LNG_FORCE_USABLE_BOUNDS=1280x1024"),
              std::string("PSX_NET_ADMIT_STALL_MS=2000"), std::string("FRAME_CHECK_AT=120"),
              // The offline self-check is switched on: a match must leave it alone.
              std::string("PSX_RB_SELFCHECK=1"),
              // The side ahead ends the match; the other, a delay's worth of frames behind, must
              // have passed its check by then.
              std::string("FRAME_CHECK_END_AFTER=40"),
              // The launcher that opens again after the match closes at once.
              std::string("FRAME_CHECK_NEXT_SCRIPT=wait:2;quit"), "LNG_SCRIPT=" + script,
              std::string("LSAN_OPTIONS=suppressions=") + VELMORA_LSAN_GL_SUPP})
            env.push_back(kv);
        for (const std::string& kv : extra) {
            const std::string key = kv.substr(0, kv.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            env.push_back(kv);
        }
        std::vector<std::string> args{(dir / "velmora").string(), "--game", "game.toml", "--disc", "game.iso"};
        args.insert(args.end(), bios_args.begin(), bios_args.end());
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& kv : env)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (dir / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }

    // Reaps the process when it has ended; true once it has.
    bool ended()
    {
        if (pid < 0)
            return true;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid)
            return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
        return true;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    std::string out() const { return read_file(dir / ".out"); }
    std::string err() const { return read_file(dir / ".err"); }
    std::string log() const { return out() + "\n----\n" + err(); }
};

// Waits for both players to end, killing what still runs at the deadline; false on the deadline.
bool wait_both(Player& a, Player& b, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(a.ended() & b.ended())) {
        if (std::chrono::steady_clock::now() > deadline) {
            a.stop();
            b.stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string join(const std::vector<std::string>& commands)
{
    std::string s;
    for (const std::string& c : commands)
        s += (s.empty() ? "" : ";") + c;
    return s;
}

// The line of out starting with prefix, without the prefix; empty when there is none.
std::string line_after(const std::string& out, const std::string& prefix)
{
    const size_t at = out.find(prefix);
    if (at == std::string::npos)
        return {};
    const size_t start = at + prefix.size();
    return out.substr(start, out.find('\n', start) - start);
}

// What both players printed, after the checks every room match passes.
struct MatchOutput {
    std::string host_out, guest_out, host_err, guest_err;
    std::vector<std::string> digests;  // each side's digest line of the compared tick
};

// A room match of the two players (room_scripts). Checks what every match must show: the seats, the armed session, no desync, the offline self-check left
// alone, frames finished past the compared tick, and both sides holding the same digests of it.
// The two launcher scripts of a room match: the host creates a room, sets the room settings given
// as launcher commands and presses PLAY until the start goes through (alone in the room it is
// refused); the guest refreshes the list and joins the first row until it sits in the room. Both
// go online from the netplay mode choice.
std::pair<std::string, std::string> room_scripts(const std::vector<const char*>& room_settings)
{
    const std::vector<std::string> online{"wait:3", "view:netplay_mode", "wait:3", kOnlineCard, "wait:20"};
    std::vector<std::string> host_script = online, guest_script = online;
    for (const char* c : {kHostLobby, "wait:10", kCreateLobby, "wait:10"})
        host_script.push_back(c);
    for (const char* c : room_settings)
        host_script.push_back(c);
    // The launcher takes 64 commands: what the set-up leaves goes to the repeated attempts.
    while (host_script.size() + 2 <= 64)
        for (const char* c : {"wait:40", kRoomPlay})
            host_script.push_back(c);
    while (guest_script.size() + 4 <= 64)
        for (const char* c : {kRefresh, "wait:20", kJoinFirstRow, "wait:40"})
            guest_script.push_back(c);
    return {join(host_script), join(guest_script)};
}

void play_room_match(Player& host, Player& guest, const std::string& lobby_url,
                     const std::vector<const char*>& room_settings, const std::vector<std::string>& host_env,
                     const std::vector<std::string>& guest_env, const char* digest_tick, MatchOutput* result)
{
    const auto [host_script, guest_script] = room_scripts(room_settings);
    host.start(host_script, host_env);
    guest.start(guest_script, guest_env);
    ASSERT_TRUE(wait_both(host, guest, std::chrono::seconds(120))) << host.log() << "\n====\n" << guest.log();

    const std::string h = host.out(), g = guest.out();
    EXPECT_EQ(host.status, 0) << host.log();
    EXPECT_EQ(guest.status, 0) << guest.log();
    // The room's start became each side's session: seat 0 hosts, seat 1 plays, two seats occupied.
    EXPECT_NE(h.find("velmora: launcher netplay slot=0 slots=2 mask=0x3 "), std::string::npos) << host.log();
    EXPECT_NE(g.find("velmora: launcher netplay slot=1 slots=2 mask=0x3 "), std::string::npos) << guest.log();
    for (const Player* p : {&host, &guest}) {
        const std::string out = p->out(), err = p->err();
        // The settings written back keep the server the player chose.
        EXPECT_NE(read_file(p->dir / "settings.toml").find("lobby_url = \"" + lobby_url + "\""), std::string::npos);
        EXPECT_NE(out.find("velmora: netplay lockstep armed (sim_tick=0, vsync off)\n"), std::string::npos) << p->log();
        EXPECT_EQ((out + err).find("desync"), std::string::npos) << p->log();
        EXPECT_EQ(err.find("netplay refused"), std::string::npos) << p->log();
        EXPECT_NE(err.find("velmora: selfcheck enabled "), std::string::npos) << p->log();
        EXPECT_EQ(err.find("selfcheck off (netplay active)"), std::string::npos) << p->log();
        // The session ran on, finishing frames past the one whose digests are compared.
        const std::string netplay = line_after(out, "frame-check: netplay frames=");
        // Both logs: a stall on one side is often explained by the other's.
        ASSERT_FALSE(netplay.empty()) << host.log() << "\n====\n" << guest.log();
        EXPECT_GT(std::stoul(netplay), std::stoul(digest_tick)) << p->log();
        result->digests.push_back(line_after(netplay, "digest tick="));
    }
    // Both sides hold both digests of the tick, and the same ones, whether or not a rollback
    // episode ran: a tick both have confirmed must agree.
    for (const std::string& d : result->digests) {
        ASSERT_NE(d.find(" held=1 local="), std::string::npos) << d << "\n" << host.log() << "\n====\n" << guest.log();
        EXPECT_LE(std::stoul(d), std::stoul(digest_tick)) << d;
        EXPECT_EQ(line_after(d, "local=").substr(0, 8), line_after(d, "peer=")) << d;
        EXPECT_NE(line_after(d, "peer="), "00000000") << d;
    }
    // The same tick on both sides has the same digests.
    if (std::stoul(result->digests[0]) == std::stoul(result->digests[1])) {
        EXPECT_EQ(result->digests[0], result->digests[1]) << host.log() << "\n====\n" << guest.log();
    }
    result->host_out = h;
    result->guest_out = g;
    result->host_err = host.err();
    result->guest_err = guest.err();
}

TEST(LobbyWindowMatch, TheHostStartsTheRoomsMatchAndBothPlayIt)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher windows";
    // The game announces its name, so the launcher asks for the automatch rulesets of that game: the
    // server offers one, as the public server does (a server without would show its refusal).
    lobby_fixture::LobbyServer server({"--automatch-ruleset", "Test Game|casual|Casual"});
    ASSERT_TRUE(server.running());
    const fs::path root = make_temp_root();
    Player host(root, "Hana", server.url()), guest(root, "Gus", server.url());
    // A manual input delay of 12 frames: each side's input arrives long before its tick even on a
    // busy machine, so the match needs no prediction.
    MatchOutput m;
    struct DumpOnFailure {
        lobby_fixture::LobbyServer& s;
        ~DumpOnFailure()
        {
            if (::testing::Test::HasFailure())
                for (const std::string& l : s.lines())
                    std::fprintf(stderr, "%.300s\n", l.c_str());
        }
    } dump{server};
    ASSERT_NO_FATAL_FAILURE(play_room_match(host, guest, server.url(), kTwelveFrameDelay, {}, {}, "60", &m));
    // The room carries the game's name; back in the lobby after the match, each player is no longer
    // ready (the launcher that opens again is the rematch's).
    const std::vector<std::string> lines = server.lines();
    const auto has = [&](const std::string& part, size_t from = 0) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos)
                return i;
        return lines.size();
    };
    EXPECT_LT(has(" for game \"Test Game\""), lines.size());
    const size_t launched = has(" launched (");
    ASSERT_LT(launched, lines.size());
    size_t unready = 0;
    for (size_t i = launched; i < lines.size(); ++i)
        unready += lines[i].find("lobby_server: ready ") != std::string::npos && lines[i].ends_with(" 0");
    EXPECT_GE(unready, 2u);
    // Without an episode the frames counted here are the session's ticks, so both sides show the
    // same picture at frame 120: the drawing program the loader booted from the disc, its red quad
    // under the left sample. (An episode replays frames, and the frame hook counts those too.)
    if ((m.host_err + m.guest_err).find("velmora: rb begin ") != std::string::npos) {
        std::printf("rollback episodes ran; pictures not compared\n");
        fs::remove_all(root);
        return;
    }
    const std::string picture = line_after(m.host_out, "frame-check: frame=120 ");
    EXPECT_NE(picture.find(" left=fff80000 "), std::string::npos) << m.host_out;
    EXPECT_EQ(line_after(m.guest_out, "frame-check: frame=120 "), picture) << m.guest_out;
    fs::remove_all(root);
}

// Each player names an open BIOS of their own with --bios and keeps none beside the program: the
// match settles on the open BIOS and both sides run the one they named.
TEST(LobbyWindowMatch, TheOpenBiosGivenWithDashDashBiosRunsTheMatch)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher windows";
    lobby_fixture::LobbyServer server({"--automatch-ruleset", "Test Game|casual|Casual"});
    ASSERT_TRUE(server.running());
    const fs::path root = make_temp_root();
    Player host(root, "Hana", server.url()), guest(root, "Gus", server.url());
    for (Player* p : {&host, &guest}) {
        fs::rename(p->dir / "bios" / "openbios.bin", p->dir / "own.rom");
        p->bios_args = {"--bios", (p->dir / "own.rom").string()};
    }
    MatchOutput m;
    ASSERT_NO_FATAL_FAILURE(play_room_match(host, guest, server.url(), kTwelveFrameDelay, {}, {}, "60", &m));
    for (const Player* p : {&host, &guest}) {
        const std::string own = (p->dir / "own.rom").string();
        EXPECT_NE(p->out().find("velmora: netplay session BIOS = OpenBIOS (" + own + "; match only"), std::string::npos)
            << p->log();
        EXPECT_NE(p->out().find("velmora runtime: loading BIOS from " + own + "\n"), std::string::npos) << p->log();
    }
    fs::remove_all(root);
}

// Each side presses buttons that change every frame on a gamepad of its own, and each
// receives the other's a link latency longer than the input delay later: the held-last prediction
// of the peer's pad goes wrong again and again, and such ticks are replayed once the real input
// arrives. The guest reads both pads through the serial port and folds them into what it draws and
// keeps in RAM, so a replay that went wrong shows in the digests of a late tick both confirmed.
TEST(LobbyWindowMatch, MispredictedPadsAreReplayedAndBothSidesAgree)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher windows";
    // The game announces its name, so the launcher asks for the automatch rulesets of that game: the
    // server offers one, as the public server does (a server without would show its refusal).
    lobby_fixture::LobbyServer server({"--automatch-ruleset", "Test Game|casual|Casual"});
    ASSERT_TRUE(server.running());
    const fs::path root = make_temp_root();
    const std::string pad = "[controller]\np1_device = \"gamepad\"\n";
    Player host(root, "Hana", server.url(), "pad_match", pad), guest(root, "Gus", server.url(), "pad_match", pad);
    // The input delay stays at the rollback floor of 5 frames (the automatic and adaptive raises are
    // off), against 250 ms (give or take 40) added to every packet each side receives: longer than
    // the delay even where a sanitizer build's frames take 70 ms, so a side always has to predict
    // the other's pad, which changes every frame. The compared tick is the latest from 100 to 300
    // whose digests both sides hold at the check (frame 420): committed across the half-second round
    // trip, and still among the last 128 committed ticks' digests however fast or slow the match ran.
    // Each side plays on 240 frames past its own check, so the side that counts fewer frames for the
    // same ticks (more of them replayed) reaches its check before the other leaves.
    const std::vector<std::string> env{"RNET_SIM_LATENCY_MS=250",   "RNET_SIM_JITTER_MS=40",
                                       "RBE_RB_AUTO_DELAY=0",       "RBE_RB_ADAPT_DELAY=0",
                                       "FRAME_CHECK_PAD_EVERY=1",   "FRAME_CHECK_AT=420",
                                       "FRAME_CHECK_END_AFTER=240", "FRAME_CHECK_DIGEST_TICK=300",
                                       "FRAME_CHECK_DIGEST_FROM=100", "PSX_INTERNAL_RESOLUTION=720p",
                                       "PSX_DYNRES=1"};
    std::vector<std::string> host_env = env, guest_env = env;
    host_env.push_back("FRAME_CHECK_PAD_SEED=7");
    guest_env.push_back("FRAME_CHECK_PAD_SEED=91");
    MatchOutput m;
    ASSERT_NO_FATAL_FAILURE(play_room_match(host, guest, server.url(), {}, host_env, guest_env, "300", &m));
    for (const std::string* out : {&m.host_out, &m.guest_out}) {
        EXPECT_NE(out->find("frame-check: scripted pad attached\n"), std::string::npos) << *out;
        EXPECT_EQ(out->find("pad_changes=0\n"), std::string::npos) << *out;
    }
    // A side mispredicted the other's pad and replayed. Which side does is the scheduler's call: a
    // side may wait out a late input instead of guessing, so one replaying side is what is certain.
    const bool host_replayed = m.host_err.find("velmora: rb begin ") != std::string::npos;
    const bool guest_replayed = m.guest_err.find("velmora: rb begin ") != std::string::npos;
    EXPECT_TRUE(host_replayed || guest_replayed) << m.host_err << m.guest_err;
    // Live frames drive the pads' motors and feed dynamic resolution; the frames of replayed ticks,
    // whose pictures nobody sees, do neither.
    unsigned replayed_frames = 0;
    for (const std::string* out : {&m.host_out, &m.guest_out}) {
        EXPECT_NE(out->find("velmora: dynamic resolution on: "), std::string::npos) << *out;
        const std::string tally = line_after(*out, "frame-check: live frames=");
        unsigned live = 0, live_rumble = 0, live_dynres = 0, replayed = 0, replayed_rumble = 9, replayed_dynres = 9;
        ASSERT_EQ(std::sscanf(tally.c_str(), "%u rumble=%u dynres=%u replayed frames=%u rumble=%u dynres=%u", &live,
                              &live_rumble, &live_dynres, &replayed, &replayed_rumble, &replayed_dynres),
                  6)
            << *out;
        EXPECT_EQ(live_rumble, live) << tally;
        EXPECT_GE(live_dynres + 2, live) << tally;
        EXPECT_EQ(replayed_rumble, 0u) << tally;
        EXPECT_EQ(replayed_dynres, 0u) << tally;
        replayed_frames += replayed;
    }
    EXPECT_GT(replayed_frames, 0u);
    fs::remove_all(root);
}

// In a rollback match the guest's program is killed with SIGKILL: the host's game soon stalls at
// its prediction limit waiting for input that never comes. The host leaves the match at its
// liveness time-out, not at the long stall limit or when the link is finally declared lost, and
// its launcher window tells why.
TEST(LobbyWindowMatch, APeerKilledMidMatchEndsItForTheOtherWithTheReasonShown)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher windows";
    // The server offers the game's automatch ruleset, as the public one does: a refusal's notice
    // would lie over the room list.
    lobby_fixture::LobbyServer server({"--automatch-ruleset", "Test Game|casual|Casual"});
    ASSERT_TRUE(server.running());
    const fs::path root = make_temp_root();
    Player host(root, "Hana", server.url()), guest(root, "Gus", server.url());
    const auto [host_script, guest_script] = room_scripts({});
    // Neither side ends the match itself; the host's launcher reads its status line after the match.
    // The stall limit is long, so that only the peer's loss can end the match in time.
    host.start(host_script, {"FRAME_CHECK_AT=1000000", "FRAME_CHECK_NEXT_SCRIPT=wait:40;status;quit",
                                   "PSX_NET_ADMIT_STALL_MS=120000"});
    guest.start(guest_script, {"FRAME_CHECK_AT=150", "FRAME_CHECK_END_AFTER=1000000",
                                     "PSX_NET_ADMIT_STALL_MS=120000"});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (guest.out().find("frame-check: frame=150 ") == std::string::npos && !guest.ended() && !host.ended() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(guest.out().find("frame-check: frame=150 "), std::string::npos) << host.log() << "\n====\n"
                                                                              << guest.log();
    guest.stop();
    // The liveness time-out is 1.5 s; an ICE link is declared lost only after about ten.
    const auto killed = std::chrono::steady_clock::now();
    double left_after = -1;
    while (!host.ended() && std::chrono::steady_clock::now() < killed + std::chrono::seconds(60)) {
        if (left_after < 0 && host.out().find("velmora: netplay ended (") != std::string::npos)
            left_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    host.stop();
    EXPECT_EQ(host.status, 0) << host.log();
    EXPECT_GE(left_after, 0.0) << host.log();
    EXPECT_LT(left_after, 6.0) << host.log();
    EXPECT_NE(host.out().find("velmora: netplay ended (netplay_peer_disconnect)"), std::string::npos) << host.log();
    EXPECT_NE(host.err().find("[dbg] status: Lobby error: The match ended: the other player left or stopped "
                              "responding.\n"),
              std::string::npos)
        << host.log();
    fs::remove_all(root);
}

}  // namespace
