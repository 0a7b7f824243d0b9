// The savestate format: header checks and their reasons, section order and compression, the loader's
// acceptance rules, and refusals that leave the machine untouched.
#include <gtest/gtest.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/boot_state.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/spu.h"
#include "psx/state_digest.h"
#include "state_records.h"

#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using velmora::test::join_state;
using velmora::test::split_state;
using velmora::test::StateParts;
using velmora::test::StateRecord;

// Saves a live machine to bytes, splits those bytes into a header and records, edits them, and
// passes the result to the check and load functions. The machine is one shared CPU context plus
// the emulator's own global memories and clocks, so SetUp resets it before each test. A typical
// test saves, changes the live values, loads, and then compares a second raw save or single fields
// with the first. Tests that switch on mod memory or VRAM tracking switch it off again themselves.
// Loads that are followed by more running or a clock check call the cycle resync first.
constexpr uint32_t kEntry = 0x80010000u;

// The context is static and the memories behind it are global, so a value set by one test would
// reach the next without the reset in SetUp.
class BootStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::tools::core_session_reset(&ctx, {});
        // A known byte in RAM that a round trip must bring back: the file test overwrites it with
        // 0x77 and expects 0x5A after the load.
        memory_get_ram_ptr()[0x1234] = 0x5A;
        // The same checksum goes into saves and loads, so a BIOS mismatch arises just where a test
        // edits that header word.
        bios = memory_get_bios_checksum();
    }

    // Returns a packed state, or an uncompressed one when raw is true. The save function hands
    // over a heap buffer that the caller must free, so the bytes are copied into a vector first. A
    // failed save is reported with EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::vector<uint8_t> save(bool raw = false)
    {
        uint8_t* data = nullptr;
        uint64_t len = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&ctx, bios, kEntry, &data, &len)
                           : boot_state_save_buffer(&ctx, bios, kEntry, &data, &len);
        EXPECT_EQ(ok, 1);
        std::vector<uint8_t> out(data, data + len);
        std::free(data);
        return out;
    }

    int load(const std::vector<uint8_t>& s) { return boot_state_load_buffer(s.data(), s.size(), bios, kEntry, &ctx); }

    // Returns "ok" or the check's reason text, and confirms that the verdict is the same when no
    // text buffer is given. The size limits the text including its terminator: with 20 bytes, 19
    // characters remain, which is just "codegen_hash=000000".
    std::string reasons(const std::vector<uint8_t>& s, size_t size = 256)
    {
        // Filled with 'x' rather than zeros, so the end of the text has to come from the check
        // itself.
        std::vector<char> buf(size, 'x');
        const int ok = boot_state_check_buffer(s.data(), s.size(), bios, kEntry, buf.data(), size);
        EXPECT_EQ(ok, boot_state_check_buffer(s.data(), s.size(), bios, kEntry, nullptr, 0));
        return ok ? "ok" : std::string(buf.data());
    }

    // The field is an index of 32-bit words, not a byte offset: field 7, the section count, lies
    // at byte 28. The state is taken by value, so the caller's copy stays intact.
    static std::vector<uint8_t> with_header(std::vector<uint8_t> s, size_t field, uint32_t value)
    {
        std::memcpy(&s[field * 4], &value, 4);
        return s;
    }

    static inline CPUState ctx;
    uint32_t bios = 0;
};

TEST_F(BootStateTest, HeaderReasonsAreListedTogether)
{
    const std::vector<uint8_t> good = save();
    const uint32_t cookie = split_state(good).header.layout_cookie;
    // Applies several header edits to a fresh copy of the good state, so no case inherits the
    // damage of another. Word order is magic, version, BIOS, entry, codegen hash, ABI tag, codegen
    // version, section count, layout cookie.
    auto fields = [&](std::initializer_list<std::pair<size_t, uint32_t>> edits) {
        std::vector<uint8_t> s = good;
        for (auto [field, value] : edits)
            std::memcpy(&s[field * 4], &value, 4);
        return s;
    };
    char bios_text[64];
    // The wrong checksum differs from the right one in a single bit. The text is built at run time
    // because it depends on the BIOS in use.
    std::snprintf(bios_text, sizeof bios_text, "bios=%08X(want %08X)", bios ^ 1, bios);
    // The wanted strings also fix the order of the reasons: the case that edits the cookie before
    // the magic still expects the magic first. The 35-byte case is one byte short of the 36-byte
    // header.
    const struct {
        std::vector<uint8_t> state;
        std::string want;
    } cases[] = {
        {good, "ok"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 35), "missing_or_truncated"},
        {fields({{0, 0}}), "magic=00000000(want 50535842)"},
        {fields({{8, cookie ^ BOOT_STATE_COOKIE_8MB}}), "main_ram=8MiB(want 2MiB)"},
        {fields({{8, cookie ^ 1}, {0, 0}}), "magic=00000000(want 50535842),enhancement_memory_layout_or_execution_profile"},
        {fields({{4, 0x11111111}, {5, 35}, {6, 17}}), "codegen_hash=11111111(want 54F08BE2),abi_tag=35(want 34),codegen_ver=17(want 18)"},
        {fields({{1, 6}, {2, bios ^ 1}, {3, kEntry + 4}}), std::string("version=6(want 7..10),") + bios_text + ",entry=80010004(want 80010000)"},
        {fields({{1, 11}}), "version=11(want 7..10)"},
        {fields({{1, 7}}), "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reasons(c.state), c.want);

    // A null pointer with a non-zero length must be refused without being read.
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, bios, kEntry, nullptr, 0), 0);
    // One byte above the limit, with a valid header copied to the front, so the size is the one
    // thing left to refuse.
    std::vector<uint8_t> huge(BOOT_STATE_MAX_BYTES + 1);
    std::memcpy(huge.data(), good.data(), 36);
    EXPECT_EQ(reasons(huge), "too_large");
    // A long list is cut at the buffer's end.
    EXPECT_EQ(reasons(fields({{4, 1}, {5, 35}}), 20), "codegen_hash=000000");
}

TEST_F(BootStateTest, SectionsFollowTheFixedOrderAndSmallOnesStayRaw)
{
    const StateParts p = split_state(save());
    std::vector<uint32_t> ids;
    for (const StateRecord& r : p.records)
        ids.push_back(r.id);
    // The order is not numeric: 14 comes after 16, and 21 before 20. Thirteen sections run from 1
    // to 13 and six follow, which gives the count of 19 below.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
    EXPECT_EQ(p.header.section_count, 19u);
    EXPECT_EQ(p.header.magic, 0x50535842u);
    EXPECT_EQ(p.header.version, 10u);
    EXPECT_EQ(p.header.codegen_hash, 0x54F08BE2u);
    EXPECT_EQ(p.header.abi_tag, 34u);
    EXPECT_EQ(p.header.codegen_version, 18u);
    // The cookie is derived from the mod memory layout, so a state made under another layout
    // differs in this header word.
    EXPECT_EQ(p.header.layout_cookie, psx_mod_memory_layout_cookie() ^ 0xA4579985u);
    for (const StateRecord& r : p.records) {
        // These five sections must stay uncompressed even in a packed save. Other tests rely on
        // that when they edit or cut their payloads directly. Only 2 and 3 are required to be
        // compressed here; the flags of the remaining sections are left open.
        const bool bypass = r.id == 4 || r.id == 5 || r.id == 6 || r.id == 18 || r.id == 20;
        if (bypass || r.id == 3 || r.id == 2) {
            EXPECT_EQ(r.flags, bypass ? 0u : 1u) << "section " << r.id;
        }
    }
    for (const StateRecord& r : split_state(save(true)).records)
        EXPECT_EQ(r.flags, 0u) << "raw section " << r.id;

    // Mod memory in use adds section 17 after the scratchpad.
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(64, 4), 0u);
    const StateParts m = split_state(save());
    // Released as soon as the state is taken, before the checks, so a failing check cannot leave
    // mod memory in use.
    mod_memory_reset();
    EXPECT_EQ(m.header.section_count, 20u);
    // Index 3 is the fourth record, directly after sections 1, 2 and 3.
    EXPECT_EQ(m.records[3].id, 17u);
}

TEST_F(BootStateTest, LzcrIsRecomputedFromLzcs)
{
    // The result counts the leading bits equal to the top bit: 0x00000001 has 31 leading zeros,
    // 0xFFFF0000 has 16 leading ones, and 0x80000000 has a single one. Values made of one repeated
    // bit give 32.
    const struct {
        uint32_t lzcs, lzcr;
    } cases[] = {{0x00000001, 31}, {0, 32}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0xFFFF0000, 16}};
    for (const auto& c : cases) {
        ctx.gte_data[30] = c.lzcs;
        // A stale result that must not reach the state; if the save copied the register as it
        // stands, 0xDEAD would show up below.
        ctx.gte_data[31] = 0xDEAD;
        const StateParts p = split_state(save(true));
        uint32_t lzcr;
        // Section 1 is the first record and its payload starts with the context's own memory
        // layout, so the offset of a struct member is also its offset in the payload.
        std::memcpy(&lzcr, &p.records[0].payload[offsetof(CPUState, gte_data) + 31 * 4], 4);
        EXPECT_EQ(lzcr, c.lzcr) << std::hex << c.lzcs;
    }
}

// Damaged and hostile states are refused before anything changes.
// A state loaded while a movie transfer has left the idle devices behind brings back the machine
// it saved, whatever point of the decode each run stopped at.
TEST_F(BootStateTest, ALoadWhileDevicesAreLeftBehindGivesTheSavedMachine)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_frame.exe", error);
    ASSERT_TRUE(exe) << error;
    // Five stops, 400,000 cycles apart, catch the decode at different stages. Each round starts
    // from a reset and a newly loaded program.
    for (const uint64_t at : {300'000u, 700'000u, 1'100'000u, 1'500'000u, 1'900'000u}) {
        SCOPED_TRACE(at);
        velmora::tools::core_session_reset(&ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
        velmora::tools::core_session_set_cycle_budget(at);
        velmora::tools::core_session_run(&ctx);
        const std::vector<uint8_t> saved = save(true);
        // The second run can carry the machine away from the saved point, so the equality checked
        // at the end has to come from the load.
        velmora::tools::core_session_set_cycle_budget(20'011);
        velmora::tools::core_session_run(&ctx);
        velmora::tools::core_session_set_cycle_budget(0);
        ASSERT_EQ(load(saved), 1);
        // Runs after the load and before the comparison, because the saved bytes include
        // clock-dependent device state.
        psx_cycles_resync_after_restore(&ctx);
        EXPECT_TRUE(save(true) == saved);
    }
}

// A state saved while a guest reads the words a movie transfer is writing, loaded after the run
// went on past it, ends the program as the run it was taken in did: the same words seen in the
// same turns, the same pixels, the same cycle and state at the end. Neither the save nor the
// digests taken with it change the machine.
TEST_F(BootStateTest, AStateSavedMidTransferEndsTheRunAsTheOneItWasTakenIn)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_watch.exe", error);
    ASSERT_TRUE(exe) << error;
    // The budget stops a run that would not end by itself. The value 0x600D in register 2 shows
    // that the program reached its end; a run cut short by the budget would fail here.
    const auto run_to_end = [&] {
        velmora::tools::core_session_set_cycle_budget(4'000'000);
        velmora::tools::core_session_run(&ctx);
        velmora::tools::core_session_set_cycle_budget(0);
        EXPECT_EQ(ctx.gpr[2], 0x600Du);
    };
    // Copies 0x10800 bytes of RAM starting at 0x100000. It must be a copy, since the second run
    // writes to the same memory again.
    const auto ram_view = [] {
        const uint8_t* ram = memory_get_ram_ptr();
        return std::vector<uint8_t>(ram + 0x100000, ram + 0x110800);
    };
    // Before the transfer, early in it, in its middle and near its end.
    for (const uint64_t at : {1'500u, 3'001u, 5'555u, 8'100u}) {
        SCOPED_TRACE(at);
        velmora::tools::core_session_reset(&ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
        velmora::tools::core_session_set_cycle_budget(at);
        velmora::tools::core_session_run(&ctx);
        // Both digests are taken before the save, so the comparison after it shows whether saving
        // or digesting altered the machine.
        const uint32_t digest = netplay_master_digest(&ctx), dma = netplay_dma_digest();
        const std::vector<uint8_t> saved = save(true);
        EXPECT_EQ(netplay_master_digest(&ctx), digest);
        // The first run to the end continues from the machine that was just saved and serves as
        // the reference for the restored run.
        run_to_end();
        const std::vector<uint8_t> seen = ram_view();
        const uint64_t end = psx_get_cycle_count();
        const std::vector<uint8_t> at_end = save(true);
        ASSERT_EQ(load(saved), 1);
        psx_cycles_resync_after_restore(&ctx);
        // Checked before running on, so a value lost by the load shows up here and not just as a
        // different ending.
        EXPECT_EQ(netplay_master_digest(&ctx), digest);
        EXPECT_EQ(netplay_dma_digest(), dma);
        run_to_end();
        EXPECT_EQ(ram_view(), seen);
        // An equal cycle count catches a shift in timing that could still leave the same words in
        // memory.
        EXPECT_EQ(psx_get_cycle_count(), end);
        EXPECT_TRUE(save(true) == at_end);
    }
}

TEST_F(BootStateTest, RefusedStatesLeaveTheMachineByteIdentical)
{
    const std::vector<uint8_t> good = save();
    const StateParts base = split_state(good);
    // Each case gets its own copy of the split state, so edits do not add up from one case to the
    // next.
    auto edit = [&](auto fn) {
        StateParts p = base;
        fn(p);
        return join_state(p);
    };
    // The reference return type is needed: without it the lambda would return a copy and the edits
    // would be lost. The id must be present, because a failed find gives a negative index.
    auto rec = [](StateParts& p, uint32_t id) -> StateRecord& { return p.records[size_t(p.find(id))]; };
    std::vector<uint8_t> too_long = good;
    const uint64_t huge_len = good.size();
    // The first section header starts at byte 36 and its 64-bit length sits 8 bytes in, after id
    // and flags. A length equal to the whole file must run past the end, since the payload starts
    // well after byte 0.
    std::memcpy(&too_long[36 + 8], &huge_len, 8);
    // The two counts lie just outside the accepted range of 1 to 256.
    std::vector<uint8_t> count_0 = with_header(good, 7, 0), count_257 = with_header(good, 7, 257);
    // The state holds 19 records, so a count of 20 makes the loader look for another header where
    // the file has already ended.
    std::vector<uint8_t> count_more = with_header(good, 7, 20);
    // Each refusal names what was wrong, below the header as well as in it.
    struct Case {
        const char* name;
        std::vector<uint8_t> state;
        // A part of the expected log line, searched for anywhere in it, not the full text.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"flags 2", edit([&](StateParts& p) { rec(p, 3).flags = 2; }), "section 3 (scratchpad): unknown flags 00000002"},
        {"length beyond the end", too_long, "run past the end of the file"},
        {"section count 0", count_0, "section_count=0(want 1..256)"},
        {"section count 257", count_257, "section_count=257(want 1..256)"},
        {"more records counted than present", count_more, "section 20 of 20: file ends inside its header"},
        {"inflated size differs", edit([&](StateParts& p) {
             // A compressed payload begins with a 4-byte inflated length. This one claims 4 bytes
             // less than the RAM size while the zlib stream behind it stays intact.
             StateRecord& r = rec(p, 2);
             const uint32_t wrong = memory_get_ram_bytes() - 4;
             std::memcpy(r.payload.data(), &wrong, 4);
         }), "section 2 (ram): compressed data is damaged"},
        {"compressed payload damaged", edit([&](StateParts& p) { rec(p, 2).payload[10] ^= 0xFF; }),
         "section 2 (ram): compressed data is damaged"},
        {"compressed shorter than its length word", edit([&](StateParts& p) { rec(p, 2).payload.resize(3); }),
         "section 2 (ram): compressed data is damaged"},
        {"two game-started sections", edit([&](StateParts& p) { p.records.push_back(rec(p, 18)); }),
         "section 18 (game_started): stored twice"},
        {"game-started value 2", edit([&](StateParts& p) { rec(p, 18).payload[0] = 2; }),
         "section 18 (game_started): content refused (4 bytes)"},
        {"version 9 without game-started",
         edit([&](StateParts& p) { p.records.erase(p.records.begin() + p.find(18)); }),
         "missing section 18 (game_started)"},
        {"scratchpad missing", edit([&](StateParts& p) { p.records.erase(p.records.begin() + p.find(3)); }),
         "missing section 3 (scratchpad)"},
        {"RAM of the wrong size", edit([&](StateParts& p) {
             StateRecord& r = rec(p, 2);
             // Marked as uncompressed so that the refusal comes from the size check and not from
             // zlib: 0x100000 zero bytes are 1 MiB, while the machine has 2 MiB.
             r.flags = 0;
             r.payload.assign(0x100000, 0);
         }), "section 2 (ram): content refused (1048576 bytes)"},
        {"GPU block out of range", edit([&](StateParts& p) {
             StateRecord& r = rec(p, 7);
             // A compressed GPU block is first inflated to its 288 bytes and stored raw. Filling
             // the zlib stream with 0xFF would only test the decompressor, not the range checks on
             // the fields.
             if (r.flags == 1) {
                 std::vector<uint8_t> raw(288);
                 uLongf n = 288;
                 uncompress(raw.data(), &n, r.payload.data() + 4, uLong(r.payload.size() - 4));
                 r.payload = raw;
                 r.flags = 0;
             }
             std::memset(r.payload.data(), 0xFF, r.payload.size());
         }), "section 7 (gpu): content refused"},
        {"timer mode bits above 12", edit([&](StateParts& p) { rec(p, 5).payload[6 + 2] = 0xFF; }),
         "section 5 (timers): content refused"},
        {"timing index 32", edit([&](StateParts& p) { rec(p, 20).payload[8 + 33] = 32; }),
         "section 20 (cpu_timing): content refused"},
        {"pending load register 33", edit([&](StateParts& p) { rec(p, 20).payload[8 + 35] = 33; }),
         "section 20 (cpu_timing): content refused"},
        {"section 4 of 4 bytes", edit([&](StateParts& p) { rec(p, 4).payload.resize(4); }),
         "section 4 (irq): content refused (4 bytes)"},
        // Version 10 states carry the poll phase and the next sample cycle: the short forms of
        // older versions are refused in them.
        {"version 10 with the short interrupt section", edit([&](StateParts& p) { rec(p, 4).payload.resize(12); }),
         "section 4 (irq): content refused (12 bytes)"},
        {"version 10 with the short clock section", edit([&](StateParts& p) { rec(p, 6).payload.resize(8); }),
         "section 6 (clock): content refused (8 bytes)"},
        {"version 9 with the long interrupt section", edit([&](StateParts& p) { p.header.version = 9; }),
         "section 4 (irq): content refused (32 bytes)"},
        {"an interrupt section between the lengths", edit([&](StateParts& p) { rec(p, 4).payload.resize(28); }),
         "section 4 (irq): content refused (28 bytes)"},
    };
    // Taken raw, so each later comparison covers the stored bytes directly, without compression in
    // between.
    const std::vector<uint8_t> before = save(true);
    const CPUState ctx_before = ctx;
    for (const Case& c : cases) {
        // Capturing starts anew for each case, so a reason logged for one state cannot satisfy the
        // next.
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.state), 0) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        // The position argument 0 makes rfind test for a prefix. The three escaped bytes are a
        // long dash in UTF-8.
        EXPECT_EQ(log.rfind("boot_state: reject \xe2\x80\x94 ", 0), 0u) << c.name << ": " << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
        EXPECT_TRUE(save(true) == before) << c.name;
        // Compares the live context itself as well, because a save recomputes some values, such as
        // the leading-bit count, and could hide a change to them.
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, sizeof ctx), 0) << c.name;
    }
    // A context is needed for sections 1 and 20.
    EXPECT_EQ(boot_state_load_buffer(good.data(), good.size(), bios, kEntry, nullptr), 0);
    EXPECT_TRUE(save(true) == before);
}

// While mod memory is in use a state must carry it: one without its section is refused whole.
TEST_F(BootStateTest, ModMemoryInUseRequiresItsSection)
{
    // A small allocation is enough to put mod memory in use, which makes section 17 appear in the
    // save.
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(64, 4), 0u);
    const std::vector<uint8_t> good = save();
    StateParts p = split_state(good);
    ASSERT_GE(p.find(17), 0);
    p.records.erase(p.records.begin() + p.find(17));
    const std::vector<uint8_t> without = join_state(p);
    const std::vector<uint8_t> before = save(true);
    EXPECT_EQ(load(without), 0);
    EXPECT_TRUE(save(true) == before);
    // The complete state still loads under the same conditions, so the refusal above is down to
    // the erased section.
    EXPECT_EQ(load(good), 1);
    mod_memory_reset();
}

TEST_F(BootStateTest, AcceptedVariantsLoad)
{
    const StateParts base = split_state(save());
    // Returns the split state, not bytes, so a case can go on editing it. Each id must exist in
    // the base, because a failed find would give an iterator before the first record.
    auto without = [&](std::initializer_list<uint32_t> ids) {
        StateParts p = base;
        for (uint32_t id : ids)
            p.records.erase(p.records.begin() + p.find(id));
        return p;
    };

    // Version 8 needs no game-started section.
    StateParts v8 = without({18});
    v8.header.version = 8;
    // Version 8 uses the short forms: 12 bytes for section 4 and 8 for section 6. Plain truncation
    // works because both are stored uncompressed in a packed save.
    v8.records[size_t(v8.find(4))].payload.resize(12);
    v8.records[size_t(v8.find(6))].payload.resize(8);
    EXPECT_EQ(load(join_state(v8)), 1);
    // The optional sections may all be missing.
    EXPECT_EQ(load(join_state(without({16, 20, 21}))), 1);
    // Unknown ids are carried along, compressed or not, and never applied.
    StateParts unknown = base;
    // The flag says compressed, but the five bytes are no valid zlib payload. The load has to
    // succeed all the same, so an unknown record must not be refused for its content.
    unknown.records.push_back({40, 1, {1, 2, 3, 4, 5}});
    unknown.records.push_back({0, 0, {}});
    EXPECT_EQ(load(join_state(unknown)), 1);

    // The poll phase of the interrupt check, the interpreted code's check phase and the next
    // sample cycle come back with a state.
    interrupts_set_poll_phase(77, 16383);
    // The members are entries, instructions and run. The first set is saved and the second
    // overwrites it, with no value in common, so a match after the load cannot be left over.
    const DirtyIrqPhase interp = {41, 3000, 0}, other = {2, 7, 9};
    dirty_ram_irq_ambient_set_phase(&interp);
    psx_cycles_set_next_sample(psx_cycle_count + 4096);
    // Kept for a check much later: the state saved inside a run is taken after this one was
    // loaded, so it must carry the same sample cycle.
    const uint64_t sample_at = psx_cycles_next_sample();
    const std::vector<uint8_t> phased = save();
    interrupts_set_poll_phase(5, 6);
    dirty_ram_irq_ambient_set_phase(&other);
    psx_cycles_set_next_sample(1);
    ASSERT_EQ(load(phased), 1);
    psx_cycles_resync_after_restore(&ctx);
    uint32_t fast = 0, checks = 0;
    interrupts_get_poll_phase(&fast, &checks);
    EXPECT_EQ(fast, 77u);
    EXPECT_EQ(checks, 16383u);
    DirtyIrqPhase back = {};
    dirty_ram_irq_ambient_phase(&back);
    EXPECT_EQ(back.entries, 41u);
    EXPECT_EQ(back.insns, 3000u);
    EXPECT_EQ(back.run, 0u);
    // A state loaded from inside an interpreted run's check and saved again before its resume
    // still names that run; a count beyond the run's instruction guard is dropped.
    dirty_ram_irq_ambient_set_phase(&other);
    // The live phase now names run 9, so this save differs from the previous one in the
    // interpreted code's phase.
    const std::vector<uint8_t> in_run = save();
    ASSERT_EQ(load(in_run), 1);
    dirty_ram_irq_ambient_phase(&back);
    EXPECT_EQ(back.run, 9u);
    StateParts beyond = split_state(in_run);
    const uint32_t too_long = 2000000;
    // Bytes 28 to 31 are the last word of the 32-byte interrupt section and hold the run. The
    // value 2000000 is above the limit, so the state loads but the run comes back as 0.
    std::memcpy(beyond.records[size_t(beyond.find(4))].payload.data() + 28, &too_long, 4);
    ASSERT_EQ(load(join_state(beyond)), 1);
    dirty_ram_irq_ambient_phase(&back);
    EXPECT_EQ(back.run, 0u);
    EXPECT_EQ(psx_cycles_next_sample(), sample_at);
    // A version 10 state from before the interpreted code's phase loads with that phase at 0.
    StateParts irq20 = split_state(phased);
    // Cutting the section from 32 to 20 bytes drops the three words of the interpreted code's
    // phase and keeps the poll phase, which is why 77 is still expected.
    irq20.records[size_t(irq20.find(4))].payload.resize(20);
    // Set to non-zero values first, so the zeros after the load must have been written by it.
    dirty_ram_irq_ambient_set_phase(&other);
    ASSERT_EQ(load(join_state(irq20)), 1);
    dirty_ram_irq_ambient_phase(&back);
    EXPECT_EQ(back.entries + back.insns, 0u);
    interrupts_get_poll_phase(&fast, &checks);
    EXPECT_EQ(fast, 77u);

    // Older states: an 8-byte interrupt section sets the cycles since vblank to 0, and without
    // the stored phase and sample cycle both start over.
    interrupts_set_cycles_since_vblank(1234);
    StateParts irq8 = split_state(save());
    irq8.header.version = 9;
    irq8.records[size_t(irq8.find(4))].payload.resize(8);
    irq8.records[size_t(irq8.find(6))].payload.resize(8);
    // Neither the saved 1234 nor this 99 may survive: the 8-byte section has no room for the
    // value, and the load must set it to 0 instead of leaving the live one.
    interrupts_set_cycles_since_vblank(99);
    ASSERT_EQ(load(join_state(irq8)), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    interrupts_get_poll_phase(&fast, &checks);
    EXPECT_EQ(fast + checks, 0u);
    EXPECT_EQ(psx_cycles_next_sample(), 0u);
    psx_cycles_set_next_sample(0);

    // Two RAM sections: the second wins.
    memory_get_ram_ptr()[0x1234] = 0x11;
    StateParts twice = split_state(save());
    memory_get_ram_ptr()[0x1234] = 0x22;
    // The copy with 0x22 goes directly behind the one with 0x11, and the live byte is then set to
    // 0x33. Reading 0x22 afterwards shows that both sections were accepted and the later one was
    // applied last.
    twice.records.insert(twice.records.begin() + twice.find(2) + 1, split_state(save()).records[size_t(twice.find(2))]);
    memory_get_ram_ptr()[0x1234] = 0x33;
    ASSERT_EQ(load(join_state(twice)), 1);
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0x22);
}

TEST_F(BootStateTest, TimingSectionKeepsTimesRelativeToTheClock)
{
    // Ready times are absolute cycle numbers in the context but are stored as the distance from
    // the clock, here 17 and 5.
    ctx.gte_ready = psx_get_cycle_count() + 17;
    ctx.muldiv_ready = psx_get_cycle_count() + 5;
    ctx.ld_which = 7;
    ctx.read_absorb_which = 31;
    const StateParts p = split_state(save(true));
    const std::vector<uint8_t>& t = p.records[size_t(p.find(20))].payload;
    uint32_t gte, muldiv;
    std::memcpy(&gte, &t[0], 4);
    std::memcpy(&muldiv, &t[4], 4);
    EXPECT_EQ(gte, 17u);
    EXPECT_EQ(muldiv, 5u);

    StateParts later = p;
    uint64_t clock;
    StateRecord& c = later.records[size_t(later.find(6))];
    std::memcpy(&clock, c.payload.data(), 8);
    // Moves the stored clock on by 1000. With a saved clock of C the ready time must become C +
    // 1017; an absolute time would have stayed at C + 17, already in the past.
    clock += 1000;
    std::memcpy(c.payload.data(), &clock, 8);
    // Overwritten before the load so that register 7 has to come from the state. The restored flag
    // is cleared for the same reason.
    ctx.ld_which = PSX_LD_NONE;
    g_boot_state_cpu_timing_restored = 0;
    ASSERT_EQ(load(join_state(later)), 1);
    EXPECT_EQ(ctx.gte_ready, clock + 17);
    EXPECT_EQ(ctx.muldiv_ready, clock + 5);
    EXPECT_EQ(ctx.ld_which, 7);
    EXPECT_EQ(ctx.read_absorb_which, 31);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
}

TEST_F(BootStateTest, RawSavesCopyOnlyDirtyVramRows)
{
    gpu_vram_dirty_set_tracking(1);
    // Without a mirror to build on, the first raw save must copy the whole of VRAM; it also gives
    // the second save something to build on.
    boot_state_vram_mirror_reset();
    const StateParts first = split_state(save(true));
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    const StateParts second = split_state(save(true));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    // With no rows written in between, the second save copies none anew, yet its payload must
    // still be the complete picture.
    EXPECT_TRUE(first.records[size_t(first.find(8))].payload == second.records[size_t(second.find(8))].payload);
    gpu_vram_dirty_set_tracking(0);
}

// Raw saves copy the large memories their own way: every payload must still be the bytes a packed
// save stores, and RAM, VRAM and SPU RAM exactly the live memories, at whatever offset they land.
TEST_F(BootStateTest, RawPayloadsEqualLiveMemoriesAndInflatedPackedPayloads)
{
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes in each run. Bits 23 to 30 are used because the low bits
    // of such a generator repeat after very short periods.
    auto fill = [&seed](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            p[i] = uint8_t(seed >> 23);
        }
    };
    fill(memory_get_ram_ptr(), memory_get_ram_bytes());
    fill(spu_get_ram_ptr(), spu_get_ram_bytes());
    fill(gpu_get_vram(), 1024 * 512 * 2);
    gpu_vram_dirty_set_tracking(1);
    // The fill above writes through a bare pointer, so the mirror is dropped to make the next save
    // take all of VRAM afresh.
    boot_state_vram_mirror_reset();
    const StateParts raw = split_state(save(true));
    gpu_vram_dirty_set_tracking(0);
    const StateParts packed = split_state(save());

    // The live memories can serve as the reference because nothing runs between the two saves and
    // the comparison.
    const struct {
        uint32_t id;
        const uint8_t* live;
        size_t bytes;
    } memories[] = {
        {2, memory_get_ram_ptr(), memory_get_ram_bytes()},
        {8, gpu_get_vram(), 1024 * 512 * 2},
        {10, spu_get_ram_ptr(), spu_get_ram_bytes()},
    };
    for (const auto& m : memories) {
        ASSERT_GE(raw.find(m.id), 0) << "section " << m.id;
        const std::vector<uint8_t>& payload = raw.records[size_t(raw.find(m.id))].payload;
        ASSERT_EQ(payload.size(), m.bytes) << "section " << m.id;
        EXPECT_EQ(std::memcmp(payload.data(), m.live, m.bytes), 0) << "section " << m.id;
    }
    ASSERT_EQ(raw.records.size(), packed.records.size());
    for (size_t i = 0; i < raw.records.size(); ++i) {
        const StateRecord& r = raw.records[i];
        const StateRecord& q = packed.records[i];
        ASSERT_EQ(r.id, q.id);
        std::vector<uint8_t> plain = q.payload;
        // Flag 1 means a 4-byte inflated length followed by a zlib stream. The length sizes the
        // buffer, and the size reported by zlib must match it exactly, or a short stream would
        // leave zeros unnoticed.
        if (q.flags == 1) {
            uint32_t full = 0;
            std::memcpy(&full, q.payload.data(), 4);
            plain.assign(full, 0);
            uLongf got = full;
            ASSERT_EQ(uncompress(plain.data(), &got, q.payload.data() + 4, uLong(q.payload.size() - 4)), Z_OK);
            ASSERT_EQ(got, full);
        }
        EXPECT_TRUE(plain == r.payload) << "section " << r.id;
    }
}

TEST_F(BootStateTest, FilesArePublishedAndCaptureFiresOnce)
{
    // The process id and a random number keep test processes that run at the same time out of each
    // other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("velmora_state_" + std::to_string(getpid()) + "_" + std::to_string(rand()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "state.pst").string();
    ASSERT_EQ(boot_state_save(&ctx, bios, kEntry, path.c_str()), 1);
    memory_get_ram_ptr()[0x1234] = 0x77;
    ASSERT_EQ(boot_state_load(path.c_str(), bios, kEntry, &ctx), 1);
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0x5A);
    // Nothing but the state is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    EXPECT_EQ(boot_state_load((dir / "missing").string().c_str(), bios, kEntry, &ctx), 0);
    EXPECT_EQ(boot_state_load(nullptr, bios, kEntry, &ctx), 0);
    // A folder is not a readable state file, so its path must give a plain failure, like the
    // missing file and the null path before it.
    EXPECT_EQ(boot_state_load(dir.string().c_str(), bios, kEntry, &ctx), 0);
    // 30 bytes are fewer than the 36 of the header, so the file opens but cannot be a state.
    std::filesystem::resize_file(path, 30);
    EXPECT_EQ(boot_state_load(path.c_str(), bios, kEntry, &ctx), 0);
    // A save that cannot be written reports failure and creates nothing.
    EXPECT_EQ(boot_state_save(&ctx, bios, kEntry, (dir / "no" / "such").string().c_str()), 0);

    const std::string cap = (dir / "boot.pst").string();
    boot_state_set_capture(cap.c_str(), bios, kEntry);
    boot_state_trigger_capture(&ctx);
    ASSERT_TRUE(std::filesystem::exists(cap));
    // The file is removed between the two triggers, since its absence afterwards is what shows
    // that the second trigger wrote nothing.
    std::filesystem::remove(cap);
    boot_state_trigger_capture(&ctx);
    EXPECT_FALSE(std::filesystem::exists(cap));
    std::filesystem::remove_all(dir);
}

}  // namespace
