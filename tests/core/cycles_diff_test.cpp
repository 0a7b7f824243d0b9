// The charging copies that generated files carry (C++ and C) and the runtime's out-of-line
// versions must leave guest time, the devices and the CPU timing fields identical for any stream
// of charges, steps and loads.
#include "psx/cycles.h"

#include "cycles_inline_copies.h"
#include "psx/cpu_state.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "support/fake_time_devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

extern "C" {
// These prototypes are written by hand and must match the definitions in the C file: with C
// linkage the symbol carries no parameter types, so the linker would accept a mismatch.
void velmora_c_cyc_charge(uint32_t n);
void velmora_c_cpu_charge(uint32_t n);
void velmora_c_advance_cycles(uint32_t n);
void velmora_c_batch_flush(void);
void velmora_c_cyc_step(CPUState* ctx, uint32_t deps);
uint32_t velmora_c_load_word(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t velmora_c_load_half(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
}

namespace velmora::test {
namespace {

// Entries follow the field order of ChargeOps. The first three share one signature and so do the
// two loads, so a swapped pair would still compile and test the wrong function.
const ChargeOps kOutOfLineOps = {psx_cyc_charge, psx_cpu_charge,    psx_advance_cycles, psx_cyc_batch_flush,
                                 psx_cyc_step,   psx_cyc_load_word, psx_cyc_load_half};
const ChargeOps kCOps = {velmora_c_cyc_charge, velmora_c_cpu_charge, velmora_c_advance_cycles, velmora_c_batch_flush,
                         velmora_c_cyc_step,   velmora_c_load_word,  velmora_c_load_half};

// Everything a stream starts from.
struct Start {
    uint64_t count, deadline;
    uint32_t batch, limit;
    int32_t defer;
    bool acc_installed;
    uint32_t acc;
    uint32_t scale, frac;
    int32_t gcs_batch, conservative, replay, load_delay;
    uint64_t event_at[kFakeDeviceCount];
    CPUState cpu;
};

// Everything a stream ends with.
struct End {
    uint64_t count, deadline;
    uint32_t batch, limit, acc, frac;
    int32_t defer;
    uint64_t clocks[kFakeDeviceCount];
    std::vector<std::string> log;
    std::vector<uint32_t> loaded;
    CPUState cpu;

    // The CPU state is compared as raw bytes, so new CPU fields are covered without a change here;
    // a new field of End has to be added by hand.
    bool operator==(const End& o) const
    {
        return count == o.count && deadline == o.deadline && batch == o.batch && limit == o.limit &&
               acc == o.acc && frac == o.frac && defer == o.defer &&
               std::memcmp(clocks, o.clocks, sizeof clocks) == 0 && log == o.log && loaded == o.loaded &&
               std::memcmp(&cpu, &o.cpu, sizeof cpu) == 0;
    }
};

// For kinds 4 to 6, a is a dependency mask; for the charges it is a cycle amount. b is a load
// address and c a load register.
struct Op {
    uint8_t kind;
    uint32_t a, b, c;
};

Start random_start(std::mt19937& rng)
{
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Start s{};
    switch (pick(8)) {
    case 0: s.count = 0; break;
    case 1: s.count = (uint64_t(rng()) << 8) + rng(); break;
    default: s.count = rng(); break;
    }
    // Covers no known deadline, one 1 to 100 cycles ahead, one already reached (count 1000 gives
    // 951 to 1000) and one anywhere up to the maximum distance.
    switch (pick(4)) {
    case 0: s.deadline = 0; break;
    case 1: s.deadline = s.count + 1 + pick(100); break;
    case 2: s.deadline = s.count > 50 ? s.count - pick(50) : 0; break;
    default: s.deadline = s.count + 1 + pick(PSX_CYC_DEADLINE_MAX); break;
    }
    if (pick(2)) {
        s.batch = 1 + pick(63);
        // Two times in three the limit lies 1 to 10 above the batch; otherwise it is 0 to 69 and
        // may already be passed.
        s.limit = pick(3) ? s.batch + 1 + pick(10) : pick(70);
    }
    // Puts the batch within 0x100 of wrapping: 0xFFFFFFF8 plus a charge of 8 no longer fits in 32
    // bits.
    if (pick(16) == 0)
        s.batch = 0xFFFFFF00u + pick(0x100);
    s.defer = int32_t(pick(3));
    s.acc_installed = pick(6) == 0;
    // One installed accumulator in three starts at most 7 below its bound, so even small charges
    // can cross it.
    s.acc = s.acc_installed ? (pick(3) ? pick(100) : PSX_CYC_ACC_MAX - pick(8)) : 0;
    static const uint32_t scales[] = {1, 1, 1, 2, 3, 7, 64};
    s.scale = scales[pick(7)];
    s.frac = pick(0x10000);
    s.gcs_batch = int32_t(pick(2));
    s.conservative = pick(12) == 0;
    if (s.conservative) {  // every cycle is a device step: keep the pending amounts small
        // Has to follow the draws above, since it also cuts down the near-wrap values: 0xFFFFFF05
        // becomes 5.
        s.batch %= 64;
        s.acc %= 64;
    }
    s.replay = pick(12) == 0;
    s.load_delay = pick(6) != 0;
    for (uint64_t& e : s.event_at)
        e = pick(3) == 0 ? 1 + pick(300) : 0;
    CPUState& c = s.cpu;
    // The reset comes first because the timing fields drawn below would otherwise be overwritten.
    psx_cpu_reset(&c);
    for (uint8_t& a : c.read_absorb)
        a = pick(3) ? 0 : uint8_t(pick(8));
    c.read_absorb_which = uint8_t(pick(32));
    c.read_fudge = uint8_t(pick(33));
    c.ld_which = uint8_t(pick(4) ? PSX_LD_NONE : pick(32));
    c.ld_absorb = pick(12);
    return s;
}

std::vector<Op> random_ops(std::mt19937& rng, const Start& s)
{
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint32_t big = s.conservative ? 8 : 0xFFFFFFFFu;
    // In conservative streams no amount exceeds 8, which bounds the device steps; other streams
    // also get zero and amounts just under 2^32.
    auto amount = [&]() -> uint32_t {
        switch (pick(10)) {
        case 0: return 0;
        case 1: return s.conservative ? pick(8) : 0xFFFFFF00u + pick(0x100);
        case 2: return pick(std::min(big, 5000u));
        default: return 1 + pick(8);
        }
    };
    auto address = [&]() -> uint32_t {
        static const uint32_t segs[] = {0x00000000, 0x80000000, 0xA0000000};
        switch (pick(8)) {
        case 0: return 0x1F800000 + 4 * pick(0x100);      // scratchpad: the bus path
        // The last four bytes, at any alignment, so a word load from offset 0x7FFFFD would reach
        // past the end.
        case 1: return segs[pick(3)] + 0x7FFFFC + pick(4);  // the end of RAM
        default: return segs[pick(3)] + pick(0x800000);
        }
    };
    std::vector<Op> ops(20 + pick(40));
    for (Op& op : ops) {
        // The numbers 0 to 8 are the cases of the switch in run(); 8 is its default.
        op.kind = uint8_t(pick(9));
        op.a = amount();
        op.b = address();
        op.c = pick(32);
        if (op.kind == 4 || op.kind == 5 || op.kind == 6)
            op.a = rng();  // dependency mask
    }
    return ops;
}

End run(const ChargeOps& ops, const Start& s, const std::vector<Op>& stream)
{
    reset_guest_time_on_fakes();
    FakeTimeDevices& dev = FakeTimeDevices::instance();
    std::memcpy(dev.event_at, s.event_at, sizeof dev.event_at);
    psx_guest_cycle_scale_set(s.scale);
    g_psx_gcs_frac = s.frac;
    g_psx_gcs_batch = s.gcs_batch;
    g_event_step_conservative = s.conservative;
    g_ls_replay_active = s.replay;
    g_psx_load_delay = s.load_delay;
    psx_cycle_count = s.count;
    psx_next_service_cycle = s.deadline;
    g_psx_cyc_batch = s.batch;
    g_psx_cyc_batch_limit = s.limit;
    g_psx_cyc_bb_defer = s.defer;
    // The global points at this local, so it must be cleared before returning or the next charge
    // would write to a dead stack slot.
    uint32_t acc = s.acc;
    g_psx_cyc_local_acc = s.acc_installed ? &acc : nullptr;
    CPUState cpu = s.cpu;

    End e{};
    for (const Op& op : stream) {
        switch (op.kind) {
        case 0: ops.cyc_charge(op.a); break;
        case 1: ops.cpu_charge(op.a); break;
        case 2: ops.advance_cycles(op.a); break;
        case 3: ops.batch_flush(); break;
        case 4: ops.cyc_step(&cpu, op.a); break;
        case 5: e.loaded.push_back(ops.load_word(&cpu, op.b, op.c, op.a)); break;
        case 6: e.loaded.push_back(ops.load_half(&cpu, op.b, op.c, op.a)); break;
        case 7: ++g_psx_cyc_bb_defer; break;
        default:
            // Leaves one level of deferral and flushes only on reaching zero: 2 to 1 does nothing,
            // 1 to 0 flushes. At zero the step is skipped.
            if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0)
                ops.batch_flush();
            break;
        }
    }
    // Nothing is flushed before the results are taken, so the copies must agree on where pending
    // cycles sit, not just on their total.
    e.count = psx_cycle_count;
    e.deadline = psx_next_service_cycle;
    e.batch = g_psx_cyc_batch;
    e.limit = g_psx_cyc_batch_limit;
    e.acc = acc;
    e.frac = g_psx_gcs_frac;
    e.defer = g_psx_cyc_bb_defer;
    std::memcpy(e.clocks, dev.clock, sizeof e.clocks);
    e.log = dev.log;
    e.cpu = cpu;
    g_psx_cyc_local_acc = nullptr;
    return e;
}

class ChargeCopiesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A stream may end with more entries than exits, leaving the depth above zero for later
        // tests.
        g_psx_cyc_bb_defer = 0;
        FakeTimeDevices::remove();
        reset_guest_time_on_fakes();
        FakeTimeDevices::remove();
    }
};

TEST_F(ChargeCopiesTest, InlineAndOutOfLineCopiesAgreeOnRandomStreams)
{
    // The fixed seed makes a reported stream number reproducible, but adding or removing a draw
    // changes the streams after it.
    std::mt19937 rng(20261217);
    // 0x200000 words fill 8 MB, the range of the larger mask below. Streams only load, so one fill
    // serves them all.
    for (uint32_t i = 0; i < 0x200000; ++i) {
        const uint32_t r = rng();
        std::memcpy(g_psx_ram + 4 * i, &r, 4);
    }
    const uint32_t saved_mask = g_psx_ram_mask;
    for (int stream = 0; stream < 10000; ++stream) {
        g_psx_ram_mask = stream % 2 ? 0x7FFFFF : 0x1FFFFF;
        const Start s = random_start(rng);
        const std::vector<Op> ops = random_ops(rng, s);
        const End inl = run(kInlineChargeOps, s, ops);
        const End out = run(kOutOfLineOps, s, ops);
        const End c = run(kCOps, s, ops);
        // Only count and batch are printed; if they look equal, the difference is in another field
        // of End.
        ASSERT_TRUE(inl == out) << "stream " << stream << ": count " << inl.count << " vs " << out.count
                                << ", batch " << inl.batch << " vs " << out.batch;
        ASSERT_TRUE(inl == c) << "stream " << stream << " (C copy)";
    }
    g_psx_ram_mask = saved_mask;
}

}  // namespace
}  // namespace velmora::test
