// Native overlay modules run in place of interpreted guest code: a guest program copies routines
// above its own text and calls them; a gcc-built module holds native versions of them. The loader
// loads it on demand, proves the code in RAM, runs it natively, goes back to the interpreter when
// the code changes or stores into itself, and refuses modules that break the contract.
#include "overlay_loop_fixture.h"

#include "core_session.h"

#include "psx/cpu_state.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/gpu_ws_config.h"
#include "psx/dispatch.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"
#include "psx/pgxp.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace overlay_loop;

class OverlayLoader : public OverlayLoopFixture {};

TEST_F(OverlayLoader, GuestLoopRunsNativelyWithTheInterpretersResults)
{
    const GuestResult ref = reference();
    ASSERT_NE(ref.mailbox[0], 0u);
    ASSERT_NE(ref.mailbox[1], ref.mailbox[2]);  // the changed code computes something else

    const std::string path = install(OVERLAY_LOOP_MODULE_OK, manifest_text());
    init();
    ASSERT_EQ(overlay_loader_loaded_path_count(), 0);  // loaded on demand, not at start
    const GuestResult got = run_guest();
    expect_same(got, ref);

    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    // f: 200 calls, then 10 interpreted while its code differs, then 10 native once it is back.
    EXPECT_EQ(runs[0], 210u);
    // g: three calls, then the one whose store into its own code blocks it; interpreted after.
    EXPECT_EQ(runs[1], 4u);
    // h reports a bad entry every time: offered at the call and again at the dispatch of its
    // address, each answered by the interpreter.
    EXPECT_EQ(runs[2], 10u);
    const OverlayDispatchCounts* c = overlay_dispatch_counts();
    EXPECT_EQ(c->native, 214u);
    EXPECT_EQ(c->selfmod_blocks, 1u);
    EXPECT_GE(c->invalidations, 1u);
    EXPECT_GE(c->revalidations, 1u);
    EXPECT_EQ(c->loads, 1u);
    EXPECT_EQ(c->no_manifest, 1u);  // func_80183000 has no record
    EXPECT_EQ(overlay_loader_registered_count(), 3);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00181000 (write 0x00181000)");
    for (int i = 0; i < overlay_cand_count(); ++i)
        EXPECT_EQ(overlay_cand_get(i)->state, overlay_cand_get(i)->entry == (kG & 0x1FFFFFFFu) ? 2 : 0);
}

// The machine is set up again with the module's functions registered and valid: the reset clears
// RAM and the write watches, and the code written afterwards must be proven again.
TEST_F(OverlayLoader, MachineResetKeepsCandidatesHonest)
{
    const GuestResult ref = reference();
    const std::string path = install(OVERLAY_LOOP_MODULE_OK, manifest_text());
    init();
    expect_same(run_guest(), ref);
    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs[0], 210u);
    expect_same(run_guest(), ref);
    EXPECT_EQ(runs[0], 420u);
    EXPECT_EQ(runs[1], 4u);  // still blocked from the first run
}

TEST_F(OverlayLoader, ModuleOffOrBlockedLeavesTheInterpreterRunning)
{
    const GuestResult ref = reference();
    const std::string path = install(OVERLAY_LOOP_MODULE_OK, manifest_text());
    init();
    overlay_loader_native_block_add(kF);
    const GuestResult got = run_guest();
    expect_same(got, ref);
    const uint32_t* runs = module_runs(path);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs[0], 0u);
    EXPECT_EQ(runs[1], 4u);
    EXPECT_GE(overlay_loader_native_block_hits(), 220u);
    EXPECT_GE(overlay_dispatch_counts()->would_native, 220u);
}

// One contract rule broken per row: the module is refused with its message, its files are left as
// they were, and no candidate is registered.
TEST_F(OverlayLoader, ModulesBreakingTheContractAreRefusedAndLeftOnDisk)
{
    struct Case {
        const char* what;
        const char* build;
        std::string manifest;
        const char* message;
    };
    const Case cases[] = {
        {"stale ABI", OVERLAY_LOOP_MODULE_ABI21, manifest_text(), "ABI/flavor mismatch in "},
        {"pair export without P record", OVERLAY_LOOP_MODULE_PAIR, manifest_text(), "DLL/manifest pair mismatch in "},
        {"P record without pair export", OVERLAY_LOOP_MODULE_OK, manifest_text("P 0123456789ABCDEF\n"),
         "DLL/manifest pair mismatch in "},
        {"other pair id", OVERLAY_LOOP_MODULE_PAIR, manifest_text("P 0123456789ABCDEE\n"),
         "DLL/manifest pair mismatch in "},
        {"no init", OVERLAY_LOOP_MODULE_NOINIT, manifest_text(), "no overlay_init in "},
        {"manifest lists an unexported entry", OVERLAY_LOOP_MODULE_OK,
         manifest_text("", "F 80184000 0\nR 80184000 8\n"), "manifest/export mismatch in "},
        {"no cycle flush", OVERLAY_LOOP_MODULE_NOFLUSH, manifest_text(), "no ABI-v11 cycle flush export in "},
        {"manifest of another segment", OVERLAY_LOOP_MODULE_OK,
         "S A0000000\n" + std::string("F A0180000 0\nR 80180000 10\n"), "manifest "},
        {"no manifest", OVERLAY_LOOP_MODULE_OK, "", "no/empty manifest "},
    };
    init();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char name[32];
        std::snprintf(name, sizeof name, "00180000_%08X.so", 0x100 + n++);
        const std::string path = install(c.build, c.manifest, name);
        const std::string ranges = path.substr(0, path.size() - 3) + ".ranges";
        const std::string module_bytes = read_file(path), manifest_bytes = read_file(ranges);
        EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
        EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind(c.message, 0), 0u) << overlay_loader_last_msg();
        EXPECT_EQ(read_file(path), module_bytes);
        EXPECT_EQ(fs::exists(ranges), !c.manifest.empty());
        if (!c.manifest.empty()) {
            EXPECT_EQ(read_file(ranges), manifest_bytes);
        }
        EXPECT_EQ(overlay_cand_count(), 0);
        EXPECT_FALSE(overlay_loader_path_loaded(path.c_str()));
    }
    EXPECT_STREQ(overlay_loader_last_msg(),
                 ("no/empty manifest " + tier_dir_ + "/00180000_00000108.ranges \xE2\x80\x94 DLL left to interpreter")
                     .c_str());
}

TEST_F(OverlayLoader, WrongAbiModuleInTheCacheLeavesTheGuestInterpreted)
{
    const GuestResult ref = reference();
    install(OVERLAY_LOOP_MODULE_ABI21, manifest_text());
    init();
    const GuestResult got = run_guest();
    expect_same(got, ref);
    EXPECT_EQ(overlay_dispatch_counts()->native, 0u);
    EXPECT_EQ(overlay_cand_count(), 0);
    // The cache scan's ABI sweep already left it out of the index; nothing was deleted.
    EXPECT_TRUE(fs::exists(tier_dir_ + "/" + kModuleName));
}

TEST_F(OverlayLoader, IdenticalPairFromASecondPathIsADuplicate)
{
    const std::string head = "P 0123456789ABCDEF\n";
    const std::string a = install(OVERLAY_LOOP_MODULE_PAIR, manifest_text(head), "00180000_00000001.so");
    const std::string b = install(OVERLAY_LOOP_MODULE_PAIR, manifest_text(head), "00180000_00000002.so");
    init();
    EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 3);
    EXPECT_EQ(load_one_dll(b.c_str(), nullptr), -1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("validated duplicate overlay pair in ", 0), 0u);
    EXPECT_EQ(overlay_cand_count(), 3);
    EXPECT_TRUE(overlay_loader_path_loaded(b.c_str()));
    EXPECT_EQ(overlay_dispatch_counts()->pair_alias, 1u);
}

TEST_F(OverlayLoader, PublishedModuleIsPreparedOffThreadAndCommittedOnTheMainThread)
{
    const GuestResult ref = reference();
    boot_guest();
    init();
    ASSERT_EQ(overlay_cache_count(), 0);
    // The compiler publishes while the program runs.
    const std::string path = install(OVERLAY_LOOP_MODULE_OK, manifest_text());
    auto prepare = [&](const std::string& p) {
        OverlayPreparedModule* rec = nullptr;
        std::thread([&] { rec = overlay_loader_prepare_published(p.c_str()); }).join();
        return rec;
    };

    // Outside the root, through a link that leaves it, and under a name that is no module name.
    const std::string outside = root_ + "_outside.so";
    fs::copy_file(OVERLAY_LOOP_MODULE_OK, outside, fs::copy_options::overwrite_existing);
    const std::string link = tier_dir_ + "/00180000_00000009.so";
    fs::create_symlink(outside, link);
    const std::string badname = tier_dir_ + "/module.so";
    fs::copy_file(OVERLAY_LOOP_MODULE_OK, badname);
    EXPECT_EQ(prepare(outside), nullptr);
    EXPECT_EQ(prepare(link), nullptr);
    EXPECT_EQ(prepare(badname), nullptr);
    fs::remove(outside);

    // Frozen: released, nothing registered; the same path commits later.
    overlay_loader_set_load_freeze(1);
    OverlayPreparedModule* rec = prepare(path);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(rec), 0);
    EXPECT_EQ(overlay_cand_count(), 0);
    overlay_loader_set_load_freeze(0);
    rec = prepare(path);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(rec), 3);
    EXPECT_EQ(overlay_cand_count(), 3);
    rec = prepare(path);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(rec), 0);  // already loaded
    overlay_loader_discard_prepared(prepare(path));
    overlay_loader_discard_prepared(nullptr);

    const GuestResult got = run_booted();
    expect_same(got, ref);
    EXPECT_EQ(overlay_dispatch_counts()->native, 214u);
}

TEST_F(OverlayLoader, AModuleFileBuiltAfterALoadedOneRunsItsOwnCode)
{
    // Rebuilt under the name of a module that is still mapped (a loaded module stays so: its
    // candidates call into it).
    init();
    const std::string path = install(OVERLAY_LOOP_MODULE_OK, manifest_text());
    ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 3);
    overlay_loader_forget_all();
    fs::remove(path);
    install(OVERLAY_LOOP_MODULE_ABI21, manifest_text());
    init();
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("ABI/flavor mismatch in " + path, 0), 0u)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_cand_count(), 0);

    // Two publications, each read through a descriptor of the same number.
    overlay_loader_forget_all();
    init();
    auto publish = [](const std::string& p) {
        OverlayPreparedModule* rec = nullptr;
        std::thread([&] { rec = overlay_loader_prepare_published(p.c_str()); }).join();
        return overlay_loader_commit_published(rec);
    };
    const std::string first = install(OVERLAY_LOOP_MODULE_OK, manifest_text(), "00180000_00000002.so");
    ASSERT_EQ(publish(first), 3);
    const std::string second = install(OVERLAY_LOOP_MODULE_ABI21, manifest_text(), "00180000_00000003.so");
    EXPECT_EQ(publish(second), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("ABI/flavor mismatch in " + second, 0), 0u)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_cand_count(), 3);
}

TEST_F(OverlayLoader, MissCacheAnswersRepeatedMissesUntilAGenerationMoves)
{
    init();
    velmora::tools::core_session_reset(&s_ctx, {});
    const OverlayDispatchCounts* c = overlay_dispatch_counts();
    constexpr uint32_t kAbove = 0x80190000u;  // above the game's text: overlay region
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kAbove));
    EXPECT_EQ(c->miss_hits, 0u);
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kAbove));
    EXPECT_EQ(c->miss_hits, 1u);
    overlay_loader_note_code_write();
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kAbove));
    EXPECT_EQ(c->miss_hits, 1u);
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kAbove));
    EXPECT_EQ(c->miss_hits, 2u);
    overlay_loader_clear_lazy_miss();
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kAbove));
    EXPECT_EQ(c->miss_hits, 2u);
    // The game's own text is never remembered; a segment that is never native counts as such.
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, 0x80050000u));
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, 0x80050000u));
    EXPECT_EQ(c->miss_hits, 2u);
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, 0xC0190000u));
    EXPECT_EQ(c->interp_segment, 1u);
    EXPECT_FALSE(overlay_loader_call_native(&s_ctx, kAbove));
}

int s_native_tag = 0;
template <int Tag>
void tagged_native(CPUState* ctx)
{
    s_native_tag = Tag;
    ctx->pc = 0;
}

// Candidates of one entry are chained highest tier first, the newest first among equal tiers; the
// first valid one runs. Another segment's candidate never answers for this one.
TEST_F(OverlayLoader, EntryChainsAreInTierOrder)
{
    init();
    velmora::tools::core_session_reset(&s_ctx, {});
    for (uint32_t i = 0; i < kCodeH.size(); ++i)
        psx_write_word(kH + i * 4, kCodeH[i]);
    OverlayManifestFunc f{};
    f.entry = kH;
    f.crc = crc_of(kCodeH);
    f.valid = 1;
    f.nranges = 1;
    f.range_start[0] = kH;
    f.range_len[0] = 8;
    OverlayManifestFunc kseg1 = f;
    kseg1.entry = 0xA0182000u;
    const uint32_t phys = kH & 0x1FFFFFFFu;
    ASSERT_EQ(cand_register(phys, tagged_native<1>, &f, 0, 1), 1);
    ASSERT_EQ(cand_register(phys, tagged_native<2>, &f, 0, 2), 1);
    ASSERT_EQ(cand_register(phys, tagged_native<3>, &f, 0, 1), 1);
    ASSERT_EQ(cand_register(phys, tagged_native<4>, &kseg1, 0, 2), 1);
    ASSERT_EQ(cand_register(phys, tagged_native<5>, &f, 0, 2), 1);
    EXPECT_TRUE(overlay_loader_is_candidate(kH));
    // Chain from the newest gcc candidate: 5, 4 (other segment), 2, 3, 1.
    std::vector<int> order;
    int head = 4;
    for (int c = head; c >= 0; c = overlay_cand_get(c)->next)
        order.push_back(c);
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 2, 0}));
    s_ctx.pc = 0;
    ASSERT_TRUE(overlay_loader_dispatch(&s_ctx, kH));
    EXPECT_EQ(s_native_tag, 5);
    ASSERT_TRUE(overlay_loader_dispatch(&s_ctx, 0xA0182000u));
    EXPECT_EQ(s_native_tag, 4);
    EXPECT_EQ(overlay_dispatch_counts()->segment_native, 1u);
    // A block on the entry answers for every candidate of it.
    overlay_loader_native_block_add(kH);
    EXPECT_FALSE(overlay_loader_dispatch(&s_ctx, kH));
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
}

TEST_F(OverlayLoader, DelaySlotRuleTable)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    constexpr uint32_t kAt = 0x00170000u;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t start_off, len;
        int expect;
    };
    const Case cases[] = {
        {"jr with its slot inside", {0x03E00008u, 0u}, 0, 8, 1},
        {"last word a branch", {0u, 0x03E00008u}, 0, 8, 0},
        {"branch in a delay slot", {0x10000002u, 0x03E00008u, 0u}, 0, 12, 0},
        {"branch-likely", {0x50000001u, 0u}, 0, 8, 0},
        {"REGIMM with another rt", {0x04020001u, 0u}, 0, 8, 0},
        {"coprocessor branch", {0x45000001u, 0u}, 0, 8, 0},
        {"BGEZAL with its slot inside", {0x04110001u, 0u}, 0, 8, 1},
        {"off a word boundary", {0u, 0u}, 2, 4, 0},
        {"length not a multiple of 4", {0u, 0u}, 0, 6, 0},
        {"plain code", {0x24020001u, 0x00851021u}, 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.words.size(); ++i)
            psx_write_word(0x80000000u | (kAt + uint32_t(i) * 4), c.words[i]);
        const uint32_t start = kAt + c.start_off, len = c.len;
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &len, 1), c.expect);
    }
    // A delay slot in another range of the same function counts as inside.
    psx_write_word(0x80000000u | kAt, 0x03E00008u);
    psx_write_word(0x80000000u | (kAt + 0x100), 0u);
    const uint32_t starts[] = {kAt, kAt + 4}, lens[] = {4, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 1), 0);
}

TEST_F(OverlayLoader, CompiledInVariantCheckIsCachedUntilItsPagesAreWritten)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    for (uint32_t i = 0; i < kCodeF.size(); ++i)
        psx_write_word(0x80160000u + i * 4, kCodeF[i]);
    static const PsxOvRange ranges[] = {{0x80160000u, 16}};
    const uint32_t crc = crc_of(kCodeF);
    const OverlayDispatchCounts* c = overlay_dispatch_counts();
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 1, crc), 1);
    EXPECT_EQ(c->static_rehash, 1u);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 1, crc), 1);
    EXPECT_EQ(c->static_fast, 1u);
    uint8_t valid = 0;
    EXPECT_EQ(psx_overlay_resident_crc_at(0x8016000Cu, &valid), crc);
    EXPECT_EQ(valid, 1);
    psx_write_word(0x80160004u, 0x00021080u);  // the range is watched now: the next check rehashes
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 1, crc), 0);
    EXPECT_EQ(c->static_rehash, 2u);
    EXPECT_EQ(psx_overlay_resident_crc_at(0x8016000Cu, &valid), crc);
    EXPECT_EQ(valid, 0);
    psx_write_word(0x80160004u, kCodeF[1]);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 1, crc), 1);
    // Bad tables answer no.
    static const PsxOvRange outside[] = {{0x80800000u, 4}}, empty[] = {{0x80160000u, 0}};
    EXPECT_EQ(psx_overlay_static_code_matches(outside, 1, 0), 0);
    EXPECT_EQ(psx_overlay_static_code_matches(empty, 1, 0), 0);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 0, crc), 0);
    EXPECT_EQ(psx_overlay_static_code_matches(nullptr, 0, 0), 1);  // guards no code
    EXPECT_EQ(psx_overlay_static_code_matches(nullptr, 1, crc), 0);
}

// The code under an address is named by the cached check that covers it, wherever in the cache
// that check sits; a check that failed names it too, but not as valid.
TEST_F(OverlayLoader, ResidentCodeIsFoundInEveryPartOfTheCache)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    constexpr uint32_t kN = 200, kAt = 0x80160000u, kStride = 0x40;
    static PsxOvRange tables[kN][1];
    std::vector<uint32_t> crcs;
    for (uint32_t n = 0; n < kN; ++n) {
        std::vector<uint32_t> code = kCodeF;
        code[1] += n << 11;  // sll v0, v0, 1 into another register each time
        for (uint32_t i = 0; i < code.size(); ++i)
            psx_write_word(kAt + n * kStride + i * 4, code[i]);
        tables[n][0] = {kAt + n * kStride, 16};
        crcs.push_back(crc_of(code));
    }
    // Every third check is made against the wrong code: it fails and stays cached as failed.
    for (uint32_t n = 0; n < kN; ++n)
        EXPECT_EQ(psx_overlay_static_code_matches(tables[n], 1, crcs[n] ^ (n % 3 == 0)), n % 3 != 0) << n;
    for (uint32_t n = 0; n < kN; ++n) {
        uint8_t valid = 2;
        EXPECT_EQ(psx_overlay_resident_crc_at(kAt + n * kStride + 8, &valid), crcs[n] ^ (n % 3 == 0)) << n;
        EXPECT_EQ(valid, n % 3 != 0) << n;
    }
}

// A restore forgets every cached answer, wherever in the cache it sits, the second time as well.
TEST_F(OverlayLoader, RestoreForgetsEveryCachedVariantCheck)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    for (uint32_t i = 0; i < kCodeF.size(); ++i)
        psx_write_word(0x80160000u + i * 4, kCodeF[i]);
    static PsxOvRange tables[200][1];  // one table each: the cache places them by address
    for (auto& t : tables)
        t[0] = {0x80160000u, 16};
    const uint32_t crc = crc_of(kCodeF);
    const OverlayDispatchCounts* c = overlay_dispatch_counts();
    for (int round = 0; round < 2; ++round) {
        const uint64_t rehash = c->static_rehash, fast = c->static_fast;
        for (auto& t : tables)
            EXPECT_EQ(psx_overlay_static_code_matches(t, 1, crc), 1);
        for (auto& t : tables)
            EXPECT_EQ(psx_overlay_static_code_matches(t, 1, crc), 1);
        EXPECT_EQ(c->static_rehash - rehash, 200u) << "round " << round;
        EXPECT_EQ(c->static_fast - fast, 200u) << "round " << round;
        overlay_loader_resync_validation_after_restore();
        uint8_t valid = 1;
        psx_overlay_resident_crc_at(0x8016000Cu, &valid);
        EXPECT_EQ(valid, 0) << "round " << round;
    }
    const uint64_t rehash = c->static_rehash;
    for (auto& t : tables)
        EXPECT_EQ(psx_overlay_static_code_matches(t, 1, crc), 1);
    EXPECT_EQ(c->static_rehash - rehash, 200u);
}

TEST_F(OverlayLoader, InterruptChecksCloserThanTheBudgetAreSuppressed)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    ::setenv("PSX_OVERLAY_IRQ_BUDGET", "1000", 1);
    init();
    ::unsetenv("PSX_OVERLAY_IRQ_BUDGET");
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1000 guest cycle(s)");
    auto diag = [] {
        std::array<uint64_t, 6> d{};
        overlay_loader_get_ci_skip_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
        return d;
    };
    overlay_ci_wrapper(&s_ctx);  // first check: recorded, nothing pending
    EXPECT_EQ(diag()[1], 0u);
    EXPECT_EQ(diag()[2], 1u);
    psx_cycle_count += 999;
    overlay_ci_at_wrapper(&s_ctx, 0x80180000u);
    EXPECT_EQ(diag()[1], 1u);
    psx_cycle_count += 1;
    overlay_ci_wrapper(&s_ctx);
    EXPECT_EQ(diag()[1], 1u);
    EXPECT_EQ(diag()[2], 2u);
}

TEST_F(OverlayLoader, CycleChargeScalesAndFoldsThePendingBatch)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    const uint32_t scale = g_psx_gcs_recip_q16, frac = g_psx_gcs_frac;
    g_psx_gcs_recip_q16 = 0x10000;
    uint64_t start = psx_cycle_count;
    overlay_cpu_charge(7);
    EXPECT_EQ(psx_cycle_count - start, 7u);
    g_psx_cyc_batch = 5;
    start = psx_cycle_count;
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - start, 8u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // Half speed: two cycles of native code make one guest cycle, the half carried over.
    g_psx_gcs_recip_q16 = 0x8000;
    g_psx_gcs_frac = 0;
    start = psx_cycle_count;
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - start, 1u);
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count - start, 2u);
    g_psx_gcs_recip_q16 = scale;
    g_psx_gcs_frac = frac;
}

TEST_F(OverlayLoader, HostTableSlotsHoldTheirEntries)
{
    const OverlayHostCallbacks* cb = overlay_loader_callbacks();
    auto fn = [](auto* f) { return reinterpret_cast<const void*>(f); };
    EXPECT_EQ(cb->slot[OVERLAY_CB_DISPATCH_CALL], fn(overlay_dispatch_call_probed));
    EXPECT_EQ(cb->slot[OVERLAY_CB_CPU_CHARGE], fn(overlay_cpu_charge));
    EXPECT_EQ(cb->slot[7], nullptr);
    EXPECT_EQ(cb->slot[9], &g_psx_call_bail);
    EXPECT_EQ(cb->slot[14], fn(psx_ws_sprite_tag));
    EXPECT_EQ(cb->slot[OVERLAY_CB_NATIVE_BAD_ENTRY], fn(psx_native_bad_entry));
    EXPECT_EQ(static_cast<const void* const*>(cb->slot[43])[0], fn(psx_pgxp_load));
    EXPECT_EQ(cb->slot[OVERLAY_CB_LAST_STORE_PC], &g_debug_last_store_pc);
    for (int i = 0; i < OVERLAY_HOST_CALLBACK_SLOTS; ++i) {
        if (i != 7) {
            EXPECT_NE(cb->slot[i], nullptr) << "slot " << i;
        }
    }
}

TEST_F(OverlayLoader, BackendResolutionTable)
{
    if (std::getenv("PSX_OVERLAY_BACKEND"))
        GTEST_SKIP() << "PSX_OVERLAY_BACKEND is set";
    struct Case {
        const char* want;
        int gcc, expect;
        const char* msg;
    };
    const Case cases[] = {
        {"gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"auto-no-gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"clang", 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_backend_resolve(c.want, c.gcc), c.expect);
        EXPECT_EQ(overlay_backend_active(), c.expect);
        EXPECT_STREQ(overlay_backend_last_msg(), c.msg);
    }
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(9), "auto");
}

}  // namespace
