/* The C test plug-in of render transactions on a running game. */
#ifndef RENDER_PLUGIN_H
#define RENDER_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RENDER_PLUGIN_ID "test.render"

/* Hooks the game's drawing function at draw: every frame it draws is drawn once more inside a
 * render pass, from a camera camera_step further on. 1 when registered. */
int render_plugin_register(uint32_t draw, uint32_t camera_step);
/* Passes asked for (nested ones included) and passes kept. */
int render_plugin_passes(void);
int render_plugin_kept(void);

#ifdef __cplusplus
}
#endif

#endif
