// The plug-ins' way to the HD texture layer: choose a texture pack folder from a resource of the
// running plug-in's feature, switch dumping, and reload the pack.
#include "psx/hd_textures.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <cstdio>

// Returns 1 once the pack is configured and 0 otherwise. Calls made from a host-output callback
// under the own-view netplay plan are refused before anything is touched.
extern "C" int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump)
{
    if (psx_mod_host_output_scope())
        return 0;
    char path[4096];
    // An unknown resource and one with an empty path are treated alike: the current setup stays
    // and the call fails.
    if (!resource || !psx_mod_current_resource_path(resource, path, sizeof path) || !path[0]) {
        std::fprintf(stderr, "velmora: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = {0};
    if (!gpu_hd_textures_configure(path, replacements != 0, dump != 0, error, sizeof error)) {
        std::fprintf(stderr, "velmora: HD textures: %s\n", error);
        return 0;
    }
    std::printf("velmora: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dump ? "on" : "off");
    return 1;
}

// Dumping can be switched only while a pack root is set, which the diagnostics report; otherwise
// the call returns 0 and changes nothing.
extern "C" int psx_mod_set_hd_texture_dump(int on)
{
    if (psx_mod_host_output_scope())
        return 0;
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !diag.root[0])
        return 0;
    gpu_hd_textures_set_dump_enabled(on != 0);
    return 1;
}

extern "C" int psx_mod_reload_hd_texture_pack(void)
{
    if (psx_mod_host_output_scope())
        return 0;
    char error[512] = {0};
    // The layer's own result is passed back, and its error text is printed on failure.
    const int result = gpu_hd_textures_reload(error, sizeof error);
    if (!result)
        std::fprintf(stderr, "velmora: HD textures: %s\n", error);
    return result;
}
