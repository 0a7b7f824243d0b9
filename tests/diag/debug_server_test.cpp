// Debug server pieces without a socket: request readers, start-up texts, pc probes, hot-address
// counting and the emulator hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/host_shell.h"

namespace {

// Turns the reader's null result into the text "<null>", so that a missing key can be told from an
// empty value. The size is handed on to the reader and must not exceed the 256 bytes of the local
// buffer.
std::string get_str(const char* text, const char* key, unsigned size = 64)
{
    char out[256];
    const char* r = json_get_str(text, key, out, size);
    return r ? std::string(r) : std::string("<null>");
}

TEST(DebugRequestReaders, TextValues)
{
    // A bare non-negative decimal comes back as hex text, so 1024 gives 0x400, while quoted
    // digits, 0x numbers and -4 stay as written. The size includes the terminator: 4 leaves room
    // for "abc". It applies after decoding, so an escaped quote takes up one character.
    const struct {
        const char* line;
        const char* key;
        unsigned size;
        const char* want;
    } cases[] = {
        {"{\"addr\":1024}", "addr", 64, "0x400"},
        {"{\"addr\":\"010\"}", "addr", 64, "010"},
        {"{\"addr\":-4}", "addr", 64, "-4"},
        {"{\"addr\": : 12,\"x\":1}", "addr", 64, "0xC"},
        {"{\"cmd\":\"lo\",\"x\":5}", "lo", 64, ""},       // found as a value: the (empty) bare text after it
        {"{\"cmd\":\"lo\": 12}", "lo", 64, "0xC"},
        // String values are JSON-decoded; one that never closes or holds a bad escape names nothing.
        {"{\"path\":\"a b\\\"c\"}", "path", 64, "a b\"c"},
        {"{\"path\":\"C:\\\\dumps\\\\\",\"x\":1}", "path", 64, "C:\\dumps\\"},
        {"{\"path\":\"tab\\there\\u00e9\\/\"}", "path", 64, "tab\there\xC3\xA9/"},
        {"{\"path\":\"bad \\q escape\"}", "path", 64, "<null>"},
        {"{\"path\":\"abcdef\"}", "path", 4, "abc"},
        {"{\"path\":\"a\\\"bcdef\"}", "path", 4, "a\"b"},
        {"{\"path\":\"unterminated", "path", 64, "<null>"},
        {"{\"t\":0x10,\"u\":2}", "t", 64, "0x10"},
        {"{\"t\":007}", "t", 64, "0x7"},
        {"{\"t\":}", "t", 64, ""},
        {"{\"other\":1}", "t", 64, "<null>"},
        {"{\"targets\":0x100,0x200}", "targets", 64, "0x100"},  // a bare value ends at a comma
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_str(c.line, c.key, c.size), c.want) << c.line;
}

TEST(DebugRequestReaders, NumbersSaturateToThirtyTwoBits)
{
    // The base follows the prefix: "0x10" is 16 and 010 is octal 8. A quoted word reads as 0, but
    // a bare x counts as no number and gives the default. The smallest int is written as
    // -2147483647 - 1 because 2147483648 itself does not fit an int.
    const struct {
        const char* line;
        int def;
        int want;
    } cases[] = {
        {"{\"id\":\"0x10\"}", 0, 16},
        {"{\"id\":010}", 0, 8},
        {"{\"id\":\"word\"}", 0, 0},
        {"{\"id\":-5}", 0, -5},
        {"{}", -1, -1},
        {"{\"id\":x}", -1, -1},
        {"{\"id\":4294967295}", 0, 2147483647},
        {"{\"id\":-99999999999}", 0, -2147483647 - 1},
        {"{\"id\":99999999999999999999999}", 0, 2147483647},
        {"{\"cmd\":\"id\",\"x\":3}", 7, 7},  // key found as a value: a comma follows, no number
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_req_int(c.line, "id", c.def), c.want) << c.line;
}

TEST(DebugRequestReaders, HexKeys)
{
    // Quoted digits are hex with or without 0x, so "1000" means 0x1000, whereas a bare 1000 is
    // decimal. Values beyond 32 bits saturate instead of wrapping.
    const struct {
        const char* line;
        int found;
        uint32_t want;
    } cases[] = {
        {"{\"a\":\"1f801070\"}", 1, 0x1F801070u},
        {"{\"a\":\"0x1F801070\"}", 1, 0x1F801070u},
        {"{\"a\":\"1000\"}", 1, 0x1000u},
        {"{\"a\":1000}", 1, 1000u},
        {"{\"a\":\"123456789ab\"}", 1, 0xFFFFFFFFu},
        {"{\"a\":\"zz\"}", 0, 0},
        {"{}", 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(debug_req_hex(c.line, "a", &v), c.found) << c.line;
        // The output value is compared only when the key was found; nothing is required of it
        // otherwise.
        if (c.found) {
            EXPECT_EQ(v, c.want) << c.line;
        }
    }
}

TEST(DebugRequestReaders, EscapedTextsStayValidJson)
{
    char out[64];
    debug_json_escape("plain text", out, sizeof out);
    EXPECT_STREQ(out, "plain text");
    debug_json_escape("a\"b\\c\nd\x01", out, sizeof out);
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000Ad\\u0001");
    // A character whose escape does not fit ends the text, never half an escape.
    EXPECT_EQ(debug_json_escape("ab\"", out, 4), 2u);
    EXPECT_STREQ(out, "ab");
}

TEST(DebugStartupTexts, BootWriteTraceRanges)
{
    // The result is the number of ranges, or -1 with a message that counts ranges from 1. Bounds
    // are compared as physical addresses: 80001000 and 00001000 are the same one, so that range is
    // empty and refused. The list of nine goes past the limit of 8.
    const struct {
        const char* text;
        int want;
        const char* err;
    } cases[] = {
        {"1000-2000, 3000-3010", 2, ""},
        {" 0x1000 - 0x2000 ", 1, ""},
        {"2000-1000", -1, "range 1: hi must exceed lo (physical)"},
        {"1000-2000,80001000-00001000", -1, "range 2: hi must exceed lo (physical)"},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
        {"1000-2000,", -1, "range 2: expected hex lo-hi"},
        {"1000", -1, "range 1: expected hex lo-hi"},
        {"1000-2000x", -1, "range 1: expected hex lo-hi"},
    };
    for (const auto& c : cases) {
        char err[96];
        EXPECT_EQ(debug_wtrace_boot_ranges_parse(c.text, err, sizeof err), c.want) << c.text;
        EXPECT_STREQ(err, c.err) << c.text;
    }
}

TEST(DebugStartupTexts, FunctionFilter)
{
    // Numbers without 0x are decimal here, unlike in the range list above. Comma, semicolon, colon
    // and minus separate the bounds, with blanks allowed around them; a slash does not. The low
    // bound must come first.
    const struct {
        const char* text;
        int taken;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000,0x80020000", 1, 0x80010000u, 0x80020000u},
        {"100 \t; 200", 1, 100, 200},
        {"100:200", 1, 100, 200},
        {"100-200", 1, 100, 200},
        {"200,100", 0, 0, 0},
        {"100", 0, 0, 0},
        {"100/200", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(debug_fn_filter_parse(c.text, &lo, &hi), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
        }
    }
}

TEST(DebugPcProbes, ListAndPresetsKeepDistinctPhysicalAddresses)
{
    // The probe list is global, so the test starts from an empty one and clears it again at the
    // end.
    pc_probe_clear();
    // 0x80044580 and 0x44580 share a physical address and count once. Both 0 and 0xA0000000 are
    // physical zero and are skipped, which leaves two entries.
    pc_probe_parse_list("0x80044580, 0x44580 0 0xA0000000\t0x1234");
    ASSERT_EQ(pc_probe_count(), 2);
    EXPECT_EQ(pc_probe_addr(0), 0x44580u);
    EXPECT_EQ(pc_probe_addr(1), 0x1234u);
    // The intro preset adds only what is missing, in its order.
    pc_probe_arm_tq_intro_ot_defaults();
    // Seven addresses join the two already there. The second preset then brings the list to 16,
    // which is its capacity, so the extra address below must leave the last slot untouched.
    EXPECT_EQ(pc_probe_count(), 9);
    EXPECT_EQ(pc_probe_addr(2), 0x440A0u);
    EXPECT_EQ(pc_probe_addr(8), 0x44DA4u);
    pc_probe_arm_tq_intro_wood_defaults();
    EXPECT_EQ(pc_probe_count(), 16);
    pc_probe_parse_list("0x99999");  // a seventeenth address is ignored
    EXPECT_EQ(pc_probe_count(), 16);
    EXPECT_EQ(pc_probe_addr(15), 0x6A69Cu);
    pc_probe_clear();
    EXPECT_EQ(pc_probe_count(), 0);
}

TEST(DebugPhaseSampler, HotTableProbesSixteenSlotsThenDrops)
{
    // Static storage starts zeroed, so both tables begin empty.
    static uint32_t addrs[PHOT_SLOTS];
    static uint64_t counts[PHOT_SLOTS];
    uint64_t drops = 0;
    phot_add_to(addrs, counts, &drops, 0);  // ignored
    // Addresses 4096 words apart share a start slot: ((a >> 2) * 2481) mod 4096.
    for (uint32_t i = 0; i < 17; ++i)
        phot_add_to(addrs, counts, &drops, 0x80010000u + i * 0x4000u);
    // A known address is counted in its existing slot, which brings the first one to 2 without
    // adding a drop.
    phot_add_to(addrs, counts, &drops, 0x80010000u);
    const uint32_t start = ((0x80010000u >> 2) * 2481u) % PHOT_SLOTS;
    EXPECT_EQ(addrs[start], 0x80010000u);
    EXPECT_EQ(counts[start], 2u);
    EXPECT_EQ(addrs[(start + 15) % PHOT_SLOTS], 0x80010000u + 15 * 0x4000u);
    // Just the seventeenth address counts as a drop; the zero address at the start was ignored
    // without being counted.
    EXPECT_EQ(drops, 1u);
}

TEST(DebugHooks, CrashProfileIsTheEmptyObject)
{
    char buf[256];
    const char* want = "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                       "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(ce_profile_json(buf, sizeof buf), int(std::strlen(want)));
    EXPECT_STREQ(buf, want);
}

TEST(DebugHooks, ColdBootPadOverrideAndConnectionDefaults)
{
    // The override is read three times below to show that reading does not use it up. Pad buttons
    // are active low, so 0xFFFF means none is pressed, and 0x80 is the centre of a stick axis.
    debug_hooks_reset_pad_for_cold_boot(2);
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(debug_server_get_input_override(), 0xFFFFu);  // held until changed
    uint8_t axes[4] = {};
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 0x80);
    EXPECT_EQ(axes[3], 0x80);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), -1);
    EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
    // The second port has no override; this value lies outside the 16-bit button range and cannot
    // be mistaken for a button state.
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFFFFFFu);
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
}

// The host counts the frame and then records it: the history keeps the count it found (frame F from
// 0 at count F + 1) and never counts again, also with the FMV-quiet switch on.
TEST(DebugHooks, RecordFrameKeepsTheHostsCount)
{
    // Static because the hooks keep using the registered state after the call; it is unregistered
    // at the end of the test.
    static CPUState cpu;
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    ++s_frame_count;
    debug_server_record_frame();  // no history yet: nothing is recorded
    EXPECT_EQ(s_frame_count, 1u);
    debug_hooks_alloc_frame_history();
    ::setenv("PSX_DISPLAY_RING", "0", 1);
    uint64_t count = 0;
    for (int i = 0; i < 2; ++i) {
        // The two passes run at counts 2 and 3 and so record frames 1 and 2, with register 4
        // holding 0x100 and then 0x101. That is why entry 2 is expected to show 0x101.
        ++s_frame_count;
        cpu.gpr[4] = 0x100u + uint32_t(i);
        debug_server_record_frame();
    }
    const DebugFrameRecord* history = debug_hooks_frame_history(&count);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(s_frame_count, 3u);
    // The history reports the host's count of 3 although only two frames were recorded, since the
    // first call came before the history was allocated.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(history[2].frame, 2u);
    EXPECT_EQ(history[2].gpr[4], 0x101u);
    debug_server_set_fmv_quiet(1);
    ++s_frame_count;
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 4u);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    debug_hooks_frame_history(&count);
    EXPECT_EQ(count, 4u);
    // The quiet switch and the CPU pointer are global, so both are reset for the tests that
    // follow.
    debug_server_set_fmv_quiet(0);
    debug_server_set_cpu(nullptr);
}

}  // namespace
