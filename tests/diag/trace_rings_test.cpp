/*
 * Tests the parity trace, the device-event trace, the parser for address ranges and the arming of
 * both traces from the environment. A parity test configures a thread filter, a trigger address
 * and watched words, then notes writes and takes records; a record combines words fetched through
 * a reader callback with the PC of the last writer of each watched word. Armed flags,
 * configuration and rings are process-wide, so the fixture arms before each test and restores
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/memory.h"

namespace {

// Guest words by address for the parity reader.
struct Words {
    std::map<uint32_t, uint32_t> w;
    static uint32_t read(void* ctx, uint32_t a)
    {
        auto& m = static_cast<Words*>(ctx)->w;
        auto it = m.find(a);
        // Addresses not set in the map read as 0, so a test fills in only the words it cares
        // about.
        return it == m.end() ? 0 : it->second;
    }
};

class ParityTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parity_trace_reset();
        parity_trace_arm(1);
    }
    void TearDown() override
    {
        // A reset clears records and the frozen state but leaves the trace armed, so disarming and
        // clearing the configuration are separate steps.
        parity_trace_arm(0);
        parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
        parity_trace_reset();
    }
    Words mem;
};

TEST_F(ParityTraceTest, TriggerFreezesTheRingWithTheTriggerKind)
{
    const uint32_t watch[] = {0x800CD3FC};
    parity_trace_config(0, 0x800CD3F8, 0x88, 0, watch, 1);
    mem.w[0x800CD3FC] = 0x1234;
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000, 1, 2, 0x80010000, Words::read, &mem);
    // A guest store through the bus reaches the armed trace.
    g_debug_last_store_pc = 0x80010010;
    psx_write_word(0x800CD3FC, 0x1234);
    g_debug_last_store_pc = 0;
    // Reaching the trigger address stores this record first, with its kind changed from dispatch
    // to trigger, and then freezes the ring; that is why the total below is 2.
    parity_trace_record(PARITY_KIND_DISPATCH, 0x800CD3F8, 3, 4, 0x800CD3F8, Words::read, &mem);
    EXPECT_TRUE(parity_trace_is_frozen());
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80020000, 5, 6, 0x80020000, Words::read, &mem);
    parity_trace_note_write(0x000CD3FC, 4, 0x80099999);
    ASSERT_EQ(parity_trace_total(), 2u);
    ParityRecord r[4] = {};
    ASSERT_EQ(parity_trace_get(r, 4), 2u);
    EXPECT_EQ(r[0].kind, 0u);
    // This record was taken before the store, so its watched word has no writer yet, while the
    // trigger record carries 0x80010010.
    EXPECT_EQ(r[0].wwpc[0], 0u);
    EXPECT_EQ(r[1].kind, 6u);
    EXPECT_STREQ(parity_kind_str(r[1].kind), "trigger");
    EXPECT_EQ(r[1].w[0], 0x1234u);
    EXPECT_EQ(r[1].wwpc[0], 0x80010010u);
    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    EXPECT_TRUE(parity_trace_is_armed());
}

TEST_F(ParityTraceTest, WatchedThreadComesFromTheCurrentThreadPointer)
{
    parity_trace_config(0xA000E35C, 0, 0x88, 0, nullptr, 0);
    // The running thread is found through two loads: the word at 0x108 gives 0xA000E000, and the
    // word there gives the thread itself. With 0xA000E400 there the record is dropped; with the
    // configured 0xA000E35C it is kept.
    mem.w[0x108] = 0xA000E000;  // pointer to the current-thread record
    // The configured offset 0x88 is added to the thread address to find the epc, here at
    // 0xA000E3E4.
    mem.w[0xA000E35C + 0x88] = 0x80031234;
    mem.w[0xA000E35C] = 0x4000;
    mem.w[0xA000E000] = 0xA000E400;  // another thread runs: filtered
    parity_trace_record(PARITY_KIND_YIELD, 1, 2, 3, 4, Words::read, &mem);
    EXPECT_EQ(parity_trace_total(), 0u);
    mem.w[0xA000E000] = 0xA000E35C;
    parity_trace_record(PARITY_KIND_YIELD, 1, 2, 3, 4, Words::read, &mem);
    ParityRecord r{};
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    EXPECT_EQ(r.cur_tcb, 0xA000E35Cu);
    EXPECT_EQ(r.epc, 0x80031234u);
    EXPECT_EQ(r.state, 0x4000u);
    EXPECT_EQ(r.kind, 3u);
}

TEST_F(ParityTraceTest, WritesTouchWatchesByPhysicalOverlap)
{
    struct Case {
        uint32_t addr, size;
        bool hits;
    };
    // The watched word covers physical 0x000CD3FC to 0x000CD3FF, so the cached, uncached and bare
    // addresses all match. A 4-byte write at ...3F8 ends one byte short and a write at ...400
    // starts one byte late. Size 0 counts as one byte: it hits at ...3FF and misses at ...3FB.
    const Case cases[] = {{0x800CD3FE, 2, true},  {0x800CD400, 1, false}, {0xA00CD3FC, 4, true},
                          {0x000CD3FC, 4, true},  {0x800CD3F8, 4, false}, {0x800CD3FB, 0, false},
                          {0x800CD3FF, 0, true}};
    const uint32_t watch[] = {0x800CD3FC};
    for (const Case& c : cases) {
        // Configuring and resetting for each case keeps the 0x77 of an earlier hit from showing up
        // in a later miss.
        parity_trace_config(0, 0, 0x88, 0, watch, 1);
        parity_trace_reset();
        parity_trace_note_write(c.addr, c.size, 0x77);
        // Noting a write adds no record; the writer's PC becomes visible only in the next record
        // taken.
        parity_trace_record(0, 0, 0, 0, 0, Words::read, &mem);
        ParityRecord r{};
        ASSERT_EQ(parity_trace_get(&r, 1), 1u);
        EXPECT_EQ(r.wwpc[0], c.hits ? 0x77u : 0u) << std::hex << c.addr << " size " << c.size;
    }
}

TEST_F(ParityTraceTest, ConfigClampsTheWatchCount)
{
    const uint32_t watch[9] = {0x100, 0x104, 0x108, 0x10C, 0x110, 0x114, 0x118, 0x11C, 0x120};
    for (uint32_t i = 0; i < 9; ++i)
        mem.w[watch[i]] = i + 1;
    // A record has six watch slots. Nine watches are cut to the first six, and the negative count
    // further down is treated as none, which leaves each slot at 0.
    parity_trace_config(0, 0, 0x88, 0, watch, 9);
    parity_trace_record(0, 0, 0, 0, 0, Words::read, &mem);
    ParityRecord r{};
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.w[i], mem.w[watch[i]]);
    parity_trace_config(0, 0, 0x88, 0, watch, -3);
    parity_trace_record(0, 0, 0, 0, 0, Words::read, &mem);
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.w[i], 0u);
}

TEST_F(ParityTraceTest, GetReturnsTheNewestRecordsOldestFirst)
{
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
    ParityRecord none{};
    EXPECT_EQ(parity_trace_get(&none, 10), 0u);
    for (uint32_t i = 0; i < 3; ++i)
        parity_trace_record(0, i, 0, 0, i, Words::read, &mem);
    // Larger than the ring, so that a request for 200000 shows the result being limited by what is
    // stored.
    std::vector<ParityRecord> out(200000);
    ASSERT_EQ(parity_trace_get(out.data(), 10), 3u);
    EXPECT_EQ(out[0].seq, 0u);
    EXPECT_EQ(out[2].seq, 2u);
    EXPECT_EQ(parity_trace_get(nullptr, 10), 0u);
    EXPECT_EQ(parity_trace_get(out.data(), 0), 0u);
    // Continues at 3 so that i, the pc and the sequence number stay equal across the wrap.
    for (uint32_t i = 3; i < 140000; ++i)
        parity_trace_record(0, i, 0, 0, i, Words::read, &mem);
    ASSERT_EQ(parity_trace_get(out.data(), 200000), 131072u);
    // The ring keeps 131072 records: 140000 - 131072 = 8928 is the oldest one left, and it comes
    // first.
    EXPECT_EQ(out[0].seq, 8928u);
    EXPECT_EQ(out[0].pc, 8928u);
    EXPECT_EQ(out[131071].seq, 139999u);
}

TEST_F(ParityTraceTest, ReadsOfWatchedWordsGoToTheReadRing)
{
    // The two watched words overlap at physical 0x1002 and 0x1003, so a 4-byte access at 0x1000
    // touches both.
    const uint32_t watch[] = {0x80001000, 0x80001002};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    parity_trace_note_write(0x1000, 4, 0x55);
    parity_trace_note_read(0x80002000, 9, 0x60);  // no watch: nothing
    parity_trace_note_read(0xA0001000, 0xBEEF, 0x64);
    ASSERT_EQ(parity_trace_reads_total(), 1u);
    ParityRecord r{};
    ASSERT_EQ(parity_trace_reads_get(&r, 1), 1u);
    // Read records reuse the fields of a parity record: ra holds the PC of the reader, epc the
    // address as it was given, unmasked, and target the value read.
    EXPECT_EQ(r.ra, 0x64u);
    EXPECT_EQ(r.epc, 0xA0001000u);
    EXPECT_EQ(r.target, 0xBEEFu);
    EXPECT_EQ(r.w[0], 0xBEEFu);
    EXPECT_EQ(r.w[1], 0u);  // only the first overlapping slot
    EXPECT_EQ(r.wwpc[0], 0x55u);
}

TEST(DeviceTraceTest, RecordsOnlyWhenArmed)
{
    device_trace_reset();
    device_trace_note(0, 0);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    // The note made while disarmed used no sequence number, so this one is 0 and the next is 1.
    device_trace_note(0, 0);
    device_trace_note(4, 9);
    DeviceTraceRecord r[3] = {};
    ASSERT_EQ(device_trace_get(r, 3), 2u);
    EXPECT_EQ(r[1].seq, 1u);
    EXPECT_EQ(r[1].source, 4u);
    EXPECT_EQ(r[1].detail, 9u);
    EXPECT_EQ(device_trace_get(nullptr, 3), 0u);
    device_trace_reset();
    EXPECT_EQ(device_trace_total(), 0u);
    EXPECT_TRUE(device_trace_is_armed());
    device_trace_arm(0);
    EXPECT_STREQ(device_source_str(0), "vblank");
    EXPECT_STREQ(device_source_str(6), "timer2");
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
    EXPECT_STREQ(parity_kind_str(7), "?");
}

TEST(TraceRangeParserTest, Table)
{
    struct Case {
        const char* text;
        int max;
        int result;
        std::vector<PsxTraceRange> ranges;  // what out holds afterwards
    };
    // Bounds are parsed with C prefixes, so 020 is 16, and are reduced to physical addresses, so
    // 0x80003000 becomes 0x3000. The low bound must be below the high one and both must fit in 32
    // bits. Malformed text gives -1, more ranges than max gives -2, and ranges parsed before the
    // error remain in out.
    const Case cases[] = {
        {"  0x1000 , 0x2000 ; 0x80003000 , 0x80004000  ", 4, 2, {{0x1000, 0x2000}, {0x3000, 0x4000}}},
        {"", 4, 0, {}},
        {" \t ", 4, 0, {}},
        {"8,020", 4, 1, {{8, 16}}},
        {"0x2000,0x1000", 4, -1, {}},
        {"0x1000,0x1000", 4, -1, {}},
        {"0x1000,0x2000;", 4, -1, {{0x1000, 0x2000}}},
        {"0x1000,0x2000; ", 4, -1, {{0x1000, 0x2000}}},
        {"0x1000,0x2000;0x3000,0x4000", 1, -2, {{0x1000, 0x2000}}},
        {"-1,5", 4, -1, {}},
        {"1,-5", 4, -1, {}},
        {"1 5", 4, -1, {}},
        {"1,", 4, -1, {}},
        {"x,5", 4, -1, {}},
        {"1,0x100000000", 4, -1, {}},
        {"1,2 x", 4, -1, {{1, 2}}},
    };
    for (const Case& c : cases) {
        // Four entries, so no case may pass a larger max.
        PsxTraceRange out[4] = {};
        ASSERT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.max), c.result) << '"' << c.text << '"';
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(out[i].lo, c.ranges[i].lo) << c.text;
            EXPECT_EQ(out[i].hi, c.ranges[i].hi) << c.text;
        }
    }
    PsxTraceRange one{};
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, &one, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", &one, -1), -1);
}

// Each arming case runs in a process of its own: the switches are read once per process.
TEST(TraceArmingDeathTest, EnvironmentArmsTheTraces)
{
    struct Case {
        const char* parity;
        const char* tcb;
        const char* watch;
        const char* devtrace;
        const char* expect;
    };
    // A null field leaves its variable unset. Arming the parity trace arms the device trace too,
    // hence exit code 3 (1 * 2 + 1); the device trace alone gives 1. An unparsable thread address
    // becomes 0, and a long watch list is cut to six. Rows with parity "0" must set devtrace,
    // because the expected exit code reads its first character.
    const Case cases[] = {
        {"1", nullptr, nullptr, nullptr,
         "parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 \\(6 watch\\).*device-event trace ARMED"},
        {"1", "junk", "0x80001000,,0x80002000,1,2,3,4,5", nullptr,
         "parity trace ARMED tcb=0x00000000 trigger=0x800CD3F8 \\(6 watch\\)"},
        {"1", "", "0x10", nullptr, "parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 \\(1 watch\\)"},
        {"0", nullptr, nullptr, "1", "^velmora: device-event trace ARMED\n$"},
        {"0", nullptr, nullptr, "0", "^$"},
    };
    for (const Case& c : cases) {
        // The child gets the settings and exits with both armed flags packed into its code, so the
        // parent stays unarmed. Googletest runs suites whose names end in DeathTest ahead of the
        // others, before the tests above have armed anything.
        EXPECT_EXIT(
            {
                setenv("PSX_PARITY_TRACE", c.parity, 1);
                if (c.tcb)
                    setenv("PSX_PARITY_TCB", c.tcb, 1);
                if (c.watch)
                    setenv("PSX_PARITY_WATCH", c.watch, 1);
                if (c.devtrace)
                    setenv("PSX_DEVTRACE", c.devtrace, 1);
                // Report on stderr so the death-test matcher sees the lines.
                dup2(2, 1);
                diag_arm_traces_from_env();
                std::fflush(stdout);
                std::exit(parity_trace_is_armed() * 2 + device_trace_is_armed());
            },
            ::testing::ExitedWithCode(std::string(c.parity) == "1" ? 3 : (c.devtrace[0] == '1' ? 1 : 0)),
            c.expect)
            << c.parity;
    }
}

}  // namespace
