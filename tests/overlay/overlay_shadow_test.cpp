// Shadow-diff mode: native overlay code is compared with the interpreter before it is trusted. The
// guest always continues from the interpreter's result; a native function that differs is never
// run natively again. Also the escape repair, the fingerprint file and the JSON dumps.
#include "overlay_loop_fixture.h"

#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/dispatch.h"
#include "psx/interp.h"
#include "psx/interrupts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csetjmp>

namespace {

using namespace overlay_loop;
using nlohmann::json;

class OverlayShadow : public OverlayLoopFixture {
protected:
    void SetUp() override
    {
        OverlayLoopFixture::SetUp();
        ::setenv("PSX_OVERLAY_DIFF", "1", 1);
    }
    void TearDown() override
    {
        ::unsetenv("PSX_OVERLAY_DIFF");
        OverlayLoopFixture::TearDown();
    }

    // Installs a build whose native code charges the interpreter's cycles, the first run of each
    // function included (its code is not in the instruction cache then).
    std::string install_exact(const char* build) { return install(build, manifest_text()); }

    static const OverlayCandidate* cand_at(uint32_t entry)
    {
        for (int i = 0; i < overlay_cand_count(); ++i)
            if (overlay_cand_get(i)->entry == (entry & 0x1FFFFFFFu))
                return overlay_cand_get(i);
        return nullptr;
    }

    static json shadow_dump()
    {
        static char buf[1 << 17];
        overlay_loader_dump_shadow(buf, sizeof buf);
        return json::parse(buf);
    }

    static std::vector<json> records_of(const json& dump, uint32_t entry)
    {
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X", entry & 0x1FFFFFFFu);
        std::vector<json> out;
        for (const json& r : dump["records"])
            if (r["addr"] == addr)
                out.push_back(r);
        return out;
    }
};

TEST_F(OverlayShadow, CorrectFunctionPassesThirtyTwoComparisonsThenRunsNatively)
{
    const GuestResult ref = reference();
    const std::string path = install_exact(OVERLAY_LOOP_MODULE_EXACT);
    init();
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("PSX_OVERLAY_DIFF set"), std::string::npos);
    expect_same(run_guest(), ref);

    const OverlayCandidate* f = cand_at(kF);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->diff_passes, 32u);
    EXPECT_EQ(f->device_touch, 0);
    // 32 native runs on copies, then 178 real ones (the 10 calls while the code differs are
    // interpreted either way).
    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs[0], 210u);
    const json dump = shadow_dump();
    EXPECT_TRUE(records_of(dump, kF).empty()) << dump.dump(1);
    EXPECT_EQ(dump["diff_mode"], 1);
    EXPECT_EQ(dump["in_shadow"], 0);
    EXPECT_GE(dump["shadow_calls"].get<uint64_t>(), 32u);
    // g stores correctly and is compared on every one of its seven calls.
    const OverlayCandidate* g = cand_at(kG);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->diff_passes, 7u);
    EXPECT_TRUE(records_of(dump, kG).empty());
    // h never runs where it was entered: its native run did not happen.
    const std::vector<json> h = records_of(dump, kH);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["kind"], 16);
    EXPECT_EQ(cand_at(kH)->device_touch, 1);
}

TEST_F(OverlayShadow, DifferingRegisterIsRecordedAndTheInterpreterKeepsTheFunction)
{
    const GuestResult ref = reference();
    const std::string path = install_exact(OVERLAY_LOOP_MODULE_WRONGV0);
    init();
    expect_same(run_guest(), ref);

    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs[0], 1u);  // the one comparison; interpreted ever after
    const OverlayCandidate* f = cand_at(kF);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->device_touch, 1);
    EXPECT_EQ(f->diff_passes, 0u);

    const json dump = shadow_dump();
    const std::vector<json> recs = records_of(dump, kF);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["kind"], 2);
    EXPECT_EQ(recs[0]["index"], 2);
    EXPECT_EQ(recs[0]["reg"], 2);
    EXPECT_EQ(recs[0]["seq"], 1);
    EXPECT_EQ(recs[0]["ram_off"], -1);
    const uint32_t native = std::stoul(recs[0]["reg_native"].get<std::string>(), nullptr, 16);
    const uint32_t interp = std::stoul(recs[0]["reg_interp"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(native ^ interp, 0x100u);

    // The detail of the first divergence names v0 alone.
    char buf[4096];
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    const json detail = json::parse(buf);
    EXPECT_EQ(detail["captured"], 1);
    EXPECT_EQ(detail["addr"], "0x00180000");
    ASSERT_EQ(detail["regs"].size(), 1u);
    EXPECT_EQ(detail["regs"][0]["name"], "v0");
    uint64_t calls = 0, divs = 0;
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, &first);
    EXPECT_EQ(first, 0x00180000u);
    EXPECT_GE(divs, 2u);  // f and h
}

TEST_F(OverlayShadow, StoreOfAnotherValueIsAReplayMismatch)
{
    const GuestResult ref = reference();
    const std::string path = install_exact(OVERLAY_LOOP_MODULE_WRONGSTORE);
    init();
    expect_same(run_guest(), ref);

    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs[1], 1u);
    EXPECT_EQ(cand_at(kG)->device_touch, 1);
    const std::vector<json> recs = records_of(shadow_dump(), kG);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["kind"], 16);
    EXPECT_EQ(recs[0]["trace_kind"], 3);  // the write's value differs
    EXPECT_EQ(recs[0]["trace_addr"], "0x80100020");
    EXPECT_EQ(recs[0]["trace_expected"], "0x00000005");
    EXPECT_EQ(recs[0]["trace_actual"], "0x00000006");
    // The memory the guest sees is the interpreter's.
    EXPECT_EQ(psx_read_word(0x80100020u), 7u);
}

TEST_F(OverlayShadow, DiffAddressComparesOnlyItsCandidateOnEveryCall)
{
    const GuestResult ref = reference();
    const std::string path = install_exact(OVERLAY_LOOP_MODULE_EXACT);
    ::setenv("PSX_OVERLAY_DIFF_ADDR", "0x80180004", 1);  // inside f
    init();
    ::unsetenv("PSX_OVERLAY_DIFF_ADDR");
    expect_same(run_guest(), ref);
    // f is compared on each of its 210 calls with its code in place, never run outside one.
    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs[0], 210u);
    EXPECT_EQ(cand_at(kF)->diff_passes, 32u);
    EXPECT_EQ(cand_at(kF)->device_touch, 0);
    EXPECT_EQ(cand_at(kG)->diff_passes, 0u);  // never compared
    uint64_t calls = 0;
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 210u);
}

// A native function standing in for guest code: it leaves the comparison the way the guest
// exception code does, through the escape fixup and a non-local exit.
std::jmp_buf s_escape;
void escaping_native(CPUState*)
{
    overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
    std::longjmp(s_escape, 1);
}

// A native function that asks for a guest thread switch and computes the right result.
void switching_native(CPUState* ctx)
{
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1);
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ctx->pc = 0;
}

constexpr uint32_t kEntry = 0x80184000u;

void plus_one_native(CPUState* ctx)
{
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ctx->pc = 0;
}

const std::vector<uint32_t> kPlusOne = {0x03E00008u /* jr ra */, 0x24820001u /* addiu v0, a0, 1 */};

// Guest code at kEntry with a stand-in native function registered for it.
void register_stand_in(OverlayNativeFn fn, const std::vector<uint32_t>& code = kPlusOne)
{
    for (size_t i = 0; i < code.size(); ++i)
        psx_write_word(kEntry + uint32_t(i * 4), code[i]);
    OverlayManifestFunc func{};
    func.entry = kEntry;
    func.crc = crc_of(code);
    func.valid = 1;
    func.range_start[0] = kEntry;
    func.range_len[0] = uint32_t(code.size() * 4);
    func.nranges = 1;
    ASSERT_EQ(cand_register(kEntry, fn, &func, 0, 2), 1);
}

// The guest code raises a software interrupt that its handler returns from: the interpreter's run
// took an exception, so nothing is compared and nothing is held against the candidate.
TEST_F(OverlayShadow, ExceptionInsideTheInterpretersRunSkipsTheComparison)
{
    boot_guest();
    init();
    const uint32_t handler[] = {0x40806800u /* mtc0 zero, cause */, 0x401A7000u /* mfc0 k0, epc */,
                                0x03400008u /* jr k0 */, 0x42000010u /* rfe */};
    for (uint32_t i = 0; i < 4; ++i)
        psx_write_word(0x80000080u + i * 4, handler[i]);
    const std::vector<uint32_t> code = {
        0x24080100u /* li t0, 0x100 */,   0x40886800u /* mtc0 t0, cause */, 0x24080101u /* li t0, 0x101 */,
        0x40886000u /* mtc0 t0, sr */,    0x00000000u /* nop */,            0x40806000u /* mtc0 zero, sr */,
        0x03E00008u /* jr ra */,          0x24820001u /* addiu v0, a0, 1 */};
    register_stand_in(plus_one_native, code);
    CPUState ctx = s_ctx;
    ctx.gpr[4] = 41;
    ctx.gpr[31] = 0x80010000u;
    EXPECT_TRUE(overlay_loader_dispatch(&ctx, kEntry));
    EXPECT_EQ(ctx.gpr[2], 42u);
    OverlayShadowFigures fig{};
    overlay_shadow_get_figures(&fig);
    EXPECT_EQ(fig.calls, 1u);
    EXPECT_EQ(fig.skipped, 1u);
    EXPECT_EQ(fig.divergences, 0u);
    EXPECT_EQ(fig.escapes, 0u);
    const OverlayCandidate* c = cand_at(kEntry);
    EXPECT_EQ(c->diff_passes, 0u);
    EXPECT_EQ(c->device_touch, 0);
    EXPECT_EQ(overlay_shadow_running(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(OverlayShadow, ThreadSwitchInsideTheNativeRunBlocksTheCandidate)
{
    boot_guest();
    init();
    register_stand_in(switching_native);
    CPUState ctx = s_ctx;
    ctx.gpr[4] = 41;
    ctx.gpr[31] = 0x80010000u;
    g_psx_call_bail = 0;
    EXPECT_TRUE(overlay_loader_dispatch(&ctx, kEntry));
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(g_psx_call_bail, 0u);  // the bail unwound the copy only
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0);  // no comparison now
    const OverlayCandidate* c = cand_at(kEntry);
    EXPECT_EQ(c->state, 2);
    EXPECT_EQ(c->device_touch, 1);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00184000");
    // One record; its kind is 18 only when the contexts agree, which this stand-in does not
    // promise for the timing fields.
    EXPECT_EQ(records_of(shadow_dump(), kEntry).size(), 1u);
}

TEST_F(OverlayShadow, EscapeFromTheNativeRunRestoresEveryValue)
{
    boot_guest();
    init();
    register_stand_in(escaping_native);

    overlay_loader_set_irq_suppress(0, 0);
    g_shadow_mmio_watch = 5;
    g_exec_phase = 1;
    g_psx_call_bail = 0;
    g_debug_current_func_addr = 0x1234u;
    CPUState ctx = s_ctx;
    ctx.gpr[4] = 41;
    ctx.gpr[31] = 0x80010000u;
    if (setjmp(s_escape) == 0) {
        overlay_loader_dispatch(&ctx, kEntry);
        FAIL() << "the native run did not escape";
    }
    EXPECT_EQ(ctx.gpr[2], 42u);  // the interpreter's run happened on the real context
    EXPECT_EQ(overlay_shadow_running(), 0);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_shadow_native_candidate(), -1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    int suppress = -1;
    uint64_t suppressed = 1;
    overlay_loader_get_irq_suppress(&suppress, nullptr, &suppressed);
    EXPECT_EQ(suppress, 0);
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(g_shadow_mmio_watch, 5);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1234u);
    const OverlayCandidate* c = cand_at(kEntry);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->device_touch, 1);
    EXPECT_EQ(c->diff_passes, 0u);
    OverlayShadowFigures fig{};
    overlay_shadow_get_figures(&fig);
    EXPECT_EQ(fig.escapes, 1u);
    EXPECT_EQ(fig.escapes_native, 1u);
    // The next dispatch is left to the interpreter.
    EXPECT_FALSE(overlay_loader_dispatch(&ctx, kEntry));
    g_shadow_mmio_watch = 0;
}

TEST_F(OverlayShadow, FingerprintFileKeepsTheNewestRecordsOldestFirst)
{
    CPUState ctx{};
    OverlayRegsSnapshot in{};
    for (uint32_t i = 0; i < 70000; ++i) {
        ctx.gpr[2] = i;
        overlay_regs_snap(&in, &ctx);
        overlay_fp_log(0x80180000u, &in, &ctx, 1);
    }
    const std::string path = root_ + "/fp.json";
    EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
    // One record a line between the brackets; the first and the last are looked at whole.
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 65536);
    const size_t first_end = text.find(",\n");
    const size_t last_begin = text.rfind(",\n") + 2;
    ASSERT_NE(first_end, std::string::npos);
    const std::string first_line = text.substr(1, first_end - 1);
    const json first = json::parse(first_line);
    const json last = json::parse(text.substr(last_begin, text.size() - 2 - last_begin));
    EXPECT_EQ(first["seq"], 4464);
    EXPECT_EQ(last["seq"], 69999);
    EXPECT_EQ(first["addr"], "0x00180000");
    EXPECT_EQ(first["native"], 1);
    EXPECT_EQ(first["out_regs"][2], "0x00001170");
    ASSERT_EQ(first["in_regs"].size(), 34u);
    EXPECT_EQ(first_line.substr(0, 20), "{\"seq\":4464,\"cycle\":");  // key order and no spaces
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", overlay_regs_crc(&ctx));
    EXPECT_EQ(last["out"], crc);
    EXPECT_EQ(overlay_loader_write_fp_file((root_ + "/no/such/dir/fp.json").c_str()), -1);
}

TEST_F(OverlayShadow, DumpsStayJsonWhenTheBufferIsSmall)
{
    install_exact(OVERLAY_LOOP_MODULE_EXACT);
    init();
    run_guest();
    char buf[1 << 16];
    for (const size_t size : {size_t(300), size_t(600), sizeof buf}) {
        overlay_loader_dump_shadow(buf, size);
        EXPECT_TRUE(json::accept(buf)) << size << ": " << buf;
        const int len = overlay_loader_dump_native_ring(buf, int(size));
        EXPECT_EQ(len, int(std::strlen(buf)));
        const json ring = json::parse(buf);
        EXPECT_FALSE(ring["recent"].empty()) << size;
    }
    overlay_loader_dump_native_ring(buf, sizeof buf);
    const json ring = json::parse(buf);
    // Newest first; every call has come back.
    ASSERT_GE(ring["recent"].size(), 2u);
    EXPECT_GT(ring["recent"][0]["seq"].get<uint64_t>(), ring["recent"][1]["seq"].get<uint64_t>());
    for (const json& r : ring["recent"])
        EXPECT_EQ(r["returned"], 1);
}

}  // namespace

namespace {

// The debug server's loader rows: each dump parses, keeps its key order and stays JSON when cut.
TEST_F(OverlayShadow, LoaderDumpsParseAndKeepTheirKeys)
{
    install_exact(OVERLAY_LOOP_MODULE_EXACT);
    init();
    run_guest();
    char buf[8192];
    const int len = overlay_loader_dump_candidates(buf, sizeof buf);
    ASSERT_EQ(len, int(std::strlen(buf)));
    const json all = json::parse(buf);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::string(buf).substr(0, 10), "[{\"addr\":\"");
    EXPECT_EQ(std::string(buf).substr(21, 9), ",\"state\":");
    bool saw_f = false;
    for (const json& c : all) {
        EXPECT_EQ(c["match"], 1);
        if (c["addr"] == "0x00180000") {
            saw_f = true;
            EXPECT_EQ(c["diff_passes"], 32);
            EXPECT_EQ(c["state"], 0);
        }
    }
    EXPECT_TRUE(saw_f);

    overlay_loader_dump_candidates_at(kG, buf, sizeof buf);
    const json at = json::parse(buf);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0]["addr"], "0x00181000");
    EXPECT_EQ(at[0]["seg"], "0x80000000");
    EXPECT_EQ(at[0]["device_touch"], 0);

    overlay_loader_dump_lazy_at(kF, buf, sizeof buf);
    const json lazy = json::parse(buf);
    ASSERT_EQ(lazy["entries"].size(), 1u);
    EXPECT_EQ(lazy["entries"][0]["file"], kModuleName);
    EXPECT_EQ(lazy["entries"][0]["loaded"], 1);
    EXPECT_EQ(lazy["entries"][0]["contains"], 1);

    for (const int size : {64, 200, 400}) {
        EXPECT_TRUE(json::accept(std::string(buf, size_t(overlay_loader_dump_candidates(buf, size))))) << size;
        EXPECT_TRUE(json::accept(std::string(buf, size_t(overlay_loader_dump_lazy_at(kF, buf, size))))) << size;
    }
}

}  // namespace
