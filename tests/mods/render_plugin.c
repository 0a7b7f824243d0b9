/* A plug-in written in C against the plain plug-in interface: at every entry of the game's drawing
 * function it runs a render pass in which that same function draws the frame from another camera. */
#include "render_plugin.h"

#include "psx/cpu_state.h"
#include "psx/mod_api.h"

static uint32_t s_draw;
static uint32_t s_step;
static int s_passes;
static int s_kept;

static int draw_again(struct CPUState* cpu, void* user, uint32_t alpha)
{
    const uint32_t camera = *(const uint32_t*)user;
    (void)alpha;
    psx_mod_call_guest(cpu, s_draw, cpu->gpr[PSX_REG_RA], camera + s_step, 0, 0, 0);
    return 1;
}

/* The drawing inside the pass enters the hooked function again: that pass is refused as busy and
 * the function runs as usual. */
static void on_draw(struct CPUState* cpu, uint32_t address)
{
    RenderPassDesc desc = {sizeof desc, 0x8000, 0, 0, 320, 240};
    uint32_t camera = cpu->gpr[4];
    (void)address;
    ++s_passes;
    s_kept += psx_mod_render_pass(cpu, &desc, draw_again, &camera);
}

int render_plugin_register(uint32_t draw, uint32_t camera_step)
{
    s_draw = draw;
    s_step = camera_step;
    return psx_mod_register_function_entry_plugin(RENDER_PLUGIN_ID, draw, on_draw);
}

int render_plugin_passes(void) { return s_passes; }
int render_plugin_kept(void) { return s_kept; }
