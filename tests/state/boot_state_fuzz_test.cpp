// The loader against damaged input: every truncation, bit flips in the header and section headers,
// random ids, flags and lengths, zlib bombs and hostile timing sections. It must never crash or
// hang; every refusal leaves the machine byte-identical; every accepted state runs on.
#include <gtest/gtest.h>

#include "psx/boot_state.h"
#include "psx/memory.h"
#include "state_records.h"
#include "state_run.h"
#include "test_scale.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using velmora::test::join_state;
using velmora::test::section_header_offsets;
using velmora::test::split_state;
using velmora::test::StateParts;
using velmora::test::StateRun;

// States of a running fixture, and a machine to throw damaged states at.
class BootStateFuzz : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StateRun run;
        run.fixture = "state_frames";
        run.stop_frames = 3;
        run.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) {
            if (frames >= 3) {
                velmora::tools::core_session_save(ctx, pc, false, packed);
                velmora::tools::core_session_save(ctx, pc, true, raw);
            }
        };
        std::string error;
        ASSERT_TRUE(velmora::test::run_state_fixture(run, error)) << error;
        entry = velmora::tools::core_session_entry_pc();
        bios = memory_get_bios_checksum();
    }

    std::vector<uint8_t> machine()
    {
        uint8_t* data = nullptr;
        uint64_t len = 0;
        EXPECT_EQ(boot_state_save_buffer_raw(&ctx, bios, entry, &data, &len), 1);
        std::vector<uint8_t> out(data, data + len);
        std::free(data);
        return out;
    }

    // Tries a state; refusals are checked against the machine every `check_every` tries and at the
    // end, accepted states are kept to be run.
    void attempt(const std::vector<uint8_t>& s, size_t len, bool check_now)
    {
        if (boot_state_load_buffer(len ? s.data() : nullptr, len, bios, entry, &ctx)) {
            // Inputs that differ only in the ids of records never applied restore the same machine:
            // one of them is run.
            ++accepted_total;
            std::vector<uint8_t> state(s.begin(), s.begin() + long(len));
            if (applied_keys.insert(applied_key(state)).second)
                accepted.push_back(std::move(state));
            ctx = fresh_ctx;
            reset_machine();
            return;
        }
        if (check_now) {
            ASSERT_TRUE(machine() == reference) << "refusal of " << len << " bytes changed the machine";
        }
    }

    // The header, then each counted record as it is applied: known id (0 for any unknown one),
    // flags and the payload's size and CRC.
    static std::string applied_key(const std::vector<uint8_t>& s)
    {
        std::string key(s.begin(), s.begin() + BOOT_STATE_HEADER_BYTES);
        const StateParts p = split_state(s);
        for (const auto& r : p.records) {
            const uint32_t id = r.id >= 1 && r.id <= 21 ? r.id : 0;
            key.append(reinterpret_cast<const char*>(&id), 4);
            key.append(reinterpret_cast<const char*>(&r.flags), 4);
            if (id) {
                const uint64_t sum[2] = {r.payload.size(), crc32(0, r.payload.data(), uInt(r.payload.size()))};
                key.append(reinterpret_cast<const char*>(sum), sizeof sum);
            }
            key += '|';
        }
        return key;
    }

    void reset_machine()
    {
        ASSERT_EQ(boot_state_load_buffer(raw.data(), raw.size(), bios, entry, &ctx), 1);
        fresh_ctx = ctx;
        reference = machine();
    }

    // Each refusal names its reason on standard error: millions of lines here, which would only cost
    // time (a system call each), so they go to a buffer flushed into /dev/null.
    void SetUp() override
    {
        ctx = CPUState{};
        reset_machine();
        accepted.clear();
        applied_keys.clear();
        std::fflush(stderr);
        saved_stderr = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
        std::setvbuf(stderr, quiet_buffer, _IOFBF, sizeof quiet_buffer);
    }
    void TearDown() override
    {
        std::fflush(stderr);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        if (saved_stderr >= 0) {
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
        }
    }

    // Every accepted state restarts a fresh machine and runs two frames.
    void run_accepted()
    {
        for (const std::vector<uint8_t>& s : accepted) {
            StateRun run;
            run.fixture = "state_frames";
            run.stop_frames = 2;
            run.load = &s;
            std::string error;
            ASSERT_TRUE(velmora::test::run_state_fixture(run, error)) << error;
            EXPECT_FALSE(run.load_refused);
        }
        reset_machine();
    }

    static inline std::vector<uint8_t> packed, raw;
    static inline uint32_t entry = 0, bios = 0;
    static inline CPUState ctx, fresh_ctx;
    std::vector<uint8_t> reference;
    std::vector<std::vector<uint8_t>> accepted;
    std::set<std::string> applied_keys;
    size_t accepted_total = 0;
    int saved_stderr = -1;
    static inline char quiet_buffer[1 << 16];
};

TEST_F(BootStateFuzz, EveryTruncationIsRefused)
{
    // Every byte around each record boundary, and a stride inside the payloads: every byte of the
    // raw state in the normal build, a prime stride under the sanitizers. Compressed records inflate
    // on the way, so they are always cut at a stride.
    auto near_head = [](const std::vector<size_t>& heads, size_t len) {
        for (size_t h : heads)
            if (len + 24 >= h && len <= h + 24)
                return true;
        return false;
    };
    const std::vector<size_t> raw_heads = section_header_offsets(raw);
    const size_t raw_stride = velmora::test::sized<size_t>(1, 61);
    for (size_t len = 0; len < raw.size(); ++len)
        if (len % raw_stride == 0 || near_head(raw_heads, len))
            attempt(raw, len, len % 65536 < raw_stride);
    const std::vector<size_t> heads = section_header_offsets(packed);
    for (size_t len = 0; len < packed.size(); ++len)
        if (len % 509 == 0 || near_head(heads, len))
            attempt(packed, len, len % 4096 == 0);
    EXPECT_TRUE(machine() == reference);
    EXPECT_EQ(accepted_total, 0u);
}

TEST_F(BootStateFuzz, BitFlipsInHeadersAreRefusedOrRunOn)
{
    // Every header of the compressed state; of the raw one (same records, slower to load) the
    // file header.
    for (const std::vector<uint8_t>* base : {&raw, &packed}) {
        std::vector<size_t> spans = {0};
        if (base == &packed)
            for (size_t h : section_header_offsets(*base))
                spans.push_back(h);
        for (size_t start : spans) {
            const size_t width = start == 0 ? BOOT_STATE_HEADER_BYTES : BOOT_STATE_SECTION_HEADER_BYTES;
            for (size_t bit = 0; bit < width * 8; ++bit) {
                std::vector<uint8_t> s = *base;
                s[start + bit / 8] ^= uint8_t(1u << (bit % 8));
                attempt(s, s.size(), bit % 32 == 0);
            }
        }
    }
    EXPECT_TRUE(machine() == reference);
    run_accepted();
}

TEST_F(BootStateFuzz, RandomIdsFlagsAndLengths)
{
    std::mt19937 rng(20261217);
    const StateParts base = split_state(packed);
    for (int n = 0; n < 400; ++n) {
        std::vector<uint8_t> s = packed;
        const std::vector<size_t> heads = section_header_offsets(s);
        const size_t at = heads[rng() % heads.size()];
        switch (rng() % 4) {
        case 0: {
            const uint32_t id = rng() % 40;
            std::memcpy(&s[at], &id, 4);
            break;
        }
        case 1: {
            const uint32_t flags = rng() % 4;
            std::memcpy(&s[at + 4], &flags, 4);
            break;
        }
        case 2: {
            uint64_t len;
            std::memcpy(&len, &s[at + 8], 8);
            len += uint64_t(int64_t(rng() % 64) - 32);
            std::memcpy(&s[at + 8], &len, 8);
            break;
        }
        default: {
            const uint64_t len = (uint64_t(rng()) << 32) | rng();
            std::memcpy(&s[at + 8], &len, 8);
            break;
        }
        }
        attempt(s, s.size(), n % 16 == 0);
    }
    // Shuffled record order: required sections may come in any order, but a wrong order is only
    // a different state, never a fault.
    for (int n = 0; n < 8; ++n) {
        StateParts p = base;
        std::shuffle(p.records.begin(), p.records.end(), rng);
        const std::vector<uint8_t> s = join_state(p);
        attempt(s, s.size(), true);
    }
    EXPECT_TRUE(machine() == reference);
    run_accepted();
}

TEST_F(BootStateFuzz, ZlibBombsAreBounded)
{
    const StateParts base = split_state(packed);
    const int ram = base.find(2);
    auto bomb = [](uint32_t declared, uint64_t real) {
        std::vector<uint8_t> zeros(real, 0);
        uLongf n = compressBound(uLong(real));
        std::vector<uint8_t> out(n + 4);
        EXPECT_EQ(compress2(out.data() + 4, &n, zeros.data(), uLong(real), 9), Z_OK);
        out.resize(n + 4);
        std::memcpy(out.data(), &declared, 4);
        return out;
    };
    const std::vector<uint8_t> big = bomb(64u << 20, 64u << 20);
    const std::vector<std::vector<uint8_t>> payloads = {
        big,                                  // inflates fully, then the size is wrong for RAM
        bomb(1000, 64u << 20),                // inflates past its declared length
        bomb((64u << 20) + 1, 1u << 20),      // declares more than any record may hold
        bomb(0, 16),
    };
    for (const std::vector<uint8_t>& p : payloads) {
        StateParts s = base;
        s.records[size_t(ram)].payload = p;
        const std::vector<uint8_t> state = join_state(s);
        attempt(state, state.size(), true);
    }
    // Two records of 40 MiB each: the second exceeds the total and is refused before inflating.
    StateParts two = base;
    const std::vector<uint8_t> forty = bomb(40u << 20, 40u << 20);
    two.records.push_back({16, 1, forty});
    two.records.push_back({16, 1, forty});
    const std::vector<uint8_t> state = join_state(two);
    attempt(state, state.size(), true);
    EXPECT_EQ(accepted_total, 0u);
}

TEST_F(BootStateFuzz, HostileTimingSectionIsRefused)
{
    const StateParts base = split_state(raw);
    const int timing = base.find(20);
    ASSERT_GE(timing, 0);
    for (int v = 0; v < 256; ++v) {
        for (const size_t field : {size_t(8 + 33), size_t(8 + 35)}) {
            StateParts p = base;
            p.records[size_t(timing)].payload[field] = uint8_t(v);
            const std::vector<uint8_t> s = join_state(p);
            const bool legal = field == 8 + 33 ? v < 32 : v <= 32;
            const size_t before = accepted_total;
            attempt(s, s.size(), !legal && v % 16 == 0);
            EXPECT_EQ(accepted_total > before, legal) << "field " << field << " value " << v;
        }
    }
    EXPECT_TRUE(machine() == reference);
    accepted.resize(4);
    run_accepted();
}

}  // namespace
