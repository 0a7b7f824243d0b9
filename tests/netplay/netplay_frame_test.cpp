// The frame loop against a real session whose running state, sim tick, statistics, admission
// answers and remote tips the test scripts (wrapped at link time): content agreement, the order of
// admission, starvation and the catch-up budget, frame commits with their part ring, the wait and
// link texts, and the JSON-lines file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core_run/core_session.h"
#include "netplay/netplay_state.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/netplay_start.h"
#include "psx/netplay_texts.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rnet_input_history.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "psx/state_digest.h"

namespace {
int g_running = 1;
uint32_t g_sim = 0;
int32_t g_lead = 0;
uint8_t g_delay = 2;
int g_admit = 1;
int g_admit_calls = 0;
uint32_t g_remote_tip = 0;
int g_have_tip = 1;
const char* g_lobby_refusal = nullptr;  // what the lobby says of a member's refusal
}  // namespace

extern "C" {
int __wrap_rnet_session_is_running(RNetSession* s) { return s ? g_running : 0; }
const char* __wrap_psx_lobby_launch_refused(void) { return g_lobby_refusal; }
uint32_t __wrap_rnet_session_sim_tick(RNetSession* s) { return s ? g_sim : 0; }
void __wrap_rnet_session_get_stats(RNetSession*, RNetSessionStats* out)
{
    std::memset(out, 0, sizeof *out);
    out->remote_lead = g_lead;
    out->delay = g_delay;
    out->sim_tick = g_sim;
    out->running = uint32_t(g_running);
}
int __wrap_rnet_session_try_admit(RNetSession*, uint32_t)
{
    ++g_admit_calls;
    return g_admit;
}
int __wrap_rnet_session_remote_tip(RNetSession*, uint32_t, uint32_t* tick)
{
    *tick = g_remote_tip;
    return g_have_tip;
}
}

// The peer's wire input and the rollback engine's answers, scripted for the reconciliation cases.
namespace {
bool g_wire_scripted = false;
std::map<uint32_t, uint16_t> g_wire;  // wire tick -> the peer's buttons
int g_cooldown = 0;
int g_begin_answer = 1;
int g_tip_holding = 0;
std::vector<std::pair<uint32_t, int>> g_begins;
}  // namespace

extern "C" {
int __real_rnet_session_peek_remote_input(RNetSession* s, uint32_t seat, uint32_t wire, RNetInputFrame* out);
int __wrap_rnet_session_peek_remote_input(RNetSession* s, uint32_t seat, uint32_t wire, RNetInputFrame* out)
{
    if (!g_wire_scripted)
        return __real_rnet_session_peek_remote_input(s, seat, wire, out);
    const auto it = g_wire.find(wire);
    if (seat != 1 || it == g_wire.end())
        return 0;
    std::memset(out, 0, sizeof *out);
    out->tick = wire;
    out->valid = 1;
    out->payload_len = 8;
    out->payload[0] = uint8_t(it->second);
    out->payload[1] = uint8_t(it->second >> 8);
    std::memset(out->payload + 2, 0x80, 4);
    out->payload[6] = 1;
    out->payload[7] = 1;
    return 1;
}
void (*g_on_begin)() = nullptr;  // what the engine does to the session when it begins
int __wrap_psx_netplay_rb_begin_rewind(uint32_t tick, int seat)
{
    g_begins.emplace_back(tick, seat);
    if (g_on_begin)
        g_on_begin();
    return g_begin_answer;
}
int g_refusal_clears = 0;  // a refusal is one that can clear (no confirmed snapshot yet)
int __wrap_psx_netplay_rb_begin_refusal_clears(void) { return g_refusal_clears; }
uint32_t __real_rnet_session_sim_tick(RNetSession* s);
int __wrap_psx_netplay_rb_rewind_suppressed(void) { return g_cooldown; }
int __real_psx_netplay_rb_tip_holding(void);
int __wrap_psx_netplay_rb_tip_holding(void) { return g_tip_holding || __real_psx_netplay_rb_tip_holding(); }
// An episode the scripted engine holds open, and its replay.
int g_episode_open = 0, g_replaying = 0;
int __real_psx_netplay_rb_active(void);
int __wrap_psx_netplay_rb_active(void) { return g_episode_open || __real_psx_netplay_rb_active(); }
int __real_psx_netplay_rb_is_resimulating(void);
int __wrap_psx_netplay_rb_is_resimulating(void) { return g_replaying || __real_psx_netplay_rb_is_resimulating(); }
// What the engine does as a replayed tick ends (it arms the next one, applying its pads).
void (*g_on_rb_finish)() = nullptr;
void __real_psx_netplay_rb_finish_frame(void);
void __wrap_psx_netplay_rb_finish_frame(void)
{
    __real_psx_netplay_rb_finish_frame();
    if (g_on_rb_finish)
        g_on_rb_finish();
}
// The local tip the session samples for a tick, always there for the scripted cases (the session
// never runs without a peer).
int __real_rnet_session_prepare_local_tip(RNetSession* s, uint32_t tick);
int __wrap_rnet_session_prepare_local_tip(RNetSession* s, uint32_t tick)
{
    return g_wire_scripted ? 1 : __real_rnet_session_prepare_local_tip(s, tick);
}
// The peer's frame commits, (tick, digest) as they arrive.
std::deque<std::pair<uint32_t, uint32_t>> g_peer_commits;
int __real_rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest);
int __wrap_rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest)
{
    if (g_peer_commits.empty())
        return __real_rnet_session_take_rb_frame_commit(s, tick, digest);
    *tick = g_peer_commits.front().first;
    *digest = g_peer_commits.front().second;
    g_peer_commits.pop_front();
    return 1;
}
}

namespace {

constexpr uint32_t kEpoch = 0x504D4431;

// The identity the start arms the gate with, as eight words: the content identity's first half,
// then the first 64 bits of the disc's and of the BIOS image's digests (zeros for none).
std::vector<uint32_t> identity_words(const char* fp = "", const std::string& disc = "", const std::string& bios = "")
{
    char execution[65];
    char identity[65] = {};
    EXPECT_EQ(psx_netplay_execution_hash(fp, execution), 0);
    EXPECT_TRUE(psx_mod_netplay_content_identity(execution, identity));
    const std::string hex = std::string(identity, 32) + (disc.empty() ? std::string(16, '0') : disc.substr(0, 16)) +
                            (bios.empty() ? std::string(16, '0') : bios.substr(0, 16));
    std::vector<uint32_t> w(8);
    for (int i = 0; i < 8; ++i)
        w[i] = uint32_t(std::strtoul(hex.substr(size_t(i) * 8, 8).c_str(), nullptr, 16));
    return w;
}

std::string wait_text()
{
    char text[96];
    psx_netplay_admit_wait_info(text, sizeof text, nullptr, nullptr);
    return text;
}

class NetplayFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::tools::core_session_reset(&ctx_, {});
        g_running = 1;
        g_sim = 0;
        g_lead = 0;
        g_delay = 2;
        g_admit = 1;
        g_admit_calls = 0;
        g_remote_tip = 200;
        g_have_tip = 1;
        unsetenv("PSX_NET_CATCHUP_CAP");
    }
    void TearDown() override { psx_netplay_shutdown(); }

    void start(int seats = 2, const std::string& disc = "", const std::string& bios = "")
    {
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        cfg.seats = seats;
        std::snprintf(cfg.disc_data_fp, sizeof cfg.disc_data_fp, "%s", disc.c_str());
        std::snprintf(cfg.bios_fp, sizeof cfg.bios_fp, "%s", bios.c_str());
        cfg.input_delay = 2;
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:0");
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        psx_netplay_bind_cpu(&ctx_);
    }

    // The four parts of a peer's identity, as its RB_SYNC messages carry them.
    static void send_parts(uint8_t seat, uint32_t agreed_mask, const std::vector<uint32_t>& id, uint8_t extra = 0)
    {
        for (uint8_t i = 0; i < 4; ++i)
            EXPECT_EQ(psx_netplay_content_note(kEpoch, id[i * 2], id[i * 2 + 1], agreed_mask, seat, 4, uint8_t(i | extra)),
                      1);
    }

    void agree() { send_parts(1, 0x3, identity_words()); }

    // The machine keeps the context it was reset with: one for the whole process.
    static inline CPUState ctx_{};
};

TEST_F(NetplayFrame, WithoutAMatchAdmissionAnswersOneAndThePumpDoesNothing)
{
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    psx_netplay_pump();
    psx_netplay_finish_frame();
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
    EXPECT_EQ(wait_text(), "inactive");
    char link[64];
    psx_netplay_link_diag(link, sizeof link);
    EXPECT_STREQ(link, "inactive");
}

TEST_F(NetplayFrame, ContentPartsAgreeThenConfirm)
{
    start();
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(wait_text(), "content_agreement");
    EXPECT_EQ(g_admit_calls, 0);

    const auto id = identity_words();
    uint32_t agreed = 0, confirmed = 0;
    int mismatch = 0;
    // Not content parts: another epoch or another kind.
    EXPECT_EQ(psx_netplay_content_note(kEpoch + 1, id[0], id[1], 3, 1, 4, 0), 0);
    EXPECT_EQ(psx_netplay_content_note(kEpoch, id[0], id[1], 3, 1, 3, 0), 0);
    // Consumed and ignored: seat 9, a seat outside the match, our own seat.
    EXPECT_EQ(psx_netplay_content_note(kEpoch, 1, 2, 3, 9, 4, 0x80), 1);
    EXPECT_EQ(psx_netplay_content_note(kEpoch, 1, 2, 3, 2, 4, 0x80), 1);
    EXPECT_EQ(psx_netplay_content_note(kEpoch, 1, 2, 3, 0, 4, 0x80), 1);
    EXPECT_EQ(psx_netplay_content_state(&agreed, &confirmed, &mismatch), 0);
    EXPECT_EQ(agreed, 0x1u);
    EXPECT_EQ(mismatch, 0);

    // Three parts are not enough; the fourth makes the peer agreed; its mask without us is no
    // confirmation.
    for (uint8_t i = 0; i < 3; ++i)
        psx_netplay_content_note(kEpoch, id[i * 2], id[i * 2 + 1], 0x2, 1, 4, i);
    psx_netplay_content_state(&agreed, &confirmed, &mismatch);
    EXPECT_EQ(agreed, 0x1u);
    psx_netplay_content_note(kEpoch, id[6], id[7], 0x2, 1, 4, 3);
    EXPECT_EQ(psx_netplay_content_state(&agreed, &confirmed, &mismatch), 0);
    EXPECT_EQ(agreed, 0x3u);
    EXPECT_EQ(confirmed, 0x0u);
    send_parts(1, 0x3, id);
    EXPECT_EQ(psx_netplay_content_state(&agreed, &confirmed, &mismatch), 1);
    EXPECT_EQ(confirmed, 0x2u);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(g_admit_calls, 1);
}

TEST_F(NetplayFrame, AMismatchStopsTheMatchForGoodAndIsReportedOnce)
{
    start();
    agree();
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    psx_netplay_finish_frame();
    testing::internal::CaptureStderr();
    const auto other = identity_words(std::string(64, 'c').c_str());
    send_parts(1, 0x3, other);
    send_parts(1, 0x3, identity_words(), 0x80);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "velmora: LAN content differs between peers; choose matching mods, options and media "
                             "before restarting.\n";
    EXPECT_NE(err.find(line), std::string::npos);
    EXPECT_EQ(err.find(line), err.rfind(line));
    // Matching parts afterwards change nothing.
    agree();
    g_admit_calls = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_admit_calls, 0);
    EXPECT_EQ(wait_text(), "content_mismatch");
}

// A peer whose disc data or BIOS image differs is refused by name; a difference in the content
// alone (build, mods, options) names neither. The disc comes first when both differ.
TEST_F(NetplayFrame, ADifferentDiscOrBiosPartIsNamed)
{
    const std::string disc(64, 'd'), bios(64, 'b');
    const struct {
        const char* name;
        std::vector<uint32_t> peer;
        const char* refusal;
    } cases[] = {
        {"same", identity_words("", disc, bios), nullptr},
        {"disc", identity_words("", std::string(64, 'e'), bios), "netplay_disc_mismatch"},
        {"bios", identity_words("", disc, std::string(64, 'c')), "netplay_bios_mismatch"},
        {"both", identity_words("", std::string(64, 'e'), std::string(64, 'c')), "netplay_disc_mismatch"},
        {"content", identity_words(std::string(64, 'c').c_str(), disc, bios), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(2, disc, bios);
        testing::internal::CaptureStderr();
        send_parts(1, 0x3, c.peer);
        testing::internal::GetCapturedStderr();
        const char* refusal = psx_netplay_content_refusal();
        EXPECT_STREQ(refusal ? refusal : "(none)", c.refusal ? c.refusal : "(none)");
        psx_netplay_shutdown();
    }
}

// A lobby member that refused the launch ends an ICE match's wait with a reason of its own; a LAN
// match has no lobby launch to be refused.
TEST_F(NetplayFrame, ALobbyMembersLaunchRefusalEndsAnIceMatch)
{
    start();
    g_lobby_refusal = "\"Guest\" refused the launch: not connected";
    EXPECT_EQ(psx_netplay_content_refusal(), nullptr);
    g_np.online = 1;
    const char* refusal = psx_netplay_content_refusal();
    EXPECT_STREQ(refusal ? refusal : "(none)", "netplay_launch_refused");
    EXPECT_NE(netplay_exit_reason_text("netplay_launch_refused"), nullptr);
    EXPECT_EQ(netplay_exit_reason_failed("netplay_launch_refused"), 1);
    g_lobby_refusal = nullptr;
    EXPECT_EQ(psx_netplay_content_refusal(), nullptr);
    g_np.online = 0;
}

TEST_F(NetplayFrame, ANotRunningSessionRefusesEveryTick)
{
    start();
    agree();
    g_running = 0;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_admit_calls, 0);
    g_running = 1;
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    // Admitted stays admitted until the frame finishes.
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(g_admit_calls, 1);
    psx_netplay_finish_frame();
    EXPECT_EQ(psx_netplay_frames_finished(), 1u);
}

TEST_F(NetplayFrame, StarvationLatchesAfterFourRefusalsFromTickSixtyAndClearsAfterThreeRebuiltPolls)
{
    start();
    agree();
    g_admit = 0;
    g_sim = 59;
    int latched = 0;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_starvation_state(&latched, nullptr), 0);
    g_sim = 60;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 1);

    // Latched: the session is not asked while the runway is short, and a short poll restarts the
    // count of rebuilt ones.
    g_admit = 1;
    g_admit_calls = 0;
    g_lead = 1;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    g_lead = 2;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    g_lead = 1;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    g_lead = 2;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_admit_calls, 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(g_admit_calls, 1);
    int burst = -1;
    EXPECT_EQ(psx_netplay_starvation_state(&latched, &burst), 0);
    EXPECT_EQ(burst, 2);  // PSX_NET_STARVATION_RECOVERY_BURST from main

    // The burst counts only with a cap: none unset; with a cap the larger of burst and lead - D.
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
    setenv("PSX_NET_CATCHUP_CAP", "8", 1);
    EXPECT_EQ(psx_netplay_catchup_budget(), 2);
    g_lead = 7;
    EXPECT_EQ(psx_netplay_catchup_budget(), 5);
    setenv("PSX_NET_CATCHUP_CAP", "3", 1);
    EXPECT_EQ(psx_netplay_catchup_budget(), 3);
    psx_netplay_catchup_consume_frame();
    psx_netplay_catchup_consume_frame();
    psx_netplay_catchup_consume_frame();
    psx_netplay_starvation_state(nullptr, &burst);
    EXPECT_EQ(burst, 0);
    g_lead = 2;
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
}

TEST_F(NetplayFrame, ANewMatchStartsUnlatched)
{
    start();
    agree();
    g_admit = 0;
    g_sim = 100;
    for (int i = 0; i < 4; ++i)
        psx_netplay_poll_admit();
    ASSERT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 1);
    psx_netplay_shutdown();
    start();
    EXPECT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 0);
}

// A load that failed to apply in one match, and a guest's hash-matched apply, are the barrier's
// record of that match: the next match in the process starts with neither.
TEST_F(NetplayFrame, ANewMatchInheritsNoLoadBarrierRecord)
{
    char dir[] = "/tmp/np_saves_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    savestate_set_content_scope(nullptr);
    savestate_configure(dir, 1, 0x80010000u, "scph1001", 0);
    constexpr int kSlot = 4;
    start();
    agree();
    g_np.card_agreement_done = 1;
    // The host applies the agreed load of a slot that has no file: the savestate layer fails it.
    ASSERT_EQ(savestate_request_load_protocol(kSlot), 1);
    g_np.saveload_state = 9;
    g_np.saveload_slot = kSlot;
    savestate_poll(&ctx_, ctx_.pc);
    psx_netplay_pump();
    ASSERT_EQ(g_np.saveload_state, 0);
    ASSERT_EQ(g_np.load_apply_failed, 1);
    // What a guest's apply from its own identical slot leaves behind.
    g_np.hash_matched = NpHashMatchedApply{1, 0, kSlot, 4096, 0x1234ABCDu};
    psx_netplay_shutdown();

    start();
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
    np_enter_load_ready(kSlot);
    EXPECT_EQ(g_np.hash_matched.valid, 0);
    EXPECT_EQ(g_np.hash_matched.verified, 0);
    g_np.saveload_state = 0;
    std::filesystem::remove_all(dir);
}

TEST_F(NetplayFrame, TheLoadSyncRestartsTheFrameLoopButKeepsTheContentAgreement)
{
    start();
    agree();
    g_sim = 64;
    ASSERT_EQ(psx_netplay_poll_admit(), 1);
    psx_netplay_finish_frame();
    uint32_t p[13];
    ASSERT_EQ(np_commit_parts(64, p), 1);
    g_admit = 0;
    g_sim = 100;
    for (int i = 0; i < 4; ++i)
        psx_netplay_poll_admit();
    ASSERT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 1);

    np_commit_load_sync();
    EXPECT_EQ(g_np.peer_ready, 1);
    EXPECT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 0);
    EXPECT_EQ(np_commit_parts(64, p), 0);
    uint32_t agreed = 0, confirmed = 0;
    int mismatch = 1;
    EXPECT_EQ(psx_netplay_content_state(&agreed, &confirmed, &mismatch), 1);
    EXPECT_EQ(agreed, 0x3u);
    EXPECT_EQ(mismatch, 0);
    // The ticks after the load are admitted at once, with no agreement to wait for.
    g_admit = 1;
    g_sim = 0;
    g_admit_calls = 0;
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(g_admit_calls, 1);
}

TEST_F(NetplayFrame, AColdResetClearsTheRunsRecordsButKeepsTheSessionAndTheBarrier)
{
    start();
    agree();
    g_admit = 0;
    g_sim = 100;
    for (int i = 0; i < 4; ++i)
        psx_netplay_poll_admit();
    ASSERT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 1);
    psx_netplay_present_local_view(16, 8, 320, 240);
    ASSERT_EQ(psx_netplay_local_view(640, 480, nullptr, nullptr, nullptr, nullptr), 1);
    psx_irq_arm_compiled_resume_pc(0x80010000u);
    ASSERT_EQ(psx_compiled_irq_resume_pc(), 0x80010000u);
    g_np.saveload_state = 7;
    g_np.saveload_slot = 3;
    RNetSession* const session = g_np.session;

    psx_netplay_cold_reset();
    EXPECT_EQ(psx_netplay_starvation_state(nullptr, nullptr), 0);
    EXPECT_EQ(psx_netplay_local_view(640, 480, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(g_np.session, session);
    EXPECT_EQ(psx_netplay_sim_tick(), 100u);
    EXPECT_EQ(g_np.saveload_state, 7);
    EXPECT_EQ(g_np.saveload_slot, 3);
    EXPECT_EQ(psx_netplay_content_state(nullptr, nullptr, nullptr), 1);
    g_np.saveload_state = 0;
}

TEST_F(NetplayFrame, ASnapshotLoadKeepsWhatThePlayerHoldsNow)
{
    start();
    // Nothing staged and no live pad: the restored pads stay as they are.
    sio_set_pad_state_slot(0, 0xFFBF);
    psx_netplay_on_rb_snap_loaded();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF);
    // Start held now, Cross held at the restored tick: both stay pressed on our port only.
    g_sim = 10;
    const PsxNetPad held{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    psx_netplay_stage_local(&held);
    sio_set_pad_state_slot(1, 0xFFFF);
    psx_netplay_on_rb_snap_loaded();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFB7);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
}

TEST_F(NetplayFrame, CatchUpCapIsAWholeNumberOneToSixtyFour)
{
    start();
    g_lead = 5;
    g_delay = 3;
    const struct {
        const char* cap;
        int budget;
    } cases[] = {{"8", 2}, {"1", 1}, {"64", 2}, {"65", 0}, {"0", 0}, {"8x", 0}, {" 8", 0}, {"-8", 0}, {"", 0}};
    for (const auto& c : cases) {
        setenv("PSX_NET_CATCHUP_CAP", c.cap, 1);
        EXPECT_EQ(psx_netplay_catchup_budget(), c.budget) << "cap '" << c.cap << "'";
    }
}

TEST_F(NetplayFrame, FrameCommitsKeepTheirPartsAndDeviceDigestsEveryThirtySecondTick)
{
    start();
    agree();
    testing::internal::CaptureStderr();
    for (uint32_t t : {64u, 65u}) {
        g_sim = t;
        ASSERT_EQ(psx_netplay_poll_admit(), 1);
        psx_netplay_finish_frame();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    uint32_t p[13];
    ASSERT_EQ(np_commit_parts(64, p), 1);
    // The digest is of the machine without its resume address, as both peers present it.
    CoreDigestParts core;
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, &ctx_);
    EXPECT_EQ(copy.pc, 0u);
    netplay_core_digest_parts(&copy, &core);
    EXPECT_EQ(p[6], core.core);
    EXPECT_EQ(p[7], netplay_av_digest());
    EXPECT_EQ(p[9], netplay_spu_digest());
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(p[9] >> (8 * i));
        bytes[4 + i] = uint8_t(p[10] >> (8 * i));
    }
    EXPECT_EQ(p[11], crc32_compute(bytes, sizeof bytes));
    EXPECT_NE(err.find("velmora: rb live dig local sim=64 core="), std::string::npos) << err;
    EXPECT_EQ(err.find("sim=65"), std::string::npos);
    ASSERT_EQ(np_commit_parts(65, p), 1);
    for (int i = 7; i < 12; ++i)
        EXPECT_EQ(p[i], 0u) << i;
    EXPECT_EQ(np_commit_parts(63, p), 0);
    uint32_t local = 0;
    EXPECT_EQ(rnet_hc_local_digest(&g_np.ledger, 65, &local), 1);
    EXPECT_EQ(local, core.core);
}

// The end of a rollback match compares both machines' digests of its last tick. The commit of an
// episode that ran through that tick primes the ledger past it, a tick run while a tip hold was
// open never went to the ledger, and nothing runs the tick again.
TEST_F(NetplayFrame, TheLastTicksDigestOutlivesTheLedgerPrimedPastIt)
{
    start();
    agree();
    testing::internal::CaptureStderr();
    for (uint32_t t : {398u, 399u, 400u}) {
        g_sim = t;
        ASSERT_EQ(psx_netplay_poll_admit(), 1);
        // A tick run while a tip hold is open is kept, but neither noted nor sent yet.
        g_tip_holding = t == 400;
        psx_netplay_finish_frame();
        g_tip_holding = 0;
    }
    testing::internal::GetCapturedStderr();
    uint32_t held = 0;
    EXPECT_EQ(rnet_hc_local_digest(&g_np.ledger, 400, &held), 0);
    ASSERT_EQ(psx_netplay_tick_digests(400, &held, nullptr), 1);
    uint32_t parts[13];
    ASSERT_EQ(np_commit_parts(400, parts), 1);
    EXPECT_EQ(held, parts[6]);
    ASSERT_EQ(np_commit_parts(399, parts), 1);
    const uint32_t mine = parts[6];
    uint32_t local = 0, peer = 0;
    // The peer's commit of it was lost: ours is still there to send again.
    EXPECT_EQ(psx_netplay_tick_digests(399, &local, &peer), 0);
    ASSERT_EQ(psx_netplay_tick_digests(399, &local, nullptr), 1);
    EXPECT_EQ(local, mine);
    rnet_hc_note_peer(&g_np.ledger, 399, mine);
    rnet_hc_prime_after(&g_np.ledger, 400);
    // The peer sends it again after the commit.
    local = 0;
    ASSERT_EQ(psx_netplay_tick_digests(399, &local, nullptr), 1);
    EXPECT_EQ(local, mine);
    EXPECT_EQ(psx_netplay_tick_digests(399, &local, &peer), 0);
    rnet_hc_note_peer(&g_np.ledger, 399, mine ^ 1);
    ASSERT_EQ(psx_netplay_tick_digests(399, &local, &peer), 1);
    EXPECT_EQ(local, mine);
    EXPECT_EQ(peer, mine ^ 1);
    // A tick this machine never committed, or one whose slot a later tick took, has no digest.
    EXPECT_EQ(psx_netplay_tick_digests(401, &local, nullptr), 0);
    EXPECT_EQ(psx_netplay_tick_digests(399 - 128, &local, nullptr), 0);
}

// Ticks run while a tip hold is open are kept back; once a later tick is final they are too, and
// each goes to the ledger with the digest it ran with. Kept back for good, the peer's ledger heals
// over the gap while this one waits at it, and the two machines can then never agree on a snapshot
// to repair a later misprediction from. A kept tick past the one finished belongs to a timeline the
// machine left to run it again.
TEST_F(NetplayFrame, TicksATipHoldKeptBackAreCommittedOnceALaterTickIs)
{
    start();
    agree();
    testing::internal::CaptureStderr();
    const auto run = [](uint32_t t, bool holding) {
        g_sim = t;
        ASSERT_EQ(psx_netplay_poll_admit(), 1);
        g_tip_holding = holding;
        psx_netplay_finish_frame();
        g_tip_holding = 0;
    };
    const auto noted = [](uint32_t t) {
        uint32_t d = 0;
        return rnet_hc_local_digest(&g_np.ledger, t, &d) ? d : 0u;
    };
    const auto ran_with = [](uint32_t t) {
        uint32_t parts[13] = {};
        EXPECT_EQ(np_commit_parts(t, parts), 1) << t;
        return parts[6];
    };
    run(100, false);
    for (uint32_t t : {101u, 102u, 103u})
        run(t, true);
    for (uint32_t t : {101u, 102u, 103u})
        EXPECT_EQ(noted(t), 0u) << t;
    run(104, false);
    for (uint32_t t : {101u, 102u, 103u, 104u}) {
        EXPECT_NE(noted(t), 0u) << t;
        EXPECT_EQ(noted(t), ran_with(t)) << t;
    }
    // A hold the machine leaves by going back to 106: 105 stays, 107 is run again later.
    for (uint32_t t : {105u, 106u, 107u})
        run(t, true);
    run(106, false);
    EXPECT_EQ(noted(105), ran_with(105));
    EXPECT_EQ(noted(106), ran_with(106));
    EXPECT_EQ(noted(107), 0u);
    run(107, false);
    EXPECT_EQ(noted(107), ran_with(107));
    testing::internal::GetCapturedStderr();
}

TEST_F(NetplayFrame, WaitTextFollowsTheSaveLoadStateThenTheGateThenTheStall)
{
    start();
    agree();
    const struct {
        int state;
        int acked, applied;
        const char* text;
    } cases[] = {
        {1, 0, 0, "mc_upload"},
        {2, 0, 0, "mc_probe"},
        {4, 0, 0, "save_coord"},
        {6, 0, 0, "save_xfer"},
        {7, 0, 0, "load_probe"},
        {9, 0, 0, "load_apply_done+not_running"},
        {10, 1, 0, "load_ready_admit+not_running"},
        {10, 0, 1, "load_ready_wait_peer+not_running"},
        {10, 0, 0, "load_ready+not_running"},
    };
    for (const auto& c : cases) {
        g_np.saveload_state = c.state;
        g_np.ready_acked = c.acked;
        g_np.load_applied = c.applied;
        const std::string got = wait_text();
        // The stall name is the session's own; the prefix is what the state decides.
        const std::string want = c.text;
        const std::string prefix = want.substr(0, want.find('+'));
        EXPECT_EQ(got.substr(0, got.find('+')), prefix) << c.state;
        if (want.find('+') != std::string::npos) {
            EXPECT_NE(got.find('+'), std::string::npos) << got;
        }
    }
    // The gate overrides a coordinated save.
    g_np.saveload_state = 6;
    send_parts(1, 0x3, identity_words(), 0x80);
    EXPECT_EQ(wait_text(), "content_mismatch");
    g_np.saveload_state = 0;
    uint32_t sim = 0;
    int32_t lead = 0;
    g_sim = 77;
    g_lead = -4;
    char small[6];
    psx_netplay_admit_wait_info(small, sizeof small, &sim, &lead);
    EXPECT_STREQ(small, "conte");
    EXPECT_EQ(sim, 77u);
    EXPECT_EQ(lead, -4);
    psx_netplay_admit_wait_info(nullptr, 0, &sim, &lead);
}

TEST_F(NetplayFrame, LinkLineNamesTheLanPath)
{
    start();
    char link[320];
    psx_netplay_link_diag(link, sizeof link);
    EXPECT_EQ(std::string(link).rfind("ice=idle path=- local=- remote=- rx=0 recv_drops=0 rx_age_ms=0", 0), 0u)
        << link;
    EXPECT_STREQ(np_diag_ice_nat("relay"), "lan");
}

// Reads the JSON-lines file; every line one object.
std::vector<std::string> diag_lines()
{
    std::ifstream in("saves/netplay/net_diag.jsonl");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST_F(NetplayFrame, DiagFileHasOneSummaryThenSamplesAndIsTruncatedPerStart)
{
    char dir[] = "/tmp/np_diag_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[512];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    start();
    std::snprintf(g_np.lobby_url, sizeof g_np.lobby_url, "ws://a\"b\\c\x01" "d");
    psx_netplay_diag_tick();
    psx_netplay_diag_tick();  // within the interval: no line
    auto lines = diag_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"type\":\"summary\",\"t_ms\":", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"match\":\"direct_ip\",\"lobby_server\":\"ws://a\\\"b\\\\cd\",\"lobby_id\":\"\","
                            "\"is_host\":1,\"slot\":0,"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"transport\":\"lan\",\"bind\":\"127.0.0.1:0\",\"peer\":\"\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"ice_state\":\"idle\",\"ice_path\":\"lan\",\"ice_nat\":\"lan\",\"ice_local\":\"\","
                            "\"ice_remote\":\"\"}"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"t_ms\":", 0), 0u);
    EXPECT_NE(lines[1].find("\"slot\":0,\"transport\":\"lan\",\"ice_state\":\"idle\",\"ice_path\":\"lan\","
                            "\"ice_nat\":\"lan\",\"turn\":0,"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("\"running\":1,\"sim_tick\":0,\"frames_finished\":0,\"delay\":2,"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].back(), '}');

    // A new start truncates the file and writes its own summary.
    psx_netplay_shutdown();
    start();
    psx_netplay_diag_tick();
    lines = diag_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"type\":\"summary\"", 0), 0u);
    psx_netplay_shutdown();
    ASSERT_EQ(chdir(old), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(NetplayFrame, AnUncreatableDiagFolderMeansNoFileAndNoError)
{
    char dir[] = "/tmp/np_diag_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[512];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    { std::ofstream("saves") << "a file where the folder would be"; }
    start();
    psx_netplay_diag_tick();
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    struct stat st;
    EXPECT_NE(stat("saves/netplay/net_diag.jsonl", &st), 0);
    psx_netplay_shutdown();
    ASSERT_EQ(chdir(old), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(NetplayFrame, TraceSwitchesAreOnOnlyForExactlyOneAndTheConsumerLogsEdges)
{
    // PSX_START_BISECT=11 from main: off.
    EXPECT_EQ(psx_start_bisect_enabled(), 0);
    EXPECT_EQ(psx_start_bisect_log("spin", 1, 1, 1, 1, 1, 0, 0, 0), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_start_consumer_enabled(), 1);
    const int f1 = psx_start_consumer_offline_frame();
    EXPECT_EQ(psx_start_consumer_offline_frame(), f1 + 1);
    psx_start_consumer_note(1, 100, 0xFFFF);
    psx_start_consumer_note(1, 100, 0xFFFF);  // same tick, no change: nothing
    psx_start_consumer_note(1, 101, 0xFFF7);
    psx_start_consumer_note(1, 102, 0xFFF7);
    psx_start_consumer_note(1, 102, 0xFFFF);
    psx_start_consumer_note(3, 103, 0xFFF7);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> edges;
    for (size_t at = err.find("velmora: start-consumer n="); at != std::string::npos;
         at = err.find("velmora: start-consumer n=", at + 1)) {
        const size_t e = err.find("edge=", at);
        edges.push_back(err.substr(e + 5, err.find(' ', e) - e - 5));
        EXPECT_NE(err.find("mode=offline sim=", at), std::string::npos);
    }
    EXPECT_EQ(edges, (std::vector<std::string>{"-", "\u2193", "-", "\u2191"})) << err;
    EXPECT_NE(err.find("slot=1 start=1 edge=\u2193 buttons=fff7"), std::string::npos) << err;
}

TEST_F(NetplayFrame, CdBisectKeepsItsDefaultRangeForAReversedOne)
{
    start();
    testing::internal::CaptureStderr();
    const struct {
        uint32_t sim;
        int active;
    } cases[] = {{149, 0}, {150, 1}, {250, 1}, {251, 0}, {300, 0}};
    for (const auto& c : cases) {
        g_sim = c.sim;
        EXPECT_EQ(psx_netplay_cd_bisect_active(), c.active) << c.sim;
    }
    psx_netplay_cd_bisect_arm(400, 0);
    g_sim = 447;
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 1);
    g_sim = 448;
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);
    g_sim = 200;
    agree();
    ASSERT_EQ(psx_netplay_poll_admit(), 1);
    psx_netplay_finish_frame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: rb CD bisect arm sim=400..448 (media flush_resume)"), std::string::npos) << err;
    EXPECT_NE(err.find("velmora: rb cd-bisect sim=200 cyc="), std::string::npos) << err;
}

}  // namespace

int main(int argc, char** argv)
{
    // Switches are read once per process: every test sees these.
    setenv("PSX_NET_STARVATION_RECOVERY_BURST", "2", 1);
    setenv("PSX_NET_DIAG", "1", 1);
    setenv("PSX_START_BISECT", "11", 1);
    setenv("PSX_START_CONSUMER", "1", 1);
    setenv("PSX_RB_CD_BISECT", "300-200", 1);
    // Every pump may write the diagnostics file: keep it out of the build tree.
    char dir[] = "/tmp/np_frame_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// Seat 1's predicted rows and its wire input, against the input history of a rollback match of two.
class Reconcile : public NetplayFrame {
protected:
    void SetUp() override
    {
        NetplayFrame::SetUp();
        start_rollback(nullptr);
        g_wire.clear();
        g_wire_scripted = true;
        g_cooldown = 0;
        g_begin_answer = 1;
        g_refusal_clears = 0;
        g_begins.clear();
        g_episode_open = g_replaying = 0;
        g_on_begin = nullptr;
        g_on_rb_finish = nullptr;
        g_peer_commits.clear();
    }
    void TearDown() override
    {
        g_wire_scripted = false;
        g_tip_holding = 0;
        g_peer_commits.clear();
        g_episode_open = g_replaying = 0;
        g_on_begin = nullptr;
        g_on_rb_finish = nullptr;
        NetplayFrame::TearDown();
    }

    // The open episode replays ticks from..to and ends; the pump after it sees the episode over.
    static void replay_and_end(uint32_t from, uint32_t to)
    {
        g_replaying = 1;
        for (uint32_t t = from; t <= to; ++t) {
            g_sim = t;
            psx_netplay_finish_frame();
        }
        g_replaying = g_episode_open = 0;
        g_sim = to + 1;
        psx_netplay_pump();
    }

    // A rollback match of two as this machine's seat 0, with the launch's seat-to-port map when given.
    static void start_rollback(const int32_t (*port_of_seat)[2])
    {
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        cfg.seats = 2;
        cfg.input_delay = 5;
        cfg.rollback = 1;
        if (port_of_seat) {
            cfg.port_map_valid = 1;
            std::fill(std::begin(cfg.port_of_slot), std::end(cfg.port_of_slot), -1);
            cfg.port_of_slot[0] = (*port_of_seat)[0];
            cfg.port_of_slot[1] = (*port_of_seat)[1];
        }
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:0");
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        ASSERT_EQ(psx_netplay_rollback_mode(), 1);
    }
    static RNetInputRow row(uint32_t t, uint16_t buttons, int predicted)
    {
        PsxNetPad pad{buttons, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        RNetInputRow r;
        netplay_ih_pad_to_frame(&pad, t, predicted, &r);
        return r;
    }
    static void predict(uint32_t from, uint32_t to, uint16_t buttons)
    {
        for (uint32_t t = from; t <= to; ++t) {
            const RNetInputRow r = row(t, buttons, 1);
            rnet_ih_put(&g_np.history, 1, &r);
        }
    }
    static void wire(uint32_t t, uint16_t buttons) { g_wire[np_sched_wire_for_sim(t)] = buttons; }
    static RNetInputRow held(uint32_t t)
    {
        RNetInputRow r{};
        EXPECT_TRUE(rnet_ih_get(&g_np.history, 1, t, &r)) << t;
        return r;
    }
    // Both machines' digests agree through tick.
    static void confirm_through(uint32_t tick)
    {
        for (uint32_t t = 0; t <= tick; ++t) {
            rnet_hc_note_local(&g_np.ledger, t, 0x1000 + t);
            rnet_hc_note_peer_from(&g_np.ledger, 1, t, 0x1000 + t);
        }
        ASSERT_TRUE(rnet_hc_confirm_through(&g_np.ledger, tick));
    }
    // Tick t run live with the peer's row a guess.
    static void run_guessed(uint32_t t, uint16_t guess)
    {
        g_sim = t;
        predict(t, t, guess);
        sio_set_pad_state_slot(1, guess);
        g_np.admitted = 1;
        psx_netplay_finish_frame();
    }
    // The digest the ledger holds for the tick as this machine's (0: none committed).
    static uint32_t committed(uint32_t t)
    {
        uint32_t d = 0;
        return rnet_hc_local_digest(&g_np.ledger, t, &d) ? d : 0u;
    }
    // The core digest of the tick as it last ran.
    static uint32_t ran_with(uint32_t t)
    {
        uint32_t parts[13] = {};
        EXPECT_EQ(np_commit_parts(t, parts), 1) << t;
        return parts[6];
    }
};

constexpr uint16_t kIdle = 0xFFFF, kStart = 0xFFF7, kCross = 0xBFFF;

// A row an episode committed for the local seat before its pad was sampled (an invented one) is
// what goes out for that tick; any other tick carries the pad the player holds. The session samples
// at the sim tick for the frame the delay later.
TEST_F(Reconcile, TheLocalInputSentForATickIsTheRowAnEpisodeCommittedForIt)
{
    const uint32_t d = rnet_session_committed_delay(g_np.session);
    ASSERT_EQ(d, 5u);
    const uint32_t local = uint32_t(g_np.local_seat);
    g_np.staged = PsxNetPad{kStart, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    g_np.staged_valid = 1;
    const RNetInputRow committed = row(60, kIdle, 1), sampled = row(61, kCross, 0);
    rnet_ih_put(&g_np.history, local, &committed);
    rnet_ih_put(&g_np.history, local, &sampled);
    const struct {
        uint32_t tick;
        uint16_t sent;
    } cases[] = {{60, kIdle}, {61, kStart}, {62, kStart}};
    for (const auto& c : cases) {
        RNetInputFrame f{};
        host_sample_local(np_sched_wire_for_sim(c.tick) - d, &f, nullptr);
        EXPECT_EQ(uint16_t(f.payload[0] | f.payload[1] << 8), c.sent) << c.tick;
    }
}

// A guess of an idle seat is the idle pad exactly as a peer sends it, sticks and all: otherwise a
// correct guess counts as a misprediction, and a guess left in place runs the pad port differently.
TEST_F(Reconcile, AnInventedIdleRowIsTheIdlePadOnTheWire)
{
    RNetInputRow wire_idle, invented;
    netplay_ih_pad_to_frame(&kNpNeutralPad, 70, 0, &wire_idle);
    ASSERT_EQ(rnet_ih_invent_idle(&g_np.history, 1, 70, &invented), 1);
    EXPECT_EQ(invented.predicted, 1);
    EXPECT_EQ(invented.buttons, wire_idle.buttons);
    EXPECT_EQ(invented.x, wire_idle.x);
    EXPECT_EQ(invented.y, wire_idle.y);
    EXPECT_EQ(invented.axis3, wire_idle.axis3);
    EXPECT_EQ(invented.axis4, wire_idle.axis4);
    EXPECT_EQ(invented.pad_mode, wire_idle.pad_mode);
}

TEST_F(Reconcile, AnEqualPredictionIsPromotedWithoutAnEpisode)
{
    g_sim = 50;
    predict(40, 50, kIdle);
    for (uint32_t t = 40; t <= 50; ++t)
        wire(t, kIdle);
    np_rollback_reconcile_wire();
    EXPECT_TRUE(g_begins.empty());
    for (uint32_t t = 40; t <= 50; ++t)
        EXPECT_EQ(held(t).predicted, 0) << t;
}

TEST_F(Reconcile, ButtonsThatDifferAtATickBothMachinesAlreadyAgreeOnArePromotedSilently)
{
    g_sim = 50;
    confirm_through(45);
    predict(44, 44, kIdle);
    wire(44, kCross);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_begins.empty());
    EXPECT_EQ(held(44).buttons, kCross);
    EXPECT_EQ(held(44).predicted, 0);
    EXPECT_NE(err.find("velmora: rb wire hc-silent-promote sim=50 n=1 first_t=44 slot=1 pub=ffff wire=bfff"),
              std::string::npos)
        << err;
}

// The peer let go of Start at 44, a tick both machines already agree on: the release is promoted
// without a replay. Ticks 45-49 ran on the held Start, so their rows keep it: when the peer's row of
// 46 says released, that tick is rewound. Scrubbed like the rows ahead, it would look predicted right.
TEST_F(Reconcile, AReleasePromotedWithoutAReplayIsScrubbedOnlyFromTheTicksNotRunYet)
{
    g_sim = 50;
    confirm_through(45);
    predict(44, 55, kStart);
    wire(44, kIdle);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_begins.empty());
    EXPECT_EQ(held(44).buttons, kIdle);
    for (uint32_t t = 45; t < 50; ++t)
        EXPECT_EQ(held(t).buttons, kStart) << t;
    for (uint32_t t = 50; t <= 55; ++t)
        EXPECT_EQ(held(t).buttons, kIdle) << t;
    EXPECT_NE(err.find("velmora: rb scrub-ahead release slot=1 from=50 "), std::string::npos) << err;
    wire(45, kIdle);
    wire(46, kIdle);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins.size(), 1u) << err;
    EXPECT_EQ(g_begins[0], std::make_pair(46u, 1));
}

TEST_F(Reconcile, AReleaseTheHeldPredictionKeptPressingRewindsAndIsScrubbedAhead)
{
    // The peer let go of Start at 40; the prediction held it through 45 (the sim tick).
    g_sim = 45;
    predict(36, 45, kStart);
    for (uint32_t t = 36; t < 40; ++t)
        wire(t, kStart);
    wire(40, kIdle);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(40u, 1));
    EXPECT_EQ(np_wire_rewind_count(), 1u);
    // The rows ahead no longer hold Start, so a replay does not press it again; only the tick that
    // arrived is confirmed, the ones ahead are still guesses.
    EXPECT_EQ(held(40).predicted, 0);
    for (uint32_t t = 40; t <= 45; ++t)
        EXPECT_EQ(held(t).buttons, kIdle) << t;
    for (uint32_t t = 41; t <= 45; ++t)
        EXPECT_EQ(held(t).predicted, 1) << t;
    EXPECT_NE(err.find("velmora: rb scrub-ahead release slot=1 from=41 end=54 sim=45 n=5 btn=ffff"), std::string::npos)
        << err;
    EXPECT_NE(err.find("velmora: rb wire rewind-request sim=45 t=40 slot=1 pub=fff7 wire=ffff \u2192 episode_open=1 "
                       "begin_refused=0"),
              std::string::npos)
        << err;
    // The peer presses Start again at 43: the scrubbed guess there is wrong and must be rewound.
    g_begins.clear();
    wire(41, kIdle);
    wire(42, kIdle);
    wire(43, kStart);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(43u, 1));
    EXPECT_EQ(held(43).buttons, kStart);
    EXPECT_EQ(held(43).predicted, 0);
}

TEST_F(Reconcile, APressAtTheSimTickRequestsAnEpisodeAndARefusalIsCounted)
{
    g_sim = 30;
    g_begin_answer = 0;
    predict(30, 30, kIdle);
    wire(30, kCross);
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(30u, 1));
    // Refused: the wire row stays promoted, so the tick is not looked at again.
    EXPECT_EQ(held(30).predicted, 0);
    EXPECT_NE(err.find("episode_open=0 begin_refused=1"), std::string::npos) << err;
    g_begins.clear();
    np_rollback_reconcile_wire();
    EXPECT_TRUE(g_begins.empty());
}

// A tick the machine already ran on the guess: its refused episode is asked for again on later
// calls (only once the engine is free) until it is taken, or dropped once the ledger agrees past it.
TEST_F(Reconcile, ARefusedEpisodeForATickThatRanIsAskedForAgainUntilTaken)
{
    for (const bool agreed_meanwhile : {false, true}) {
        SCOPED_TRACE(agreed_meanwhile);
        g_begins.clear();
        np_reconcile_reset();
        g_sim = 45;
        g_begin_answer = 0;
        predict(38, 45, kIdle);
        wire(40, kCross);
        wire(44, kStart);
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_begins.size(), 2u);
        EXPECT_EQ(g_begins[0], std::make_pair(40u, 1));
        EXPECT_EQ(g_begins[1], std::make_pair(44u, 1));
        uint32_t tick = 0;
        int seat = -1;
        ASSERT_EQ(np_deferred_rewind(&tick, &seat), 1);
        EXPECT_EQ(tick, 40u);
        EXPECT_EQ(seat, 1);
        EXPECT_NE(err.find("episode_open=0 begin_refused=2"), std::string::npos) << err;

        // Held at the tip: nothing is asked. Free again: the earliest is asked for, still refused.
        g_begins.clear();
        g_tip_holding = 1;
        np_rollback_reconcile_wire();
        EXPECT_TRUE(g_begins.empty());
        g_tip_holding = 0;
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_begins.size(), 1u);
        EXPECT_EQ(g_begins[0], std::make_pair(40u, 1));
        EXPECT_NE(err.find("velmora: rb deferred rewind t=40 slot=1 (its episode was refused; asked again)"),
                  std::string::npos)
            << err;
        ASSERT_EQ(np_deferred_rewind(nullptr, nullptr), 1);

        g_begins.clear();
        g_begin_answer = 1;
        if (agreed_meanwhile)
            confirm_through(44);
        np_rollback_reconcile_wire();
        if (agreed_meanwhile) {
            EXPECT_TRUE(g_begins.empty());
        } else {
            ASSERT_EQ(g_begins.size(), 1u);
            EXPECT_EQ(g_begins[0], std::make_pair(40u, 1));
        }
        EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
        g_begins.clear();
        np_rollback_reconcile_wire();
        EXPECT_TRUE(g_begins.empty());
    }
}

TEST_F(Reconcile, InACooldownTheEarliestCompletedMispredictionIsDeferredThenBegun)
{
    g_sim = 45;
    g_cooldown = 1;
    predict(36, 45, kIdle);
    wire(40, kCross);
    wire(38, kStart);
    wire(45, kCross);  // the sim tick is not completed: promoted, never deferred
    np_rollback_reconcile_wire();
    EXPECT_TRUE(g_begins.empty());
    uint32_t tick = 0;
    int seat = -1;
    ASSERT_EQ(np_deferred_rewind(&tick, &seat), 1);
    EXPECT_EQ(tick, 38u);
    EXPECT_EQ(seat, 1);
    EXPECT_EQ(held(40).buttons, kCross);
    EXPECT_EQ(held(40).predicted, 0);

    // Still in the cooldown: nothing begins. After it, the first call begins the deferred episode.
    np_rollback_reconcile_wire();
    EXPECT_TRUE(g_begins.empty());
    g_cooldown = 0;
    np_rollback_reconcile_wire();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(38u, 1));
    EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
}

TEST_F(Reconcile, InACooldownTheAdmittedSimTickIsDeferredToo)
{
    // Its pads are in the serial ports already: promoting the row alone would keep the prediction.
    g_sim = 45;
    g_cooldown = 1;
    predict(45, 45, kIdle);
    wire(45, kCross);
    g_np.admitted = 1;
    np_rollback_reconcile_wire();
    uint32_t tick = 0;
    ASSERT_EQ(np_deferred_rewind(&tick, nullptr), 1);
    EXPECT_EQ(tick, 45u);
    EXPECT_TRUE(g_begins.empty());
}

TEST_F(Reconcile, ADeferredRewindTheLedgerConfirmedMeanwhileIsDropped)
{
    g_sim = 45;
    g_cooldown = 1;
    predict(38, 38, kIdle);
    wire(38, kCross);
    np_rollback_reconcile_wire();
    ASSERT_EQ(np_deferred_rewind(nullptr, nullptr), 1);
    confirm_through(40);
    g_cooldown = 0;
    np_rollback_reconcile_wire();
    EXPECT_TRUE(g_begins.empty());
    EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
}

// A wrong guess deferred in a cooldown at 38, and one at 42 handed back by a tie-break (in either
// order): once the ledger confirms 38 without a replay, 42 still ran on its guess. Its episode is
// asked for from the first tick the ledger does not confirm, and commits keep waiting for it; only
// a ledger confirming 42 as well drops it. Dropped with 38, the tick went out as it ran.
TEST_F(Reconcile, ALaterWrongGuessOutlivesAnEarlierDeferralTheLedgerConfirms)
{
    struct Case {
        const char* what;
        bool handed_back_first;
        uint32_t confirmed;
        uint32_t begins;  // 0: nothing is asked for
    };
    const Case cases[] = {
        {"the cooldown's first, the ledger short of the later", false, 40, 41},
        {"the hand-back first, the ledger short of the later", true, 40, 41},
        {"the ledger just short of the later", false, 41, 42},
        {"the ledger past both", false, 42, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        np_reconcile_reset();
        rnet_hc_reset(&g_np.ledger);
        g_begins.clear();
        g_sim = 45;
        g_cooldown = 1;
        if (c.handed_back_first)
            np_rewind_yielded(42, 1);
        predict(38, 38, kIdle);
        wire(38, kCross);
        np_rollback_reconcile_wire();
        if (!c.handed_back_first)
            np_rewind_yielded(42, 1);
        uint32_t tick = 0;
        ASSERT_EQ(np_deferred_rewind(&tick, nullptr), 1);
        EXPECT_EQ(tick, 38u);
        confirm_through(c.confirmed);
        g_cooldown = 0;
        g_tip_holding = 1;
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(g_begins.empty());
        if (c.begins) {
            ASSERT_EQ(np_deferred_rewind_blocked(&tick), 1) << err;
            EXPECT_EQ(tick, c.begins);
        } else {
            EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
        }
        g_tip_holding = 0;
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        testing::internal::GetCapturedStderr();
        if (c.begins) {
            ASSERT_EQ(g_begins.size(), 1u);
            EXPECT_EQ(g_begins[0], std::make_pair(c.begins, 1));
        } else {
            EXPECT_TRUE(g_begins.empty());
        }
        EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
    }
}

// The peer's digests of 36..38 never came (a realign here dropped them, and a commit goes out
// once); its digests from 40 on differ. The ledger passes the gap to show the fork, but the tick
// the machine ran on a wrong guess was never compared: the rewind deferred for it still runs.
TEST_F(Reconcile, ADeferredRewindIsNotDroppedForTicksTheLedgerOnlyPassed)
{
    g_sim = 45;
    g_cooldown = 1;
    predict(38, 38, kIdle);
    wire(38, kCross);
    np_rollback_reconcile_wire();
    ASSERT_EQ(np_deferred_rewind(nullptr, nullptr), 1);
    confirm_through(35);
    for (uint32_t t = 36; t <= 44; ++t) {
        rnet_hc_note_local(&g_np.ledger, t, 0x1000 + t);
        if (t >= 39)
            rnet_hc_note_peer_from(&g_np.ledger, 1, t, t == 39 ? 0x1000 + t : 0x2000 + t);
    }
    ASSERT_EQ(rnet_hc_heal_stale_gap(&g_np.ledger), 1);
    uint32_t fork = 0;
    ASSERT_EQ(rnet_hc_peek_mismatch(&g_np.ledger, &fork, nullptr, nullptr), 1);
    EXPECT_EQ(fork, 40u);
    g_cooldown = 0;
    np_rollback_reconcile_wire();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(38u, 1));
    EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
}

// The switch is read once per process: the case runs in a child of its own.
TEST_F(Reconcile, TheDeterminismSelfTestRewindsSixteenTicksEveryInterval)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        setenv("PSX_RB_DET_SELFTEST", "50", 1);
        for (uint32_t sim : {63u, 100u, 120u, 150u, 90u, 199u, 200u}) {
            g_sim = sim;
            g_np.admitted = 1;
            psx_netplay_finish_frame();
        }
        for (const auto& [tick, seat] : g_begins)
            std::fprintf(stderr, "begin %u seat %d\n", tick, seat);
        std::exit(0);
    };
    // Not before tick 64; then at least 50 ticks apart, a replay that went back included.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "velmora: rb det-selftest rewind mismatch=84\n(.|\n)*"
                "velmora: rb det-selftest rewind mismatch=134\n(.|\n)*"
                "velmora: rb det-selftest rewind mismatch=184\n(.|\n)*"
                "begin 84 seat 1\nbegin 134 seat 1\nbegin 184 seat 1\n$");
}

// The end of a live tick advances the session, unless the engine moved it meanwhile (here the
// self-test's rewind, as a realign onto an earlier snapshot does): the tick it moved to runs next.
TEST_F(Reconcile, TheEndOfATickDoesNotAdvancePastWhereTheEngineMovedTheSession)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool moved : {false, true}) {
        auto run = [moved] {
            setenv("PSX_RB_DET_SELFTEST", "50", 1);
            if (moved)
                g_on_begin = [] { g_sim = 85; };
            g_sim = 100;
            g_np.admitted = 1;
            const uint32_t before = __real_rnet_session_sim_tick(g_np.session);
            psx_netplay_finish_frame();
            std::exit(int(__real_rnet_session_sim_tick(g_np.session) - before));
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(moved ? 0 : 1), "det-selftest rewind mismatch=84") << moved;
    }
}

// A live realign made while the guest runs a tick (the engine's pump runs inside the guest's
// frame) abandons that tick: its end sends no frame commit and does not advance the session, and
// the guest's own polls leave the snapshot for the frame loop, where the tick after the snapshot
// is admitted and its pads handed over before the guest resumes. Taken for the realigned tick,
// the old admission let the guest run it on the snapshot's stale pads.
TEST_F(Reconcile, ALiveRealignDuringATickWithdrawsItsAdmission)
{
    RbeSnapRing* ring = psx_netplay_rb_ring();
    ASSERT_NE(ring, nullptr);
    // A placeholder: the guest's poll must not even try to load it.
    auto* blob = static_cast<uint8_t*>(std::malloc(4));
    std::memset(blob, 0, 4);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 40, blob, 4));
    g_sim = 50;
    g_np.admitted = 1;
    ASSERT_TRUE(schedule_live_realign(40, "test"));
    EXPECT_EQ(__real_rnet_session_sim_tick(g_np.session), 41u);
    g_sim = 41;
    EXPECT_EQ(g_np.admitted, 0);
    psx_netplay_poll_snap(&ctx_, ctx_.pc);
    EXPECT_TRUE(psx_netplay_rb_load_pending());
    const uint32_t frames = psx_netplay_frames_finished();
    psx_netplay_finish_frame();
    EXPECT_EQ(psx_netplay_frames_finished(), frames);
    EXPECT_EQ(__real_rnet_session_sim_tick(g_np.session), 41u);
    uint32_t digest = 0;
    EXPECT_FALSE(psx_netplay_tick_digests(41, &digest, nullptr));
    EXPECT_TRUE(psx_netplay_rb_load_pending());
}

// A tick run on a guess of the peer's input is committed (ledger and peers) only once the guess is
// confirmed: sent at once, the peer's digest of the real input parts from it wherever the guess was
// wrong. A wrong guess is committed as its episode replays it; one no episode repairs goes out as
// it ran, the divergence it is.
TEST_F(Reconcile, AFrameCommitWaitsForTheTicksRemoteRowsToBeConfirmed)
{
    const auto run = run_guessed;
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    g_on_begin = [] { g_episode_open = 1; };
    // Right guess: committed once the wire row confirms it, with the digest the tick ran with.
    run(50, kIdle);
    EXPECT_EQ(committed(50), 0u);
    uint32_t d = 0;
    EXPECT_EQ(psx_netplay_tick_digests(50, &d, nullptr), 0);
    wire(50, kIdle);
    g_sim = 51;
    psx_netplay_pump();
    EXPECT_TRUE(g_begins.empty());
    EXPECT_NE(committed(50), 0u);
    EXPECT_EQ(committed(50), ran_with(50));

    // Wrong guess: the episode it opens replays the tick, whose new digest is the one committed.
    run(51, kIdle);
    const uint32_t guessed = ran_with(51);
    wire(51, kCross);
    g_sim = 52;
    psx_netplay_pump();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(51u, 1));
    EXPECT_EQ(committed(51), 0u);
    psx_netplay_pump();
    EXPECT_EQ(committed(51), 0u);
    ctx_.gpr[8] ^= 0x5A;  // the replay runs the real input
    sio_set_pad_state_slot(1, kCross);
    g_sim = 51;
    g_replaying = 1;
    psx_netplay_finish_frame();
    g_replaying = g_episode_open = 0;
    EXPECT_NE(ran_with(51), guessed);
    EXPECT_EQ(committed(51), ran_with(51));

    // Wrong guess no episode repairs: committed as it ran once the row is the peer's.
    g_begins.clear();
    g_begin_answer = 0;
    g_on_begin = nullptr;
    run(52, kIdle);
    EXPECT_EQ(committed(52), 0u);
    wire(52, kCross);
    g_sim = 53;
    psx_netplay_pump();
    EXPECT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(committed(52), ran_with(52));

    // Admitted on the peer's own input: committed at once.
    const RNetInputRow arrived = row(53, kStart, 0);
    rnet_ih_put(&g_np.history, 1, &arrived);
    sio_set_pad_state_slot(1, kStart);
    g_sim = 53;
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(committed(53), ran_with(53));
    testing::internal::GetCapturedStderr();
}

// Whether a tick ran on the peer's real input is read from the serial slot the peer's seat plugs
// into. A host who took lobby seat 1 plays seat 0 on slot 1 and the guest's seat 1 on slot 0:
// read by seat number, every tick where the two players' buttons differ looked run on a wrong
// guess and waited while an episode was open, and a wrong guess that matched the local player's
// buttons looked right and went out before its replay, a false divergence.
TEST_F(Reconcile, AFrameCommitReadsTheRemoteSeatsButtonsFromItsPort)
{
    testing::internal::CaptureStderr();
    static const int32_t kIdentity[2] = {0, 1}, kSwapped[2] = {1, 0};
    struct Tick {
        uint16_t local, guess, peer;
    };
    // The peer's buttons change every tick and differ from the local player's but where the guess
    // is wrong: there they are the local player's.
    static const Tick kTicks[] = {
        {kIdle, kCross, kCross},
        {kIdle, kStart, kStart},
        {kCross, kIdle, kCross},
        {kStart, kIdle, kIdle},
    };
    const struct {
        const char* what;
        const int32_t (*map)[2];
    } cases[] = {{"no map", nullptr}, {"identity map", &kIdentity}, {"swapped map", &kSwapped}};
    uint32_t base = 100;
    for (const auto& c : cases) {
        start_rollback(c.map);
        psx_netplay_bind_cpu(&ctx_);
        const int local_port = c.map ? (*c.map)[0] : 0, peer_port = c.map ? (*c.map)[1] : 1;
        g_begin_answer = 0;
        const auto run = [&](uint32_t i) {
            const uint32_t t = base + i;
            const Tick& k = kTicks[i];
            g_sim = t;
            predict(t, t, k.guess);
            sio_set_pad_state_slot(local_port, k.local);
            sio_set_pad_state_slot(peer_port, k.guess);
            g_np.admitted = 1;
            psx_netplay_finish_frame();
            wire(t, k.peer);
            g_sim = t + 1;
            psx_netplay_pump();
        };
        // An episode over other ticks is open: right guesses go out at once.
        g_episode_open = 1;
        run(0);
        run(1);
        EXPECT_EQ(committed(base), ran_with(base)) << c.what;
        EXPECT_EQ(committed(base + 1), ran_with(base + 1)) << c.what;
        g_episode_open = 0;
        psx_netplay_pump();
        // With another open, the wrong one and every tick after it wait for its replay; none to
        // come, they go out as they ran.
        g_episode_open = 1;
        run(2);
        run(3);
        EXPECT_EQ(committed(base + 2), 0u) << c.what;
        EXPECT_EQ(committed(base + 3), 0u) << c.what;
        g_episode_open = 0;
        psx_netplay_pump();
        EXPECT_EQ(committed(base + 2), ran_with(base + 2)) << c.what;
        EXPECT_EQ(committed(base + 3), ran_with(base + 3)) << c.what;
        g_wire.clear();
        base += 200;
    }
    testing::internal::GetCapturedStderr();
}

// Both machines' digests of a settled tick are there to compare after an episode's commit primed
// the ledger past it (a later misprediction repaired from a load tick after it). A tick the episode
// runs again has the peer's digest only once the peer's commit of its new pass arrives.
TEST_F(Reconcile, ASettledTicksDigestsOutliveAnEpisodePrimingTheLedgerPastThem)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    const auto run_on_peer_input = [](uint32_t t) {
        const RNetInputRow arrived = row(t, kIdle, 0);
        rnet_ih_put(&g_np.history, 1, &arrived);
        sio_set_pad_state_slot(1, kIdle);
        g_sim = t;
        g_np.admitted = 1;
        psx_netplay_finish_frame();
    };
    const auto peer_commits = [](uint32_t t) {
        g_peer_commits.emplace_back(t, ran_with(t));
        np_drain_peer_frame_commits();
    };
    confirm_through(199);
    for (uint32_t t = 200; t <= 203; ++t) {
        run_on_peer_input(t);
        peer_commits(t);
    }
    ASSERT_TRUE(rnet_hc_confirm_through(&g_np.ledger, 203));
    // The episode loads tick 201 and replays from 202.
    rnet_hc_prime_after(&g_np.ledger, 201);
    uint32_t local = 0, peer = 0;
    for (uint32_t t : {200u, 201u}) {
        ASSERT_EQ(psx_netplay_tick_digests(t, &local, &peer), 1) << t;
        EXPECT_EQ(local, ran_with(t));
        EXPECT_EQ(peer, local);
    }
    // Above the load tick the peer's digests are of the pass both machines left.
    EXPECT_EQ(psx_netplay_tick_digests(203, &local, &peer), 0);
    ASSERT_EQ(psx_netplay_tick_digests(203, &local, nullptr), 1);
    g_replaying = 1;
    run_on_peer_input(202);
    g_replaying = 0;
    EXPECT_EQ(psx_netplay_tick_digests(202, &local, &peer), 0);
    peer_commits(202);
    ASSERT_EQ(psx_netplay_tick_digests(202, &local, &peer), 1);
    EXPECT_EQ(peer, ran_with(202));
    testing::internal::GetCapturedStderr();
}

// A replayed tick ran with its confirmed rows, so its digest goes out as the replay makes it, while
// the episode is still open (a tip hold after the replay, or the next episode). The engine's end
// of a replayed tick arms the next one and applies that tick's pads before the frame layer records
// the finished tick; read then, the pads of the next tick made every replayed tick whose successor
// differs look run on a wrong guess, held back, and every tick after it, for as long as episodes
// follow each other: at the end of a match, for good.
TEST_F(Reconcile, AReplayedTickIsCommittedAsItRanWhileItsEpisodeIsStillOpen)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    // The peer's buttons at load, load + 1 .. load + 4: each differs from the tick before.
    static const uint16_t kPeer[] = {kIdle, kCross, kStart, kIdle, kCross};
    static uint32_t s_load = 0, s_next = 0;
    const auto peer_at = [](uint32_t t) { return kPeer[t - s_load]; };
    struct Case {
        const char* what;
        void (*on_finish)();  // what the engine does to the pads as a replayed tick ends
    };
    const Case cases[] = {
        {"the next tick armed as the tick ends",
         [] {
             if (s_next <= s_load + 4)
                 sio_set_pad_state_slot(1, kPeer[s_next - s_load]);
         }},
        {"the next tick armed later, once its rows are there", nullptr},
    };
    s_load = 200;
    for (const Case& c : cases) {
        const uint32_t load = s_load, target = load + 4;
        confirm_through(load - 1);
        for (uint32_t t = load; t <= target; ++t) {
            const RNetInputRow arrived = row(t, peer_at(t), 0);
            rnet_ih_put(&g_np.history, 1, &arrived);
            sio_set_pad_state_slot(1, peer_at(t));
            g_sim = t;
            g_np.admitted = 1;
            psx_netplay_finish_frame();
            ASSERT_EQ(committed(t), ran_with(t)) << c.what << " " << t;
        }
        // A follower episode loads the first tick and replays the rest over a machine that differs.
        g_episode_open = 1;
        rnet_hc_prime_after(&g_np.ledger, load);
        ctx_.gpr[8] ^= 0x5A;
        g_replaying = 1;
        g_on_rb_finish = c.on_finish;
        sio_set_pad_state_slot(1, peer_at(load + 1));
        for (uint32_t t = load + 1; t <= target; ++t) {
            g_sim = t;
            s_next = t + 1;
            psx_netplay_finish_frame();
            if (t < target)
                sio_set_pad_state_slot(1, peer_at(t + 1));
        }
        g_replaying = 0;
        g_on_rb_finish = nullptr;
        // The verify passed; the tip hold keeps the episode open.
        g_sim = target + 1;
        psx_netplay_pump();
        for (uint32_t t = load + 1; t <= target; ++t) {
            EXPECT_NE(committed(t), 0u) << c.what << " " << t;
            EXPECT_EQ(committed(t), ran_with(t)) << c.what << " " << t;
            EXPECT_EQ(psx_netplay_tick_committed(t, nullptr, nullptr), 1) << c.what << " " << t;
        }
        g_episode_open = 0;
        s_load += 100;
    }
    testing::internal::GetCapturedStderr();
}

// Ticks a tip hold kept back go out once the hold is over with no replay to come, though no tick
// follows them, as at the end of a match: released only by a later tick, they stayed back for good.
// A hold that yields to an episode over them keeps them back for its replay.
TEST_F(Reconcile, TicksATipHoldKeptBackGoOutWhenItEndsThoughNoTickFollows)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    const auto run_on_peer_input = [](uint32_t t, bool holding) {
        const RNetInputRow arrived = row(t, kIdle, 0);
        rnet_ih_put(&g_np.history, 1, &arrived);
        sio_set_pad_state_slot(1, kIdle);
        g_sim = t;
        g_np.admitted = 1;
        g_tip_holding = g_episode_open = holding;
        psx_netplay_finish_frame();
    };
    struct Case {
        const char* what;
        int episode_after;  // the hold yields to an episode that replays its ticks
        bool out;
    };
    const Case cases[] = {
        {"the hold commits and the match ends", 0, true},
        {"the hold yields to an episode over its ticks", 1, false},
    };
    uint32_t base = 300;
    for (const Case& c : cases) {
        run_on_peer_input(base, false);
        for (uint32_t t = base + 1; t <= base + 3; ++t)
            run_on_peer_input(t, true);
        for (uint32_t t = base + 1; t <= base + 3; ++t)
            EXPECT_EQ(committed(t), 0u) << c.what << " " << t;
        g_tip_holding = 0;
        g_episode_open = c.episode_after;
        g_sim = base + 4;
        psx_netplay_pump();
        for (uint32_t t = base + 1; t <= base + 3; ++t)
            EXPECT_EQ(committed(t), c.out ? ran_with(t) : 0u) << c.what << " " << t;
        g_episode_open = 0;
        base += 100;
    }
    testing::internal::GetCapturedStderr();
}

// A wrong guess found in a rewind cooldown is promoted and its episode deferred: the tick it ran is
// replayed once the cooldown is over, so it is committed with the replay's digest, not as it ran.
// Sent as it ran, the peer's ledger saw a fork the deferred episode then mended. A tick far behind
// the deferral's reach is not held up by it.
TEST_F(Reconcile, AWrongGuessDeferredInACooldownIsCommittedAsItsEpisodeReplaysIt)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    g_on_begin = [] { g_episode_open = 1; };
    run_guessed(50, kIdle);
    const uint32_t guessed = ran_with(50);
    g_cooldown = 1;
    wire(50, kCross);
    g_sim = 51;
    psx_netplay_pump();
    EXPECT_TRUE(g_begins.empty());
    uint32_t deferred = 0;
    ASSERT_EQ(np_deferred_rewind(&deferred, nullptr), 1);
    EXPECT_EQ(deferred, 50u);
    EXPECT_EQ(held(50).predicted, 0);
    EXPECT_EQ(committed(50), 0u);
    // A later tick on the peer's own input waits behind it.
    const RNetInputRow arrived = row(51, kCross, 0);
    rnet_ih_put(&g_np.history, 1, &arrived);
    sio_set_pad_state_slot(1, kCross);
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(committed(50), 0u);
    EXPECT_EQ(committed(51), 0u);

    // The cooldown over, the deferred episode begins and replays both ticks.
    g_cooldown = 0;
    g_sim = 52;
    psx_netplay_pump();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(50u, 1));
    EXPECT_EQ(committed(50), 0u);
    ctx_.gpr[8] ^= 0x5A;
    replay_and_end(50, 51);
    EXPECT_NE(ran_with(50), guessed);
    EXPECT_EQ(committed(50), ran_with(50));
    EXPECT_EQ(committed(51), ran_with(51));

    // Deferred again and never begun: past reconciliation's window the tick goes out as it ran.
    g_cooldown = 1;
    run_guessed(60, kIdle);
    wire(60, kCross);
    g_sim = 61;
    psx_netplay_pump();
    ASSERT_EQ(np_deferred_rewind(&deferred, nullptr), 1);
    EXPECT_EQ(committed(60), 0u);
    const uint32_t late = 60 + kNpReconcileWindow + 1;
    const RNetInputRow late_row = row(late, kCross, 0);
    rnet_ih_put(&g_np.history, 1, &late_row);
    sio_set_pad_state_slot(1, kCross);
    g_sim = late;
    g_np.admitted = 1;
    psx_netplay_finish_frame();
    EXPECT_EQ(committed(60), ran_with(60));
    testing::internal::GetCapturedStderr();
}

// The episode begun for a wrong guess yields a tie-break to the peer's, which does not replay the
// tick, and the engine hands the guess back: the tick waits uncommitted while the peer's episode
// runs, its episode is asked for again once none does, and the replay's digest is what goes out.
TEST_F(Reconcile, AWrongGuessHandedBackByATieBreakIsAskedForAgainAndCommittedAsReplayed)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    g_on_begin = [] { g_episode_open = 1; };
    run_guessed(50, kIdle);
    const uint32_t guessed = ran_with(50);
    wire(50, kCross);
    g_sim = 51;
    psx_netplay_pump();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(held(50).predicted, 0);
    // Yielded; the peer's episode runs over other ticks.
    np_rewind_yielded(50, 1);
    g_begins.clear();
    psx_netplay_pump();
    EXPECT_TRUE(g_begins.empty());
    g_episode_open = 0;
    EXPECT_EQ(committed(50), 0u);

    psx_netplay_pump();
    ASSERT_EQ(g_begins.size(), 1u);
    EXPECT_EQ(g_begins[0], std::make_pair(50u, 1));
    EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
    EXPECT_EQ(committed(50), 0u);
    ctx_.gpr[8] ^= 0x5A;
    sio_set_pad_state_slot(1, kCross);
    replay_and_end(50, 50);
    EXPECT_NE(ran_with(50), guessed);
    EXPECT_EQ(committed(50), ran_with(50));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: rb deferred rewind t=50 slot=1 (its episode yielded a tie-break; asked again)"),
              std::string::npos)
        << err;
}

// The episode for a wrong guess is refused, so its tick goes out as it ran. A later guess kept
// with that deferral, handed back by a tie-break or found in a cooldown, waits for its replay: the
// episode asked for at the refused tick replays it too, and the replay's digest is what goes out.
TEST_F(Reconcile, ALaterGuessKeptBehindARefusedDeferralWaitsForItsReplay)
{
    psx_netplay_bind_cpu(&ctx_);
    const struct Case {
        const char* what;
        uint32_t at;  // the refused guess; the later one is two ticks on
        bool cooldown;
    } cases[] = {{"handed back by a tie-break", 50, false}, {"found in a cooldown", 60, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t t0 = c.at, t2 = c.at + 2;
        testing::internal::CaptureStderr();
        g_begins.clear();
        g_begin_answer = 0;
        g_on_begin = nullptr;
        run_guessed(t0, kIdle);
        wire(t0, kCross);
        g_sim = t0 + 1;
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 1u);
        uint32_t deferred = 0;
        ASSERT_EQ(np_deferred_rewind(&deferred, nullptr), 1);
        EXPECT_EQ(deferred, t0);
        EXPECT_EQ(np_deferred_rewind_blocked(nullptr), 0);
        EXPECT_EQ(committed(t0), ran_with(t0));
        const RNetInputRow real1 = row(t0 + 1, kCross, 0);
        rnet_ih_put(&g_np.history, 1, &real1);
        sio_set_pad_state_slot(1, kCross);
        g_np.admitted = 1;
        psx_netplay_finish_frame();
        EXPECT_EQ(committed(t0 + 1), ran_with(t0 + 1));

        run_guessed(t2, kIdle);
        const uint32_t guessed = ran_with(t2);
        if (c.cooldown) {
            g_cooldown = 1;
            wire(t2, kCross);
            g_sim = t2 + 1;
            psx_netplay_pump();
            g_cooldown = 0;
        } else {
            // The episode begun for it took the real row, then yielded.
            const RNetInputRow real2 = row(t2, kCross, 0);
            rnet_ih_put(&g_np.history, 1, &real2);
            np_rewind_yielded(t2, 1);
        }
        ASSERT_EQ(np_deferred_rewind(&deferred, nullptr), 1);
        EXPECT_EQ(deferred, t0);
        EXPECT_EQ(np_deferred_rewind_blocked(&deferred), 1);
        EXPECT_EQ(deferred, t2);
        g_begins.clear();
        g_sim = t2 + 1;
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 1u);
        EXPECT_EQ(g_begins[0], std::make_pair(t0, 1));
        EXPECT_EQ(committed(t2), 0u);

        // Taken at last: the replay runs the three ticks again, and the later one goes out as replayed.
        g_begins.clear();
        g_begin_answer = 1;
        g_on_begin = [] { g_episode_open = 1; };
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 1u);
        EXPECT_EQ(g_begins[0], std::make_pair(t0, 1));
        EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
        EXPECT_EQ(committed(t2), 0u);
        ctx_.gpr[8] ^= 0x5A;
        replay_and_end(t0, t2);
        EXPECT_NE(ran_with(t2), guessed);
        EXPECT_EQ(committed(t2), ran_with(t2));
        testing::internal::GetCapturedStderr();
    }
}

// The episode for a wrong guess is refused for want of a confirmed snapshot below it, a refusal
// that clears as the ledger confirms more: the tick waits for the replay the episode taken later
// runs, and goes out as replayed. Refused for good (or turned so, the ring having moved past the
// tick when it is asked for again), it goes out as it ran.
TEST_F(Reconcile, ATickWhoseEpisodeIsRefusedForNowWaitsForItsReplay)
{
    psx_netplay_bind_cpu(&ctx_);
    const struct Case {
        const char* what;
        uint32_t at;
        int clears_first, clears_again;
        bool waits;
    } cases[] = {
        {"refused for now, then taken", 50, 1, 1, true},
        {"refused for good", 60, 0, 0, false},
        {"refused for now, then for good", 70, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t t0 = c.at;
        testing::internal::CaptureStderr();
        g_begins.clear();
        g_begin_answer = 0;
        g_refusal_clears = c.clears_first;
        g_on_begin = nullptr;
        run_guessed(t0, kIdle);
        const uint32_t guessed = ran_with(t0);
        wire(t0, kCross);
        g_sim = t0 + 1;
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 1u);
        uint32_t deferred = 0;
        ASSERT_EQ(np_deferred_rewind(&deferred, nullptr), 1);
        EXPECT_EQ(deferred, t0);

        // Asked for again, still refused; the machine runs on meanwhile.
        g_refusal_clears = c.clears_again;
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 2u);
        EXPECT_EQ(g_begins[1], std::make_pair(t0, 1));
        const RNetInputRow real1 = row(t0 + 1, kCross, 0);
        rnet_ih_put(&g_np.history, 1, &real1);
        sio_set_pad_state_slot(1, kCross);
        g_np.admitted = 1;
        psx_netplay_finish_frame();
        g_sim = t0 + 2;
        psx_netplay_pump();
        EXPECT_EQ(np_deferred_rewind_blocked(nullptr), c.waits ? 1 : 0);
        if (!c.waits) {
            EXPECT_EQ(committed(t0), guessed);
            np_reconcile_reset();
            testing::internal::GetCapturedStderr();
            continue;
        }
        EXPECT_EQ(committed(t0), 0u);
        EXPECT_EQ(committed(t0 + 1), 0u);

        // Taken at last: the replay runs both ticks again, and they go out as replayed.
        g_begins.clear();
        g_begin_answer = 1;
        g_on_begin = [] { g_episode_open = 1; };
        psx_netplay_pump();
        ASSERT_EQ(g_begins.size(), 1u);
        EXPECT_EQ(g_begins[0], std::make_pair(t0, 1));
        EXPECT_EQ(np_deferred_rewind(nullptr, nullptr), 0);
        ctx_.gpr[8] ^= 0x5A;
        replay_and_end(t0, t0 + 1);
        EXPECT_NE(ran_with(t0), guessed);
        EXPECT_EQ(committed(t0), ran_with(t0));
        EXPECT_EQ(committed(t0 + 1), ran_with(t0 + 1));
        testing::internal::GetCapturedStderr();
    }
}

// The host does not pace a tip hold: while both machines hold and nobody presses a button, ticks
// run as fast as the peer's input comes, which on a LAN can fill the 128-entry digest ring before
// the hold's 250 ms cap commits it. The tick that would take the place of the oldest tick kept
// back waits for the hold to end; run, it left that tick's digest unsent for good.
TEST_F(Reconcile, ATipHoldRunsNoTickThatWouldTakeTheDigestRingEntryOfOneItKeptBack)
{
    psx_netplay_bind_cpu(&ctx_);
    testing::internal::CaptureStderr();
    const auto admit = [](uint32_t t) {
        const RNetInputRow arrived = row(t, kIdle, 0);
        rnet_ih_put(&g_np.history, 1, &arrived);
        wire(t, kIdle);
        sio_set_pad_state_slot(1, kIdle);
        g_sim = t;
        return psx_netplay_poll_admit();
    };
    agree();
    const uint32_t base = 400, first = base + 1, last = base + 128;
    ASSERT_EQ(admit(base), 1) << wait_text();
    psx_netplay_finish_frame();
    g_tip_holding = g_episode_open = 1;
    for (uint32_t t = first; t <= last; ++t) {
        ASSERT_EQ(admit(t), 1) << t;
        psx_netplay_finish_frame();
    }
    const int one_more = admit(last + 1);
    EXPECT_EQ(one_more, 0);
    if (one_more)
        psx_netplay_finish_frame();  // as the host runs an admitted tick
    // The hold commits: every tick it kept back goes out, the oldest too, and the next one runs.
    g_tip_holding = g_episode_open = 0;
    g_sim = last + 1;
    psx_netplay_pump();
    for (uint32_t t = first; t <= last; ++t)
        ASSERT_EQ(committed(t), ran_with(t)) << t;
    EXPECT_EQ(admit(last + 1), 1);
    g_wire.clear();
    testing::internal::GetCapturedStderr();
}

TEST_F(Reconcile, OnlyTheLastSixtyFiveTicksAreLookedAt)
{
    struct Case {
        uint32_t sim, tick;
        bool looked_at;
    };
    for (const Case c : {Case{10, 0, true}, Case{100, 36, true}, Case{100, 35, false}}) {
        g_begins.clear();
        g_sim = c.sim;
        predict(c.tick, c.tick, kIdle);
        wire(c.tick, kCross);
        np_rollback_reconcile_wire();
        EXPECT_EQ(held(c.tick).predicted, c.looked_at ? 0 : 1) << c.sim << " " << c.tick;
        EXPECT_EQ(g_begins.size(), c.looked_at ? 1u : 0u) << c.sim << " " << c.tick;
        g_wire.clear();
    }
}

}  // namespace
