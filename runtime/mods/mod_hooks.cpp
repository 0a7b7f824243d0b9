// Plug-in activation and the hook tables the machine core consults: function entries and filters,
// natively served guest functions, instruction and memory-address hooks, the game's own netplay
// hooks, the vblank callbacks and the hook context that tells the plug-in interface who runs.
#include "mod_runtime_state.h"

#include "host/launch_timing.h"
#include "psx/cpu_state.h"
#include "psx/env_switch.h"
#include "psx/gpu_ws_config.h"
#include "psx/guest_events.h"
#include "psx/hd_textures.h"
#include "psx/memory.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"
#include "psx/mod_upcalls.h"
#include "psx/netplay.h"
#include "psx/pad_ext.h"
#include "psx/savestate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// These counts are cheap gates: the callbacks below and the lookups themselves test them before
// searching a table. They must be refreshed whenever a table changes, or hooks are skipped.
int32_t g_psx_mod_guest_functions = 0;
int32_t g_psx_mod_instruction_hooks = 0;
int32_t g_psx_mod_function_entry_hooks = 0;

namespace VelmoraV4 {

// Above zero while a local-view render scope is open, which lets hooks_open admit plug-in hooks
// during own-view netplay.
int32_t g_mod_local_view_scope_depth = 0;

namespace {

// Drops the segment bits, so 0x80012340 and its uncached alias 0xA0012340 both become 0x00012340
// and match the same hook.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
// Higher addresses must be turned away before masking: 0xFFFE0130 would otherwise become
// 0x1FFE0130 and could match a hook that was set elsewhere.
constexpr uint32_t kHighestGuestAddress = 0xBFFFFFFF;

// One record type serves three tables. Plug-in hooks may carry an entry, a filter or both; guest
// functions keep their body in entry; the game's netplay hooks have no plugin. The address is
// already masked. The plugin pointer refers into the committed plan's plug-in list, so the tables
// must be rebuilt when that list changes.
struct ActiveFunctionEntryHook {
    uint32_t address = 0;
    ModFunctionEntryCallback entry = nullptr;
    ModFunctionFilterCallback filter = nullptr;
    const ModResolution::Plugin* plugin = nullptr;
};

// The hook acts only where the instruction word equals expected_word. Either callback may be null,
// and each lookup skips the records that lack the kind it needs.
struct ActiveInstructionHook {
    uint32_t address = 0;
    uint32_t expected_word = 0;
    ModInstructionCallback instruction = nullptr;
    const ModResolution::Plugin* plugin = nullptr;
    ModMemoryAddressCallback memory_address = nullptr;
};

// A function-local static is built on first use, so a registration made during another file's
// static initialisation already finds a working table. The other three tables follow the same
// pattern.
std::vector<ActiveFunctionEntryHook>& function_entry_table()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook>& guest_function_table()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveInstructionHook>& instruction_table()
{
    static std::vector<ActiveInstructionHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook>& game_netplay_table()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

// The first depth counts open plug-in callbacks at function entries, the second those running for
// host output on a CPU copy. They are kept apart because the host-output one restricts what a
// plug-in may do.
int32_t s_function_entry_depth = 0;
int32_t s_host_output_depth = 0;
uint64_t s_vblanks = 0;

// Binary search, so the table must be sorted by address. The result may be the end or a hook at a
// higher address; callers test both and then walk on while the address stays equal.
template <typename T>
typename std::vector<T>::const_iterator first_at(const std::vector<T>& table, uint32_t physical)
{
    return std::lower_bound(table.begin(), table.end(), physical,
                            [](const T& hook, uint32_t address) { return hook.address < address; });
}

// Plug-in and game netplay hooks share one gate because psx_mod_function_entry serves both tables.
void publish_function_entry_count()
{
    g_psx_mod_function_entry_hooks = int32_t(function_entry_table().size() + game_netplay_table().size());
}

// The machine raises the hooks at the addresses armed for them.
int hooks_reached(void*, CPUState* cpu, uint32_t address)
{
    // Native guest functions come first. When one serves the address, the entry hooks there are
    // not run.
    return (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(cpu, address)) ||
           (g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, address));
}

uint32_t hooks_instruction(void*, CPUState* cpu, uint32_t pc, uint32_t word)
{
    // Hooks see the word as it was passed in; an immediate patch is applied after them and affects
    // only the returned word.
    if (g_psx_mod_instruction_hooks)
        psx_mod_instruction(cpu, pc, word);
    return g_psx_mod_immediate_live ? psx_mod_immediate_patch(pc, word) : word;
}

uint32_t hooks_access(void*, CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address)
{
    return g_psx_mod_instruction_hooks ? psx_mod_memory_address(cpu, pc, word, address) : address;
}

int hooks_id()
{
    // The static makes the subscription happen once, and later calls return the same id.
    static const int id = psx_guest_subscribe("mod hooks", PSX_GUEST_ORDER_SERVE, [](PsxGuestSubscriber& s) {
        s.reached = hooks_reached;
        s.instruction = hooks_instruction;
        s.access = hooks_access;
    });
    return id;
}

// Every address a table holds is armed for what it hooks there, the live immediate sites too.
void arm_hooks()
{
    const int id = hooks_id();
    // Disarming first removes addresses that no table holds any more. Everything still wanted must
    // therefore be armed again below, including hooks that did not change.
    psx_guest_events_disarm_all(id);
    // Arming is by whole word, so a hook at 0x12346 is armed at 0x12344; the lookup still compares
    // the full address.
    for (const ActiveFunctionEntryHook& hook : function_entry_table())
        psx_guest_events_arm(id, hook.address & ~3u, PSX_GUEST_ARM_ENTRY);
    for (const ActiveFunctionEntryHook& hook : guest_function_table())
        psx_guest_events_arm(id, hook.address & ~3u, PSX_GUEST_ARM_ENTRY);
    for (const ActiveFunctionEntryHook& hook : game_netplay_table())
        psx_guest_events_arm(id, hook.address & ~3u, PSX_GUEST_ARM_ENTRY);
    for (const ActiveInstructionHook& hook : instruction_table())
        psx_guest_events_arm(id, hook.address, (hook.instruction ? PSX_GUEST_ARM_INSN : 0u) |
                                                   (hook.memory_address ? PSX_GUEST_ARM_ACCESS : 0u));
    // The disarm above also took away the immediate sites, which are kept outside these tables.
    if (g_psx_mod_immediate_live)
        mod_immediate_arm_sites(id);
}

// Hooks act unless the own-view netplay plan is on and no local-view render scope is open.
bool hooks_open(const RuntimeMods& mods) { return !mods.netplay_view || g_mod_local_view_scope_depth > 0; }

// Side-effect-free readers and dropping writers for a host-output callback's CPU state copy.
uint32_t peek_word(uint32_t address)
{
    // An address that cannot be peeked reads as zero.
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}
// Picks the half out of the aligned little-endian word: with 0x44332211 in memory, address offset
// 2 shifts by 16 and gives 0x4433. The byte reader does the same in steps of 8, so offset 1 gives
// 0x22.
uint32_t peek_half(uint32_t address) { return (peek_word(address) >> ((address & 2) * 8)) & 0xFFFF; }
uint32_t peek_byte(uint32_t address) { return (peek_word(address) >> ((address & 3) * 8)) & 0xFF; }
void drop_write(uint32_t, uint32_t) {}

bool game_hooks_offline()
{
    // Exactly "1" lets the game's netplay hooks run without a netplay session; unset or other text
    // does not.
    static PsxEnvSwitch s_probe{"PSX_GAME_FILTER_OFFLINE_PROBE",
                                [](const char* value) -> int64_t { return value && std::strcmp(value, "1") == 0; }};
    return psx_env_get(&s_probe) != 0;
}

// Registering the same address, entry and filter again succeeds without adding a second record, so
// the callback does not run twice. These hooks belong to the game and not to a plug-in, and
// mod_clear_active_hooks leaves them in place.
int register_game_netplay_hook(uint32_t address, ModFunctionEntryCallback entry, ModFunctionFilterCallback filter)
{
    if (address == 0)
        return 0;
    const uint32_t physical = address & kPhysicalMask;
    std::vector<ActiveFunctionEntryHook>& table = game_netplay_table();
    for (const ActiveFunctionEntryHook& hook : table)
        if (hook.address == physical && hook.entry == entry && hook.filter == filter)
            return 1;
    table.push_back({physical, entry, filter, nullptr});
    // first_at needs address order, and the stable sort keeps hooks at one address in the order
    // they were registered.
    std::stable_sort(table.begin(), table.end(),
                     [](const ActiveFunctionEntryHook& a, const ActiveFunctionEntryHook& b) {
                         return a.address < b.address;
                     });
    publish_function_entry_count();
    // Armed at once, because a registration may come long after the last arm_hooks.
    psx_guest_events_arm(hooks_id(), physical & ~3u, PSX_GUEST_ARM_ENTRY);
    return 1;
}

// The CPU state resumes at the caller of the hooked function.
void resume_at_caller(CPUState* cpu) { cpu->pc = cpu->gpr[PSX_REG_RA]; }

}  // namespace

// Sets who is running and returns what was set before, so callbacks can nest. Clearing finished
// keeps an outer hook's request from being taken for the inner one's. Pass the result to
// mod_hook_leave. A null cpu makes psx_mod_finish_function refuse for the length of the callback.
ModHookContext mod_hook_enter(const ModResolution::Plugin* plugin, CPUState* cpu)
{
    RuntimeMods& mods = mod_runtime_state();
    ModHookContext saved;
    saved.plugin = mods.current_plugin;
    saved.cpu = mods.current_cpu;
    saved.finished = mods.finished;
    mods.current_plugin = plugin;
    mods.current_cpu = cpu;
    mods.finished = false;
    return saved;
}

// Puts back the outer hook's finished flag too, so a caller that needs the inner one must read it
// before this call.
void mod_hook_leave(const ModHookContext& saved)
{
    RuntimeMods& mods = mod_runtime_state();
    mods.current_plugin = saved.plugin;
    mods.current_cpu = saved.cpu;
    mods.finished = saved.finished != 0;
}

// Counts per entry name, whatever the reason, and prints the 1st, 601st, 1201st rejection and so
// on, so that a call failing every frame does not flood the output. The count is copied under the
// lock and printed outside it.
void mod_call_rejected(const char* entry, const char* reason)
{
    static std::mutex lock;
    static std::map<std::string, unsigned long long> counts;
    unsigned long long n;
    {
        std::lock_guard<std::mutex> guard(lock);
        n = ++counts[entry];
    }
    if (n % 600 == 1)
        std::fprintf(stderr, "velmora: mod call %s rejected: %s (%llu so far)\n", entry, reason, n);
}

// Under the own-view plan, writes are blocked during a host-output callback and also whenever the
// current plug-in is marked netplay_host_output, whichever of its callbacks is running.
bool mod_host_output_write_blocked()
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.netplay_view)
        return false;
    return s_host_output_depth > 0 || (mods.current_plugin && mods.current_plugin->netplay_host_output);
}

// The game's netplay hooks are kept, which is why the entry count is recomputed instead of zeroed
// and arm_hooks still has work to do.
void mod_clear_active_hooks()
{
    function_entry_table().clear();
    guest_function_table().clear();
    instruction_table().clear();
    publish_function_entry_count();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
    arm_hooks();
}

// Goes through the full rebuild, since arm_hooks is where the immediate sites are armed along with
// the tables.
void mod_immediate_sites_changed() { arm_hooks(); }

}  // namespace VelmoraV4

using namespace VelmoraV4;

static_assert(sizeof(ModHookContext) <= sizeof(ModFunctionEntryContext), "the core's record holds the context");
// The context is moved in and out of the core's raw bytes with memcpy, which is valid only for a
// trivially copyable type.
static_assert(std::is_trivially_copyable_v<ModHookContext>);

// Session settings that plug-ins can make are reset first, then the activation callbacks run, and
// the hook tables are rebuilt last. The resets happen even without a usable plan.
extern "C" void mod_runtime_activate_plugins(void)
{
    HostLaunchTimingScope activation(kLaunchPluginActivation, nullptr, nullptr);
    mod_reset_plugin_sessions();
    psx_mod_set_disc_request_provider(nullptr);
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();

    RuntimeMods& mods = mod_runtime_state();
    if (mods.initialized && mods.committed.ok) {
        mods.disc_extents.clear();
        mods.audio_tracks.clear();
        mods.extent_base_lba = 0;
        mods.activating = true;
        psx_mod_immediate_begin_activation();
        for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
            HostLaunchTimingScope callback(kLaunchPluginCallback, plugin.package_id.c_str(),
                                           plugin.feature_id.c_str());
            // No CPU state exists for an activation callback, but the current plug-in is set so
            // that calls it makes can be attributed to it.
            const ModHookContext saved = mod_hook_enter(&plugin, nullptr);
            mod_invoke_activation_plugin(plugin.id);
            mod_hook_leave(saved);
            callback.set_completed(true);
        }
        psx_mod_immediate_end_activation();
        mods.activating = false;

        // Hooks are collected only after the last activation callback has returned, so the tables
        // are not rebuilt while callbacks run.
        mod_clear_active_hooks();
        auto& entries = function_entry_table();
        auto& functions = guest_function_table();
        auto& instructions = instruction_table();
        // Hooks are appended in plan order, and their plugin pointers refer to this list's
        // elements; the loop variable must stay a reference.
        for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
            for (const ModFunctionEntryHook& hook : mod_function_entry_hooks(plugin.id))
                entries.push_back({hook.address & kPhysicalMask, hook.entry, hook.filter, &plugin});
            for (const ModFunctionEntryHook& function : mod_guest_functions(plugin.id))
                functions.push_back({function.address & kPhysicalMask, function.entry, nullptr, &plugin});
            for (const ModInstructionHook& hook : mod_instruction_hooks(plugin.id))
                instructions.push_back(
                    {hook.address & kPhysicalMask, hook.expected_word, hook.instruction, &plugin, hook.memory_address});
        }
        const auto by_address = [](const auto& a, const auto& b) { return a.address < b.address; };
        // Stable sorting preserves plan order among hooks at one address, and that order decides
        // who runs first. Guest functions need address order alone, because dispatch takes a
        // single record.
        std::stable_sort(entries.begin(), entries.end(), by_address);
        std::sort(functions.begin(), functions.end(), by_address);
        std::stable_sort(instructions.begin(), instructions.end(), by_address);
        // The gates and the armed addresses are brought up to date once the tables are complete
        // and sorted.
        publish_function_entry_count();
        g_psx_mod_guest_functions = int32_t(functions.size());
        g_psx_mod_instruction_hooks = int32_t(instructions.size());
        arm_hooks();
    }
    activation.set_completed(true);
}

// The count advances on every call, even when no plan is active. Callbacks are left out under the
// own-view netplay plan.
extern "C" void mod_runtime_on_vblank(void)
{
    ++s_vblanks;
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.committed.ok || mods.netplay_view)
        return;
    for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
        const ModHookContext saved = mod_hook_enter(&plugin, nullptr);
        mod_invoke_vblank_plugin(plugin.id);
        mod_hook_leave(saved);
    }
}

extern "C" uint64_t mod_runtime_vblank_count(void) { return s_vblanks; }

// Returns 1 when a hook has taken the place of the function, with pc already set to the caller,
// and 0 when the guest code should run. Plug-in hooks come first; the game's netplay hooks follow
// only if none of them handled the call.
extern "C" int psx_mod_function_entry(CPUState* cpu, uint32_t address)
{
    if (!cpu || g_psx_mod_function_entry_hooks == 0)
        return 0;
    RuntimeMods& mods = mod_runtime_state();
    const uint32_t physical = address & kPhysicalMask;
    const std::vector<ActiveFunctionEntryHook>& table = function_entry_table();
    if (hooks_open(mods)) {
        for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
            const ModHookContext saved = mod_hook_enter(it->plugin, cpu);
            ++s_function_entry_depth;
            if (it->entry)
                it->entry(cpu, address);
            // Must be read before mod_hook_leave, which restores the outer flag. If the entry
            // callback has finished the function, the filter is not asked.
            const int handled = mods.finished || (it->filter && it->filter(cpu, address));
            --s_function_entry_depth;
            mod_hook_leave(saved);
            // The first hook to handle the call ends the walk: later hooks at this address, the
            // game's included, do not run.
            if (handled) {
                resume_at_caller(cpu);
                return 1;
            }
        }
    } else {
        for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
            // With hooks closed, only entry callbacks of host-output plug-ins run. Filters are not
            // consulted, so nothing here can replace the function.
            if (!it->entry || !it->plugin || !it->plugin->netplay_host_output)
                continue;
            // The callback works on a copy, so its register changes are discarded, and the memory
            // functions are exchanged for peeks and dropped writes. Guest state therefore does not
            // change through this view.
            CPUState view = *cpu;
            view.read_word = peek_word;
            view.read_half = peek_half;
            view.read_byte = peek_byte;
            view.write_word = drop_write;
            view.write_half = drop_write;
            view.write_byte = drop_write;
            const ModHookContext saved = mod_hook_enter(it->plugin, &view);
            // While this is raised, psx_mod_host_output_scope reports true and
            // psx_mod_finish_function refuses.
            ++s_host_output_depth;
            it->entry(&view, address);
            --s_host_output_depth;
            mod_hook_leave(saved);
        }
    }

    const std::vector<ActiveFunctionEntryHook>& game = game_netplay_table();
    // Outside a netplay session the game's hooks stay idle unless the probe switch is on.
    if (game.empty() || (!psx_netplay_active() && !game_hooks_offline()))
        return 0;
    // These run without a plug-in context on the real CPU state, and only a filter's return value
    // can end the function.
    for (auto it = first_at(game, physical); it != game.end() && it->address == physical; ++it) {
        if (it->entry)
            it->entry(cpu, address);
        if (it->filter && it->filter(cpu, address)) {
            resume_at_caller(cpu);
            return 1;
        }
    }
    return 0;
}

// Runs a native body in place of the guest function and returns 1 if it did. One record is used
// per address.
extern "C" int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address)
{
    if (address > kHighestGuestAddress || !cpu || g_psx_mod_guest_functions == 0 ||
        !hooks_open(mod_runtime_state()))
        return 0;
    const std::vector<ActiveFunctionEntryHook>& table = guest_function_table();
    const uint32_t physical = address & kPhysicalMask;
    const auto it = first_at(table, physical);
    if (it == table.end() || it->address != physical)
        return 0;
    const ModHookContext saved = mod_hook_enter(it->plugin, cpu);
    it->entry(cpu, address);
    // Set after the body, so a pc the body wrote is overwritten. The return address register must
    // hold the caller when the body returns.
    resume_at_caller(cpu);
    mod_hook_leave(saved);
    return 1;
}

extern "C" void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word)
{
    if (pc > kHighestGuestAddress || !cpu || g_psx_mod_instruction_hooks == 0 || !hooks_open(mod_runtime_state()))
        return;
    const std::vector<ActiveInstructionHook>& table = instruction_table();
    const uint32_t physical = pc & kPhysicalMask;
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        // Both the passed word and the one now in memory must match, so other code loaded at the
        // same address does not trigger the hook.
        if (!it->instruction || word != it->expected_word || psx_mod_read_word(pc) != it->expected_word)
            continue;
        const uint32_t resume = cpu->pc;
        // The null cpu in the context means an instruction hook cannot finish a function, although
        // it receives the CPU state as an argument.
        const ModHookContext saved = mod_hook_enter(it->plugin, nullptr);
        it->instruction(cpu, pc);
        mod_hook_leave(saved);
        // Register 0 always reads as zero on this CPU, so a value the callback left there must not
        // survive.
        cpu->gpr[0] = 0;
        // Control is redirected through function-entry hooks only; the interpreter keeps its pc.
        if (cpu->pc != resume) {
            cpu->pc = resume;
            psx_mod_counter_add("mod.instruction.pc_changed", 1);
            mod_call_rejected("psx_mod_instruction", "the hook changed the resume pc");
        }
    }
}

// Hooks at one pc form a chain: each gets the address chosen by the one before it, and the last
// accepted choice is returned. Without a match the address comes back unchanged.
extern "C" uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address)
{
    if (pc > kHighestGuestAddress || !cpu || g_psx_mod_instruction_hooks == 0 || !hooks_open(mod_runtime_state()))
        return address;
    const std::vector<ActiveInstructionHook>& table = instruction_table();
    const uint32_t physical = pc & kPhysicalMask;
    uint32_t result = address;
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (!it->memory_address || word != it->expected_word || psx_mod_read_word(pc) != it->expected_word)
            continue;
        const ModHookContext saved = mod_hook_enter(it->plugin, nullptr);
        const uint32_t chosen = it->memory_address(cpu, pc, word, result);
        mod_hook_leave(saved);
        // The low two bits must stay as they were: 0x80010002 may become 0x80020002 but not
        // 0x80020000. A rejected choice is dropped, and the next hook gets the previous address.
        if ((chosen & 3) != (result & 3)) {
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
            mod_call_rejected("psx_mod_memory_address", "the hook changed the address's alignment");
            continue;
        }
        result = chosen;
    }
    return result;
}

// Accepted only for the CPU state handed to the hook that is now running. It just sets a flag;
// psx_mod_function_entry reads it after the entry callback and then resumes at the caller.
extern "C" int psx_mod_finish_function(CPUState* cpu)
{
    RuntimeMods& mods = mod_runtime_state();
    if (s_host_output_depth > 0 && mods.netplay_view)
        return 0;
    if (!cpu || cpu != mods.current_cpu || !mods.current_plugin)
        return 0;
    mods.finished = true;
    return 1;
}

// True inside plug-in hooks run on the real CPU state at function entries; host-output callbacks,
// guest function bodies and the game's hooks do not raise this depth.
extern "C" int psx_mod_function_entry_active(void) { return s_function_entry_depth != 0; }

extern "C" int32_t psx_mod_host_output_scope(void)
{
    return s_host_output_depth > 0 && mod_runtime_state().netplay_view;
}

// Copies the running hook's state, with the depth that mod_hook_enter does not save. A null record
// just asks for the finished flag. The record is zeroed first, so bytes past the context have a
// fixed value.
extern "C" int mod_runtime_function_entry_context_save(ModFunctionEntryContext* record)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!record)
        return mods.finished;
    ModHookContext context;
    context.depth = s_function_entry_depth;
    context.plugin = mods.current_plugin;
    context.cpu = mods.current_cpu;
    context.finished = mods.finished ? 1 : 0;
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->bytes, &context, sizeof context);
    return context.finished;
}

// The record holds raw pointers to a plug-in and a CPU state, so it may be restored only while
// both still exist.
extern "C" void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record)
{
    if (!record)
        return;
    ModHookContext context;
    std::memcpy(&context, record->bytes, sizeof context);
    RuntimeMods& mods = mod_runtime_state();
    s_function_entry_depth = context.depth;
    mods.current_plugin = context.plugin;
    mods.current_cpu = context.cpu;
    mods.finished = context.finished != 0;
}

namespace {

// The machine core keeps the hook context across nested exceptions and sends a render pass's
// stores and device reads here; the GPU tells every vblank.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // Filled by position, so the order here must follow the members of PsxModUpcalls. The
    // initialiser runs during static initialisation, which connects the machine core without an
    // explicit call.
    const PsxModUpcalls upcalls = {mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_restore,
                                   psx_mod_function_entry_active,           psx_mod_host_output_scope,
                                   render_pass_store_to,                    render_pass_mmio_read_allowed};
    psx_core_set_mod_upcalls(&upcalls);
    PsxModVideoUpcalls video{};
    video.vblank = mod_runtime_on_vblank;
    psx_set_mod_video_upcalls(&video);
    // Subscribes now, so the id exists even if no hook is ever registered.
    hooks_id();
    return true;
}();

}  // namespace

extern "C" int psx_game_register_netplay_function_entry(uint32_t address, PsxModFunctionEntryFn entry)
{
    // A null callback is refused here, so a record in the game's table carries either an entry or
    // a filter.
    return entry ? register_game_netplay_hook(address, entry, nullptr) : 0;
}

extern "C" int psx_game_register_netplay_function_filter(uint32_t address, PsxModFunctionFilterFn filter)
{
    return filter ? register_game_netplay_hook(address, nullptr, filter) : 0;
}

namespace {

// Turns the registry's answer into 1 or 0 and logs a refusal, telling a null id apart from the
// other causes.
int registered(const char* entry, const char* id, bool ok)
{
    if (!ok)
        mod_call_rejected(entry, id ? "the registry refused the hook" : "null plug-in id");
    return ok ? 1 : 0;
}

}  // namespace

extern "C" int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModFunctionEntryFn entry)
{
    // The id is tested first, so the registry is not called with a null one. Address and callback
    // are checked here for entries and filters; the three registrations further down leave those
    // checks to the registry.
    return registered("psx_mod_register_function_entry_plugin", id,
                      id && address != 0 && entry && mod_register_function_entry_plugin(id, address, entry));
}

extern "C" int psx_mod_register_function_filter_plugin(const char* id, uint32_t address,
                                                       PsxModFunctionFilterFn filter)
{
    return registered("psx_mod_register_function_filter_plugin", id,
                      id && address != 0 && filter && mod_register_function_filter_plugin(id, address, filter));
}

extern "C" int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModFunctionEntryFn body)
{
    return registered("psx_mod_register_guest_function_plugin", id,
                      id && mod_register_guest_function_plugin(id, address, body));
}

extern "C" int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                                   PsxModInstructionFn callback)
{
    return registered("psx_mod_register_instruction_plugin", id,
                      id && mod_register_instruction_plugin(id, address, expected_word, callback));
}

extern "C" int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t expected_word,
                                                      PsxModMemoryAddressFn callback)
{
    return registered("psx_mod_register_memory_address_plugin", id,
                      id && mod_register_memory_address_plugin(id, address, expected_word, callback));
}

// Returns 1 when the session may go on. The resets and the online state come before activation, so
// settings made by the activation callbacks are not wiped and those callbacks already run under
// the new session's rules.
extern "C" int mod_runtime_begin_session(int online)
{
    mod_controller_source_reset();
    mod_pad_transform_reset();
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    psx_mod_internal_resolution_reset();
    mod_texture_banks_begin_session();
    render_pass_reset_session();
    gpu_ws_set_local_view_only(online && VelmoraV4::mod_runtime_netplay_view_active());
    psx_mod_immediate_begin_session(online);
    mod_runtime_activate_plugins();
    // Can be judged only after activation, when the plug-ins have had their chance to ask for
    // immediate changes.
    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "velmora: immediate-selector enhancements are offline-only\n");
        return 0;
    }
    // Savestates of this session are kept apart from those of other content; without a scope the
    // session runs with savestates refused.
    std::string scope, error;
    if (!VelmoraV4::mod_runtime_savestate_scope(scope, &error) || !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "velmora: cannot establish save-state scope: %s\n", error.c_str());
        return 0;
    }
    return 1;
}
