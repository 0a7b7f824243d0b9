// The OpenXR back end of a build without an OpenXR runtime. Enabling fails with the stage
// "not_compiled"; the input, hands and surface records are still kept, validated and reset, and the
// tracking generation still advances, because the mod API and the diagnostics read them either way.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx/openxr.h"

namespace {

constexpr const char* kStageNotCompiled = "not_compiled";
constexpr uint32_t kAgeUnknown = 0xFFFFFFFFu;

PsxOpenXrInput s_input{};
PsxOpenXrHands s_hands{};
// Lives outside s_hands so that clearing the record can't restart the count.
uint64_t s_hands_sequence = 0;
PsxOpenXrStats s_stats = [] {
    PsxOpenXrStats st{};
    st.stage = kStageNotCompiled;
    return st;
}();
PsxOpenXrSurface s_surfaces[2]{};
uint8_t* s_surface_pixels[2]{};
// Bytes allocated per surface; grows on demand and returns to 0 only in full_reset.
uint64_t s_surface_capacity[2]{};
// Bit i is set while s_surfaces[i] holds an uploaded surface.
uint32_t s_surface_mask = 0;

// Each reset takes a new sequence number, so a reader can tell the record was replaced even though
// its contents are blank again.
void hands_reset(void)
{
    s_hands = PsxOpenXrHands{};
    s_hands.struct_size = sizeof(PsxOpenXrHands);
    s_hands.sequence = ++s_hands_sequence;
    s_hands.age_ms = kAgeUnknown;
}

// Releases both pixel copies and clears the surface mask with them, so surface_get can't return a
// freed pointer. The input sequence restarts at 0 here, while the hands sequence keeps counting.
void full_reset(void)
{
    for (int i = 0; i < 2; ++i) {
        std::free(s_surface_pixels[i]);
        s_surface_pixels[i] = nullptr;
        s_surface_capacity[i] = 0;
        s_surfaces[i] = PsxOpenXrSurface{};
    }
    s_surface_mask = 0;
    s_input = PsxOpenXrInput{};
    hands_reset();
}

bool finite_within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

extern "C" int psx_openxr_enable(int on)
{
    full_reset();
    s_stats = PsxOpenXrStats{};
    s_stats.stage = kStageNotCompiled;
    // Switching off counts as success, switching on as failure; the state is wiped in both cases.
    return on == 0 ? 1 : 0;
}

extern "C" void psx_openxr_shutdown(void)
{
    full_reset();
    // Only the enabled flag is cleared; the other stats stay readable after shutdown.
    s_stats.enabled = 0;
}

extern "C" uint64_t psx_openxr_recenter(void)
{
    hands_reset();
    return s_hands_sequence;
}

// Ignores the values the caller filled in and hands back a blank record with the next sequence
// number. The hands record is reset as well, so both move on together.
extern "C" int psx_openxr_input(PsxOpenXrInput* io)
{
    if (!io || io->struct_size != sizeof(PsxOpenXrInput))
        return 0;
    const uint64_t sequence = s_input.sequence + 1;
    s_input = PsxOpenXrInput{};
    s_input.struct_size = sizeof(PsxOpenXrInput);
    s_input.sequence = sequence;
    hands_reset();
    *io = s_input;
    return 1;
}

extern "C" void psx_openxr_input_snapshot(PsxOpenXrInput* out)
{
    if (out)
        *out = s_input;
}

extern "C" int psx_openxr_hands(PsxOpenXrHands* io)
{
    if (!io || io->struct_size != sizeof(PsxOpenXrHands))
        return 0;
    *io = s_hands;
    // Before the first reset s_hands is all zero, so the size and the unknown age are written into
    // the caller's copy here.
    io->struct_size = sizeof(PsxOpenXrHands);
    io->age_ms = kAgeUnknown;
    return 1;
}

// Accepts a record only if its size matches exactly, its index is 0 or 1 and its pixels are
// present. NaN fails each float check.
extern "C" int psx_openxr_surface_valid(const PsxOpenXrSurface* s)
{
    if (!s || s->struct_size != sizeof(PsxOpenXrSurface) || s->index > 1 || s->flags > 1 || !s->pixels)
        return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024)
        return 0;
    for (float p : s->position)
        if (!finite_within(p, -100.0f, 100.0f))
            return 0;
    double len2 = 0.0;
    for (float q : s->orientation) {
        if (!std::isfinite(q))
            return 0;
        len2 += double(q) * q;
    }
    // Compares the squared length with 1, so a quaternion of length 1.004 (1.008 squared) passes
    // and one of 1.006 (1.012) does not.
    if (std::fabs(len2 - 1.0) > 0.01)
        return 0;
    for (float m : s->size_m)
        if (!finite_within(m, 0.001f, 2.0f))
            return 0;
    return 1;
}

extern "C" int psx_openxr_surface(const PsxOpenXrSurface* s)
{
    if (!psx_openxr_surface_valid(s) || !s_stats.tracking || !s_stats.frame_open)
        return 0;
    const uint32_t i = s->index;
    // Four bytes per pixel with no row padding; the validated 1024 x 1024 limit caps this at 4
    // MiB.
    const uint64_t bytes = uint64_t(s->width) * s->height * 4;
    if (s_surface_capacity[i] < bytes) {
        // On failure realloc leaves the old block alone, so the previous surface, its capacity and
        // its mask bit all stay valid.
        void* grown = std::realloc(s_surface_pixels[i], bytes);
        if (!grown) {
            ++s_stats.surface_failures;
            return 0;
        }
        s_surface_pixels[i] = static_cast<uint8_t*>(grown);
        s_surface_capacity[i] = bytes;
    }
    std::memcpy(s_surface_pixels[i], s->pixels, bytes);
    s_surfaces[i] = *s;
    // Points the stored record at the private copy, so the caller may reuse its buffer after the
    // call. A pointer obtained from surface_get goes stale once a larger upload moves this block
    // or full_reset frees it.
    s_surfaces[i].pixels = s_surface_pixels[i];
    s_surface_mask |= 1u << i;
    ++s_stats.surface_uploads;
    return 1;
}

// Returns a record that borrows the stored pixels; nothing is copied but the struct.
extern "C" int psx_openxr_surface_get(uint32_t index, PsxOpenXrSurface* out)
{
    if (!out || index >= 2 || !(s_surface_mask & (1u << index)) || !s_stats.frame_open)
        return 0;
    *out = s_surfaces[index];
    return 1;
}

extern "C" void psx_openxr_stats(PsxOpenXrStats* out)
{
    if (out)
        *out = s_stats;
}

extern "C" int psx_openxr_session_active(void)
{
    return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running ? 1 : 0;
}

extern "C" int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

// Zero is the failure value of these calls, and the renderer's callers test for it.
extern "C" uint64_t psx_openxr_view(void) { return 0; }
extern "C" uint64_t psx_openxr_begin(uint32_t, uint32_t, double) { return 0; }
extern "C" uint64_t psx_openxr_quad(double, double, double) { return 0; }
// No frame is ever open, so the copy callback has nothing to fill.
extern "C" uint64_t psx_openxr_end(int, PsxOpenXrCopy) { return 0; }
extern "C" void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
extern "C" void psx_openxr_native_metadata(uint64_t) {}

// Replaces the stats as a whole. Setting tracking and frame_open this way opens the checks in
// surface and surface_get.
extern "C" void psx_openxr_test_set_stats(const PsxOpenXrStats* stats)
{
    if (stats)
        s_stats = *stats;
}
