// NCLIP on precise screen positions: when the integer area's sign disagrees with the sign of the
// cross product of the precise FIFO entries, the precise sign may stand in for it.
#include "precision_internal.h"

#include "psx/gte_neighbours.h"
#include "psx/overlays.h"
#include "psx/pgxp.h"

#include <cstdint>

namespace {

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

// No precise answer is latched past the command that computed it, so there is nothing to clear.
void Velmora::GTE::nclip_clear_precise_latches() {}

extern "C" int32_t gte_nclip_precise_mac0(int32_t mac0, const uint32_t* sxy, const uint16_t*, uint32_t)
{
    using namespace Velmora::GTE;
    if (!gte_geometry_correction_enabled() || s_gte_replay_sandbox || s_speculative_depth > 0 ||
        psx_overlay_shadow_diff_active())
        return mac0;
    int64_t v = 0;
    if (!pgxp_gte_nclip_precise(sxy[0], sxy[1], sxy[2], &v) || v == 0 || sign_of(v) == sign_of(mac0))
        return mac0;
    const int culling = pgxp_culling();
    if (culling) {
        // The 16.16 cross product scaled back to whole pixels, at least 1 and within 31 bits.
        const uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        uint64_t pixels = (mag + (uint64_t(1) << 31)) >> 32;
        if (pixels < 1)
            pixels = 1;
        if (pixels > 0x7FFFFFFF)
            pixels = 0x7FFFFFFF;
        mac0 = sign_of(v) * int32_t(pixels);
    }
    pgxp_note_nclip(1, culling);
    return mac0;
}
