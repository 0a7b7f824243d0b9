// The plug-in, media-preparer and built-in-resolver tables. Each is a function-local static so
// that static initialisers in any translation unit can register before main.
#include "psx/mod_registry.h"

#include "psx/mod_values.h"

namespace VelmoraV4 {

namespace {

// Masking with kPhysicalMask drops the segment bits, so the mirrors of one location compare equal;
// kInstructionMask also clears the two low bits.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kInstructionMask = 0x1FFFFFFC;
constexpr uint32_t kHighestGuestAddress = 0xBFFFFFFF;
// Guest functions served natively live in an address range no console memory occupies.
constexpr uint32_t kGuestFunctionFirst = 0x0F000000;
constexpr uint32_t kGuestFunctionLast = 0x0FFFFFFF;
constexpr uint32_t kMainRamEnd = 0x00800000;

// Entries of a std::map do not move when others are added, so a pointer from find_plugin survives
// later registrations, though not a clear. Iteration runs in id order, whatever order the static
// initialisers ran in.
std::map<std::string, RegisteredPlugin>& plugins()
{
    static std::map<std::string, RegisteredPlugin> table;
    return table;
}

std::map<std::string, MediaPreparer>& preparers()
{
    static std::map<std::string, MediaPreparer> table;
    return table;
}

std::map<std::string, ModBuiltinResolver>& resolvers()
{
    static std::map<std::string, ModBuiltinResolver> table;
    return table;
}

const RegisteredPlugin* find_plugin(const std::string& id)
{
    const auto it = plugins().find(id);
    return it == plugins().end() ? nullptr : &it->second;
}

// The member pointer chooses which callback of the plug-in is set, so one body serves all four
// kinds. The first registration of a kind wins and a second is refused, while the same id may
// still fill its other slots. The lookup uses find_plugin because operator[] would create an entry
// even for a refused call.
bool set_callback(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot)
{
    if (!valid_mod_id(id) || !callback)
        return false;
    if (const RegisteredPlugin* existing = find_plugin(id); existing && existing->*slot)
        return false;
    plugins()[id].*slot = callback;
    return true;
}

// Entry and filter hooks share one list, so an id can have one or the other at an address but not
// both. Duplicates are compared by physical address: after 0x80010000, 0xA0010000 is refused for
// the same id. Another id may hook the same place. The address is stored as it was given, segment
// bits included.
bool add_function_hook(const std::string& id, uint32_t address, ModFunctionEntryCallback entry,
                       ModFunctionFilterCallback filter)
{
    if (!valid_mod_id(id) || (!entry && !filter) || address == 0)
        return false;
    if (const RegisteredPlugin* existing = find_plugin(id))
        for (const ModFunctionEntryHook& hook : existing->function_hooks)
            if ((hook.address & kPhysicalMask) == (address & kPhysicalMask))
                return false;
    plugins()[id].function_hooks.push_back({address, entry, filter});
    return true;
}

// The address rules shared by instruction and memory-address hooks.
bool instruction_address_ok(uint32_t address)
{
    // Requires word alignment and a location in the main RAM window. 0x80012340 reduces to
    // 0x00012340 and passes; 0xBFC00000 reduces to 0x1FC00000 and fails.
    return address % 4 == 0 && address <= kHighestGuestAddress && (address & kInstructionMask) < kMainRamEnd;
}

// Recognises MIPS loads and stores by the top six bits, including the unaligned forms and the GTE
// transfers LWC2 (0x32) and SWC2 (0x3A). For example 0x8FBF0010 has opcode 0x23, a load word, and
// is accepted.
bool load_or_store(uint32_t word)
{
    const uint32_t op = word >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback)
{
    return set_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback callback)
{
    return set_callback(id, callback, &RegisteredPlugin::session_reset);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback)
{
    return set_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback)
{
    return set_callback(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback callback)
{
    return callback && add_function_hook(id, address, callback, nullptr);
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback callback)
{
    return callback && add_function_hook(id, address, nullptr, callback);
}

// Accepts an address whose physical form lies in the reserved range, so 0x8F000010 is stored as
// 0x0F000010. Unlike the hooks, which are checked within one id, this is checked against every
// plug-in, because one address can have only one body.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback body)
{
    if (!valid_mod_id(id) || !body || address > kHighestGuestAddress || address % 4 != 0)
        return false;
    const uint32_t physical = address & kPhysicalMask;
    if (physical < kGuestFunctionFirst || physical > kGuestFunctionLast)
        return false;
    for (const auto& [other, plugin] : plugins())
        for (const ModFunctionEntryHook& function : plugin.guest_functions)
            if (function.address == physical)
                return false;
    plugins()[id].guest_functions.push_back({physical, body, nullptr});
    return true;
}

// The expected word is stored with the hook but not compared with guest memory here. A second
// instruction hook of the same id at that address is refused even if its word differs.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected_word,
                                     ModInstructionCallback callback)
{
    if (!valid_mod_id(id) || !callback || !instruction_address_ok(address))
        return false;
    const uint32_t physical = address & kInstructionMask;
    if (const RegisteredPlugin* existing = find_plugin(id))
        for (const ModInstructionHook& hook : existing->instruction_hooks)
            if (hook.address == physical)
                return false;
    plugins()[id].instruction_hooks.push_back({physical, expected_word, callback, nullptr});
    return true;
}

// Only a load or store has an address to change, so other words are refused at registration. The
// word is part of the identity: the same id may register the same address again with a different
// word.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        ModMemoryAddressCallback callback)
{
    if (!load_or_store(word) || !valid_mod_id(id) || !callback || !instruction_address_ok(address))
        return false;
    const uint32_t physical = address & kInstructionMask;
    if (const RegisteredPlugin* existing = find_plugin(id))
        for (const ModInstructionHook& hook : existing->instruction_hooks)
            if (hook.memory_address && hook.address == physical && hook.expected_word == word)
                return false;
    plugins()[id].instruction_hooks.push_back({physical, word, nullptr, callback});
    return true;
}

// The main function is required, the alternate one may be empty; prepare_resources treats a
// request for an empty one as a failed preparer. A second registration under the same id is
// refused and the first stays.
bool mod_register_media_preparer(const std::string& id, ModPreparerFunction prepare, ModPreparerFunction prepare_alternate)
{
    if (!valid_mod_id(id) || !prepare || preparers().count(id) != 0)
        return false;
    preparers().emplace(id, MediaPreparer{std::move(prepare), std::move(prepare_alternate)});
    return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver)
{
    if (!valid_mod_id(id) || !resolver || resolvers().count(id) != 0)
        return false;
    resolvers().emplace(id, std::move(resolver));
    return true;
}

bool mod_plugin_registered(const std::string& id)
{
    const RegisteredPlugin* p = find_plugin(id);
    return p && (p->savestate || p->activation || p->session_reset || p->vblank || !p->function_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<std::string> mod_registered_plugin_ids()
{
    std::vector<std::string> ids;
    for (const auto& [id, p] : plugins())
        if (p.activation || p.session_reset || p.vblank || !p.function_hooks.empty() || !p.guest_functions.empty())
            ids.push_back(id);
    return ids;
}

// Returns a copy, so the caller may keep the list while plug-ins go on registering. An unknown id
// gives an empty list, as in the two functions after it.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id)
{
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->function_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id)
{
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id)
{
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// An unknown id or one without this callback is silently skipped, so callers need not ask first.
// The vblank and savestate versions do the same.
void mod_invoke_activation_plugin(const std::string& id)
{
    if (const RegisteredPlugin* p = find_plugin(id); p && p->activation)
        p->activation();
}

void mod_invoke_vblank_plugin(const std::string& id)
{
    if (const RegisteredPlugin* p = find_plugin(id); p && p->vblank)
        p->vblank();
}

void mod_invoke_savestate_plugin(const std::string& id)
{
    if (const RegisteredPlugin* p = find_plugin(id); p && p->savestate)
        p->savestate();
}

void mod_reset_plugin_sessions()
{
    for (const auto& [id, p] : plugins())
        if (p.session_reset)
            p.session_reset();
}

const MediaPreparer* mod_media_preparer(const std::string& id)
{
    const auto it = preparers().find(id);
    return it == preparers().end() ? nullptr : &it->second;
}

// The result points into the table and stays valid while other resolvers are added, but not after
// mod_clear_builtin_resolvers_for_tests.
const ModBuiltinResolver* mod_builtin_resolver(const std::string& id)
{
    const auto it = resolvers().find(id);
    return it == resolvers().end() ? nullptr : &it->second;
}

void mod_clear_plugins_for_tests() { plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { resolvers().clear(); }

}  // namespace VelmoraV4

extern "C" int psx_mod_register_activation_plugin(const char* id, void (*callback)(void))
{
    // The null test has to come first, because building the std::string parameter from a null
    // pointer is undefined. A null callback needs no test here; set_callback refuses it. The same
    // holds for the other C entry points below.
    return id && VelmoraV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_session_reset_plugin(const char* id, void (*callback)(void))
{
    return id && VelmoraV4::mod_register_session_reset_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void))
{
    return id && VelmoraV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void))
{
    return id && VelmoraV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}
