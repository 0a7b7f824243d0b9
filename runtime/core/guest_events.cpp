// Guest-code events: the subscriber table, the armed addresses and the raising of events. The armed
// addresses are one sorted array (address, then subscriber order) with a page bitmap and a word
// bitmap in front of it and a hash from address to its first arm beside it; the interpreter's
// blocks mark their armed words when decoded, so arming makes every block decoded anew.
#include "psx/guest_events.h"

#include "psx/cpu_state.h"
#include "psx/interp.h"

#include <algorithm>
#include <vector>

uint32_t g_psx_guest_watching = 0;
uint32_t g_psx_guest_pending_entry = 0;
uint32_t g_psx_guest_arms = 0;
uint32_t g_psx_guest_arm_pages[64] = {};
uint32_t g_psx_guest_arm_words[PSX_GUEST_ARM_WORDS] = {};
uint8_t g_psx_guest_arms_high = 0;
uint32_t g_psx_guest_access_arms = 0;
int32_t g_psx_guest_serving = 0;

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;
constexpr uint32_t kArmKinds = PSX_GUEST_ARM_ENTRY | PSX_GUEST_ARM_INSN | PSX_GUEST_ARM_ACCESS;

const PsxGuestSubscriber* s_subs[PSX_GUEST_SUBSCRIBERS_MAX] = {};
int s_sub_count = 0;
// Subscriber ids by order (lower first, equal orders by id).
int s_by_order[PSX_GUEST_SUBSCRIBERS_MAX] = {};
int s_rank[PSX_GUEST_SUBSCRIBERS_MAX] = {};
bool s_serving[PSX_GUEST_SUBSCRIBERS_MAX] = {};
uint8_t s_watching[PSX_GUEST_SUBSCRIBERS_MAX] = {};  // set and read from any thread

struct Arm {
    uint32_t phys;
    uint8_t id;
    uint8_t kinds;
};

bool arm_before(const Arm& a, const Arm& b)
{
    return a.phys != b.phys ? a.phys < b.phys : s_rank[a.id] < s_rank[b.id];
}

constinit std::vector<Arm> s_arms;

inline std::vector<Arm>& arms() { return s_arms; }

std::vector<Arm>::iterator first_at(std::vector<Arm>& table, uint32_t phys)
{
    return std::lower_bound(table.begin(), table.end(), phys, [](const Arm& a, uint32_t p) { return a.phys < p; });
}

uint32_t s_entry_point = 0;  // physical, 0: none

bool valid_id(int id) { return id >= 0 && id < s_sub_count; }

// Where the arms of an address begin in the table: open addressing over a power-of-two table of
// at least twice the armed addresses, rebuilt whenever the table changes.
struct FirstArm {
    uint32_t phys;  // kNoArm: empty
    uint32_t index;
};
constexpr uint32_t kNoArm = 0xFFFFFFFFu;
std::vector<FirstArm> s_first;
uint32_t s_first_mask = 0, s_first_shift = 28;

// The table's slot for phys: the top bits of a Fibonacci hash of its word number.
inline uint32_t first_hash(uint32_t phys) { return ((phys >> 2) * 0x9E3779B1u) >> s_first_shift; }

void index_arms()
{
    const std::vector<Arm>& table = arms();
    uint32_t size = 16, shift = 28;
    while (size < 2 * table.size()) {
        size *= 2;
        --shift;
    }
    s_first.assign(size, FirstArm{kNoArm, 0});
    s_first_mask = size - 1;
    s_first_shift = shift;
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (i && table[i - 1].phys == table[i].phys)
            continue;
        uint32_t h = first_hash(table[i].phys);
        while (s_first[h].phys != kNoArm)
            h = (h + 1) & s_first_mask;
        s_first[h] = {table[i].phys, i};
    }
}

// The first arm at phys in the table, or its end.
inline uint32_t first_index(uint32_t phys)
{
    if (s_first.empty())
        return uint32_t(arms().size());
    for (uint32_t h = first_hash(phys);; h = (h + 1) & s_first_mask) {
        if (s_first[h].phys == phys)
            return s_first[h].index;
        if (s_first[h].phys == kNoArm)
            return uint32_t(arms().size());
    }
}

void mark_published(uint32_t phys)
{
    if (phys < PSX_GUEST_ARM_LOW) {
        g_psx_guest_arm_pages[phys >> 17] |= 1u << ((phys >> 12) & 31);
        g_psx_guest_arm_words[phys >> 7] |= 1u << ((phys >> 2) & 31);
    } else {
        g_psx_guest_arms_high = 1;
    }
}

// The published forms of the table: the page and word bitmaps, the flag for addresses above them
// and the count of load/store arms. Blocks holding a word whose arming changed are decoded anew.
void publish_added(uint32_t phys, uint32_t kinds_before, uint32_t kinds)
{
    mark_published(phys);
    if ((kinds & PSX_GUEST_ARM_ACCESS) && !(kinds_before & PSX_GUEST_ARM_ACCESS))
        ++g_psx_guest_access_arms;
    index_arms();
    g_psx_guest_arms = uint32_t(arms().size());
    interp_blocks_drop_all();
}

void publish()
{
    // Only pages marked armed can hold marked words.
    for (uint32_t i = 0; i < std::size(g_psx_guest_arm_pages); ++i)
        for (uint32_t bits = g_psx_guest_arm_pages[i]; bits; bits &= bits - 1) {
            const uint32_t page = i * 32 + uint32_t(__builtin_ctz(bits));
            std::fill_n(g_psx_guest_arm_words + page * 32, 32, 0u);
        }
    std::fill(std::begin(g_psx_guest_arm_pages), std::end(g_psx_guest_arm_pages), 0u);
    g_psx_guest_arms_high = 0;
    uint32_t access = 0;
    for (const Arm& a : arms()) {
        mark_published(a.phys);
        if (a.kinds & PSX_GUEST_ARM_ACCESS)
            ++access;
    }
    g_psx_guest_access_arms = access;
    index_arms();
    g_psx_guest_arms = uint32_t(arms().size());
    interp_blocks_drop_all();
}

// The arms at phys, copied: a handler may arm or disarm while they are raised.
struct ArmsAt {
    Arm at[PSX_GUEST_SUBSCRIBERS_MAX + 1];
    int n = 0;
};

void arms_at(uint32_t phys, ArmsAt& out)
{
    const std::vector<Arm>& table = arms();
    for (uint32_t i = first_index(phys); i < table.size() && table[i].phys == phys && out.n < int(std::size(out.at));
         ++i)
        out.at[out.n++] = table[i];
}

int enter_at(CPUState* ctx, uint32_t pc, const ArmsAt& found)
{
    for (int i = 0; i < found.n; ++i) {
        const Arm& a = found.at[i];
        if (!(a.kinds & PSX_GUEST_ARM_ENTRY))
            continue;
        const PsxGuestSubscriber* s = s_subs[a.id];
        if (s->reached && s->reached(s->user, ctx, pc))
            return 1;
    }
    return 0;
}

}  // namespace

extern "C" int psx_guest_events_subscribe(const PsxGuestSubscriber* s)
{
    if (!s || s_sub_count >= PSX_GUEST_SUBSCRIBERS_MAX)
        return -1;
    const int id = s_sub_count++;
    s_subs[id] = s;
    for (int i = 0; i < s_sub_count; ++i)
        s_by_order[i] = i;
    std::stable_sort(s_by_order, s_by_order + s_sub_count,
                     [](int a, int b) { return s_subs[a]->order < s_subs[b]->order; });
    for (int i = 0; i < s_sub_count; ++i)
        s_rank[s_by_order[i]] = i;
    // Arms made before a subscriber took a place ahead of theirs keep the order.
    std::vector<Arm>& table = arms();
    std::stable_sort(table.begin(), table.end(), arm_before);
    index_arms();
    return id;
}

extern "C" int psx_guest_events_add(const char* name, int order, const PsxGuestSubscriber* handlers)
{
    static PsxGuestSubscriber owned[PSX_GUEST_SUBSCRIBERS_MAX];
    static int count = 0;
    if (!handlers || count >= PSX_GUEST_SUBSCRIBERS_MAX || s_sub_count >= PSX_GUEST_SUBSCRIBERS_MAX)
        return -1;
    PsxGuestSubscriber& s = owned[count++];
    s = *handlers;
    s.name = name;
    s.order = order;
    return psx_guest_events_subscribe(&s);
}

extern "C" void psx_guest_events_watch_entries(int id, int on)
{
    if (id < 0 || id >= PSX_GUEST_SUBSCRIBERS_MAX)
        return;
    const uint8_t now = on ? 1 : 0;
    if (__atomic_exchange_n(&s_watching[id], now, __ATOMIC_ACQ_REL) != now)
        __atomic_add_fetch(&g_psx_guest_watching, now ? 1u : uint32_t(-1), __ATOMIC_RELEASE);
}

extern "C" void psx_guest_events_serve_code(int id, int on)
{
    if (!valid_id(id) || s_serving[id] == (on != 0))
        return;
    s_serving[id] = on != 0;
    g_psx_guest_serving += on ? 1 : -1;
}

extern "C" int psx_guest_events_arm(int id, uint32_t address, uint32_t kinds)
{
    kinds &= kArmKinds;
    if (!valid_id(id) || !kinds || (address & 3))
        return 0;
    const Arm arm = {address & kPhysicalMask, uint8_t(id), uint8_t(kinds)};
    std::vector<Arm>& table = arms();
    auto it = std::lower_bound(table.begin(), table.end(), arm, arm_before);
    uint32_t before = 0;
    if (it != table.end() && it->phys == arm.phys && it->id == arm.id) {
        before = it->kinds;
        if ((before | arm.kinds) == before)
            return 1;
        it->kinds |= arm.kinds;
    } else {
        table.insert(it, arm);
    }
    publish_added(arm.phys, before, before | arm.kinds);
    return 1;
}

extern "C" void psx_guest_events_disarm(int id, uint32_t address)
{
    if (!valid_id(id))
        return;
    const uint32_t phys = address & kPhysicalMask;
    std::vector<Arm>& table = arms();
    for (auto it = first_at(table, phys); it != table.end() && it->phys == phys; ++it)
        if (it->id == id) {
            table.erase(it);
            publish();
            return;
        }
}

extern "C" void psx_guest_events_disarm_all(int id)
{
    if (!valid_id(id))
        return;
    std::vector<Arm>& table = arms();
    const size_t before = table.size();
    table.erase(std::remove_if(table.begin(), table.end(), [id](const Arm& a) { return a.id == id; }),
                table.end());
    if (table.size() != before)
        publish();
}

extern "C" uint32_t psx_guest_events_armed(uint32_t address)
{
    const std::vector<Arm>& table = arms();
    const uint32_t phys = address & kPhysicalMask;
    uint32_t kinds = 0;
    for (uint32_t i = first_index(phys); i < table.size() && table[i].phys == phys; ++i)
        kinds |= table[i].kinds;
    return kinds;
}


namespace {

// The last entry raised, and the interpreter's instruction count then.
uint32_t s_last_entry = 0;
uint64_t s_last_entry_insns = 0;

// The table's own subscriber: the loaded executable's entry raised to the watching subscribers,
// unless the call or dispatch that got there raised it already.
int entry_point_reached(void*, CPUState* ctx, uint32_t address)
{
    if (psx_guest_entries_watched() && !(address == s_last_entry && g_dirty_ram_insns_run == s_last_entry_insns))
        psx_guest_events_enter(ctx, address);
    return 0;
}

int entry_point_id()
{
    static const int id = psx_guest_subscribe("entry point", PSX_GUEST_ORDER_OBSERVE, [](PsxGuestSubscriber& s) {
        s.reached = entry_point_reached;
    });
    return id;
}

}  // namespace

extern "C" void psx_guest_events_set_entry_point(uint32_t address)
{
    const uint32_t phys = address & kPhysicalMask;
    if (phys == s_entry_point)
        return;
    if (s_entry_point)
        psx_guest_events_disarm(entry_point_id(), s_entry_point);
    s_entry_point = phys;
    if (phys)
        psx_guest_events_arm(entry_point_id(), phys, PSX_GUEST_ARM_ENTRY);
}

extern "C" void psx_guest_events_enter(CPUState* ctx, uint32_t address)
{
    s_last_entry = address;
    s_last_entry_insns = g_dirty_ram_insns_run;
    for (int i = 0; i < s_sub_count; ++i) {
        const int id = s_by_order[i];
        const PsxGuestSubscriber* s = s_subs[id];
        if (s->entered && __atomic_load_n(&s_watching[id], __ATOMIC_RELAXED))
            s->entered(s->user, ctx, address);
    }
}

extern "C" int psx_guest_events_enter_at(CPUState* ctx, uint32_t pc)
{
    ArmsAt found;
    arms_at(pc & kPhysicalMask, found);
    return enter_at(ctx, pc, found);
}

extern "C" int psx_guest_events_reach(CPUState* ctx, uint32_t pc, uint32_t* word)
{
    const uint32_t phys = pc & kPhysicalMask;
    const std::vector<Arm>& table = arms();
    const uint32_t at = first_index(phys);
    if (at < table.size() && table[at].phys == phys && (at + 1 == table.size() || table[at + 1].phys != phys)) {
        // One subscriber armed here (the common case): its arm read once, as arms_at copies it.
        const Arm a = table[at];
        const PsxGuestSubscriber* s = s_subs[a.id];
        if ((a.kinds & PSX_GUEST_ARM_ENTRY) && s->reached && s->reached(s->user, ctx, pc))
            return 1;
        if ((a.kinds & PSX_GUEST_ARM_INSN) && s->instruction) {
            const uint32_t w = s->instruction(s->user, ctx, pc, word ? *word : 0);
            if (word)
                *word = w;
        }
        return 0;
    }
    ArmsAt found;
    arms_at(phys, found);
    if (enter_at(ctx, pc, found))
        return 1;
    for (int i = 0; i < found.n; ++i) {
        const Arm& a = found.at[i];
        const PsxGuestSubscriber* s = s_subs[a.id];
        if ((a.kinds & PSX_GUEST_ARM_INSN) && s->instruction) {
            const uint32_t w = s->instruction(s->user, ctx, pc, word ? *word : 0);
            if (word)
                *word = w;
        }
    }
    return 0;
}

extern "C" uint32_t psx_guest_events_access(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address)
{
    ArmsAt found;
    arms_at(pc & kPhysicalMask, found);
    for (int i = 0; i < found.n; ++i) {
        const Arm& a = found.at[i];
        const PsxGuestSubscriber* s = s_subs[a.id];
        if ((a.kinds & PSX_GUEST_ARM_ACCESS) && s->access)
            address = s->access(s->user, ctx, pc, word, address);
    }
    return address;
}

extern "C" void psx_guest_events_stored(uint32_t offset, uint32_t width)
{
    for (int i = 0; i < s_sub_count; ++i) {
        const PsxGuestSubscriber* s = s_subs[s_by_order[i]];
        if (s->stored)
            s->stored(s->user, offset, width);
    }
}

extern "C" int psx_guest_events_serve(CPUState* ctx, uint32_t address, int how)
{
    for (int i = 0; i < s_sub_count && g_psx_guest_serving; ++i) {
        const int id = s_by_order[i];
        const PsxGuestSubscriber* s = s_subs[id];
        if (s_serving[id] && s->serve && s->serve(s->user, ctx, address, how))
            return 1;
    }
    return 0;
}

extern "C" int psx_guest_events_serves(uint32_t address)
{
    for (int i = 0; i < s_sub_count && g_psx_guest_serving; ++i) {
        const int id = s_by_order[i];
        const PsxGuestSubscriber* s = s_subs[id];
        if (s_serving[id] && s->serves && s->serves(s->user, address))
            return 1;
    }
    return 0;
}
