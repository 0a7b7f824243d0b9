// Guest-code events: the one table through which the dispatcher, the interpreter and the block
// translator tell other subsystems that guest code entered a function, reached an armed instruction
// address or stored into a watched range. Subscribers register once at start-up and then watch or
// arm; the machine tests one published word before raising anything, so nothing is paid while
// nothing watches and no address is armed.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Order among subscribers of one event, lower first; equal orders keep their registration order.
#define PSX_GUEST_ORDER_PATCH 0    // changes guest memory before anything else looks at it
#define PSX_GUEST_ORDER_OBSERVE 1  // looks, may change argument registers
#define PSX_GUEST_ORDER_SERVE 2    // may take a function over

// What an armed address raises when guest code reaches it (bits, combined as needed).
#define PSX_GUEST_ARM_ENTRY 1u   // `reached`, before the instruction there: may take the function over
#define PSX_GUEST_ARM_INSN 2u    // `instruction`, before the instruction there runs
#define PSX_GUEST_ARM_ACCESS 4u  // `access`, for the effective address of the load or store there

typedef struct PsxGuestSubscriber {
    const char* name;
    int order;
    void* user;
    // Every function entry while the subscriber watches entries: each dispatch, the target of each
    // JAL and JALR, and the loaded executable's entry however it is reached. May change registers
    // (the function's arguments), not the pc.
    void (*entered)(void* user, struct CPUState* ctx, uint32_t address);
    // At an address armed with PSX_GUEST_ARM_ENTRY, once guest code reaches it and before the
    // instruction there runs. Non-zero takes the function over: it does not run, the guest goes on
    // at ctx->pc, and no later subscriber is asked.
    int (*reached)(void* user, struct CPUState* ctx, uint32_t address);
    // Before the instruction at an address armed with PSX_GUEST_ARM_INSN runs: may change registers
    // but not the pc; returns the instruction word to run (`word` to leave it as it is).
    uint32_t (*instruction)(void* user, struct CPUState* ctx, uint32_t pc, uint32_t word);
    // The effective address of the load or store at an address armed with PSX_GUEST_ARM_ACCESS
    // (word is the instruction as it stands in memory); returns the address to use. Each subscriber
    // sees the address the one before it returned.
    uint32_t (*access)(void* user, struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
    // A guest store into a RAM page watched with overlay_watch_set_range: RAM offset and width.
    void (*stored)(void* user, uint32_t offset, uint32_t width);
    // Native code for guest functions, asked while the subscriber serves: at a dispatch into
    // interpreted code (how PSX_GUEST_SERVE_DISPATCH; it may load code for the address), at a
    // call the interpreter makes (PSX_GUEST_SERVE_CALL: the function runs as that call) and at the
    // targets of transfers for which `serves` answers 1 (PSX_GUEST_SERVE_TARGET). Non-zero: the
    // function ran natively and ctx->pc holds where the guest goes on (0 after a call returned).
    int (*serve)(void* user, struct CPUState* ctx, uint32_t address, int how);
    int (*serves)(void* user, uint32_t address);
} PsxGuestSubscriber;

#define PSX_GUEST_SERVE_DISPATCH 0
#define PSX_GUEST_SERVE_CALL 1
#define PSX_GUEST_SERVE_TARGET 2

#define PSX_GUEST_SUBSCRIBERS_MAX 16

// Adds a subscriber (kept, not copied); its id, or -1 when the table is full or s is null.
int psx_guest_events_subscribe(const PsxGuestSubscriber* s);
// Adds a subscriber named `name` at `order` with the handlers (and user) of `handlers`, kept as a
// copy the table owns; its id, or -1 when the table is full.
int psx_guest_events_add(const char* name, int order, const PsxGuestSubscriber* handlers);
// Turns subscriber id's view of every function entry on or off; any thread may call it.
void psx_guest_events_watch_entries(int id, int on);
// Arms (kinds: PSX_GUEST_ARM_*) or disarms guest addresses for subscriber id. Addresses are
// physical (the segment bits are ignored) and word aligned; 1 when taken. Arming and disarming run
// on the emulation thread and make the interpreter decode its blocks anew.
int psx_guest_events_arm(int id, uint32_t address, uint32_t kinds);
void psx_guest_events_disarm(int id, uint32_t address);
void psx_guest_events_disarm_all(int id);
// The kinds armed at address by anyone (0: none).
uint32_t psx_guest_events_armed(uint32_t address);
// Turns subscriber id's native code on or off (see `serve`).
void psx_guest_events_serve_code(int id, int on);
// The loaded executable's entry point (0: none): its entry is raised to the watching subscribers
// when guest code reaches it, whether by a call, a jump or the dispatcher.
void psx_guest_events_set_entry_point(uint32_t address);

// ---- raised by the machine ----

// A function entered at address: the watching subscribers' `entered`, in order.
void psx_guest_events_enter(struct CPUState* ctx, uint32_t address);
// The entry handlers armed at pc; 1 when one took the function over (ctx->pc: where to go on).
int psx_guest_events_enter_at(struct CPUState* ctx, uint32_t pc);
// Guest code reached the armed address pc: the entry handlers, then (unless one took the function
// over) the instruction handlers, which may replace *word. 1 when the function was taken over.
int psx_guest_events_reach(struct CPUState* ctx, uint32_t pc, uint32_t* word);
// The effective address for the load or store at pc (address when nothing is armed there).
uint32_t psx_guest_events_access(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
// A guest store into a watched page.
void psx_guest_events_stored(uint32_t offset, uint32_t width);
// Native code for the function at address (how: PSX_GUEST_SERVE_*); 1 when it ran.
int psx_guest_events_serve(struct CPUState* ctx, uint32_t address, int how);
// Whether a serving subscriber has native code for address in hand (a quick test).
int psx_guest_events_serves(uint32_t address);

// The number of subscribers watching function entries (read without a lock).
extern uint32_t g_psx_guest_watching;
// The callee of the last call the interpreter made in line while entries were watched (0: none):
// raised once the run goes on into it. A call that leaves the run is raised by the dispatcher.
extern uint32_t g_psx_guest_pending_entry;
// The number of armed addresses; per 4 KiB page of the first 8 MiB of physical memory, whether an
// address in it is armed, and per word there the same; one flag for every address above; and the
// number armed for loads and stores.
#define PSX_GUEST_ARM_LOW 0x800000u
#define PSX_GUEST_ARM_WORDS (PSX_GUEST_ARM_LOW >> 7)
extern uint32_t g_psx_guest_arms;
extern uint32_t g_psx_guest_arm_pages[64];
extern uint32_t g_psx_guest_arm_words[PSX_GUEST_ARM_WORDS];
extern uint8_t g_psx_guest_arms_high;
extern uint32_t g_psx_guest_access_arms;
// Subscribers serving native code now (0: none is asked).
extern int32_t g_psx_guest_serving;

#ifdef __cplusplus
}

// psx_guest_events_add with the handlers that `set` fills into an empty subscriber.
template <class Set>
int psx_guest_subscribe(const char* name, int order, Set&& set)
{
    PsxGuestSubscriber handlers{};
    set(handlers);
    return psx_guest_events_add(name, order, &handlers);
}

[[gnu::always_inline]] inline bool psx_guest_entries_watched()
{
    return __atomic_load_n(&g_psx_guest_watching, __ATOMIC_RELAXED) != 0;
}

// Whether an address of pc's page may be armed (exact answer: psx_guest_events_armed).
[[gnu::always_inline]] inline bool psx_guest_page_armed(uint32_t pc)
{
    if (__builtin_expect(g_psx_guest_arms == 0, 1))
        return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < PSX_GUEST_ARM_LOW)
        return (g_psx_guest_arm_pages[phys >> 17] >> ((phys >> 12) & 31)) & 1u;
    return g_psx_guest_arms_high != 0;
}

// Whether anything is armed at the word pc (exact; the kinds: psx_guest_events_armed).
[[gnu::always_inline]] inline bool psx_guest_insn_armed(uint32_t pc)
{
    if (!psx_guest_page_armed(pc))
        return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < PSX_GUEST_ARM_LOW)
        return (g_psx_guest_arm_words[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
    return psx_guest_events_armed(pc) != 0;
}
#endif
