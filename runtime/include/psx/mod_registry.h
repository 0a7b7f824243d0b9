// The registry of plug-ins compiled into the program, of media preparers and of built-in
// resolvers. Three process-wide tables keyed by id, filled by static initialisers and start-up
// code and read by resolution, preparation, the plug-in audit and the mod runtime. Registration
// never raises: a refused registration answers false and changes nothing. No lock guards the
// tables; they are used from the main thread.
#pragma once

#include "psx/mod_package.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct CPUState;

namespace VelmoraV4 {

using ModPluginCallback = void (*)();
using ModFunctionEntryCallback = void (*)(CPUState* cpu, uint32_t address);
using ModFunctionFilterCallback = int (*)(CPUState* cpu, uint32_t address);
using ModInstructionCallback = void (*)(CPUState* cpu, uint32_t pc);
using ModMemoryAddressCallback = uint32_t (*)(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);

// A function-entry hook, a function filter (filter set, entry null; non-zero: the call is handled)
// or a native guest function (entry is the body; the address is physical).
struct ModFunctionEntryHook {
    uint32_t address = 0;
    ModFunctionEntryCallback entry = nullptr;
    ModFunctionFilterCallback filter = nullptr;
};

// An instruction hook, or a memory-address hook that chooses the effective address of a load or
// store; the address is physical.
struct ModInstructionHook {
    uint32_t address = 0;
    uint32_t expected_word = 0;
    ModInstructionCallback instruction = nullptr;
    ModMemoryAddressCallback memory_address = nullptr;
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback session_reset = nullptr;
    ModPluginCallback vblank = nullptr;
    std::vector<ModFunctionEntryHook> function_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

// What a media preparer receives.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature;
    std::filesystem::path disc_path;
    std::filesystem::path output_folder;
    std::filesystem::path base_folder;  // holds the mods root
    std::map<std::string, std::filesystem::path> inputs;  // input resource id -> path (empty when not chosen)
    ModPrepareProgress progress;
};

// Fills outputs (output resource id -> produced file) or sets error; true on success.
using ModPreparerFunction = std::function<bool(const ModPrepareContext& context,
                                               std::map<std::string, std::filesystem::path>& outputs,
                                               std::string& error)>;

struct MediaPreparer {
    ModPreparerFunction prepare;
    ModPreparerFunction prepare_alternate;  // may be empty
};

// What a built-in resolver sees of the plan being built.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& packages;  // the active packages by id
    const std::map<std::string, ModSelection>& selections;     // the effective selections
};

using ModBuiltinResolver = std::function<bool(const ModPackage& package, const ModSelection& selection,
                                              const ModBuiltinResolverContext& context,
                                              std::vector<ModResolution::Write>& writes,
                                              std::vector<std::string>& errors)>;

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
// At most one function hook (entry or filter) per plug-in and physical address; address 0 never.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFunctionFilterCallback callback);
// A word-aligned address whose physical part lies in 0x0F000000-0x0FFFFFFF, unique over all
// plug-ins.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModFunctionEntryCallback body);
// A word-aligned address in main RAM; one instruction-hooks entry per plug-in and address.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t expected_word,
                                     ModInstructionCallback callback);
// word must be a load or store; one entry per plug-in, address and word.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        ModMemoryAddressCallback callback);
bool mod_register_media_preparer(const std::string& id, ModPreparerFunction prepare,
                                 ModPreparerFunction prepare_alternate);
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);

// A record exists with any callback or hook.
bool mod_plugin_registered(const std::string& id);
// Ascending ids of the plug-ins with an activation, session-reset or vblank callback, a function
// hook or a guest function: those a package must declare to be of use.
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();
// The registered preparer or built-in resolver, or null.
const MediaPreparer* mod_media_preparer(const std::string& id);
const ModBuiltinResolver* mod_builtin_resolver(const std::string& id);

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace VelmoraV4

// The unmangled registration entries for plug-in code are in psx/mod_api.h.
#include "psx/mod_api.h"
