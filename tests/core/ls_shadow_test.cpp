// Load/store shadow comparison: the record/replay rules on the bus, a guest program recorded and
// replayed, and a hand translation of a guest routine checked against the interpreter by the
// shadow protocol and by the block and function lockstep checks.
#include "support/core_harness.h"

#include "core_session.h"
#include "psx/host_shell.h"
#include "psx/interp.h"
#include "psx/ls_shadow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace velmora::test;

namespace {

// ---- the record/replay rules, through the bus ----

class LsShadowTest : public CoreTest {
protected:
    void TearDown() override
    {
        ls_shadow_abort();
        CoreTest::TearDown();
    }
    struct Replay {
        bool ok;
        uint32_t index, kind, pc, addr, expected, actual;
    };
    static Replay end_replay()
    {
        Replay r{};
        r.ok = ls_shadow_replay_end(&r.index, &r.kind, &r.pc, &r.addr, &r.expected, &r.actual);
        return r;
    }
    // Records: read 0x80001000, write 0x80001004 = 0x55, read half 0x80001008.
    static void record_three()
    {
        psx_host_write_word(0x80001000, 0xA5A5A5A5);
        psx_host_write_word(0x80001008, 0x0000BEEF);
        ASSERT_TRUE(ls_shadow_record_begin());
        EXPECT_EQ(psx_read_word(0x80001000), 0xA5A5A5A5u);
        psx_write_word(0x80001004, 0x55);
        EXPECT_EQ(psx_read_half(0x80001008), 0xBEEFu);
        uint32_t count = 0, exc = 1;
        EXPECT_TRUE(ls_shadow_record_end(&count, &exc));
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(exc, 0u);
    }
};

TEST_F(LsShadowTest, IdenticalReplayMatchesAndWritesNothing)
{
    record_three();
    psx_host_write_word(0x80001000, 0);  // the replay reads the record, not memory
    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_EQ(g_ls_replay_active, 1);
    EXPECT_EQ(psx_read_word(0x80001000), 0xA5A5A5A5u);
    psx_write_word(0x80001004, 0x55);
    EXPECT_EQ(psx_read_half(0x80001008), 0xBEEFu);
    const Replay r = end_replay();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.index, 3u);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(psx_read_word(0x80001000), 0u);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
}

TEST_F(LsShadowTest, ReplayDifferencesAreDescribedOnce)
{
    struct Case {
        const char* name;
        void (*run)();
        bool ok;
        uint32_t index, kind, addr, expected, actual;
    };
    const Case cases[] = {
        // One write past the record: false, with nothing mismatched.
        {"extra write",
         [] {
             psx_read_word(0x80001000);
             psx_write_word(0x80001004, 0x55);
             psx_read_half(0x80001008);
             psx_write_byte(0x8000100C, 1);
         },
         false, 3, 0, 0, 0, 0},
        // A read elsewhere: kind 1, the read gives 0 and the position stays.
        {"first read elsewhere",
         [] {
             EXPECT_EQ(psx_read_word(0x80002000), 0u);
             psx_read_word(0x80001000);
             psx_write_word(0x80001004, 0x55);
             psx_read_half(0x80001008);
         },
         false, 3, 1, 0x80002000, 0x80002000, 0x80001000},
        // Another value to the recorded address: kind 3, and the replay stays in step.
        {"store value",
         [] {
             psx_read_word(0x80001000);
             psx_write_word(0x80001004, 0x66);
             EXPECT_EQ(psx_read_half(0x80001008), 0xBEEFu);
         },
         false, 3, 3, 0x80001004, 0x66, 0x55},
        // A store of another width: kind 2, the position stays on the recorded write.
        {"store width",
         [] {
             psx_read_word(0x80001000);
             psx_write_half(0x80001004, 0x55);
         },
         false, 1, 2, 0x80001004, 0x80001004, 0x80001004},
        // Fewer accesses than recorded.
        {"leftover", [] { psx_read_word(0x80001000); }, false, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record_three();
        ASSERT_TRUE(ls_shadow_replay_begin());
        c.run();
        const Replay r = end_replay();
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.addr, c.addr);
        EXPECT_EQ(r.expected, c.expected);
        EXPECT_EQ(r.actual, c.actual);
    }
}

TEST_F(LsShadowTest, PhasesRefuseToOverlap)
{
    ASSERT_TRUE(ls_shadow_record_begin());
    EXPECT_FALSE(ls_shadow_record_begin());
    EXPECT_FALSE(ls_shadow_replay_begin());
    EXPECT_FALSE(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ls_shadow_record_end(nullptr, nullptr));
    EXPECT_FALSE(ls_shadow_record_end(nullptr, nullptr));

    // A block recording of the lockstep check is pending: no shadow recording may start.
    ls_set_window(0, 0x7FFFFFFF);
    ls_at_leader(0x80020000, ctx);
    EXPECT_EQ(g_ls_mode, 1);
    EXPECT_FALSE(ls_shadow_record_begin());
    ls_set_window(0, 0);  // switching the check off ends the pending recording
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_TRUE(ls_shadow_record_begin());
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);

    // Suppression nests and never drops below 0; suppressed accesses are not recorded.
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ASSERT_TRUE(ls_shadow_record_begin());
    ls_suppress_begin();
    psx_read_word(0x80001000);
    ls_suppress_end();
    uint32_t count = 9;
    EXPECT_TRUE(ls_shadow_record_end(&count, nullptr));
    EXPECT_EQ(count, 0u);
}

TEST_F(LsShadowTest, OverflowedOrUnreplayableRecordsCannotBeReplayed)
{
    ASSERT_TRUE(ls_shadow_record_begin());
    for (uint32_t i = 0; i <= 65536; ++i)
        psx_read_word(0x80001000);
    uint32_t count = 0;
    EXPECT_FALSE(ls_shadow_record_end(&count, nullptr));
    EXPECT_EQ(count, 65536u);
    EXPECT_FALSE(ls_shadow_replay_begin());

    ASSERT_TRUE(ls_shadow_record_begin());
    ls_shadow_record_unreplayable();
    EXPECT_FALSE(ls_shadow_record_end(nullptr, nullptr));
    EXPECT_FALSE(ls_shadow_replay_begin());

    ASSERT_TRUE(ls_shadow_record_begin());
    ls_note_exception_entry();
    uint32_t exc = 0;
    EXPECT_TRUE(ls_shadow_record_end(nullptr, &exc));
    EXPECT_EQ(exc, 1u);
}

// ---- a guest program and its hand translation ----

std::optional<Velmora::PS1Executable> fixture(const char* name)
{
    std::string error;
    auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name + ".exe", error);
    EXPECT_TRUE(exe) << error;
    return exe;
}

uint32_t g_mix = 0;        // the guest routine's address
uint32_t g_bad_store = 0;  // non-zero: the translation stores dst[2] ^ this

// ls_mix translated instruction for instruction, instrumented for the lockstep checks: a leader
// call at each basic block, the function's entry and exit.
void fn_ls_mix(CPUState* ctx)
{
    const uint32_t entry = g_mix;
    GEN_ENTER(entry);
    uint32_t* r = ctx->gpr;
    ls_func_enter(entry, true);
    ls_at_leader(entry, ctx);
    r[2] = 0x1234;
    const bool skip = r[6] == 0;
    r[8] = 0;
    if (!skip) {
        do {
            ls_at_leader(entry + 0x0C, ctx);
            r[9] = ctx->read_word(r[5]);
            r[10] = r[2] << 1;
            r[2] += r[10];
            r[2] += r[9];
            r[11] = r[2] ^ r[8];
            ctx->write_word(r[4], r[8] == 2 ? r[11] ^ g_bad_store : r[11]);
            r[5] += 4;
            r[4] += 4;
            r[8] += 1;
        } while (r[8] != r[6]);
    }
    ls_at_leader(entry + 0x38, ctx);
    r[12] = ctx->read_half(r[5]);
    ctx->write_half(r[4], r[12]);
    ctx->write_byte(r[4] + 2, r[2] & 0xFF);
    ctx->pc = r[31];
    ls_func_exit(entry, ctx, true);
    GEN_EXIT();
}

struct Access {
    char kind;
    int width;
    uint32_t addr, value;
};

class LsGuestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = &context;
        const auto exe = fixture("ls_mix");
        ASSERT_TRUE(exe);
        velmora::tools::core_session_reset(ctx, {});
        std::string error;
        ASSERT_TRUE(velmora::tools::core_session_load_exe(ctx, *exe, error)) << error;
        velmora::tools::core_session_run(ctx);
        g_mix = psx_read_word(0x80100000);
        dst = psx_read_word(0x80100004);
        src = psx_read_word(0x80100008);
        ASSERT_NE(g_mix, 0u);
        g_bad_store = 0;
        ctx->pc = 0;
        ctx->gpr[4] = dst;
        ctx->gpr[5] = src;
        ctx->gpr[6] = 8;
        ctx->gpr[PSX_REG_RA] = 0;
        start = *ctx;
    }
    void TearDown() override
    {
        ls_shadow_abort();
        ls_set_window(0, 0);
        ls_func_set_window(0, 0);
    }

    // The accesses ls_mix makes, from a model of the routine; acc_at[i] is dst[i]'s value.
    std::vector<Access> model()
    {
        std::vector<Access> out;
        uint32_t acc = 0x1234;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t v = psx_read_word(src + 4 * i);
            acc = acc * 3 + v;
            out.push_back({'R', 4, src + 4 * i, v});
            out.push_back({'W', 4, dst + 4 * i, acc ^ i});
        }
        const uint32_t half = psx_read_word(src + 32) & 0xFFFF;
        out.push_back({'R', 2, src + 32, half});
        out.push_back({'W', 2, dst + 32, half});
        out.push_back({'W', 1, dst + 34, acc & 0xFF});
        return out;
    }
    static std::string trace_json(const std::vector<Access>& ops, size_t from, size_t n)
    {
        std::string s;
        char buf[40];
        for (size_t i = from; i < from + n; ++i) {
            std::snprintf(buf, sizeof buf, "%s\"%c%d:%08X=%08X\"", i > from ? "," : "", ops[i].kind, ops[i].width,
                          ops[i].addr, ops[i].value);
            s += buf;
        }
        return s;
    }
    static std::string func_json()
    {
        char buf[8192];
        const int n = ls_get_func_json(buf, sizeof buf);
        EXPECT_EQ(n, int(std::strlen(buf)));
        return buf;
    }

    static inline CPUState context;
    CPUState* ctx = nullptr;
    CPUState start{};
    uint32_t dst = 0, src = 0;
};

// The whole program recorded in the interpreter, then run again against the record.
TEST_F(LsGuestTest, GuestProgramReplaysWithoutDivergence)
{
    const auto exe = fixture("ls_mix");
    ASSERT_TRUE(exe);
    std::string error;
    velmora::tools::core_session_reset(ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(ctx, *exe, error));
    ASSERT_TRUE(ls_shadow_record_begin());
    velmora::tools::core_session_run(ctx);
    uint32_t count = 0, exc = 0;
    ASSERT_TRUE(ls_shadow_record_end(&count, &exc));
    EXPECT_GT(count, 19u);  // the routine's own 19 and the program's
    EXPECT_EQ(exc, 0u);
    const uint32_t result = psx_read_word(0x8010000C);

    velmora::tools::core_session_reset(ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(ctx, *exe, error));
    ASSERT_TRUE(ls_shadow_replay_begin());
    velmora::tools::core_session_run(ctx);
    uint32_t index = 0, kind = 9;
    EXPECT_TRUE(ls_shadow_replay_end(&index, &kind, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(index, count);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(ctx->gpr[2], 0u);                           // main's result
    EXPECT_EQ(psx_read_word(0x8010000C), 0u) << result;  // the replay wrote nothing
}

// The routine interpreted and recorded, then its translation replayed from the same registers.
TEST_F(LsGuestTest, ShadowProtocolCatchesTheTranslationsOneWrongStore)
{
    const std::vector<Access> ops = model();
    for (uint32_t bad : {0u, 0x100u}) {
        SCOPED_TRACE(bad);
        *ctx = start;
        ASSERT_TRUE(ls_shadow_record_begin());
        psx_dispatch(ctx, g_mix);
        uint32_t count = 0;
        ASSERT_TRUE(ls_shadow_record_end(&count, nullptr));
        ASSERT_EQ(count, ops.size());
        const uint32_t interpreted_v0 = ctx->gpr[2];

        *ctx = start;
        g_bad_store = bad;
        ASSERT_TRUE(ls_shadow_replay_begin());
        fn_ls_mix(ctx);
        uint32_t index = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
        const bool ok = ls_shadow_replay_end(&index, &kind, &pc, &addr, &expected, &actual);
        EXPECT_EQ(ctx->gpr[2], interpreted_v0);
        EXPECT_EQ(index, ops.size());  // a value mismatch keeps the replay in step
        if (!bad) {
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(kind, 3u);
        EXPECT_EQ(addr, dst + 8);
        EXPECT_EQ(expected, ops[5].value ^ bad);  // the translation's value
        EXPECT_EQ(actual, ops[5].value);          // the interpreter's
    }
}

// The translation runs and records; the function check re-runs the guest routine in the
// interpreter against the record and compares memory, registers and the exit.
TEST_F(LsGuestTest, FunctionLockstepReportsTheWrongStoreExactly)
{
    const std::vector<Access> ops = model();
    const uint32_t frame = uint32_t(s_frame_count);
    ls_func_set_window(int(frame), int(frame + 5));
    start.gpr[PSX_REG_RA] = 0x80010000;  // the replay ends where the translation returned to
    *ctx = start;

    fn_ls_mix(ctx);  // a correct translation: checked, nothing found
    EXPECT_EQ(g_ls_mode, 0);
    std::string json = func_json();
    EXPECT_NE(json.find("{\"found\":0,\"kind\":\"none\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"segments_checked\":1,\"skipped_irq\":0,"), std::string::npos) << json;

    *ctx = start;
    g_bad_store = 0x100;
    fn_ls_mix(ctx);
    // Replayed: 2 instructions of the entry block, 10 per loop pass (the delay slot runs with its
    // branch), and the store of the third pass, the sixth access.
    const uint32_t sw = g_mix + 0x20;
    char head[1024];
    std::snprintf(head, sizeof head,
                  "{\"found\":1,\"kind\":\"write-val\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,"
                  "\"segments_checked\":2,\"skipped_irq\":0,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
                  "\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[%u,%u],\"trace_ops\":19,"
                  "\"replay_ops\":6,\"steps\":28,\"div_idx\":6,\"trace\":[",
                  frame, g_mix | 0x80000000u, sw, dst + 8, ops[5].value, ops[5].value ^ 0x100, frame, frame + 5);
    std::vector<Access> recorded = ops;
    recorded[5].value ^= 0x100;
    EXPECT_EQ(func_json(), std::string(head) + trace_json(recorded, 0, recorded.size()) + "]}");

    // The first divergence stays; later runs change nothing.
    *ctx = start;
    g_bad_store = 0;
    fn_ls_mix(ctx);
    EXPECT_EQ(func_json(), std::string(head) + trace_json(recorded, 0, recorded.size()) + "]}");
}

TEST_F(LsGuestTest, BlockLockstepReplaysEachBlockAndNamesTheDivergingOne)
{
    const std::vector<Access> ops = model();
    const uint32_t frame = uint32_t(s_frame_count);
    ls_set_window(int(frame), int(frame + 1));
    g_bad_store = 0x100;
    ls_set_record_only(1);
    fn_ls_mix(ctx);
    ls_at_leader(0x80010000, ctx);  // the caller's next block closes the last one
    char buf[4096];
    ls_get_diverge_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"found\":0,"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"blocks_checked\":10,"), std::string::npos) << buf;  // entry, 8 passes, exit

    ls_set_window(0, 0);  // ends the caller's block recording
    ls_set_window(int(frame), int(frame + 1));
    ls_set_record_only(0);
    *ctx = start;
    fn_ls_mix(ctx);
    ls_at_leader(0x80010000, ctx);
    EXPECT_EQ(g_ls_mode, 0);  // a divergence ends block recording
    // Blocks checked: the entry and the first three loop passes (the third diverges).
    std::vector<Access> recorded(ops.begin() + 4, ops.begin() + 6);
    recorded[1].value ^= 0x100;
    char head[1024];
    std::snprintf(head, sizeof head,
                  "{\"found\":1,\"kind\":\"write-val\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,"
                  "\"blocks_checked\":14,\"window\":[%u,%u],\"div_idx\":2,\"trace\":[",
                  frame, g_mix + 0x0C, g_mix + 0x20, dst + 8, ops[5].value, ops[5].value ^ 0x100, frame, frame + 1);
    ls_get_diverge_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), std::string(head) + trace_json(recorded, 0, 2) + "]}");

    // A short buffer still gets a terminated, clamped report.
    char small[64];
    const int n = ls_get_diverge_json(small, sizeof small);
    EXPECT_EQ(n, int(sizeof small) - 1);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

}  // namespace
