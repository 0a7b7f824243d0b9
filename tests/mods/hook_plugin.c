/* A plug-in written in C against the plain plug-in interface: it hooks the functions of the
 * mod_hooks guest program at the addresses the test hands over. */
#include "hook_plugin.h"

#include "psx/cpu_state.h"
#include "psx/mod_api.h"

#include <stdlib.h>

static HookPluginSites s_sites;
static uint32_t s_factor = 1;
static int s_activations = 0;

/* mod_add(a, b) becomes a * b. */
static void on_add(struct CPUState* cpu, uint32_t address)
{
    (void)address;
    cpu->gpr[2] = cpu->gpr[4] * cpu->gpr[5];
    psx_mod_counter_add("hook_plugin.add", 1);
    psx_mod_finish_function(cpu);
}

/* mod_filtered(3) answers 300 without running; other arguments run the guest function. */
static int filter(struct CPUState* cpu, uint32_t address)
{
    (void)address;
    if (cpu->gpr[4] != 3)
        return 0;
    cpu->gpr[2] = 300;
    return 1;
}

/* The function served at 0x8F000000: its argument times the feature's "factor" option. */
static void served(struct CPUState* cpu, uint32_t address)
{
    (void)address;
    cpu->gpr[2] = cpu->gpr[4] * s_factor;
}

/* Before mod_pass's only instruction: its argument becomes 41. */
static void before_pass(struct CPUState* cpu, uint32_t pc)
{
    (void)pc;
    cpu->gpr[4] = 41;
}

/* mod_load reads the word of mod_redirect instead of the one it was given. */
static uint32_t redirect(const struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address)
{
    (void)cpu;
    (void)pc;
    (void)word;
    (void)address;
    return s_sites.redirect;
}

static void activate(void)
{
    char value[16];
    ++s_activations;
    s_factor = psx_mod_current_option_value("factor", value, sizeof value) ? (uint32_t)strtoul(value, NULL, 10) : 1;
}

int hook_plugin_register(const HookPluginSites* sites)
{
    int ok = 1;
    s_sites = *sites;
    ok &= psx_mod_register_activation_plugin(HOOK_PLUGIN_ID, activate);
    ok &= psx_mod_register_function_entry_plugin(HOOK_PLUGIN_ID, sites->add, on_add);
    ok &= psx_mod_register_function_filter_plugin(HOOK_PLUGIN_ID, sites->filtered, filter);
    ok &= psx_mod_register_guest_function_plugin(HOOK_PLUGIN_ID, 0x8F000000u, served);
    ok &= psx_mod_register_instruction_plugin(HOOK_PLUGIN_ID, sites->pass_insn, sites->pass_word, before_pass);
    ok &= psx_mod_register_memory_address_plugin(HOOK_PLUGIN_ID, sites->load_insn, sites->load_word, redirect);
    return ok;
}

int hook_plugin_activations(void) { return s_activations; }
uint32_t hook_plugin_factor(void) { return s_factor; }
