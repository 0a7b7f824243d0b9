// The guest-code events on a cross-compiled guest program, on every road the interpreter has: the
// plain path, the fast path with its blocks, and the blocks translated to host code. Each road must
// raise the same events at the same addresses as often as the guest gets there.
#include "config/ps1_exe.h"
#include "core_session.h"
#include "mips/mips_elf.h"
#include "psx/dirty_ram.h"
#include "psx/guest_events.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kFixture = std::string(VELMORA_FIXTURE_DIR) + "/guest_events";

struct Road {
    const char* name;
    int32_t plain, jit;
};
const Road kRoads[] = {{"plain path", 1, 0}, {"blocks", 0, 0}, {"translated blocks", 0, 1}};

// One test subscriber whose callbacks the test sets; it counts what it sees by address.
struct Recorder {
    std::vector<uint32_t> entries;
    std::map<uint32_t, int> reached, instructions, accesses;
    std::vector<std::pair<uint32_t, uint32_t>> stores;
    std::function<int(CPUState*, uint32_t)> on_reached;
    std::function<void(CPUState*, uint32_t)> on_instruction;
    std::function<uint32_t(uint32_t)> on_access;
};
Recorder s_rec;
uint32_t sym_spin_insn = 0;  // for a handler without captures

void entered(void*, CPUState*, uint32_t address) { s_rec.entries.push_back(address & 0x1FFFFFFF); }
int reached(void*, CPUState* ctx, uint32_t address)
{
    ++s_rec.reached[address & 0x1FFFFFFF];
    return s_rec.on_reached ? s_rec.on_reached(ctx, address) : 0;
}
uint32_t instruction(void*, CPUState* ctx, uint32_t pc, uint32_t word)
{
    ++s_rec.instructions[pc & 0x1FFFFFFF];
    if (s_rec.on_instruction)
        s_rec.on_instruction(ctx, pc);
    return word;
}
uint32_t access(void*, CPUState*, uint32_t pc, uint32_t, uint32_t address)
{
    ++s_rec.accesses[pc & 0x1FFFFFFF];
    return s_rec.on_access ? s_rec.on_access(address) : address;
}
void stored(void*, uint32_t offset, uint32_t width) { s_rec.stores.emplace_back(offset, width); }

int subscriber()
{
    static const PsxGuestSubscriber s = [] {
        PsxGuestSubscriber v{};
        v.name = "test";
        v.order = PSX_GUEST_ORDER_SERVE;
        v.entered = entered;
        v.reached = reached;
        v.instruction = instruction;
        v.access = access;
        v.stored = stored;
        return v;
    }();
    static const int id = psx_guest_events_subscribe(&s);
    return id;
}

class GuestEvents : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override
    {
        ASSERT_GE(subscriber(), 0);
        s_rec = Recorder{};
        psx_guest_events_disarm_all(subscriber());
        psx_guest_events_watch_entries(subscriber(), 0);
        saved_ = {g_interp_plain_stepping, g_psx_jit_enabled, g_psx_jit_threshold, g_psx_jit_adaptive};
        g_interp_plain_stepping = GetParam().plain;
        g_psx_jit_enabled = GetParam().jit;
        g_psx_jit_threshold = 1;
        g_psx_jit_adaptive = 0;
        psx_jit_flush();
        std::string error;
        exe_ = Velmora::PS1ExeParser::parse_file(kFixture + ".exe", error);
        ASSERT_TRUE(exe_) << error;
    }
    void TearDown() override
    {
        psx_guest_events_disarm_all(subscriber());
        psx_guest_events_watch_entries(subscriber(), 0);
        psx_guest_events_set_entry_point(0);
        g_interp_plain_stepping = saved_.plain;
        g_psx_jit_enabled = saved_.jit;
        g_psx_jit_threshold = saved_.threshold;
        g_psx_jit_adaptive = saved_.adaptive;
        psx_jit_flush();
    }
    uint32_t sym(const char* name) const { return elf_.symbol(name); }
    void reset()
    {
        std::string error;
        velmora::tools::core_session_reset(&ctx_, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx_, *exe_, error)) << error;
    }
    // Runs the program from its entry; the mailbox as it ends.
    std::vector<uint32_t> run()
    {
        velmora::tools::core_session_run(&ctx_);
        std::vector<uint32_t> box(8);
        std::memcpy(box.data(), memory_get_ram_ptr() + (sym("ev_mailbox") & 0x1FFFFF), 32);
        return box;
    }
    struct Saved {
        int32_t plain, jit;
        uint32_t threshold;
        int32_t adaptive;
    } saved_{};
    static inline CPUState ctx_{};
    std::optional<Velmora::PS1Executable> exe_;
    const velmora::tools::MipsElf elf_ = velmora::tools::read_mips_elf(kFixture + ".elf");
};

const std::vector<uint32_t> kStock = {20100, 12, 1000, 5, 42, 202, 0, 0xD0D0D0D0u};

// Every call is an entry: 200 calls of the leaf by JAL, two by JALR, one each of the others.
TEST_P(GuestEvents, EveryCallReachesTheWatcherOnce)
{
    reset();
    psx_guest_events_watch_entries(subscriber(), 1);
    EXPECT_EQ(run(), kStock);
    std::map<uint32_t, int> by_address;
    for (uint32_t a : s_rec.entries)
        ++by_address[a];
    const uint32_t leaf = sym("ev_leaf") & 0x1FFFFFFF;
    EXPECT_EQ(by_address[leaf], 202);
    for (const char* f : {"ev_twice", "ev_spin", "ev_load", "ev_jump"})
        EXPECT_EQ(by_address[sym(f) & 0x1FFFFFFF], 1) << f;
    EXPECT_EQ(by_address[sym("ev_tail") & 0x1FFFFFFF], 0) << "a jump is no call";
    // In the order the guest makes them: the two JALR calls straight after the JAL loop.
    const auto twice = std::find(s_rec.entries.begin(), s_rec.entries.end(), sym("ev_twice") & 0x1FFFFFFF);
    ASSERT_NE(twice, s_rec.entries.end());
    ASSERT_GE(s_rec.entries.end() - twice, 4);
    EXPECT_EQ(twice[1], leaf);
    EXPECT_EQ(twice[2], leaf);
    EXPECT_EQ(twice[3], sym("ev_spin") & 0x1FFFFFFF);
}

// The loaded executable's entry is an entry however it is reached: here by a jump register.
TEST_P(GuestEvents, TheEntryPointIsRaisedWhenAJumpReachesIt)
{
    reset();
    psx_guest_events_set_entry_point(sym("ev_tail"));
    psx_guest_events_watch_entries(subscriber(), 1);
    EXPECT_EQ(run(), kStock);
    EXPECT_EQ(std::count(s_rec.entries.begin(), s_rec.entries.end(), sym("ev_tail") & 0x1FFFFFFF), 1);
}

// An armed word is raised each time it runs, also as the first word of a hot loop and as a
// branch's delay slot; a handler may change registers, and what it changes is what the guest sees.
TEST_P(GuestEvents, ArmedWordsInAHotLoopAreRaisedEveryTurn)
{
    reset();
    const uint32_t insn = sym("ev_spin_insn"), slot = sym("ev_spin_slot");
    ASSERT_EQ(psx_guest_events_arm(subscriber(), insn, PSX_GUEST_ARM_INSN), 1);
    ASSERT_EQ(psx_guest_events_arm(subscriber(), slot, PSX_GUEST_ARM_INSN), 1);
    EXPECT_EQ(psx_guest_events_armed(insn | 0xA0000000u), PSX_GUEST_ARM_INSN);
    // Before the loop's last turn adds its 1, the count is bumped once more.
    s_rec.on_instruction = [&](CPUState* ctx, uint32_t pc) {
        if ((pc & 0x1FFFFFFF) == (insn & 0x1FFFFFFF) && ctx->gpr[4] == 1)
            ctx->gpr[2] += 100;
    };
    std::vector<uint32_t> want = kStock;
    want[2] = 1100;
    EXPECT_EQ(run(), want);
    EXPECT_EQ(s_rec.instructions[insn & 0x1FFFFFFF], 1000);
    EXPECT_EQ(s_rec.instructions[slot & 0x1FFFFFFF], 1000);
}

// With every word of the program armed for its instruction and its load or store, each road raises
// both as often, at the same addresses, as the plain path does; a handler that replaces a word in
// the middle of the loop (its neighbours and the branch's delay slot armed too) has the guest run
// the replacement.
TEST_P(GuestEvents, EveryWordArmedIsRaisedAsOftenAsOnThePlainPath)
{
    const uint32_t text = exe_->header.t_addr, words = uint32_t(exe_->code.size() / 4);
    const auto run_armed = [&](int32_t plain, int32_t jit) {
        g_interp_plain_stepping = plain;
        g_psx_jit_enabled = jit;
        psx_jit_flush();
        s_rec = Recorder{};
        reset();
        for (uint32_t i = 0; i < words; ++i)
            EXPECT_EQ(psx_guest_events_arm(subscriber(), text + 4 * i, PSX_GUEST_ARM_INSN | PSX_GUEST_ARM_ACCESS), 1);
        const std::vector<uint32_t> box = run();
        psx_guest_events_disarm_all(subscriber());
        return box;
    };
    EXPECT_EQ(run_armed(1, 0), kStock);
    const Recorder plain = s_rec;
    ASSERT_GT(plain.instructions.size(), 20u);
    EXPECT_EQ(run_armed(GetParam().plain, GetParam().jit), kStock);
    EXPECT_EQ(s_rec.instructions, plain.instructions);
    EXPECT_EQ(s_rec.accesses, plain.accesses);

    const uint32_t insn = sym("ev_spin_insn") & 0x1FFFFFFF;
    s_rec.on_instruction = nullptr;
    const auto replace = [](void*, CPUState* ctx, uint32_t pc, uint32_t word) {
        ++s_rec.instructions[pc & 0x1FFFFFFF];
        // addiu $v0, $v0, 2 instead of 1 on the loop's last turn
        return (pc & 0x1FFFFFFF) == (sym_spin_insn & 0x1FFFFFFF) && ctx->gpr[4] == 1 ? 0x24420002u : word;
    };
    sym_spin_insn = insn;
    static PsxGuestSubscriber replacer = [] {
        PsxGuestSubscriber v{};
        v.name = "replacer";
        v.order = PSX_GUEST_ORDER_OBSERVE;
        return v;
    }();
    replacer.instruction = replace;
    static const int id = psx_guest_events_subscribe(&replacer);
    ASSERT_GE(id, 0);
    g_interp_plain_stepping = GetParam().plain;
    g_psx_jit_enabled = GetParam().jit;
    psx_jit_flush();
    s_rec = Recorder{};
    reset();
    for (const char* at : {"ev_spin", "ev_spin_insn", "ev_spin_slot"})
        ASSERT_EQ(psx_guest_events_arm(id, sym(at), PSX_GUEST_ARM_INSN), 1);
    ASSERT_EQ(psx_guest_events_arm(id, sym("ev_spin_insn") + 4, PSX_GUEST_ARM_INSN), 1);
    std::vector<uint32_t> want = kStock;
    want[2] = 1001;
    EXPECT_EQ(run(), want);
    psx_guest_events_disarm_all(id);
    EXPECT_EQ(s_rec.instructions[insn], 1000);
    EXPECT_EQ(s_rec.instructions[insn + 4], 1000);
    EXPECT_EQ(s_rec.instructions[sym("ev_spin_slot") & 0x1FFFFFFF], 1000);
}

// Disarming inside the handler takes effect at once, in the middle of a translated loop.
TEST_P(GuestEvents, DisarmingFromTheHandlerStopsAtOnce)
{
    reset();
    const uint32_t insn = sym("ev_spin_insn");
    ASSERT_EQ(psx_guest_events_arm(subscriber(), insn, PSX_GUEST_ARM_INSN), 1);
    s_rec.on_instruction = [&](CPUState*, uint32_t) {
        if (s_rec.instructions[insn & 0x1FFFFFFF] == 10)
            psx_guest_events_disarm(subscriber(), insn);
    };
    EXPECT_EQ(run(), kStock);
    EXPECT_EQ(s_rec.instructions[insn & 0x1FFFFFFF], 10);
    EXPECT_EQ(psx_guest_events_armed(insn), 0u);
}

// A function armed for its entry can be taken over: its body never runs (the call count stays
// behind) and the guest goes on where the handler says, with its answer.
TEST_P(GuestEvents, AnArmedEntryTakesTheFunctionOver)
{
    reset();
    const uint32_t leaf = sym("ev_leaf");
    ASSERT_EQ(psx_guest_events_arm(subscriber(), leaf, PSX_GUEST_ARM_ENTRY), 1);
    s_rec.on_reached = [](CPUState* ctx, uint32_t) {
        if (ctx->gpr[4] % 2)
            return 0;  // odd arguments run the guest function
        ctx->gpr[2] = 0;
        ctx->pc = ctx->gpr[31];
        return 1;
    };
    std::vector<uint32_t> want = kStock;
    want[0] = 10100;  // the 100 odd i of 0..199 answer i + 1, the even ones 0
    want[1] = 0;      // ev_twice(10): even, taken over; so is ev_leaf(0)
    want[5] = 100;
    EXPECT_EQ(run(), want);
    EXPECT_EQ(s_rec.reached[leaf & 0x1FFFFFFF], 202);
}

// The effective address of an armed load is the handler's; a store into a watched page is told
// with its RAM offset and width; an armed address the guest never reaches reports nothing.
TEST_P(GuestEvents, LoadsStoresAndUnreachedArms)
{
    reset();
    const uint32_t load = sym("ev_load_insn"), other = sym("ev_other"), unused = sym("ev_unused");
    ASSERT_EQ(psx_guest_events_arm(subscriber(), load, PSX_GUEST_ARM_ACCESS), 1);
    ASSERT_EQ(psx_guest_events_arm(subscriber(), unused, PSX_GUEST_ARM_ENTRY | PSX_GUEST_ARM_INSN), 1);
    s_rec.on_access = [other](uint32_t) { return other; };
    const uint32_t watched = sym("ev_watched") & 0x1FFFFF;
    overlay_watch_set_range(watched, 16);
    std::vector<uint32_t> want = kStock;
    want[3] = 9;
    EXPECT_EQ(run(), want);
    overlay_watch_clear_range(watched, 16);
    EXPECT_EQ(s_rec.accesses[load & 0x1FFFFFFF], 1);
    EXPECT_EQ(s_rec.reached.count(unused & 0x1FFFFFFF), 0u);
    EXPECT_EQ(s_rec.instructions.count(unused & 0x1FFFFFFF), 0u);
    // The watch is kept per page: the store into the buffer is among those told.
    EXPECT_NE(std::find(s_rec.stores.begin(), s_rec.stores.end(), std::make_pair(watched + 4, 4u)), s_rec.stores.end());
}

std::string road_name(const ::testing::TestParamInfo<Road>& road)
{
    std::string n = road.param.name;
    std::replace(n.begin(), n.end(), ' ', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Roads, GuestEvents, ::testing::ValuesIn(kRoads), road_name);

// The table itself: arms keep their subscribers' order at one address whatever order they were
// made in, a second arm adds kinds, disarming one subscriber leaves the other's arm.
TEST(GuestEventTable, ArmsAtOneAddressFollowTheSubscribersOrder)
{
    static std::vector<std::string> calls;
    static const PsxGuestSubscriber late = [] {
        PsxGuestSubscriber v{};
        v.name = "serve";
        v.order = PSX_GUEST_ORDER_SERVE;
        v.reached = [](void*, CPUState*, uint32_t) {
            calls.push_back("serve");
            return 1;
        };
        return v;
    }();
    static const PsxGuestSubscriber early = [] {
        PsxGuestSubscriber v{};
        v.name = "patch";
        v.order = PSX_GUEST_ORDER_PATCH;
        v.reached = [](void*, CPUState*, uint32_t) {
            calls.push_back("patch");
            return 0;
        };
        return v;
    }();
    const int serve = psx_guest_events_subscribe(&late), patch = psx_guest_events_subscribe(&early);
    ASSERT_GE(serve, 0);
    ASSERT_GE(patch, 0);
    constexpr uint32_t kAt = 0x80123400u;
    ASSERT_EQ(psx_guest_events_arm(serve, kAt, PSX_GUEST_ARM_ENTRY), 1);
    ASSERT_EQ(psx_guest_events_arm(patch, kAt, PSX_GUEST_ARM_ENTRY), 1);
    ASSERT_EQ(psx_guest_events_arm(patch, kAt, PSX_GUEST_ARM_INSN), 1);
    EXPECT_EQ(psx_guest_events_arm(patch, kAt + 2, PSX_GUEST_ARM_INSN), 0) << "not word aligned";
    EXPECT_EQ(psx_guest_events_armed(kAt), PSX_GUEST_ARM_ENTRY | PSX_GUEST_ARM_INSN);
    EXPECT_TRUE(psx_guest_page_armed(kAt));
    CPUState ctx{};
    uint32_t word = 0;
    EXPECT_EQ(psx_guest_events_reach(&ctx, kAt, &word), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"patch", "serve"}));
    psx_guest_events_disarm_all(patch);
    EXPECT_EQ(psx_guest_events_armed(kAt), PSX_GUEST_ARM_ENTRY);
    psx_guest_events_disarm(serve, kAt);
    EXPECT_EQ(psx_guest_events_armed(kAt), 0u);
    EXPECT_FALSE(psx_guest_page_armed(kAt));
}

}  // namespace
