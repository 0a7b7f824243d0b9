// Guest time: one 64-bit count of guest CPU cycles, batched charges, and devices stepped lazily
// up to a deadline.
//
// Generated files and hot runtime files include psx/cycles_inline.h instead, which gives them
// static copies of the seven charging functions marked below; a file includes one or the other.
#pragma once

#include <stdint.h>

#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CYC_BATCH_MAX 64u          // largest batch outside generated code
#define PSX_CYC_DEADLINE_MAX 0x4000u   // devices are looked at at least this often
#define PSX_CYC_ACC_MAX 0x0FFFFFFFu    // local accumulator bound
#define PSX_GCP_CAPACITY 0x80000u

// Cycles counted so far; also the device clock while devices are serviced.
extern uint64_t psx_cycle_count;
// Charged cycles not yet added to the count, and the batch size at which a charge flushes.
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
// Optional external accumulator; null in normal operation.
extern uint32_t* g_psx_cyc_local_acc;
// Devices must be serviced when the count reaches it; 0 = at once.
extern uint64_t psx_next_service_cycle;
// A count that moves whenever a device is stepped or a service runs its host checks: a call that
// leaves it as it was raised no interrupt and wrote no RAM through a device.
extern uint64_t g_psx_devices_work;
// 1 while devices are being serviced: charges go straight to the count.
extern int32_t psx_in_device_service;
// Poll-proof charges below it may skip the device check (never set in normal operation).
extern uint64_t g_psx_cycle_fast_limit;
// Exact stepping: every advance takes the slow path, one cycle at a time.
extern int32_t g_event_step_conservative;
// Render pass or uncharged window: devices stand still.
extern int32_t g_psx_guest_time_frozen;
// Periodic sample hook, called from device service with the cycle and the periods elapsed.
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t periods);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;
// When set, every device service is counted.
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
// Device-time advances while the switch is on: count, cycles, and the largest since last reset.
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

// The one guest clock: count + batch + the local accumulator.
uint64_t psx_get_cycle_count(void);

#if !defined(PSX_CYC_STATIC_COPIES)
#define PSX_CYC_EXTERN_COPIES_DECLARED 1
// Instruction time, batched.
void psx_cyc_charge(uint32_t n);
// CPU time through the cycle scale, unbatched.
void psx_cpu_charge(uint32_t n);
// Device-side time: n cycles onto the count (pending batch merged), devices at the deadline.
void psx_advance_cycles(uint32_t n);
// The local accumulator and the batch into the count (block ends, outermost return).
void psx_cyc_batch_flush(void);
#endif

// Drops the batched cycles without charging them (scheduler restart).
void psx_cyc_batch_drop(void);
// The exact path: replay, frozen time, conservative stepping, netplay pumping.
void psx_advance_cycles_slow(uint32_t n);
// The devices stepped up to the count, each event at its cycle, all of them synced at return.
void psx_devices_service_to_now(void);
// The same for a deadline reached: while DMA steps by itself (an MDEC transfer's per-word events)
// and the other devices only pass time up to their next event, those may stay behind; anything
// that looks at them (a register access, a save, a digest, a distance asked) steps them first.
void psx_devices_service_due(void);
// The other devices left behind that way stepped up to the synced cycle.
void psx_devices_catch_up_others(void);
// Sets the deadline from the devices' next events; returns the distance.
uint32_t psx_devices_recompute_deadline(void);
// Before every I/O register access.
void psx_devices_mmio_sync(void);
// Before a read of a DMA or MDEC register, which only DMA's events change: DMA and every event due
// by now are stepped, the other devices may stay behind as at a deadline. A read that changes
// nothing (all but the MDEC's data port, which takes a word: takes_word) between events steps none.
void psx_devices_dma_read_sync(int takes_word);
// A guest waiting on a DMA channel's busy bit while only the MDEC's transfers step: before the
// translated word load at pc of a DMA or MDEC register (enter), and after it (turn, with `room`
// the words the line may run before it can stop, and `stop` its stop address). When the walk from the load shows that the
// guest's next access is the same load, the MDEC words due meanwhile are left to the next device
// service, the next access or anything that looks at the devices, which steps them as they would
// have been stepped at their own cycles.
void psx_devices_dma_wait_enter(uint32_t pc);
// Set while MDEC words are left owed that way (only then do the two calls do anything).
extern int32_t g_psx_dma_wait_owed;
void psx_devices_dma_wait_turn(const struct CPUState* ctx, uint32_t pc, uint32_t room, uint32_t stop);
// The loads since the start after which the words due were left owed that way.
uint64_t psx_devices_dma_wait_grants(void);
// Turns of such a wait made as counts alone, each counted as one more load the words were left
// owed after.
void psx_devices_dma_wait_count_turns(uint64_t turns);
// The load at which the words are left owed (1: none).
uint32_t psx_devices_dma_wait_pc(void);
// Which run of such loads, one after another with the words left owed throughout, the last belongs to.
uint64_t psx_devices_dma_wait_stretch(void);
// After a read of the MDEC's data port: the deadline is no longer known (its transfers move on),
// what is known of the other devices is.
void psx_devices_note_dma_read(void);
// Before a read of a register that changes only at device events (the interrupt controller's):
// when no device state changed since the deadline was computed but the passing of time, and no
// event, sample or periodic host check falls by now, the devices are stepped to now in one run and
// the deadline moves on without asking them again (1); otherwise 0 and the caller syncs in full.
// Plain stepping always syncs in full.
int psx_devices_event_read_sync(void);
// Reads of the interrupt controller that psx_devices_event_read_sync answered leaving idle devices
// behind, counted since start.
extern uint64_t g_psx_idle_reads;
// While the devices are idle and their next event known: the cycle (in *until) before which every
// read of the interrupt controller is answered that way, and the event cycle (in *event). 0 when
// such reads would step the devices or sync them in full now.
int psx_devices_idle_read_window(uint64_t* until, uint64_t* event);
// A device's state changed other than by the passing of time (a read with side effects): the next
// event is no longer known.
void psx_devices_note_change(void);
// A device may have scheduled an event other than by the passing of time (a register write, a host
// action): the deadline is taken again, so that the event is serviced at its cycle and not at the
// next catch-up that happens to come.
void psx_devices_reschedule(void);
// The cycle up to which the devices have been stepped.
uint64_t psx_devices_synced_cycle(void);
// Cycles from the devices' synced cycle to their nearest event of any kind, at least 1.
uint32_t psx_devices_cycles_to_next_event(void);
void psx_cycles_reset_for_boot(void);
// The next cycle the sample hook fires at (0 = not armed); part of a state, as it moves the
// service deadline.
uint64_t psx_cycles_next_sample(void);
void psx_cycles_set_next_sample(uint64_t cycle);
void psx_cycles_resync_after_restore(struct CPUState* ctx);
void psx_event_step_conservative_env_init(void);

// Substitutes a recorded count during a load/store replay.
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);

// Guest time saved across a render-pass freeze or an uncharged window.
typedef struct GuestCycleFreezeState {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_service;
    uint32_t defer_depth;
    uint32_t gcs_frac;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_open;
} GuestCycleFreezeState;

typedef void (*PsxFreezeOverrunFn)(uint64_t limit);

// 0 when state is null or time is already frozen. limit 0 = unlimited.
int psx_cycle_freeze_begin(GuestCycleFreezeState* state, uint64_t limit, PsxFreezeOverrunFn overrun);
void psx_cycle_freeze_end(const GuestCycleFreezeState* state);
int psx_cycle_uncharged_begin(GuestCycleFreezeState* state, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
// 1 when the window's cycles were discarded, 0 when it thawed (or state is null).
int psx_cycle_uncharged_end(const GuestCycleFreezeState* state);

// Called on the emulation thread at the watchdog step of the device service and at every service
// while guest time is frozen, so the host can notice that no frame comes; null removes it.
typedef void (*PsxStallPollFn)(void);
void psx_set_stall_poll(PsxStallPollFn fn);

// Extra catch-up points, for checks that device results do not depend on where catch-ups fall:
// next(user, now) is the next cycle after now at which the devices are to be caught up
// (UINT64_MAX: none; null: only events); with every_access, every I/O access catches them up in
// full. Null removes the probe.
typedef struct PsxSplitProbe {
    uint64_t (*next)(void* user, uint64_t now);
    void* user;
    int every_access;
} PsxSplitProbe;
void psx_cycles_set_split_probe(const PsxSplitProbe* probe);
const PsxSplitProbe* psx_cycles_split_probe(void);
// A probe whose points are drawn from seed after cycle `from`: runs of gaps of a few cycles, of up
// to a few thousand and of up to a tenth of a frame. One instance: the call starts it again.
const PsxSplitProbe* psx_cycles_random_split_probe(uint32_t seed, uint64_t from);
// The random probe's points guest time has passed since it was started.
uint64_t psx_cycles_random_splits_passed(void);

// The devices guest time steps, in their stepping order. Tests install fakes; null restores the
// machine's own.
typedef struct PsxTimeDevices {
    uint32_t (*cycles_to_vblank)(void);
    uint32_t (*timers_cycles_to_irq)(uint32_t irq_mask);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t irq_mask);
    uint32_t (*dma_cycles_to_event)(void);
    uint32_t (*sio_cycles_to_irq)(uint32_t irq_mask);
    uint32_t (*spu_cycles_to_sample)(void);
    void (*service_scheduled_events)(void);
    void (*sio_advance)(uint32_t cycles);
    void (*cdrom_advance)(uint32_t cycles);
    void (*dma_advance)(uint32_t cycles);
    void (*timers_advance)(uint32_t cycles);
    void (*interrupts_advance)(uint32_t cycles);
    void (*spu_sample_service)(void);
    // Nonzero when stepping up to the next event only passes time, so that one step over a span
    // leaves the devices as steps over its pieces would (null: never assumed).
    int (*nothing_in_flight)(void);
    // Cycles over which DMA may be stepped by itself while every other device only passes time
    // (0 or null: not now).
    uint32_t (*dma_alone_cycles)(void);
} PsxTimeDevices;
void psx_cycles_set_devices(const PsxTimeDevices* devices);

// Guest cycle profiler.
typedef struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;
    uint32_t fn_entry;
    uint32_t ra;
    uint32_t native_fn;
    uint32_t disp_fn;
    uint32_t weight;
    uint8_t phase;
    uint8_t flags;  // 1: a guest exception handler runs
} GuestCycleProfileSample;

uint32_t guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint64_t guest_cycle_profile_capacity(void);
int guest_cycle_profile_get(uint64_t seq, GuestCycleProfileSample* out);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame,
                                  uint64_t* count, uint64_t* weight_sum);

// Watchdog and starvation ring: nothing in this build.
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
void starvation_watchdog_check(void);
void starvation_watchdog_heartbeat(void);
void starvation_ring_record(uint32_t kind, uint32_t detail);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);
int starvation_ring_dump(const char* path);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t seq, void* out);

#ifdef __cplusplus
}
#endif
