/* The C test plug-in of the end-to-end mod test. */
#ifndef HOOK_PLUGIN_H
#define HOOK_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOOK_PLUGIN_ID "test.hooks"

/* Guest addresses (from the fixture's symbols) and the instruction words found there. */
typedef struct HookPluginSites {
    uint32_t add, filtered, pass_insn, pass_word, load_insn, load_word, redirect;
} HookPluginSites;

/* Registers every callback and hook under HOOK_PLUGIN_ID; 1 when all were taken. */
int hook_plugin_register(const HookPluginSites* sites);
int hook_plugin_activations(void);
uint32_t hook_plugin_factor(void);

#ifdef __cplusplus
}
#endif

#endif
