// PGXP at the GTE and the GPU: projected vertices enter the screen-XY FIFO shadow with their
// unrounded 16.16 positions, register writes and MVMVA keep the GTE shadows in step, SWC2 carries a
// precise vertex into memory, and the GPU asks for each vertex word's trustworthy precise position
// (the word's own shadow, else the geometry-correction cache), accepted only when it agrees with
// the integer position the game supplied.
#include "pgxp_tables.h"
#include "precision_internal.h"

#include "psx/gte_neighbours.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

using namespace Velmora::Pgxp;
using Velmora::GTE::s_gte_replay_sandbox;

// The sizes pin the layout of records handed out by pointer or copied whole, so adding or
// reordering a field that changes the padding stops the build here. The statistics block has to
// stay 27 counters of 8 bytes.
static_assert(sizeof(PgxpStats) == 27 * 8, "statistics block");
static_assert(sizeof(PgxpTriangleRecord) == 80, "triangle ring record");
static_assert(sizeof(PgxpWordMiss) == 24, "word-miss ring record");

namespace {

// The screen-XY FIFO in the GTE data shadow: SXY0, SXY1, SXY2 and SXYP (a copy of SXY2).
constexpr int kSxy0 = 12, kSxy1 = 13, kSxy2 = 14, kSxyP = 15;
// Passed as the address of a vertex with no known memory word; precise_vertex then skips the
// shadow and can only use the cache.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// Bits of the GTE command word: sf selects the 12-bit shift of the sums, lm the clamp of negative
// IR results to zero.
constexpr uint32_t kSf = 1u << 19, kLm = 1u << 10;
// Screen positions in 16.16, bounded to -4096 up to just under +4096 pixels.
constexpr int64_t kScreenLow = -0x10000000, kScreenHigh = 0x0FFFFFFF;
// The loose acceptance window of a preserved projection around an 11-bit screen coordinate.
constexpr int64_t kWindowLow = -0x3FFFF, kWindowHigh = 0x4FFFF;
// A half derived by fractional arithmetic may sit up to two pixels above its integer.
constexpr int64_t kDerivedLow = -0xFFFF, kDerivedHigh = 0x1FFFF;

// Both capacities have to remain powers of two, because a slot is found by masking the sequence
// number with capacity - 1.
constexpr uint32_t kTriRing = 65536, kMissRing = 8192;

// The sequence counters hold the number of records written so far and also the next record's
// number. They keep counting when a ring wraps, so the oldest records are overwritten in place.
PgxpStats s_stats;
PgxpTriangleRecord s_tri_ring[kTriRing];
uint64_t s_tri_seq = 0;
PgxpWordMiss s_miss_ring[kMissRing];
uint64_t s_miss_seq = 0;

// Zero means that no address has been noted yet.
uint32_t s_wood_batch_ot = 0, s_wood_batch_ot_code = 0, s_wood_batch_ot_glow = 0, s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t lo_half(uint32_t w) { return int16_t(w & 0xFFFF); }
inline int32_t hi_half(uint32_t w) { return int16_t(w >> 16); }
// Moves bit 10 to the sign bit and shifts back arithmetically: 0x3FF stays 1023, 0x400 becomes
// -1024 and 0x7FF becomes -1.
inline int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
// Depth is stored through int16_t, so 0xFFFF sits in the shadow as -1; the cast brings back 65535.
inline uint16_t depth_of(const PGXPValue& v) { return uint16_t(v.z); }
// Generation 0 stands for "not current", which holds only while s_gen itself is nonzero.
inline void clear_scalar(PgxpScalar& s) { s.gen = 0; }

// The integer is kept beside the real value so that a later reader can tell whether the register
// still holds the result this value was computed for.
inline void set_scalar(PgxpScalar& s, double value, int32_t integer)
{
    s.value = value;
    s.integer = integer;
    s.gen = s_gen;
}

// A register whose integer has changed since set_scalar fails the comparison, even if nobody
// cleared its scalar.
inline bool scalar_usable(const PgxpScalar& s, int32_t integer) { return s.gen == s_gen && s.integer == integer; }

// One coordinate of a floating projection against its integer: the window when preserve
// projection holds and the integer is not at the clamp, else the same integer part.
inline bool ppp_coordinate_ok(int32_t precise, int32_t integer)
{
    // The ends -1024 and 1023 are left out because a coordinate there may have been clamped and
    // says little about the real position. For integer 100 the window runs from just above 96 to
    // just below 105 pixels.
    if (s_preserve_projection && integer >= -1023 && integer <= 1022) {
        const int64_t d = int64_t(precise) - int64_t(integer) * 65536;
        return d >= kWindowLow && d <= kWindowHigh;
    }
    // The arithmetic shift is a floor, so a precise -0.5 belongs to integer -1, not to 0.
    return (precise >> 16) == integer;
}

// The range test of one half of pgxp_accept. half is the word's 16 bits for this coordinate.
inline bool accept_half(int32_t precise, int32_t integer, uint32_t half, bool derived)
{
    const int64_t d = int64_t(precise) - int64_t(integer) * 65536;
    // For integer 10 a derived half passes from just above 9 to just below 12 pixels.
    if (derived)
        return d >= kDerivedLow && d <= kDerivedHigh;
    // The wide window also needs bits 11 and 12 of the raw half to repeat the sign. Half 0x0864
    // read as 100 has bit 11 set, so it falls through to the strict integer-part test.
    const uint32_t sign = integer < 0 ? 1u : 0u;
    if (s_preserve_projection && integer >= -1023 && integer <= 1022 && ((half >> 11) & 1) == sign &&
        ((half >> 12) & 1) == sign)
        return d >= kWindowLow && d <= kWindowHigh;
    return (precise >> 16) == integer;
}

// Distance in pixels by which a precise half lies away from its integer pixel.
inline double half_distance(int32_t precise, int32_t integer, bool derived)
{
    // A plain half is measured from its integer, so 100.75 against 100 is 0.75 away. A derived
    // half counts as distance 0 anywhere from 0 to 1 pixel above the integer; an offset of 1.5
    // gives 0.5 and -0.25 gives 0.25.
    const double d = double(int64_t(precise) - int64_t(integer) * 65536) / 65536.0;
    if (!derived)
        return std::fabs(d);
    return d < 0 ? -d : d > 1 ? d - 1 : 0;
}

// The GPU reads a vertex coordinate as 11 bits: a half whose upper bits carry more than a sign
// extension names a position 2048-pixel periods away from what the GTE stored.
inline int32_t wrap_adjust(int32_t precise, int32_t read, uint32_t half)
{
    const int32_t as16 = int16_t(half);
    // Nothing is moved when the caller's coordinate is not the plain 11-bit reading of this half,
    // or when that reading already equals the 16-bit value.
    if (read != sext11(half) || read == as16)
        return precise;
    // Only bits 11 to 15 decide here. Half 0x0464 (1124) reads as -924, yet its upper five bits
    // are all zero, so the position stays as it is.
    const uint32_t upper = (half >> 11) & 0x1F;
    if (upper == ((half >> 15) & 1 ? 0x1Fu : 0u))
        return precise;
    // Half 0x0864 is 2148 but reads as 100, so a precise 2148.5 moves by -2048 pixels to 100.5.
    // The unsigned arithmetic makes a wrap well defined.
    return int32_t(uint32_t(precise) + (uint32_t(read - as16) << 16));
}

// Reasons as given by pgxp_load_precise_word: 1 no current shadow, 2 the shadow belongs to another
// word, 3 X or Y is not valid, 4 no depth. p may be null, and then the shadow fields are recorded
// as zero.
void miss_note(uint32_t addr, uint32_t wanted, const PGXPValue* p, uint8_t reason)
{
    PgxpWordMiss& r = s_miss_ring[s_miss_seq & (kMissRing - 1)];
    r.seq = s_miss_seq++;
    r.addr = addr;
    r.wanted = wanted;
    r.shadow_word = p ? p->value : 0;
    r.flags = p ? uint8_t(p->flags) : 0;
    r.current = p ? uint8_t(current(*p)) : 0;
    r.reason = reason;
    r.zero = 0;
}

// The precise value of one half (0 low, 1 high) of a shadow whose integer half is element: a
// derived half may lie strictly within (element - 1, element + 2), a plain one keeps its integer part.
bool precise_half(const PGXPValue& p, int high, int16_t element, double* out)
{
    const uint32_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint32_t derived = high ? PGXP_Y_DERIVED : PGXP_X_DERIVED;
    if (!current(p) || !(p.flags & valid))
        return false;
    // Only the half in use has to match the operand; the other half of the same register may
    // differ.
    if ((high ? hi_half(p.value) : lo_half(p.value)) != element)
        return false;
    const int32_t precise = high ? p.y : p.x;
    const double v = precise / 65536.0;
    if (p.flags & derived) {
        if (!(v > element - 1 && v < element + 2))
            return false;
    } else if ((precise >> 16) != element) {
        return false;
    }
    *out = v;
    return true;
}

// The precise IR1..IR3 (index 0..2) of the vector operand.
bool ir_value(int i, int16_t ir, double* out)
{
    // IR1..IR3 are data registers 9 to 11. The scalar left by an earlier MVMVA is tried first,
    // then the 16.16 shadow.
    const uint32_t reg = 9u + uint32_t(i);
    if (scalar_usable(s_gte_s[reg], ir)) {
        *out = s_gte_s[reg].value;
        return true;
    }
    const PGXPValue& p = s_gte[reg];
    const uint32_t word = uint32_t(int32_t(ir));
    // The high half must be nothing but the sign extension of the low one. For IR = -5 the word is
    // 0xFFFFFFFB, so y has to be 0xFFFF0000, which is -1.0; otherwise x alone does not describe
    // the register.
    if (current(p) && p.value == word && (p.flags & 3) == 3 && uint32_t(p.y) == (word & 0xFFFF0000u)) {
        *out = p.x / 65536.0;
        return true;
    }
    return false;
}

// The precise translation term (times 4096) of control register reg holding value.
bool translation_value(uint32_t reg, int32_t value, double* out)
{
    // The factor 4096 matches the scale of the MVMVA sum, into which the translation enters
    // shifted left by 12.
    if (scalar_usable(s_gtc_s[reg], value)) {
        *out = s_gtc_s[reg].value * 4096.0;
        return true;
    }
    const PGXPValue& p = s_gtc[reg];
    const uint32_t word = uint32_t(value);
    // The shadow's low half is signed, so values from 0x8000 to 0xFFFF need 65536 added back:
    // 40000 is held as -25536 and becomes 40000 again. Larger values need both halves and are
    // refused.
    if (current(p) && p.value == word && (p.flags & 3) == 3 && value >= -0x8000 && value <= 0xFFFF &&
        uint32_t(p.y) == (word & 0xFFFF0000u)) {
        *out = (p.x / 65536.0 + (value >= 0x8000 ? 65536.0 : 0.0)) * 4096.0;
        return true;
    }
    return false;
}

// Returns 2 for the word's own shadow, 1 for the cache and 0 for the native integer position. With
// kCount false it is a pure query: no statistics, the probing form of the cache lookup, and no
// writes through the output pointers, which may then be null.
template <bool kCount>
int precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py, float* pz)
{
    if (kCount)
        ++s_stats.lookups;
    int32_t cx = 0, cy = 0;
    uint32_t flags = 0;
    uint16_t z = 0;
    int source = 0;
    if (addr != kNoAddress && s_enabled) {
        if (const PGXPValue* p = pgxp_ptr(addr); p && current(*p)) {
            const uint32_t xy = p->flags & (PGXP_X_VALID | PGXP_Y_VALID);
            // Both halves must be valid and the whole word identical, since the memory may have
            // been rewritten with a different vertex.
            if (xy == (PGXP_X_VALID | PGXP_Y_VALID) && p->value == word) {
                cx = p->x;
                cy = p->y;
                flags = p->flags;
                z = (p->flags & PGXP_Z_VALID) ? depth_of(*p) : 0;
                source = 2;
            } else if (xy && kCount) {
                ++s_stats.value_mismatch;
            }
        }
    }
    // The cache is asked only when no shadow matched; a matching shadow that pgxp_accept later
    // refuses is not retried here. A cached position keeps flags 0 and depth 0, so it is judged as
    // a plain, not a derived, position.
    if (!source && s_position_fallback) {
        const int hit = kCount ? gte_geometry_correction_lookup(word, &cx, &cy)
                               : gte_geometry_correction_lookup_probe(word, &cx, &cy);
        if (hit)
            source = 1;
    }
    int result = 0;
    if (source) {
        // The wrap has to be undone before the acceptance test, which would otherwise see a
        // position whole 2048-pixel periods away and refuse it.
        cx = wrap_adjust(cx, x, word & 0xFFFF);
        cy = wrap_adjust(cy, y, word >> 16);
        const int verdict = pgxp_accept(cx, cy, x, y, word, flags);
        if (verdict == 0) {
            result = source;
            if (kCount) {
                ++(source == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit);
                if (z)
                    ++s_stats.w_valid;
            }
        } else {
            if (kCount) {
                ++(verdict == 1 ? s_stats.trunc_reject : s_stats.tolerance_reject);
                if (verdict == 2 && z)
                    ++s_stats.depth_only;
            }
            // A range failure suggests the shadow belongs to some other position, so its depth
            // goes too. After a tolerance failure (verdict 2) the depth survives and is returned
            // with the native position.
            if (verdict == 1)
                z = 0;
        }
    }
    if (kCount) {
        if (!result)
            ++s_stats.native;
        if (result) {
            *px = cx;
            *py = cy;
        } else {
            *px = int32_t(uint32_t(x) << 16);
            *py = int32_t(uint32_t(y) << 16);
        }
        *pz = float(z);
    }
    return result;
}

}  // namespace

// --- projection ------------------------------------------------------------------------------------

namespace {

// The FIFO push with the new SXY2 entry built in place; rec, when given, is its projection record.
inline void push_entry(int32_t x, int32_t y, uint16_t sz3, uint32_t sxy2, const float* rec)
{
    ++s_stats.produced;
    // The oldest entry must be overwritten first; copying in the other order would put SXY1's new
    // contents into SXY0 as well.
    s_gte[kSxy0] = s_gte[kSxy1];
    s_gte[kSxy1] = s_gte[kSxy2];
    PGXPValue& e = s_gte[kSxy2];
    e.x = x;
    e.y = y;
    e.z = int16_t(sz3);
    // A zero depth leaves PGXP_Z_VALID off, so readers treat the vertex as having a position but
    // no depth.
    uint32_t flags = sz3 ? PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID : PGXP_X_VALID | PGXP_Y_VALID;
    // Without rec the old proj floats stay in the entry, and the missing PGXP_PROJ_VALID flag is
    // what keeps them from being used.
    if (rec) {
        std::memcpy(e.proj, rec, sizeof(e.proj));
        flags |= PGXP_PROJ_VALID;
    }
    e.flags = uint16_t(flags);
    e.value = sxy2;
    e.gen = s_gen;
    // The mirror is taken last, once each field of the new entry is set.
    s_gte[kSxyP] = e;
}

// floor() of a value already bounded to 29 bits, without a library call.
inline int32_t floor_bounded(double v)
{
    // The cast truncates toward zero, so negative fractions need one step down: -1.5 gives -1,
    // which is greater than -1.5, and the result is -2.
    const int32_t t = int32_t(v);
    return t - (double(t) > v ? 1 : 0);
}

}  // namespace

extern "C" void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz3, uint32_t sxy2)
{
    if (g_pgxp_active)
        push_entry(x, y, sz3, sxy2, nullptr);
}

// Attaches to the newest FIFO entry, so it must follow the push of the vertex it describes. SXYP
// is refreshed as well, or the two copies would differ.
extern "C" void pgxp_gte_set_projection(const float rec[4])
{
    if (!g_pgxp_active || !s_projection_tracking)
        return;
    PGXPValue& e = s_gte[kSxy2];
    std::memcpy(e.proj, rec, sizeof(e.proj));
    e.flags = uint16_t(e.flags | PGXP_PROJ_VALID);
    s_gte[kSxyP] = e;
}

// Redoes the perspective divide in floating point from the unshifted sums, and returns 0 without
// touching x or y when the integer result was shaped by saturation or by a missing 12-bit shift.
extern "C" int pgxp_project_precise(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int32_t ir1, int32_t ir2,
                                    uint16_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int64_t num, int64_t den,
                                    int32_t* x, int32_t* y)
{
    if (shift != 12 || (sum1 >> 12) != ir1 || (sum2 >> 12) != ir2 || den <= 0)
        return 0;
    const int64_t depth = sum3 >> 12;
    // The first test keeps out divisions that overflow in the GTE (hs at least twice the depth),
    // the second a saturated SZ3. The bounds on sum3 keep the depth between 1 and 65535.
    if (!(int64_t(hs) < 2 * depth) || int64_t(sz3) != depth || sum3 < 4096 || sum3 > 0x0FFFFFFF)
        return 0;
    // The sums carry 12 fraction bits and the result 16. With sum1 = 100 * 4096, hs = 320 and sum3
    // = 640 * 4096 the scale is 8 and fx is 3276800, which is 50 pixels in 16.16.
    const double scale = double(hs) * 65536.0 / double(sum3);
    double fx = double(sum1) * scale;
    // The num/den factor applies to X alone; Y keeps its unscaled projection.
    if (num != den)
        fx = fx * double(num) / double(den);
    fx += double(ofx);
    const double fy = double(sum2) * scale + double(ofy);
    constexpr double lo = -268435456.0, hi = 268435455.0;
    *x = floor_bounded(fx < lo ? lo : fx > hi ? hi : fx);
    *y = floor_bounded(fy < lo ? lo : fy > hi ? hi : fy);
    return 1;
}

// Both coordinates must pass, so X and Y never come from different methods; on a failure
// gte_precision_note_projection keeps its clamped fixed-point pair.
extern "C" int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy2)
{
    const bool ok = ppp_coordinate_ok(x, lo_half(sxy2)) && ppp_coordinate_ok(y, hi_half(sxy2));
    ++(ok ? s_stats.ppp_produced : s_stats.ppp_window_fallback);
    return ok;
}

// Starts from the clamped fixed-point position and replaces it only when the floating projection
// both succeeds and agrees with SXY2. A pose override skips the replacement and the projection
// record.
extern "C" void gte_precision_note_projection(const GteProjectedVertex* v)
{
    int32_t x = int32_t(clamp64(v->x, kScreenLow, kScreenHigh));
    int32_t y = int32_t(clamp64(v->y, kScreenLow, kScreenHigh));
    if (!v->pose_override) {
        int32_t fx, fy;
        if (s_preserve_projection && g_pgxp_active &&
            pgxp_project_precise(v->mac_sum[0], v->mac_sum[1], v->mac_sum[2], (v->cmd & kSf) ? 12 : 0, v->ir1,
                                 v->ir2, v->sz3, v->hs, v->ofx, v->ofy, v->factor_num, v->factor_den, &fx, &fy) &&
            pgxp_ppp_accept(fx, fy, v->sxy2)) {
            x = fx;
            y = fy;
        }
    }
    if (g_pgxp_active) {
        // The record uses MAC1 and MAC2 as whole units, so it is built only for commands with sf
        // set and lm clear.
        if (!v->pose_override && s_projection_tracking && (v->cmd & kSf) && !(v->cmd & kLm)) {
            const double z = double(int32_t(v->mac_sum[2] >> 12));
            double k = 1.0;
            if (v->factor_num != v->factor_den && v->factor_den > 0)
                k = double(v->factor_num) / double(v->factor_den);
            constexpr double kInv16 = 1.0 / 65536.0;
            // A homogeneous screen position: dividing the first two floats by the third gives
            // pixels. With mac1 = 100, hs = 320, z = 640, k = 1 and an X offset of 160 pixels the
            // first is 102400 + 32000 = 134400, and 134400 / 640 = 210.
            const float rec[4] = {float(z * v->ofx * kInv16 + double(v->mac1) * v->hs * k),
                                  float(z * v->ofy * kInv16 + double(v->mac2) * v->hs), float(z),
                                  float(v->hs * 0.5)};
            push_entry(x, y, v->sz3, v->sxy2, rec);
        } else {
            push_entry(x, y, v->sz3, v->sxy2, nullptr);
        }
    }
    // The cache is fed even while g_pgxp_active is off, with the same position that the FIFO entry
    // would receive.
    Velmora::GTE::geom_cache_record(v->sxy2, x, y);
}

// --- register moves and commands -----------------------------------------------------------------

extern "C" void pgxp_gte_reg_written(uint32_t reg, uint32_t value)
{
    if (reg > 31 || !g_pgxp_active)
        return;
    // Writing SXYP pushes the FIFO, while writing SXY2 replaces the newest entry in place; in both
    // cases SXYP must end up as a copy of SXY2.
    if (reg == kSxyP) {
        s_gte[kSxy0] = s_gte[kSxy1];
        s_gte[kSxy1] = s_gte[kSxy2];
        integer_only(s_gte[kSxy2], value);
        s_gte[kSxyP] = s_gte[kSxy2];
        return;
    }
    integer_only(s_gte[reg], value);
    if (reg == kSxy2)
        s_gte[kSxyP] = s_gte[kSxy2];
}

// Drops real values that a command's new integers would make stale. MVMVA is among the early exits
// because pgxp_gte_mvmva manages those scalars itself, and clearing them after it would discard
// what it set.
extern "C" void pgxp_gte_op_end(uint32_t op)
{
    clear_scalar(s_gte_s[24]);  // MAC0
    // NCLIP, MVMVA, AVSZ3 and AVSZ4 leave IR0..IR3 and MAC1..MAC3 as they were.
    if (op == 0x06 || op == 0x12 || op == 0x2D || op == 0x2E)
        return;
    for (uint32_t r = 8; r <= 11; ++r)
        clear_scalar(s_gte_s[r]);
    for (uint32_t r = 25; r <= 27; ++r)
        clear_scalar(s_gte_s[r]);
}

extern "C" void pgxp_gte_mvmva(const PgxpMvmvaInput* in)
{
    if (!g_pgxp_active || !in)
        return;
    // Real values only in CPU mode, for the rotation, light and light-colour matrices without the
    // far-colour path. The inputs are read before the outputs replace IR1..IR3 (the vector may be IR).
    const bool real = s_cpu_mode && in->matrix <= 2 && in->translation != 2;
    // Set once some operand has a precise value. If none has, the real sum would carry nothing
    // beyond the integer inputs, and no scalar is stored.
    bool any = false;
    double m[9], v[3], t[3];
    // The matrices start at control registers 0, 8 and 16 and pack two elements per register: k =
    // 5 (M23) is the high half of base + 2.
    const uint32_t base = in->matrix * 8;
    for (int k = 0; k < 9 && real; ++k) {
        // M11, M13, M22, M31 and M33 sit in low halves, the others in high halves.
        if (precise_half(s_gtc[base + uint32_t(k) / 2], k & 1, in->m[k], &m[k]))
            any = true;
        else
            m[k] = in->m[k];
    }
    for (int i = 0; i < 3 && real; ++i) {
        bool got;
        if (in->vector <= 2) {
            // Each vector takes two data registers, X and Y in the first and Z in the low half of
            // the second, so V1's Z is register 3.
            const uint32_t reg = in->vector * 2 + (i == 2 ? 1u : 0u);
            got = precise_half(s_gte[reg], i == 1, in->v[i], &v[i]);
        } else {
            got = ir_value(i, in->v[i], &v[i]);
        }
        any |= got;
        if (!got)
            v[i] = in->v[i];
    }
    for (int i = 0; i < 3 && real; ++i) {
        // The default is already scaled by 4096 and stays in place when translation_value fails.
        // Selection 3 has no register behind it, so the supplied term is used as is.
        t[i] = double(in->t[i]);
        if (in->translation == 3)
            continue;
        // The translation vector starts at control register 5, the background colour at 13.
        const uint32_t reg = (in->translation == 0 ? 5u : 13u) + uint32_t(i);
        if (translation_value(reg, int32_t(in->t[i] >> 12), &t[i]))
            any = true;
    }
    for (int i = 0; i < 3; ++i) {
        integer_only(s_gte[25 + i], uint32_t(in->mac[i]));
        integer_only(s_gte[9 + i], uint32_t(in->ir[i]));
        // Clearing matters even if no real value follows: an old scalar whose integer happened to
        // equal the new result would pass scalar_usable.
        clear_scalar(s_gte_s[25 + i]);
        clear_scalar(s_gte_s[9 + i]);
    }
    if (!real || !any)
        return;
    // FLAG bits for components 1 to 3: positive and negative MAC overflow, then IR saturation. An
    // overflowed component is skipped by itself; the other two can still get real values.
    const uint32_t mac_over[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    const uint32_t ir_sat[3] = {1u << 24, 1u << 23, 1u << 22};
    const double div = in->shift == 12 ? 4096.0 : 1.0;
    for (int i = 0; i < 3; ++i) {
        if (in->flag & mac_over[i])
            continue;
        const int64_t exact = in->t[i] + int64_t(in->m[3 * i]) * in->v[0] + int64_t(in->m[3 * i + 1]) * in->v[1] +
                              int64_t(in->m[3 * i + 2]) * in->v[2];
        // The sum is rebuilt from the integer operands, and a component whose MAC it does not
        // reproduce gets no real value.
        if ((exact >> in->shift) != in->mac[i])
            continue;
        const double value = (t[i] + m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2]) / div;
        set_scalar(s_gte_s[25 + i], value, in->mac[i]);
        // IR takes the real value only when it equals MAC: a MAC of 40000 saturates IR to 32767,
        // and 40000 would then be wrong for it.
        if (!(in->flag & ir_sat[i]) && in->ir[i] == in->mac[i])
            set_scalar(s_gte_s[9 + i], value, in->ir[i]);
    }
}

// --- SWC2 and FIFO reads -------------------------------------------------------------------------

extern "C" void pgxp_store_gte_reg(uint32_t addr, uint32_t reg)
{
    // The whole shadow is copied, with flags, depth, projection and generation. A register shadow
    // that is not current leaves the memory shadow untouched.
    reg &= 31;
    if (!g_pgxp_active || !current(s_gte[reg]))
        return;
    if (PGXPValue* p = pgxp_ptr_w(addr)) {
        *p = s_gte[reg];
        ++s_stats.swc2_stores;
    }
}

// Handles a screen word stored with other bits in the upper five of each half, while the low 11
// bits, the ones the GPU reads, are unchanged. All checks come before the write, so a return of 0
// leaves the memory shadow as it was.
extern "C" int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t reg_word, uint32_t stored_word)
{
    if (!g_pgxp_active || reg < 12 || reg > 15 || (addr & 3) || ((reg_word ^ stored_word) & 0x07FF07FFu))
        return 0;
    const PGXPValue& r = s_gte[reg];
    const uint32_t xyz = PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID;
    if (!current(r) || r.value != reg_word || r.z == 0 || (r.flags & xyz) != xyz)
        return 0;
    // The precise position follows the change of the integer half: 0x0064 stored as 0x0864 moves X
    // from 100.5 to 2148.5. wrap_adjust later takes the same 2048 pixels off again.
    const int64_t nx = int64_t(r.x) + int64_t(lo_half(stored_word) - lo_half(reg_word)) * 65536;
    const int64_t ny = int64_t(r.y) + int64_t(hi_half(stored_word) - hi_half(reg_word)) * 65536;
    // A half-word difference can push the sum beyond 16.16 in 32 bits, so it is formed in 64 bits
    // and refused if it does not fit.
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX)
        return 0;
    PGXPValue* p = pgxp_ptr_w(addr);
    if (!p)
        return 0;
    *p = r;
    p->value = stored_word;
    p->x = int32_t(nx);
    p->y = int32_t(ny);
    return 1;
}

extern "C" int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y)
{
    if (i > 3)
        return 0;
    const PGXPValue& e = s_gte[kSxy0 + i];
    // With check zero the word is ignored, and the caller gets whatever current position the entry
    // holds.
    if (!current(e) || (e.flags & 3) != 3 || (check && e.value != word))
        return 0;
    *x = e.x;
    *y = e.y;
    return 1;
}

extern "C" int pgxp_get_gte_sxy(uint32_t i, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

namespace {

bool projection_of(const PGXPValue* p, uint32_t word, float out[4])
{
    const uint32_t need = PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJ_VALID;
    // A null p is accepted as "no projection", so pgxp_load_projection can pass the result of
    // pgxp_ptr straight in.
    if (!s_enabled || !s_projection_tracking || !p || !current(*p) || p->value != word || (p->flags & need) != need)
        return false;
    std::memcpy(out, p->proj, sizeof(p->proj));
    return true;
}

}  // namespace

extern "C" int pgxp_get_gte_projection(uint32_t i, uint32_t word, float out[4])
{
    return i <= 3 && projection_of(&s_gte[kSxy0 + i], word, out);
}

extern "C" int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4])
{
    return projection_of(pgxp_ptr(addr), word, out);
}

// All three vertices must be current, match their words and pass pgxp_accept, since mixing precise
// and integer corners could flip the winding. The cross product is in squared 16.16 units: (0,0),
// (1,0), (0,1) gives +2^32. On failure cross is not written.
extern "C" int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* cross)
{
    if (!g_pgxp_active)
        return 0;
    const uint32_t words[3] = {w0, w1, w2};
    int64_t px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& e = s_gte[kSxy0 + i];
        if (!current(e) || (e.flags & 3) != 3 || e.value != words[i] ||
            pgxp_accept(e.x, e.y, lo_half(words[i]), hi_half(words[i]), words[i], e.flags) != 0)
            return 0;
        px[i] = e.x;
        py[i] = e.y;
    }
    *cross = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    ++s_stats.nclip_precise;
    return 1;
}

// --- precise vertices for the GPU ----------------------------------------------------------------

extern "C" int pgxp_accept(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint32_t flags)
{
    // Returns 0 for accepted, 1 for out of range and 2 for beyond the tolerance; precise_vertex
    // treats the two refusals differently.
    const bool dx = flags & PGXP_X_DERIVED, dy = flags & PGXP_Y_DERIVED;
    if (!accept_half(x, sx, word & 0xFFFF, dx) || !accept_half(y, sy, word >> 16, dy))
        return 1;
    const double tol = s_tolerance;
    // A negative tolerance, or a NaN, switches the distance test off and leaves only the range
    // test.
    if (!(tol >= 0))
        return 0;
    if (half_distance(x, sx, dx) > tol || half_distance(y, sy, dy) > tol)
        return 2;
    return 0;
}

extern "C" int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                                       float* z)
{
    return precise_vertex<true>(addr, word, x, y, px, py, z);
}

extern "C" int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y)
{
    return precise_vertex<false>(addr, word, x, y, nullptr, nullptr, nullptr);
}

// Unlike precise_vertex this applies neither pgxp_accept nor the cache; it needs an identical word
// with both halves valid. It succeeds only with a nonzero depth, but without one x, y and z are
// still written before it returns 0.
extern "C" int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, int32_t* z)
{
    if (!s_enabled)
        return 0;
    ++s_stats.word_lookups;
    const PGXPValue* p = pgxp_ptr(addr);
    if (!p || !current(*p)) {
        ++s_stats.word_untracked;
        miss_note(addr, word, p, 1);
        return 0;
    }
    if (p->value != word) {
        ++s_stats.word_mismatch;
        miss_note(addr, word, p, 2);
        return 0;
    }
    if ((p->flags & 3) != 3) {
        ++s_stats.word_partial;
        miss_note(addr, word, p, 3);
        return 0;
    }
    *x = p->x;
    *y = p->y;
    *z = (p->flags & PGXP_Z_VALID) ? depth_of(*p) : 0;
    if (*z) {
        ++s_stats.word_hit;
        return 1;
    }
    ++s_stats.word_no_z;
    miss_note(addr, word, p, 4);
    return 0;
}

extern "C" void pgxp_note_rect_bypass(int all_precise) { ++(all_precise ? s_stats.rect_bypass : s_stats.rect_partial); }

extern "C" void pgxp_note_nclip(int disagree, int corrected)
{
    if (disagree)
        ++s_stats.nclip_disagree;
    if (corrected)
        ++s_stats.nclip_corrected;
}

extern "C" void pgxp_note_triangle(int precise_vertices)
{
    if (precise_vertices >= 3)
        ++s_stats.tri_precise;
    else if (precise_vertices <= 0)
        ++s_stats.tri_native;
    else
        ++s_stats.tri_mixed;
}

extern "C" void pgxp_note_triangle_detail(const PgxpTriangleDetail* d)
{
    if (!d)
        return;
    // The record is filled in place in the slot given by the sequence number: number 65536 lands
    // in slot 0 and replaces number 0.
    PgxpTriangleRecord& r = s_tri_ring[s_tri_seq & (kTriRing - 1)];
    r.seq = s_tri_seq++;
    r.frame = d->frame;
    r.source = d->source;
    r.opcode = uint8_t(d->opcode);
    r.checkpoint = s_ck_depth > 0 ? 1 : 0;
    // Bit i is set when vertex i has nonzero flags, so 5 means the first and third.
    r.precise_mask = uint8_t((d->flags[0] ? 1 : 0) | (d->flags[1] ? 2 : 0) | (d->flags[2] ? 4 : 0));
    r.zero = 0;
    for (int i = 0; i < 3; ++i) {
        r.px[i] = d->px[i];
        r.py[i] = d->py[i];
        r.z[i] = d->z[i];
        r.words[i] = d->words[i];
        r.x[i] = int16_t(d->x[i]);
        r.y[i] = int16_t(d->y[i]);
    }
}

// --- statistics, rings and test access -----------------------------------------------------------

extern "C" void pgxp_get_stats(PgxpStats* out)
{
    if (out)
        *out = s_stats;
}

// Hands out the live ring, not a copy. If the returned count n is nonzero, the newest record sits
// at (n - 1) & (capacity - 1), and at most capacity records are still present.
extern "C" uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* capacity)
{
    if (ring)
        *ring = s_tri_ring;
    if (capacity)
        *capacity = kTriRing;
    return s_tri_seq;
}

extern "C" uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity)
{
    if (ring)
        *ring = s_miss_ring;
    if (capacity)
        *capacity = kMissRing;
    return s_miss_seq;
}

extern "C" void pgxp_test_seed_gte_sxy(uint32_t i, uint32_t word, int32_t x, int32_t y, int32_t z, int cur)
{
    if (i > 3)
        return;
    PGXPValue& e = s_gte[kSxy0 + i];
    e.x = x;
    e.y = y;
    e.z = int16_t(z);
    // 7 marks X, Y and Z valid, 3 only X and Y. The SXYP mirror is not updated, so a test that
    // seeds entry 2 and reads entry 3 must seed both.
    e.flags = uint16_t(z ? 7 : 3);
    e.value = word;
    e.gen = cur ? s_gen : 0;
}

extern "C" void pgxp_test_get_gte_sxy(uint32_t i, uint32_t* word, int32_t* x, int32_t* y, int32_t* z, int* valid)
{
    if (i > 3)
        return;
    const PGXPValue& e = s_gte[kSxy0 + i];
    if (word)
        *word = e.value;
    if (x)
        *x = e.x;
    if (y)
        *y = e.y;
    if (z)
        *z = e.z;
    // Either half being valid is enough here, which is looser than the readers above that want
    // both.
    if (valid)
        *valid = current(e) && (e.flags & 3);
}

// --- ordering-table hints ------------------------------------------------------------------------

namespace {

// A word address from 0x800F0000 up to 0x800F7FFC.
bool hint_address(uint32_t a) { return (a & ~0x7FFCu) == 0x800F0000u; }

// Packs four characters with the first in the lowest byte, so "CODE" is 0x45444F43. The array size
// of 5 admits only literals of exactly four characters plus the terminator.
constexpr uint32_t tag_word(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

}  // namespace

extern "C" void psx_tq_note_wood_batch_ot(uint32_t addr)
{
    if (hint_address(addr))
        s_wood_batch_ot = addr;
}

extern "C" void psx_tq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag)
{
    if (!hint_address(addr))
        return;
    // An unknown tag still updates the general slot, so its address is only seen while all tagged
    // slots are empty.
    s_wood_batch_ot = addr;
    if (tag == tag_word("CODE"))
        s_wood_batch_ot_code = addr;
    else if (tag == tag_word("GLOW"))
        s_wood_batch_ot_glow = addr;
    else if (tag == tag_word("BOX_"))
        s_wood_batch_ot_box = addr;
}

extern "C" uint32_t psx_tq_wood_batch_ot(void)
{
    // The order is the priority: CODE, then GLOW, then BOX_, and last the most recently noted
    // address. Once a CODE address has been noted, it wins over later notes with other tags.
    for (uint32_t a : {s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box})
        if (a)
            return a;
    return s_wood_batch_ot;
}

extern "C" void psx_tq_note_sibling_ot_hint(uint32_t addr)
{
    if (hint_address(addr))
        s_sibling_ot_hint = addr;
}

extern "C" uint32_t psx_tq_sibling_ot_hint(void) { return s_sibling_ot_hint; }
