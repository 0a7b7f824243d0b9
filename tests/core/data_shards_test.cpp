// Data shards over the real memory bus. Interrupt checks are observed through a link-time wrapper,
// and every replayed store is checked to land in RAM or the scratchpad.
#include "psx/data_shards.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/memory.h"

#include "../support/test_scale.h"
#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Cycle count at each wrapped interrupt check, in call order, so a test can see where a replay
// paused. SetUp empties it together with the pcs.
std::vector<uint64_t> g_check_cycles;
std::vector<uint32_t> g_check_pcs;
uint64_t g_stray_stores = 0;
}  // namespace

extern "C" void __real_psx_write_byte(uint32_t addr, uint32_t value);
// The linker's --wrap option sends other modules' calls to psx_write_byte here, and the __real_
// name reaches the bus function itself. A stray store is counted and dropped, so a bad shard shows
// up as a number instead of touching a device.
extern "C" void __wrap_psx_write_byte(uint32_t addr, uint32_t value)
{
    // Only addresses based at 0x80000000 count as RAM: with 2 MiB the last accepted byte is
    // 0x801FFFFF, and a store to 0x00100000 would be a stray.
    const bool ram = addr >= 0x80000000u && addr - 0x80000000u < memory_get_ram_bytes();
    const bool scratch = addr >= 0x1F800000u && addr < 0x1F800400u;
    if (!ram && !scratch) {
        ++g_stray_stores;
        return;
    }
    __real_psx_write_byte(addr, value);
}

// Records the call and delivers no interrupt, so no handler can change the registers or memory a
// test is about to inspect.
extern "C" void __wrap_psx_check_interrupts_at(CPUState*, uint32_t pc)
{
    g_check_cycles.push_back(psx_get_cycle_count());
    g_check_pcs.push_back(pc);
}

namespace {

constexpr uint32_t kRa = 0x80012340u;
// Stack pointer at entry. A return made with a lower value belongs to a nested call and leaves the
// recording open, as PoisonCauses checks.
constexpr uint32_t kSp = 0x801FFF00u;

// Takes a fresh snapshot on each call, so tests read a counter before and after an action. The
// search includes both quotes and the colon, so "replays" cannot match inside a longer key.
uint64_t stat(const char* name)
{
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    const std::string key = std::string("\"") + name + "\":";
    const char* at = std::strstr(buf, key.c_str());
    // A missing key gives all ones. Because ~0 + 1 wraps to 0, a check for "before + 1" then fails
    // instead of passing by chance.
    if (!at)
        return ~0ull;
    at += key.size();
    // Quoted values are hexadecimal and bare ones decimal; strtoull stops by itself at the closing
    // quote or comma.
    if (*at == '"')
        return std::strtoull(at + 1, nullptr, 16);
    return std::strtoull(at, nullptr, 10);
}

std::vector<uint8_t> read_bytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed when the
// statement ends, before ds_init or read_bytes looks at the file.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order. There
// is no bounds check: assert the file size first.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The shard store is global to the process, so the fixture gives each test its own directory and
// switches recording off afterwards. Counter checks compare with a value read earlier in the same
// test, not with a fixed total.
struct DataShards : ::testing::Test {
    TempDir t;
    CPUState ctx{};
    fs::path dir;
    void SetUp() override
    {
        ds_init(t.path.c_str(), "GAME");
        ds_set_enabled(1);
        dir = t.path / "GAME/datashards";
        ctx = CPUState{};
        ctx.gpr[29] = kSp;
        ctx.gpr[31] = kRa;
        // Registers 4 to 7 hold the arguments 0x100 to 0x103. They take part in matching a shard,
        // so a test that changes one gets a new recording.
        for (int i = 0; i < 4; ++i)
            ctx.gpr[4 + i] = 0x100u + uint32_t(i);
        g_check_cycles.clear();
        g_check_pcs.clear();
        g_stray_stores = 0;
    }
    void TearDown() override
    {
        // TearDown runs while the TempDir member still exists, so recording is already off when
        // the directory object is destroyed.
        ds_set_enabled(0);
        ds_init(nullptr, nullptr);
    }
    std::vector<fs::path> files(uint32_t key)
    {
        char prefix[16];
        // File names begin with the key as eight uppercase hex digits and an underscore: key
        // 0x80020000 gives "80020000_". rfind with position 0 below is a starts-with test.
        std::snprintf(prefix, sizeof prefix, "%08X_", key);
        std::vector<fs::path> out;
        // The directory may not exist before the first shard is written, and directory_iterator
        // throws on a missing path.
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind(prefix, 0) == 0)
                    out.push_back(e.path());
        return out;
    }
    // Records key: reads the input word at 0x80100000, adds one and stores it at 0x80100100.
    void record_increment(uint32_t key)
    {
        // A failing ASSERT leaves only this helper; the calling test keeps running.
        ASSERT_EQ(psx_datashard_enter(&ctx, key), 0);
        ASSERT_EQ(g_ds_recording, 1);
        psx_write_word(0x80100100u, psx_read_word(0x80100000u) + 1);
        ctx.gpr[2] = 0x600DF00Du;
        // The stack pointer and return address are still those of the enter, so this return closes
        // the recording and publishes the shard.
        psx_datashard_ret(&ctx);
        ASSERT_EQ(g_ds_recording, 0);
    }
    // The body of record_increment, for a recording armed by an enter that did not replay.
    void run_increment()
    {
        // Keep this identical to record_increment: HostileShardFilesAreRefused expects both to
        // produce the same file, byte for byte.
        psx_write_word(0x80100100u, psx_read_word(0x80100000u) + 1);
        ctx.gpr[2] = 0x600DF00Du;
        psx_datashard_ret(&ctx);
    }
};

TEST_F(DataShards, ReadThenWriteIsInputAndOutputWriteThenReadIsOutputOnly)
{
    psx_write_word(0x80100000u, 0x11223344u);
    psx_write_word(0x80100010u, 0x55667788u);
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80020000u), 0);
    // The argument is evaluated before the store, so the first access is a read and the old value
    // becomes an input. The stored result is 0x11223344 ^ 0xFF = 0x112233BB.
    psx_write_word(0x80100000u, psx_read_word(0x80100000u) ^ 0xFFu);  // read, then written
    // The first access is a store, so the earlier 0x55667788 cannot affect the result and must not
    // be recorded as an input.
    psx_write_word(0x80100010u, 0xAABBCCDDu);                         // written, then read
    EXPECT_EQ(psx_read_word(0x80100010u), 0xAABBCCDDu);
    ctx.gpr[2] = 7;
    ctx.hi = 8;
    ctx.lo = 9;
    const uint64_t ok = stat("captures_ok"), replays = stat("replays"), replayed = stat("bytes_replayed");
    psx_datashard_ret(&ctx);
    EXPECT_EQ(stat("captures_ok"), ok + 1);

    const std::vector<fs::path> written = files(0x80020000u);
    ASSERT_EQ(written.size(), 1u);
    const std::vector<uint8_t> f = read_bytes(written[0]);
    // A 124-byte header, one 8-byte input range (address, length), its 4 bytes, two 8-byte output
    // ranges and their 8 bytes: 160 in total.
    ASSERT_EQ(f.size(), 124u + 8 + 4 + 16 + 8);
    EXPECT_EQ(le32(f, 0), 0x31534450u);
    EXPECT_EQ(le32(f, 4), 0x80020000u);
    EXPECT_EQ(le32(f, 16), 1u);  // input ranges
    EXPECT_EQ(le32(f, 20), 2u);  // output ranges
    EXPECT_EQ(le32(f, 24), 4u);
    EXPECT_EQ(le32(f, 28), 8u);
    EXPECT_EQ(le32(f, 32), 0x100u);
    // Saved registers are 4-byte slots from offset 48. Register 2 is slot 1 at offset 52, hi is
    // slot 17 at 116 and lo is slot 18 at 120, which ends the header at 124.
    EXPECT_EQ(le32(f, 48 + 4 * 1), 7u);  // register 2
    EXPECT_EQ(le32(f, 48 + 4 * 17), 8u);
    EXPECT_EQ(le32(f, 48 + 4 * 18), 9u);
    // Ranges store the offset into RAM, not the guest address: 0x80100000 becomes 0x100000.
    EXPECT_EQ(le32(f, 124), 0x100000u);
    EXPECT_EQ(le32(f, 128), 4u);
    EXPECT_EQ(le32(f, 132), 0x11223344u);  // first-read value
    EXPECT_EQ(le32(f, 136), 0x100000u);
    EXPECT_EQ(le32(f, 144), 0x100010u);
    EXPECT_EQ(le32(f, 152), 0x112233BBu);
    EXPECT_EQ(le32(f, 156), 0xAABBCCDDu);

    // Same arguments, same input: replayed, writes stored, registers set, pc at the return address.
    psx_write_word(0x80100000u, 0x11223344u);
    // This word is an output only, so changing it does not prevent the replay, and finding
    // 0xAABBCCDD afterwards proves that the replay stored it.
    psx_write_word(0x80100010u, 0);
    ctx.gpr[2] = 0;
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80020000u), 1);
    EXPECT_EQ(psx_read_word(0x80100000u), 0x112233BBu);
    EXPECT_EQ(psx_read_word(0x80100010u), 0xAABBCCDDu);
    EXPECT_EQ(ctx.gpr[2], 7u);
    EXPECT_EQ(ctx.pc, kRa);
    EXPECT_EQ(stat("replays"), replays + 1);
    EXPECT_EQ(stat("bytes_replayed"), replayed + 8);
}

// A byte read is an input and a byte store an output like any other width: a shard whose result
// came from a byte must not replay once that byte is different.
TEST_F(DataShards, ByteLoadsAndStoresAreInputsAndOutputs)
{
    // The two bytes are neighbours in one word, one an input and the other an output.
    constexpr uint32_t kKey = 0x80040000u, kIn = 0x80100020u, kOut = 0x80100021u;
    auto body = [&] { psx_write_byte(kOut, psx_read_byte(kIn) + 1); };
    psx_write_byte(kIn, 5);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    body();
    psx_datashard_ret(&ctx);

    psx_write_byte(kOut, 0);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 1);
    EXPECT_EQ(psx_read_byte(kOut), 6u);

    // The recorded input was 5, so verification fails and the enter arms a new recording. The
    // caller must then run the body: 9 + 1 gives 10, where a wrong replay would have left 6.
    psx_write_byte(kIn, 9);
    ctx.pc = 0;
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    body();
    psx_datashard_ret(&ctx);
    EXPECT_EQ(psx_read_byte(kOut), 10u);
}

TEST_F(DataShards, ChangedInputsFailVerificationAndOlderShardsStillReplay)
{
    const uint64_t armed = stat("captures_armed");
    psx_write_word(0x80100000u, 1);
    record_increment(0x80030000u);
    psx_write_word(0x80100000u, 2);
    record_increment(0x80030000u);  // the newest shard of the key expects input 2
    EXPECT_EQ(files(0x80030000u).size(), 2u);

    psx_write_word(0x80100000u, 1);
    // Read after both recordings, so the difference covers only the next enter: the newest shard
    // expects 2 and fails once, then the older one matches 1 and stores 1 + 1 = 2.
    const uint64_t verify_fail = stat("verify_fail");
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80030000u), 1);
    EXPECT_EQ(psx_read_word(0x80100100u), 2u);
    EXPECT_EQ(stat("verify_fail"), verify_fail + 1);

    // Other arguments with unchanged inputs: a new recording.
    ctx.gpr[5] ^= 1;
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80030000u), 0);
    EXPECT_EQ(g_ds_recording, 1);
    psx_datashard_ret(&ctx);
    // Two recordings above plus this one; the replay in between armed nothing.
    EXPECT_EQ(stat("captures_armed"), armed + 3);
}

TEST_F(DataShards, PoisonCauses)
{
    // Each row names an action that must spoil an open recording and the counter that must rise.
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*act)(CPUState*);
        const char* counter;
    } cases[] = {
        {"MMIO read", [](CPUState*) { ds_note_read(0x1F801070u, 4); }, "poison_mmio"},
        {"unmapped store", [](CPUState*) { ds_note_write(0x1F000000u, 2); }, "poison_mmio"},
        {"explicit MMIO", [](CPUState*) { ds_note_mmio(); }, "poison_mmio"},
        {"DMA write", [](CPUState*) { ds_note_dma_write(); }, "poison_dma"},
        {"thread switch", [](CPUState*) { ds_note_thread_switch(); }, "poison_thread"},
        {"re-entry", [](CPUState* c) { EXPECT_EQ(psx_datashard_enter(c, 0x80040000u), 0); }, "poison_stale"},
        {"other context",
         [](CPUState*) {
             // The key differs too, but the callee check further down shows that another key with
             // the same context does no harm. The foreign context is what poisons here.
             CPUState other{};
             EXPECT_EQ(psx_datashard_enter(&other, 0x80050000u), 0);
         },
         "poison_stale"},
    };
    uint64_t poisoned = stat("captures_poisoned");
    const uint64_t ok = stat("captures_ok");
    for (const Case& c : cases) {
        const uint64_t before = stat(c.counter);
        ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0) << c.what;
        ds_note_read(0x80100000u, 4);
        c.act(&ctx);
        c.act(&ctx);  // counted once
        EXPECT_EQ(stat(c.counter), before + 1) << c.what;
        // The expected total grows by one per row, although the action ran twice. EXPECT_EQ
        // evaluates its arguments once, so the increment is sound here.
        EXPECT_EQ(stat("captures_poisoned"), ++poisoned) << c.what;
        EXPECT_EQ(stat("last_poison_key"), 0x80040000u) << c.what;
        psx_datashard_ret(&ctx);
        EXPECT_EQ(g_ds_recording, 0) << c.what;
    }
    EXPECT_EQ(stat("captures_ok"), ok);
    EXPECT_TRUE(files(0x80040000u).empty());

    // Not poison: BIOS ROM reads (not inputs either), a callee's entry, and a nested return.
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80040000u), 0);
    ds_note_read(0xBFC00100u, 4);
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80060000u), 0);
    // Looks like a callee's return from a 0x20-byte frame: same return address, lower stack
    // pointer. It must not end the outer recording.
    ctx.gpr[29] = kSp - 0x20;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 1);
    ctx.gpr[29] = kSp;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(stat("captures_ok"), ok + 1);
    const std::vector<fs::path> written = files(0x80040000u);
    ASSERT_EQ(written.size(), 1u);
    // Header only: the ROM read added no range, and a call with no inputs and no outputs still
    // gets a shard.
    EXPECT_EQ(fs::file_size(written[0]), 124u);
}

TEST_F(DataShards, BudgetOfFourMiBDistinctBytes)
{
    // The totals below depend on 2 MiB of RAM: 2,097,152 bytes flagged as inputs and the same
    // number as outputs reach the budget exactly.
    ASSERT_EQ(memory_get_ram_bytes(), 0x200000u);
    for (int extra = 0; extra < 2; ++extra) {
        const uint64_t before = stat("poison_budget");
        // Each round has its own key; with a shared one the second enter could replay the first
        // round's shard instead of recording.
        ASSERT_EQ(psx_datashard_enter(&ctx, 0x80070000u + uint32_t(extra) * 4), 0);
        for (uint32_t a = 0; a < 0x200000u; a += 4)
            ds_note_read(0x80000000u + a, 4);
        for (uint32_t a = 0; a < 0x200000u; a += 4)
            ds_note_write(0x80000000u + a, 4);  // 4,194,304 flagged
        // A single scratchpad byte goes over the limit, so extra also serves as the expected rise
        // of the counter, 0 or 1.
        if (extra)
            ds_note_read(0x1F800000u, 1);  // 4,194,305
        psx_datashard_ret(&ctx);
        EXPECT_EQ(stat("poison_budget"), before + uint64_t(extra)) << extra;
        EXPECT_EQ(files(0x80070000u + uint32_t(extra) * 4).size(), extra ? 0u : 1u);
    }
}

TEST_F(DataShards, ReplayChargesCyclesInSlicesWithInterruptChecks)
{
    psx_write_word(0x80100000u, 41);
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80080000u), 0);
    psx_write_word(0x80100100u, psx_read_word(0x80100000u) + 1);
    psx_advance_cycles(5000);
    psx_datashard_ret(&ctx);
    // Only the cycles are cleared. The pc comparison below therefore also requires that recording
    // made no interrupt check of its own.
    g_check_cycles.clear();

    const uint64_t t0 = psx_get_cycle_count(), credited = stat("cyc_credited");
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80080000u), 1);
    // The 5000 recorded cycles are charged as 2048 + 2048 + 904, with a check after each slice,
    // the short last one included.
    ASSERT_EQ(g_check_cycles.size(), 3u);
    EXPECT_EQ(g_check_cycles[0] - t0, 2048u);
    EXPECT_EQ(g_check_cycles[1] - t0, 4096u);
    EXPECT_EQ(g_check_cycles[2] - t0, 5000u);
    EXPECT_EQ(g_check_pcs, (std::vector<uint32_t>{kRa, kRa, kRa}));
    EXPECT_EQ(psx_get_cycle_count() - t0, 5000u);
    EXPECT_EQ(stat("cyc_credited"), credited + 5000);
}

TEST_F(DataShards, ReplaysFromAFileWrittenByAnotherProcess)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, so neither the test framework's cleanup nor the TempDir
    // destructor runs in it. Its exit code says which step failed.
    if (pid == 0) {
        psx_write_word(0x80100000u, 99);
        ds_init(t.path.c_str(), "GAME");
        ds_set_enabled(1);
        if (psx_datashard_enter(&ctx, 0x80090000u) != 0)
            ::_exit(2);
        psx_write_word(0x80100100u, psx_read_word(0x80100000u) * 2);
        ctx.gpr[3] = 0xC0FFEEu;
        psx_datashard_ret(&ctx);
        ::_exit(files(0x80090000u).size() == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The child changed its own copy of memory, so the parent sets the input again. Its store
    // holds no shard for this key; only the file can supply one.
    psx_write_word(0x80100000u, 99);
    psx_write_word(0x80100100u, 0);
    const uint64_t shards = stat("shards");
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x80090000u), 1);
    EXPECT_EQ(stat("shards"), shards + 1);
    EXPECT_EQ(psx_read_word(0x80100100u), 198u);
    EXPECT_EQ(ctx.gpr[3], 0xC0FFEEu);
}

TEST_F(DataShards, KeysBeyondTheFirst256LoadNoFiles)
{
    psx_write_word(0x80100000u, 5);
    record_increment(0x800A0000u);
    ds_init(t.path.c_str(), "GAME");  // a fresh store over the same files
    for (uint32_t k = 0; k < 256; ++k) {
        ASSERT_EQ(psx_datashard_enter(&ctx, 0x80200000u + 4 * k), 0);
        // Closes each recording, so the next enter counts as a new call and not as a callee of
        // this one.
        psx_datashard_ret(&ctx);
    }
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x800A0000u), 0);  // recorded again, not replayed
    EXPECT_EQ(g_ds_recording, 1);
    // The body is empty, so the new shard has no inputs that could fail verification on the next
    // enter.
    psx_datashard_ret(&ctx);
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x800A0000u), 1);  // from memory
}

// Hostile shard files are refused whole: nothing is replayed from them and no store leaves memory.
TEST_F(DataShards, HostileShardFilesAreRefused)
{
    psx_write_word(0x80100000u, 0x1234u);
    record_increment(0x800B0000u);
    const std::vector<fs::path> written = files(0x800B0000u);
    ASSERT_EQ(written.size(), 1u);
    const std::vector<uint8_t> good = read_bytes(written[0]);
    ASSERT_EQ(good.size(), 124u + 8 + 4 + 8 + 4);

    // Edits to a valid 148-byte file: the input range is at 124, its bytes at 132, the output
    // range at 136 with its length at 140, and the output bytes at 144.
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
    } cases[] = {
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(100); }},
        {"truncated body", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"longer than its counts", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"magic", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
        {"cycles beyond 32 bits", [](std::vector<uint8_t>& b) { b[12] = 1; }},
        {"key", [](std::vector<uint8_t>& b) { b[4] ^= 4; }},
        {"output range in I/O space", [](std::vector<uint8_t>& b) { put_le32(b, 136, 0x800400u); }},
        {"output range past RAM", [](std::vector<uint8_t>& b) { put_le32(b, 136, 0x200000u); }},
        {"output range wrapping", [](std::vector<uint8_t>& b) { put_le32(b, 136, 0xFFFFFFFEu); }},
        {"zero-length range", [](std::vector<uint8_t>& b) { put_le32(b, 140, 0); }},
        {"lengths differ from the byte count", [](std::vector<uint8_t>& b) { put_le32(b, 128, 3); }},
        {"huge range count",
         [](std::vector<uint8_t>& b) {
             // At 8 bytes per range this count needs 2^32 bytes, which is 0 in 32-bit arithmetic,
             // so a size check done in 32 bits would be fooled.
             put_le32(b, 16, 0x20000000u);
             put_le32(b, 24, 0x20000000u);
         }},
        {"byte count over the budget",
         [](std::vector<uint8_t>& b) {
             // One byte over 4 MiB. The file and the range length grow with the count, so
             // comparing sizes alone would not reject it.
             put_le32(b, 28, 0x400001u);
             b.resize(124 + 8 + 4 + 8 + 0x400001u);
             put_le32(b, 140, 0x400001u);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.edit(bad);
        write_bytes(written[0], bad);
        // Drops the shards held in memory; otherwise the good one from the previous round would
        // replay and hide the damaged file.
        ds_init(t.path.c_str(), "GAME");
        const uint64_t shards = stat("shards");
        psx_write_word(0x80100000u, 0x1234u);
        EXPECT_EQ(psx_datashard_enter(&ctx, 0x800B0000u), 0) << c.what;
        // Must come before run_increment, which publishes a shard of its own.
        EXPECT_EQ(stat("shards"), shards) << c.what;
        run_increment();  // publishes the good file again under its name
        EXPECT_EQ(read_bytes(written[0]), good) << c.what;
    }

    // Random damage (the cycle count aside): loads may accept or refuse, never store outside memory.
    uint32_t rng = 99;
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    // Unsigned overflow wraps by definition.
    auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
    const int rounds = velmora::test::sized(1500, 300);
    for (int r = 0; r < rounds; ++r) {
        std::vector<uint8_t> bad = good;
        // The bound is drawn again on each pass, giving between one and four edits.
        for (int e = 0; e < 1 + int(next() % 4); ++e) {
            const size_t at = next() % bad.size();
            // Bytes 8 to 15 hold the cycle count. A random 32-bit count could make a replay run
            // about two million slices of 2048 cycles.
            if (at < 8 || at >= 16)
                bad[at] = uint8_t(next());
        }
        // The new size is between 0 and 155 bytes, so files are both cut short and padded with up
        // to 7 zeros.
        if (next() % 8 == 0)
            bad.resize(next() % (bad.size() + 8));
        write_bytes(written[0], bad);
        ds_init(t.path.c_str(), "GAME");
        psx_write_word(0x80100000u, 0x1234u);
        if (psx_datashard_enter(&ctx, 0x800B0000u) == 0) {
            ds_note_mmio();  // no shard, no file: the damaged one stays for the next round
            psx_datashard_ret(&ctx);
        }
        // An accepted damaged shard may have loaded any register values, so the stack pointer and
        // return address are put back for the next round.
        ctx.gpr[29] = kSp;
        ctx.gpr[31] = kRa;
        ctx.pc = 0;
    }
    EXPECT_EQ(g_stray_stores, 0u);
}

TEST_F(DataShards, OffUntilEnabledAndStatsInOrder)
{
    ds_set_enabled(0);
    const uint64_t enters = stat("enters");
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x800C0000u), 0);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stat("enters"), enters);
    char buf[1024];
    const int n = ds_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    const char* order[] = {"enabled",       "enters",       "replays",     "captures_armed", "captures_ok",
                           "captures_poisoned", "verify_fail", "shards",     "bytes_replayed", "cyc_credited",
                           "recording",     "last_key",     "last_poison_key", "poison_mmio", "poison_dma",
                           "poison_thread", "poison_budget", "poison_stale"};
    const char* at = buf;
    // Each search starts at the previous hit, so a key that is present but out of order is
    // reported as missing.
    for (const char* k : order) {
        const std::string key = std::string("\"") + k + "\":";
        const char* found = std::strstr(at, key.c_str());
        ASSERT_NE(found, nullptr) << k;
        at = found;
    }
    EXPECT_EQ(std::string(buf).rfind("\"enabled\":0,", 0), 0u);
    char tiny[8];
    // The result is the number of characters stored, 7 plus the terminator, not the full length
    // snprintf would report.
    EXPECT_EQ(ds_stats_json(tiny, sizeof tiny), 7);
}

}  // namespace
